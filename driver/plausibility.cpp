// Plausibility of the values of a case.
#include <driver/plausibility.h>

#include <driver/input_messages.h>
#include <driver/input_values.h>

namespace taviro::driver {

namespace {

// Both ends belong to the span. A NaN fails either comparison and so counts as outside.
bool within(double value, double low, double high) {
  return value >= low && value <= high;
}

// "µm meant? 100 µm is 0.0001 m": the first of the units that would bring `value` into the span.
struct Alternative {
  const char* unit;
  double factor;  // to the file's unit
};
// The order of `alternatives` decides the hint, as the first fit wins. A thickness of 100 becomes
// 1e-4 m as µm, so nm, which would fit too, is not tried; 1e5 fails as µm (0.1) and mm (100) and
// is taken as nm (1e-4). If none fits, as for 1e-10, the hint stays empty and the value is still
// reported.
std::string slip(double value, double low, double high, const char* siUnit,
                 std::initializer_list<Alternative> alternatives) {
  for (const Alternative& alternative : alternatives) {
    const double meant = value * alternative.factor;
    if (within(meant, low, high)) {
      return std::string(alternative.unit) + " meant? " + internal::shown(value) + " " + alternative.unit +
             " is " + internal::shown(meant) + " " + siUnit;
    }
  }
  return "";
}

}  // namespace

std::vector<ImplausibleValue> implausibleValues(const model::ModelParameters& p) {
  std::vector<ImplausibleValue> found;
  const double T = p.temperature;
  if (!within(T, kPlausibleTemperatureMin, kPlausibleTemperatureMax)) {
    std::string hint;
    // 25 gives 298.15 and gets the hint; -300 gives -26.85 and is reported without one. The degree
    // sign stands in its own literal because a C right behind \xb0 would be read as one more hex
    // digit.
    if (within(T + 273.15, kPlausibleTemperatureMin, kPlausibleTemperatureMax))
      hint =
          "\xc2\xb0"
          "C meant? " +
          internal::shown(T) +
          " \xc2\xb0"
          "C is " +
          internal::shown(T + 273.15) + " K";
    found.push_back(
        {valueIndex("temperature"), 0, "temperature = " + internal::shown(T) + " K", "250-400 K", hint});
  }
  if (!within(p.d, kPlausibleThicknessMin, kPlausibleThicknessMax)) {
    found.push_back({valueIndex("d"), 0, "d = " + internal::shown(p.d) + " m", "1 nm - 1 cm",
                     slip(p.d, kPlausibleThicknessMin, kPlausibleThicknessMax, "m",
                          {{"\xc2\xb5m", 1e-6}, {"mm", 1e-3}, {"nm", 1e-9}})});
  }
  for (int k = 1; k <= p.nSpecies; ++k) {
    const std::string species = "species " + std::to_string(k);
    const double D = p.diffusivity[k];
    // Zero and negative values pass without a warning. A D of 1e-5 is above the span and is 1e-9
    // when read as cm2/s, so that unit is suggested.
    if (D > 0.0 && !within(D, kPlausibleDiffusivityMin, kPlausibleDiffusivityMax)) {
      found.push_back({valueIndex("diffusivity"), k, species + ": D = " + internal::shown(D) + " m2/s",
                       "1e-12 - 1e-7 m2/s",
                       slip(D, kPlausibleDiffusivityMin, kPlausibleDiffusivityMax, "m2/s",
                            {{"cm2/s", 1e-4}, {"1e-9 m2/s", 1e-9}})});
    }
    for (const char* name : {"cLeft", "cInitLeft", "cInitRight", "cRight"}) {
      const int row = valueIndex(name);
      // The table row yields both the member array to read and the place for the message, so the
      // two cannot disagree. Species count from 1 in these arrays.
      const double c = (p.*inputValue(row).speciesField)[k];
      if (c > kPlausibleConcentrationMax) {
        found.push_back({row, k, species + ": " + name + " = " + internal::shown(c) + " mol/m3",
                         "0 - 10 mol/L (1e4 mol/m3)",
                         within(c * 1e-3, 0.0, kPlausibleConcentrationMax)
                             ? "M written for mM, or mM (= mol/m3) for \xc2\xb5M?"
                             : ""});
      }
    }
  }
  return found;
}

}  // namespace taviro::driver
