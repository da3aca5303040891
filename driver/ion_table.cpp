// The table of common ions.
#include <driver/input_record.h>
#include <driver/ion_table.h>

namespace taviro::driver {

namespace {

// The spelling lookups compare: no blanks or "^", and a charge of repeated signs as a number ("++" is
// "2+", "---" is "3-"), so that "SO4 2-", "SO4^2-", "SO4--" and "SO42-" are one ion.
std::string normalized(std::string_view name) {
  std::string text;
  for (const char c : name) {
    if (c != ' ' && c != '^' && c != '\t')
      text += c;
  }
  std::size_t signs = 0;
  while (signs < text.size() &&
         (text[text.size() - 1 - signs] == '+' || text[text.size() - 1 - signs] == '-') &&
         text[text.size() - 1 - signs] == text.back())
    ++signs;
  if (signs > 1) {
    const char sign = text.back();
    text.resize(text.size() - signs);
    text += std::to_string(signs);
    text += sign;
  }
  return text;
}

}  // namespace

const std::vector<Ion>& commonIons() {
  // CRC Handbook of Chemistry and Physics, "Ionic conductivity and diffusion at infinite dilution",
  // 298.15 K; D in 1e-9 m2/s.
  // clang-format off
  static const std::vector<Ion> ions = {
      // Cations
      {"H+",       1, 9.311e-9}, {"Li+",     1, 1.029e-9}, {"Na+",     1, 1.334e-9},
      {"K+",       1, 1.957e-9}, {"Rb+",     1, 2.072e-9}, {"Cs+",     1, 2.056e-9},
      {"NH4+",     1, 1.957e-9}, {"Ag+",     1, 1.648e-9}, {"Mg2+",    2, 0.706e-9},
      {"Ca2+",     2, 0.792e-9}, {"Sr2+",    2, 0.791e-9}, {"Ba2+",    2, 0.847e-9},
      {"Mn2+",     2, 0.712e-9}, {"Fe2+",    2, 0.719e-9}, {"Co2+",    2, 0.732e-9},
      {"Ni2+",     2, 0.661e-9}, {"Cu2+",    2, 0.714e-9}, {"Zn2+",    2, 0.703e-9},
      {"Cd2+",     2, 0.719e-9}, {"Pb2+",    2, 0.945e-9}, {"Fe3+",    3, 0.604e-9},
      {"La3+",     3, 0.619e-9},
      // Anions
      {"OH-",     -1, 5.273e-9}, {"F-",     -1, 1.475e-9}, {"Cl-",     -1, 2.032e-9},
      {"Br-",     -1, 2.080e-9}, {"I-",     -1, 2.045e-9}, {"NO3-",    -1, 1.902e-9},
      {"ClO4-",   -1, 1.792e-9}, {"SCN-",   -1, 1.758e-9}, {"HCO3-",   -1, 1.185e-9},
      {"HCOO-",   -1, 1.454e-9}, {"CH3COO-", -1, 1.089e-9}, {"H2PO4-", -1, 0.959e-9},
      {"HSO4-",   -1, 1.385e-9}, {"SO4^2-", -2, 1.065e-9}, {"CO3^2-",  -2, 0.923e-9},
      {"HPO4^2-", -2, 0.759e-9}, {"PO4^3-", -3, 0.612e-9},
  };
  // clang-format on
  return ions;
}

const Ion* findIon(std::string_view name) {
  const std::string wanted = normalized(name);
  for (const Ion& ion : commonIons()) {
    if (normalized(ion.name) == wanted)
      return &ion;
  }
  return nullptr;
}

std::string closestIons(std::string_view name) {
  std::vector<std::string_view> names;
  for (const Ion& ion : commonIons())
    names.emplace_back(ion.name);
  return closestOf(name, names);
}

}  // namespace taviro::driver
