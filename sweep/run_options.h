// The run options of the program that a sweep can vary like a value of the input file: a case's value
// goes on its command line (`--rtol 1e-6`) instead of into its input. One row per option: adding one is
// a row here and the option in the program's command line.
#pragma once

#include <cstddef>
#include <string_view>

namespace taviro::sweep {

// Values outside (low, high) are refused before anything runs (the program would refuse them too).
struct RunOption {
  const char* name;     // the value name of sweeps (--set NAME=..., a column of --cases)
  const char* option;   // the program's option that takes the value
  const char* unit;     // SI unit ("1" for a pure number)
  const char* meaning;  // a few words for listings (taviro-sweep --names)
  const char* shown;    // what --names shows as the value of a run that does not give the option
  bool bounded;         // whether (low, high) applies
  double low;
  double high;
};

// clang-format off
inline constexpr RunOption kRunOptions[] = {
    {"rtol",    "--rtol",    "1",    "relative tolerance of the integration (taviro --rtol)",      "1e-3", true,  0.0, 1.0},
    {"atol",    "--atol",    "1",    "absolute tolerance, on the scaled unknowns (taviro --atol)", "1e-9", true,  0.0, 1.0},
    {"current", "--current", "A/m2", "applied current density, current clamp (taviro --current)",  "-",    false, 0.0, 0.0},
    {"voltage", "--voltage", "V",    "applied membrane potential, voltage clamp (taviro --voltage)", "-",  false, 0.0, 0.0},
};
// clang-format on

inline constexpr int kRunOptionCount = static_cast<int>(std::size(kRunOptions));

// The row of the run option called `name`, or -1.
constexpr int runOptionIndex(std::string_view name) {
  for (int i = 0; i < kRunOptionCount; ++i) {
    if (name == kRunOptions[i].name)
      return i;
  }
  return -1;
}

}  // namespace taviro::sweep
