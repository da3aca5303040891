// The membrane transport model: the layout of the state vector, the finite-volume Nernst-Planck
// fluxes, the right-hand side that the integrator evaluates, the potential profile, the Henderson
// potential and the step observer. Every result file of a run is written by <model/output.h>.
//
// It reads the record of a run (<model/model_parameters.h>), given to every function, and never writes
// it; the state and the scratch it writes are the caller's, and the integrator's callbacks find their
// run (<model/simulation.h>), with its workspace, behind realParams. It calls nothing of the driver.
//
// Namespace: everything of model/ is in taviro::model, the callbacks handed to RADAU (evalRhs,
// observeStep, jacobianStub, massStub) too, with the signatures of integrator/radau.h. The long-form
// flux and Jacobian formulas behind the layouts (<model/transport_layout.h>, <model/jacobian_layout.h>)
// and the fast "%e" formatter (<model/text_format.h>) are taviro::model::internal: the layers above
// call the templates in front of them, not these.
//
// Conventions:
// - Everything is in scaled units (x/ls, t/ts, c/cs, E/es); files get physical units.
// - The state vector y has neq = (M + 1)(N + 2) doubles from index 0. Component 0 is spare (its
//   derivative is 0). Species k (1..M) holds its concentrations on the nodes 0..N+1; node 0 lies on the
//   left boundary face, nodes 1..N at the cell centres, node N+1 on the right boundary face. The field
//   (block M + 1) lives on the faces 0..N.
// - Cell j (1..N) lies between faces j - 1 and j and has width cellWidth[j - 1].
// - Fluxes are positive from node r towards node r + 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <model/model_parameters.h>
#include <model/output.h>
#include <model/simulation.h>

namespace taviro::model {

// ---- State layout ---------------------------------------------------------------------------------

// Index of species k (1..M) at node j (0..N+1), or of the field (k = M + 1) on face j (0..N).
inline int stateIndex(const ModelParameters& p, int k, int j) {
  return (k - 1) * (p.nCells + 2) + j + 1;
}

// Node (or face, for a field index) of a state index s >= 1.
inline int nodeOf(const ModelParameters& p, int s) {
  return (s - 1) % (p.nCells + 2);
}

// Species of a state index s >= 1 (M + 1 for the field).
inline int speciesOf(const ModelParameters& p, int s) {
  return (s - 1) / (p.nCells + 2) + 1;
}

// Initial state: every component 0 (so the field is 0 on every face), then for each species the bath
// values on the two boundary nodes, cInitLeft on nodes 1..N/2 and cInitRight on nodes N/2+1..N.
void setInitialState(const ModelParameters& p, double* y);

// ---- Transport equations --------------------------------------------------------------------------

// Flux of species speciesOf(s) across face nodeOf(s) (0..N), for s = stateIndex(k, r).
double faceFlux(const ModelParameters& p, const double* y, int s);
// The fluxes of every species across every face into J (M (N + 1) doubles, the run's flux scratch),
// J_k of face r at J[(k - 1)(N + 1) + r], as faceFlux gives them.
void faceFluxesInto(const ModelParameters& p, const double* y, double* J);

// Potential on the faces 0..N: phi_0 = 0, phi_r = phi_{r-1} + (-0.5 cellWidth[r-1]) (E_{r-1} + E_r),
// the trapezoidal integral of -E. phi_N es ls is the membrane potential in volts.
std::vector<double> potentialProfile(const ModelParameters& p, const double* y);
// The membrane potential of the state, phi_N es ls in volts, bit for bit as potentialProfile gives it.
double membranePotential(const ModelParameters& p, const double* y);

// Right-hand side in the integrator's form: writes all neq components of f from the state y, for the
// run behind realParams (simulationParams(run)); uses the face-flux scratch of the run's workspace.
void evalRhs(int* n, double* x, double* y, double* f, double* realParams, int* intParams);

// The Jacobian is formed by finite differences and there is no mass matrix: the integrator never
// calls these two, which do nothing.
void jacobianStub(int* n, double* x, double* y, double* jacobianOut, int* jacobianLd, double* realParams,
                  int* intParams);
void massStub(int* reducedSize, double* massOut, int* ldMas, double* realParams, int* intParams);

// Henderson's diffusion potential of the right bath against the left one, in volts, from the boundary
// nodes of the state y, with mobilities proportional to the diffusion coefficients.
double hendersonPotential(const ModelParameters& p, const double* y);

// ---- Step observer -------------------------------------------------------------------------------

// Wall-clock time in whole seconds.
std::int64_t wallClockSeconds();

// Called by the integrator at the start and after every accepted step, for the run behind realParams:
// progress line, one "Et.dat" row (flushed at once), the two current-profile files and, with
// snapshotFlag set, a snapshot file; it sets the run's elapsedSeconds. Never stops the integration and
// never changes the state.
// With run.profileEvery = K > 1 the two profile files are rewritten at calls 1, 1 + K, 1 + 2K, ...
// only; a call that skips them sets run.profilesPending.
void observeStep(int* callNumber, double* stepStart, double* x, double* y, double* cont, int* contLength,
                 int* n, double* realParams, int* intParams, int* stopRequest);
// The two profile files of state y at scaled time x, as the observer writes them; clears
// run.profilesPending.
void writeProfiles(Simulation& run, const double* y, double x);

}  // namespace taviro::model
