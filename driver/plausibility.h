// Values that the model takes but that are far from any membrane in water: a temperature in degC given
// as kelvin, a thickness in micrometres given as metres, a diffusivity in cm2/s given as m2/s, a
// concentration in umol/L given as mol/m3. Each becomes a warning naming the value and the likely slip;
// the run goes on.
#pragma once

#include <string>
#include <vector>

#include <model/model_parameters.h>

namespace taviro::driver {

// The spans outside which a value is implausible.
inline constexpr double kPlausibleTemperatureMin = 250.0;  // K
inline constexpr double kPlausibleTemperatureMax = 400.0;
inline constexpr double kPlausibleThicknessMin = 1e-9;  // m
inline constexpr double kPlausibleThicknessMax = 1e-2;
inline constexpr double kPlausibleDiffusivityMin = 1e-12;  // m2/s; 0 is an immobile species, not a slip
inline constexpr double kPlausibleDiffusivityMax = 1e-7;
inline constexpr double kPlausibleConcentrationMax = 1e4;  // mol/m3: 10 mol/L

// One implausible value: its row in the table of input values, the species (0 for a global value) and
// the message without its place (<driver/input_messages.h>, implausibleValue).
struct ImplausibleValue {
  int row = -1;
  int species = 0;
  std::string what;
  const char* range = "";
  std::string hint;
};

// The implausible values of a record as read (before scaling), in the order of the table.
std::vector<ImplausibleValue> implausibleValues(const model::ModelParameters& p);

}  // namespace taviro::driver
