// Common ions: the charge number and the diffusion coefficient at infinite dilution and 25 degC, so
// that a species of the keyword case file (<driver/toml_case.h>) can be given by its name alone.
//
// The diffusivities are those of the CRC Handbook of Chemistry and Physics, table "Ionic conductivity
// and diffusion at infinite dilution" (D = R T lambda / (|z| F^2) from the limiting molar
// conductivities lambda at 298.15 K), rounded there to four digits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace taviro::driver {

struct Ion {
  const char* name;    // as the table writes it: "Na+", "Ca2+", "SO4^2-"
  int z;               // charge number
  double diffusivity;  // m2/s at 25 degC, infinite dilution
};

// The ion named `name` (blanks and "^" ignored, "++" for "2+", "--" for "2-"), or nullptr.
const Ion* findIon(std::string_view name);
// Every ion of the table, in its order (cations, then anions).
const std::vector<Ion>& commonIons();
// " (did you mean ...?)" for the ion names nearest to `name`; empty when none is near.
std::string closestIons(std::string_view name);

}  // namespace taviro::driver
