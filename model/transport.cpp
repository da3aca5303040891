// Finite-volume Nernst-Planck fluxes and the right-hand side of the membrane model.
//
// In physical terms the model is dc_k/dt = -dJ_k/dx with J_k = -D_k dc_k/dx + D_k z_k F/(RT) c_k E
// (plus an optional convective term), and dE/dt = -(F/eps) sum_k z_k J_k. The field equation carries
// the discrete Poisson equation of the initial state forward in time: for every cell j the quantity
// (E_j - E_{j-1})/cellWidth[j-1] - fieldCoef sum_k z_k c_{k,j} keeps its initial value.
//
// The formulas themselves are in <model/transport_layout.h>, written once for every order of the state
// vector; here they are read in the model's own layout.
#include <model/model.h>
#include <model/transport_layout.h>

#include <cmath>
#include <vector>

namespace taviro::model {

double faceFlux(const ModelParameters& p, const double* y, int s) {
  return faceFluxIn(p, y, ModelLayout(p), speciesOf(p, s), nodeOf(p, s));
}

void faceFluxesInto(const ModelParameters& p, const double* y, double* J) {
  faceFluxesIn(p, y, ModelLayout(p), J);
}

std::vector<double> potentialProfile(const ModelParameters& p, const double* y) {
  const int N = p.nCells;
  const int field = p.nSpecies + 1;
  std::vector<double> phi(static_cast<std::size_t>(N) + 1);
  phi[0] = 0.0;
  for (int r = 1; r <= N; ++r) {
    phi[r] = phi[r - 1] +
             (-0.5 * p.cellWidth[r - 1]) * (y[stateIndex(p, field, r - 1)] + y[stateIndex(p, field, r)]);
  }
  return phi;
}

double membranePotential(const ModelParameters& p, const double* y) {
  const int N = p.nCells;
  const int field = p.nSpecies + 1;
  // The sum of potentialProfile in the same order, without its array.
  double phi = 0.0;
  for (int r = 1; r <= N; ++r)
    phi = phi + (-0.5 * p.cellWidth[r - 1]) * (y[stateIndex(p, field, r - 1)] + y[stateIndex(p, field, r)]);
  return phi * p.es * p.ls;
}

void evalRhs(int*, double* x, double* y, double* f, double* realParams, int*) {
  Simulation& run = simulationOf(realParams);
  const ModelParameters& p = run.model;
  // Under voltage clamp the integrator's vector carries the current behind the model's neq components.
  evaluateClampedRhsIn(p, run.clamp, x != nullptr ? *x : 0.0, y, f, ModelLayout(p), run.workspace.faceFluxes,
                       static_cast<std::size_t>(p.neq));
}

namespace {

// The relative difference of the baths' conductance sums below which Henderson's logarithmic factor
// is evaluated by its series.
constexpr double kHendersonSeriesLimit = 1e-6;

}  // namespace

double hendersonPotential(const ModelParameters& p, const double* y) {
  const int N = p.nCells;
  // The concentration scale cancels in both ratios, so the scaled boundary values serve.
  double A = 0.0;  // sum z D (cR - cL)
  double B = 0.0;  // sum z^2 D (cR - cL)
  double P = 0.0;  // sum z^2 D cR
  double Q = 0.0;  // sum z^2 D cL
  for (int k = 1; k <= p.nSpecies; ++k) {
    const double cL = y[stateIndex(p, k, 0)];
    const double cR = y[stateIndex(p, k, N + 1)];
    const double z = p.z[k];
    const double D = p.diffusivity[k];
    A += z * D * (cR - cL);
    B += z * z * D * (cR - cL);
    P += z * z * D * cR;
    Q += z * z * D * cL;
  }
  // P − Q equals B: as the baths become alike, log(P/Q) and B vanish together and their quotient
  // tends to 1/Q. Below a relative difference of 1e-6 the quotient is taken from the series
  // log(1 + x)/x = 1 − x/2 + x²/3 (x = B/Q, exact to rounding there), so that equal baths give 0
  // instead of 0/0, and baths that differ by rounding only give a value of rounding size.
  const double x = B / Q;
  if (std::abs(x) < kHendersonSeriesLimit) {
    const double logRatioOverB = (1.0 - x / 2.0 + x * x / 3.0) / Q;
    return (A * ((-kGasConstant) * p.temperature / kFaraday)) * logRatioOverB + 0.0;  // + 0: never −0
  }
  return std::log(P / Q) * ((A * ((-kGasConstant) * p.temperature / kFaraday)) / B);
}

void jacobianStub(int*, double*, double*, double*, int*, double*, int*) {}

void massStub(int*, double*, int*, double*, int*) {}

}  // namespace taviro::model
