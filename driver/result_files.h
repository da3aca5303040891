// The files written outside the integration: the grid table "xh.dat" (before), the Henderson diffusion
// potential of the two baths and the steady-state profiles "cdfi.dat" (after). Values are converted
// to SI units with the scales of the run.
#pragma once

#include <model/simulation.h>

// "<resultDir>/xh.dat": N + 2 lines pairing node i, face i and the width of the cell right of face i.
void writeGridFile(Simulation& run);

// Henderson's diffusion potential of the right bath against the left one, in volts, from the boundary
// nodes of the state y, with mobilities proportional to the diffusion coefficients.
double hendersonPotential(const ModelParameters& p, const double* y);

// "<resultDir>/cdfi.dat": the final profiles of y as assignments in the list syntax of a computer-algebra
// system, ending with the Henderson potential.
void writeSteadyStateFile(Simulation& run, const double* y, double henPot);
