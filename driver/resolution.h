// What the grid of a run can resolve, looked at once the grid is built and before the integration:
// two kinds of warning, each a line of its own that says what to change.
//
// - The Donnan layers of a charged membrane. Immobile species (diffusivity 0) with a net charge make
//   the potential jump at each boundary by a Donnan step psi (in units of RT/F) over a layer of the
//   Debye length lambda of the membrane's mobile ions there, and the concentration of an ion of
//   charge z by the factor e^(|z psi|). The discrete fluxes across the boundary cells follow that
//   only when a cell spans a small part of it: measured against the Teorell-Meyer-Sievers potential
//   (validation/resolution_cases.py), the steady potential was within 0.25 % wherever h |z psi|/lambda
//   stayed below 0.35 and 2.4 % or more off from 1.05 on, for 1:1 and 2:1 salts, fixed anions and
//   cations, 3 to 300 mol/m3 of them; kDonnanStepPerCell lies between. Without fixed charge there is
//   no step, and the baths' own Debye length does not matter for the potential (boundary cells of 16
//   lambda gave 0.07 %).
// - The junction of the initial state. The two halves meet in a step at the centre; until diffusion
//   has spread it over the cells there, V(t) follows the grid (for the ordinary grid tens of percent
//   off). V(t) came within 1 % of the converged curve after 0.7-1.4 h^2/D (h the width of the cells
//   next to the centre, D the smallest diffusivity of the species that jump; seventeen grids, three
//   salts): the warning names kJunctionTimeFactor h^2/D and fires when that is later than
//   kTransientFrom, the start of the span over which the guide states the accuracy of V(t).
//
// Namespace taviro::driver; the two routines read the scaled record the input reader filled and the
// grid.
#pragma once

#include <string>
#include <vector>

#include <model/model_parameters.h>

namespace taviro::driver {

inline constexpr double kDonnanStepPerCell = 0.5;   // largest h |z psi| / lambda of a boundary cell
inline constexpr double kJunctionTimeFactor = 1.5;  // V(t) within 1 % after this many h^2/D
inline constexpr double kTransientFrom = 1e-7;      // s: the earliest time of V(t) a warning guards

// The Donnan equilibrium of the membrane's fixed charge with one bath: the step psi = F (phi_inside -
// phi_bath)/(R T) that makes the mobile ions of the bath, Boltzmann distributed, neutralise the fixed
// charge, and the Debye length of the mobile ions inside. `present` is false without fixed charge or
// without mobile ions that could neutralise it.
struct DonnanLayer {
  bool present = false;
  double psi = 0.0;          // RT/F
  double debyeLength = 0.0;  // m
  double largestCharge =
      0.0;  // largest |z| of the mobile ions: their Boltzmann factors change by e^(|z psi|)
};
// At the left (`right` false) or the right boundary, from the bath concentrations and the fixed charge
// of the initial half next to it.
DonnanLayer donnanLayer(const model::ModelParameters& p, bool right);

// The resolution warnings of the run read from fileName, for its grid: none, one or two lines of the
// form "taviro: <file>: warning: ...".
std::vector<std::string> resolutionWarnings(const model::ModelParameters& p, const std::string& fileName);

}  // namespace taviro::driver
