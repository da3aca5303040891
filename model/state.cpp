// The state and the working arrays of a run, and its initial state.
#include <cstddef>

#include <integrator/radau_slots.h>
#include <model/clamp.h>
#include <model/model.h>
#include <model/simulation.h>

namespace taviro::model {

WorkspaceSizes fullWorkspaceSizes(int neq) {
  const taviro::radau::WorkSizes sizes = taviro::radau::minimumWorkSizes(neq, neq, neq, 0, 0, 0);
  return {sizes.LWORK, sizes.LIWORK};
}

WorkspaceSizes bandWorkspaceSizes(int neq, int lower, int upper) {
  const taviro::radau::WorkSizes sizes = taviro::radau::minimumWorkSizes(neq, lower, upper, 0, 0, 0);
  return {sizes.LWORK, sizes.LIWORK};
}

WorkspaceSizes voltageClampWorkspaceSizes(int neq, bool band, int lower, int upper) {
  // The current behind the state; a mass matrix of widths 0 (its zero for the constraint); a band
  // Jacobian carries the current's column and the constraint's row as its border.
  const int n = neq + 1;
  const taviro::radau::WorkSizes sizes =
      band ? taviro::radau::minimumWorkSizes(n, lower, upper, 1, 0, 0, 0, 0, 1)
           : taviro::radau::minimumWorkSizes(n, n, n, 1, 0, 0);
  return {sizes.LWORK, sizes.LIWORK};
}

void allocateWorkspace(Workspace& w, const ModelParameters& p, const WorkspaceSizes& sizes) {
  w = Workspace{};
  const std::size_t faces = static_cast<std::size_t>(p.nCells) + 1;
  w.ownedState.reset(new double[static_cast<std::size_t>(p.neq)]);
  w.ownedFluxes.reset(new double[static_cast<std::size_t>(p.nSpecies) * faces]);
  w.y = w.ownedState.get();
  w.faceFluxes = w.ownedFluxes.get();
  w.LWORK = static_cast<int>(sizes.LWORK);
  w.LIWORK = static_cast<int>(sizes.LIWORK);
  if (w.LWORK > 0) {
    w.ownedWork.reset(new double[static_cast<std::size_t>(w.LWORK)]);
    w.WORK = w.ownedWork.get();
  }
  if (w.LIWORK > 0) {
    w.ownedInts.reset(new int[static_cast<std::size_t>(w.LIWORK)]);
    w.IWORK = w.ownedInts.get();
  }
}

void setInitialState(const ModelParameters& p, double* y) {
  const int N = p.nCells;
  for (int i = 0; i < p.neq; ++i)
    y[i] = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k) {
    // The boundary nodes hold the bath values for the whole run; each half of the membrane starts
    // with a uniform composition of its own.
    y[stateIndex(p, k, 0)] = p.cLeft[k];
    y[stateIndex(p, k, N + 1)] = p.cRight[k];
    for (int j = 1; j <= N / 2; ++j)
      y[stateIndex(p, k, j)] = p.cInitLeft[k];
    for (int j = N / 2 + 1; j <= N; ++j)
      y[stateIndex(p, k, j)] = p.cInitRight[k];
  }
}

double consistentClampCurrent(const ModelParameters& p, const double* y, double* fluxes) {
  faceFluxesInto(p, y, fluxes);
  double weighted = 0.0;
  double weights = 0.0;
  for (int r = 0; r <= p.nCells; ++r) {
    const double w = potentialWeight(p, r);
    weighted += w * conductionCurrent(p, fluxes, r);
    weights += w;
  }
  return -weighted / weights;
}

}  // namespace taviro::model

namespace taviro::model {

void setClampedInitialField(const ModelParameters& p, const Clamp& clamp, double* y) {
  if (clamp.kind != ClampKind::voltage)
    return;
  // Shifted to the potential the schedule starts with from the one the state has: 0 at the start of a
  // run, where this is the step of the clamp at t = 0; the potential before a step of a protocol.
  const double d = p.xFace[p.nCells] - p.xFace[0];
  const double shift =
      -(scaledPotential(p, clamp.voltage.at(0.0)) - membranePotentialIn(p, y, ModelLayout(p))) / d;
  for (int r = 0; r <= p.nCells; ++r)
    y[stateIndex(p, p.nSpecies + 1, r)] += shift;
}

}  // namespace taviro::model
