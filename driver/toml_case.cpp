// The keyword case file: reading a TOML case into the text of an input file, and writing one.
#include <driver/toml_case.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/input_record.h>
#include <driver/input_values.h>
#include <driver/ion_table.h>

namespace taviro::driver {

namespace {

constexpr int kSpeciesCountRow = valueIndex("nSpecies");
// The table of input values splits here: rows below this index hold one value per case and are
// read by readGlobals, rows from it on hold one value per species and are read by readSpecies. The
// index is that of the diffusivity, so that value has to stay the first of the species rows.
constexpr int kFirstSpeciesRow = valueIndex("diffusivity");
constexpr int kDiffusivityRow = valueIndex("diffusivity");
constexpr int kChargeRow = valueIndex("z");
constexpr int kLeftRow = valueIndex("cLeft");
constexpr int kRightRow = valueIndex("cRight");

// ---- Numbers as text ---------------------------------------------------------------------------

// The shortest text that reads back to the same double.
std::string shortest(double value) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room and its error code is not looked at.
  char text[64];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero; the end pointer is what bounds the text.
  return std::string(text, end.ptr);
}

// A double as a TOML float: the shortest text, with ".0" where it would read as an integer.
std::string tomlFloat(double value) {
  std::string text = shortest(value);
  // The "n" catches inf and nan, the "e" a form such as 1e+20. So 5 becomes 5.0, while 0.5 and
  // 1e+20 stay as they are.
  if (text.find_first_of(".eEn") == std::string::npos)
    text += ".0";
  return text;
}

std::string tomlString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// ---- Units ---------------------------------------------------------------------------------------

// A unit of a quantity: the SI unit it is a multiple of (the `unit` of the input values), and how it
// converts: a power of ten (applied to the decimal exponent of the number, so "100 um" reads exactly as
// 100e-6), a factor, or an offset (degC).
struct Unit {
  const char* text;  // as written, after the spelling rules of normalizedUnit
  const char* si;
  // Added to the decimal exponent of the written number; 0 leaves the text alone, as for mM, which
  // equals mol/m3.
  int exponent = 0;
  // SI units in one of this unit, such as 60 for min.
  double factor = 1.0;
  // A nonzero offset only selects addDegreesCelsius, which brings its own 273.15. The number here
  // is not handed on, so a second unit with an offset needs code as well as a row in the table.
  double offset = 0.0;
};

// clang-format off
constexpr Unit kUnits[] = {
    {"m", "m"}, {"cm", "m", -2}, {"mm", "m", -3}, {"um", "m", -6}, {"nm", "m", -9},
    {"s", "s"}, {"ms", "s", -3}, {"us", "s", -6}, {"ns", "s", -9}, {"min", "s", 0, 60.0}, {"h", "s", 0, 3600.0},
    {"mol/m3", "mol/m3"}, {"mM", "mol/m3"}, {"mmol/L", "mol/m3"}, {"M", "mol/m3", 3}, {"mol/L", "mol/m3", 3},
    {"mol/dm3", "mol/m3", 3}, {"uM", "mol/m3", -3}, {"umol/L", "mol/m3", -3}, {"nM", "mol/m3", -6},
    {"nmol/L", "mol/m3", -6},
    {"m2/s", "m2/s"}, {"cm2/s", "m2/s", -4}, {"mm2/s", "m2/s", -6}, {"um2/s", "m2/s", -12},
    {"K", "K"}, {"degC", "K", 0, 1.0, 273.15},
    {"F/m", "F/m"}, {"eps0", "F/m", 0, 8.8541878128e-12},
    {"V/m", "V/m"},
    {"m/s", "m/s"}, {"cm/s", "m/s", -2}, {"mm/s", "m/s", -3}, {"um/s", "m/s", -6},
};
// clang-format on

// The quantity an SI unit measures, for messages.
const char* quantityOf(std::string_view si) {
  if (si == "m")
    return "length";
  if (si == "s")
    return "time";
  if (si == "mol/m3")
    return "concentration";
  if (si == "m2/s")
    return "diffusivity";
  if (si == "K")
    return "temperature";
  if (si == "F/m")
    return "permittivity";
  if (si == "V/m")
    return "field";
  if (si == "m/s")
    return "velocity";
  // Reached for "1" and for any SI text not listed above, so a new SI unit in kUnits needs its own
  // case here to be named properly in messages.
  return "pure number";
}

// The spelling the unit table uses: micro as "u" (µ, μ), "2" and "3" for ² and ³, no "^", "degC" for
// °C, "L" for a litre written "l".
std::string normalizedUnit(std::string_view text) {
  std::string unit;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    // The signs are matched as UTF-8 bytes: the micro sign and the Greek letter mu look alike but
    // are encoded differently, and keyboards produce both.
    if (rest.rfind("\xc2\xb5", 0) == 0 || rest.rfind("\xce\xbc", 0) == 0) {
      unit += 'u';
      // Each of these signs is two bytes long: this step skips one and the loop's own step the
      // other.
      ++i;
    } else if (rest.rfind("\xc2\xb2", 0) == 0) {
      unit += '2';
      ++i;
    } else if (rest.rfind("\xc2\xb3", 0) == 0) {
      unit += '3';
      ++i;
    } else if (rest.rfind("\xc2\xb0", 0) == 0) {
      unit += "deg";
      ++i;
    } else if (text[i] != '^' && text[i] != ' ') {
      // Blanks and "^" are dropped wherever they stand, so "cm^2 / s" becomes "cm2/s". Case is
      // kept, because M (mol/L) and m (metre) differ only by it.
      unit += text[i];
    }
  }
  // Only an "l" right after a slash is a litre: "mmol/l" becomes "mmol/L", while "mol" keeps its
  // ending.
  if (unit.size() >= 2 && unit.back() == 'l' && unit[unit.size() - 2] == '/')
    unit.back() = 'L';
  return unit;
}

// "m, cm, mm, um, nm": the units of one quantity.
std::string unitsOf(std::string_view si) {
  std::string list;
  for (const Unit& unit : kUnits) {
    // The units come out in the order of the table; an SI unit without entries, such as "1", gives
    // an empty list.
    if (si == unit.si)
      list += (list.empty() ? "" : ", ") + std::string(unit.text);
  }
  return list;
}

// t + 273.15 for a temperature in degC written as a decimal without exponent, computed on the decimal
// digits so that "25 degC" is the double of 298.15 itself; other texts in double arithmetic.
double addDegreesCelsius(const std::string& number, double value) {
  std::string digits;
  // -1 until the decimal point is seen, from then on the number of digits after it.
  int fraction = -1;
  bool negative = false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (i == 0 && (c == '-' || c == '+')) {
      negative = c == '-';
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
      if (fraction >= 0)
        ++fraction;
    } else {
      // An exponent or a second point ends up here, so "2.5e1" is added in double arithmetic.
      return value + 273.15;
    }
  }
  fraction = std::max(fraction, 0);
  // Fifteen digits keep the integers below within 64 bits: 15 digits before the point grow to
  // below 1e17 when scaled by 100, and 15 after it make the offset about 2.7e17, against a limit
  // of about 9.2e18.
  if (digits.empty() || digits.size() > 15)
    return value + 273.15;
  // Both numbers are brought to the same count of decimals, at least the two of 273.15. "25" has
  // none, so it becomes 2500 beside 27315; "36.625" has three, so it stays 36625 and the offset
  // becomes 273150.
  const int places = std::max(fraction, 2);
  std::int64_t scaled = std::strtoll(digits.c_str(), nullptr, 10);
  for (int i = fraction; i < places; ++i)
    scaled *= 10;
  std::int64_t offset = 27315;
  for (int i = 2; i < places; ++i)
    offset *= 10;
  // The sum is exact in integers: 2500 + 27315 = 29815 for "25", and -1000 + 27315 = 26315 for
  // "-10".
  const std::int64_t sum = (negative ? -scaled : scaled) + offset;
  // The only rounding happens here, when "29815e-2" is read as the double nearest to 298.15.
  return std::strtod((std::to_string(sum) + "e-" + std::to_string(places)).c_str(), nullptr);
}

// ---- The reader ---------------------------------------------------------------------------------

int lineOf(const toml::node& node) {
  // Lines count from 1 in toml++. A node without a source position gives 0, which fail() takes as
  // "no line known".
  return static_cast<int>(node.source().begin.line);
}
// An unknown key is reported where the key itself stands, which can be a different line from that
// of its value.
int lineOf(const toml::key& key) {
  return static_cast<int>(key.source().begin.line);
}

const char* typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a text";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "true or false";
    default:
      return "a date or time";
  }
}

// A key path's last component ("grid.cells" -> "cells") and its section ("grid"; empty at the top).
std::string_view lastComponent(std::string_view key) {
  // The result is a view into the argument, as is that of sectionOf, so the key's text has to
  // outlive it.
  const std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}
std::string_view sectionOf(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : key.substr(0, dot);
}

// The keys of the sections that the input values do not fill: the run's tolerances, and the sections
// kept for the clamps, the protocols and the sweeps.
// clang-format off
constexpr struct { const char* key; bool reserved; } kSettingKeys[] = {
    {"tolerances.rtol", false}, {"tolerances.atol", false},
    {"clamp.current", true}, {"clamp.voltage", true}, {"clamp.impedance", true},
    {"protocol.file", true},
};
// clang-format on
constexpr const char* kSweepSection = "sweep";

// The numbers are the raw values that a [grid] table would hold under the keys cells,
// uniformCells, mode and fineWidth. In the modes of the two presets fineWidth divides the Debye
// length: 2.0 gives half of it, 0.5 twice.
struct GridPreset {
  const char* name;
  int cells;
  int uniformCells;
  int mode;
  double fineWidth;
};
// The grids the guide recommends (Choosing N, nUniform, hFine and tEnd; The early transient and the
// grid): for the steady state bir2.inp's (finest width half the Debye length), for the transient
// bir2-transient.inp's (fine at the centre too, twice the Debye length).
constexpr GridPreset kGridPresets[] = {
    {"steady", 200, 10, 2, 2.0},
    {"transient", 176, 8, 5, 0.5},
};

// Turns a parsed TOML table into the text of an input file. The read methods fill globals_ and
// species_ with numbers in SI units, each with its origin, and inputText writes them out with one
// origin per line. The reader holds references to the path and the table, so both must outlive it.
// It serves one translate(): species_ is only appended to, and a second pass would find each name
// given twice.
class TomlReader {
 public:
  TomlReader(const std::string& path, const toml::table& root) : path_(path), root_(root) {}

  TomlTranslation translate();

 private:
  // Messages start with "path:line: ", or with "path: " when the line is 0 or less. Being
  // noreturn, it lets number() end in a refusal without a return value.
  [[noreturn]] void fail(int line, const std::string& message) const {
    throw InputError(line > 0 ? path_ + ":" + std::to_string(line) + ": " + message : path_ + ": " + message);
  }
  [[noreturn]] void failAt(const toml::node& node, const std::string& key, const std::string& message) const {
    fail(lineOf(node), key + ": " + message);
  }

  void checkKeys() const;
  // Refuses a key of `table` that is not in `known` (full dotted names), suggesting the nearest;
  // `owner` names the table in the message ("species \"K+\""; empty: the key's path says it).
  void checkTable(const toml::table& table, const std::string& section, const std::vector<std::string>& known,
                  const std::vector<std::pair<std::string, std::string>>& aliases,
                  const std::string& owner = {}) const;
  const toml::node* find(std::string_view key) const;
  double quantity(const toml::node& node, const InputValue& row, const std::string& key) const;
  double number(const toml::node& node, const InputValue& row, const std::string& key) const;

  // A number in SI units, whatever unit the case used, with the place to name in messages.
  // Integers and flags are held as doubles too, which is exact for the 32-bit range number()
  // admits.
  struct Value {
    double number = 0.0;
    ValueOrigin origin;
  };
  void readGlobals();
  void readSpecies();
  void readSettings(TomlTranslation& translation) const;
  std::string inputText(std::vector<ValueOrigin>& lineOrigin) const;

  const std::string& path_;
  const toml::table& root_;
  std::string title_;
  // Indexed by the row of the input value table. Rows without a TOML key stay zero here.
  Value globals_[kInputValueCount];
  struct Species {
    std::string name;
    int line = 0;
    // Indexed by the same row numbers as globals_, so the entries below kFirstSpeciesRow stay
    // unused.
    Value values[kInputValueCount];
  };
  std::vector<Species> species_;
  // The line of the species list, which stands as the origin of the species count in the input
  // text.
  int speciesLine_ = 0;
};

// Walks a dotted path one table at a time: "grid.cells" looks up "grid" in the root, then "cells"
// in that table. The result is null when a component is missing, and also when something before
// the last component is not a table.
const toml::node* TomlReader::find(std::string_view key) const {
  const toml::table* table = &root_;
  while (true) {
    const std::size_t dot = key.find('.');
    const toml::node* node = table->get(key.substr(0, dot));
    if (dot == std::string_view::npos || node == nullptr)
      return node;
    table = node->as_table();
    if (table == nullptr)
      return nullptr;
    key = key.substr(dot + 1);
  }
}

void TomlReader::checkTable(const toml::table& table, const std::string& section,
                            const std::vector<std::string>& known,
                            const std::vector<std::pair<std::string, std::string>>& aliases,
                            const std::string& owner) const {
  for (auto&& [key, node] : table) {
    // Keys of the root and of a species entry come with an empty section and keep their bare name;
    // others are compared by full dotted name, as `known` lists them.
    const std::string name =
        section.empty() ? std::string(key.str()) : section + "." + std::string(key.str());
    if (std::find(known.begin(), known.end(), name) != known.end())
      continue;
    std::string hint;
    for (const auto& [alias, meant] : aliases) {
      if (alias == key.str() || alias == name)
        hint = " (did you mean " + meant + "?)";
    }
    // An alias names the intended key outright, so the search for a similar spelling is only made
    // when no alias fits.
    if (hint.empty()) {
      std::vector<std::string_view> candidates(known.begin(), known.end());
      hint = closestOf(name, candidates);
    }
    // The first unknown key throws, so one is reported per run. toml++ keeps a table sorted by
    // key, so this need not be the first one in the file.
    fail(lineOf(key), (owner.empty() ? "" : owner + ": ") + "unknown key \"" + name + "\"" + hint);
    (void)node;
  }
}

// Builds the list of accepted keys from the input value table and kSettingKeys, so a new row in
// either is known here without further code. The root is checked first, then each section against
// the keys that carry its name.
void TomlReader::checkKeys() const {
  std::vector<std::string> top = {"title", "grid", "species", "left", "right", kSweepSection};
  std::vector<std::string> inSections;
  std::vector<std::pair<std::string, std::string>> aliases;
  for (int i = 0; i < kFirstSpeciesRow; ++i) {
    const InputValue& row = inputValue(i);
    if (row.tomlKey == nullptr)
      continue;
    const std::string key = row.tomlKey;
    const std::string_view section = sectionOf(key);
    if (section.empty()) {
      top.push_back(key);
    } else {
      inSections.push_back(key);
      if (std::find(top.begin(), top.end(), section) == top.end())
        top.emplace_back(section);
      // A key written outside its section is then pointed to the right place: "cells" at the top
      // level gets the hint "grid.cells".
      aliases.emplace_back(std::string(lastComponent(key)), key);
    }
    // The input file's and the summary's names of a value point to its key.
    if (key != row.name)
      aliases.emplace_back(row.name, key);
    if (key != row.what)
      aliases.emplace_back(row.what, key);
  }
  // Reserved keys count as known as well. They pass here and are refused in applyCaseSettings,
  // with a message that they are not supported yet instead of one about an unknown key.
  for (const auto& setting : kSettingKeys) {
    inSections.emplace_back(setting.key);
    const std::string section(sectionOf(setting.key));
    if (std::find(top.begin(), top.end(), section) == top.end())
      top.push_back(section);
    aliases.emplace_back(std::string(lastComponent(setting.key)), setting.key);
  }
  std::vector<std::string> known = top;
  known.insert(known.end(), inSections.begin(), inSections.end());
  checkTable(root_, "", top, aliases);
  for (auto&& [key, node] : root_) {
    const std::string section(key.str());
    // The species entries and the baths are checked in readSpecies, where the species names are
    // known. The sweep section is not looked into: readSettings records it as a whole.
    if (section == "species" || section == "left" || section == "right" || section == kSweepSection)
      continue;
    const toml::table* table = node.as_table();
    if (table == nullptr)
      continue;  // a value: its type is checked where it is read
    std::vector<std::string> keys;
    for (const std::string& name : inSections) {
      if (sectionOf(name) == section)
        keys.push_back(name);
    }
    // No dotted key belongs to this name, so it is a plain value of the top level, such as the
    // title, written as a table.
    if (keys.empty())
      failAt(node, section, "expected a value, found a table");
    checkTable(*table, section, keys, aliases);
  }
}

// Splits a text such as "100 um" where strtod stops reading: what comes before is the number, the
// rest is the unit. The number's text is kept beside its value, since powers of ten and degC are
// converted on the decimal digits. The node must be a string, which number() has checked.
double TomlReader::quantity(const toml::node& node, const InputValue& row, const std::string& key) const {
  const std::string text(node.as_string()->get());
  const std::string si = row.unit;
  std::size_t start = 0;
  // strtod would skip these blanks by itself, but they would then be part of `number`, and
  // addDegreesCelsius would give up its exact route at the first of them.
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  const char* begin = text.c_str() + start;
  char* end = nullptr;
  const double plain = std::strtod(begin, &end);
  const std::string number(begin, static_cast<std::size_t>(end - begin));
  // strtod also accepts hexadecimal numbers, inf and nan; the letters x, n and i give them away.
  // Only the part strtod consumed is searched, so the letters of a unit such as "min" do no harm.
  const bool isDecimal = end != begin && number.find_first_of("xXnNiI") == std::string::npos;
  if (!isDecimal)
    failAt(node, key, "\"" + text + "\" does not start with a number");
  std::string unitText(end);
  while (!unitText.empty() && std::isspace(static_cast<unsigned char>(unitText.back())))
    unitText.pop_back();
  while (!unitText.empty() && std::isspace(static_cast<unsigned char>(unitText.front())))
    unitText.erase(0, 1);
  // Tested before the missing unit, so that a quoted pure number is told to drop its quotes and
  // not to add a unit.
  if (si == "1")
    failAt(node, key, "\"" + text + "\": a pure number, written without quotes and unit");
  if (unitText.empty()) {
    failAt(node, key,
           "\"" + text + "\" has no unit: write the number without quotes for " + si + ", or give a unit (" +
               unitsOf(si) + ")");
  }
  const std::string unitName = normalizedUnit(unitText);
  const Unit* unit = nullptr;
  // The comparison is exact, and a later match would replace an earlier one, so each text may
  // stand in the table once.
  for (const Unit& candidate : kUnits) {
    if (unitName == candidate.text)
      unit = &candidate;
  }
  if (unit == nullptr) {
    // Suggestions are drawn from the units of the wanted quantity alone, so a misspelt length is
    // not answered with a time.
    std::vector<std::string_view> candidates;
    for (const Unit& candidate : kUnits) {
      if (si == candidate.si)
        candidates.emplace_back(candidate.text);
    }
    failAt(node, key,
           "unknown unit \"" + unitText + "\"" + closestOf(unitName, candidates) + "; units of " +
               quantityOf(si) + ": " + unitsOf(si));
  }
  // The unit exists but measures something else, as in "5 s" for a length. The message names both
  // quantities.
  if (si != unit->si) {
    failAt(node, key,
           "\"" + unitText + "\" is a unit of " + quantityOf(unit->si) + ", not of " + quantityOf(si) + " (" +
               unitsOf(si) + ")");
  }
  double value = plain;
  if (unit->exponent != 0) {
    // The power of ten goes into the decimal exponent: the text then reads as the nearest double.
    const std::size_t e = number.find_first_of("eE");
    // An exponent already in the number is added to that of the unit: "1.5e2 um" becomes "1.5e-4".
    // Without one, "100 um" becomes "100e-6". Multiplying by 1e-6 could differ in the last digit,
    // because 1e-6 is not exact in binary.
    const long exponent = e == std::string::npos ? 0 : std::strtol(number.c_str() + e + 1, nullptr, 10);
    const std::string shifted = number.substr(0, e) + "e" + std::to_string(exponent + unit->exponent);
    value = std::strtod(shifted.c_str(), nullptr);
  }
  if (unit->factor != 1.0)
    value *= unit->factor;
  // Works from the number as written and not from a value scaled above, so a unit with an offset
  // must have exponent 0 and factor 1, as degC has.
  if (unit->offset != 0.0)
    value = addDegreesCelsius(number, value);
  // strtod returns infinity for a number beyond the range of a double, such as "1e999 m".
  if (!std::isfinite(value))
    failAt(node, key, "\"" + text + "\" is not a finite number");
  return value;
}

// Reads a value by the kind of its row. An integer row takes a TOML integer alone, so 200.0 is
// refused, with true and false allowed where the row's name ends in "Flag". A real row takes an
// integer, a float or a text with a unit. The range of the value is left to the caller.
double TomlReader::number(const toml::node& node, const InputValue& row, const std::string& key) const {
  if (row.kind == ValueKind::integer) {
    if (const auto* flag = node.as_boolean(); flag != nullptr && std::string_view(row.name).ends_with("Flag"))
      return flag->get() ? 1.0 : 0.0;
    const auto* integer = node.as_integer();
    if (integer == nullptr)
      failAt(node, key, std::string("expected an integer, found ") + typeName(node));
    const std::int64_t value = integer->get();
    // inputText casts the number back to int, so it has to fit one.
    if (value < INT32_MIN || value > INT32_MAX)
      failAt(node, key, std::to_string(value) + " is out of the integer range");
    return static_cast<double>(value);
  }
  // A whole number may be written without a point for a real value: 300 reads as 300.0.
  if (const auto* integer = node.as_integer())
    return static_cast<double>(integer->get());
  if (const auto* real = node.as_floating_point()) {
    // TOML has literals for inf and nan, so a float that parsed can still be no usable number.
    if (!std::isfinite(real->get()))
      failAt(node, key, "not a finite number");
    return real->get();
  }
  if (node.is_string())
    return quantity(node, row, key);
  const std::string expected = std::string(row.unit) == "1"
                                   ? "a number"
                                   : std::string("a number (") + row.unit + ") or a text with a unit";
  failAt(node, key, "expected " + expected + ", found " + typeName(node));
}

void TomlReader::readGlobals() {
  // The title may be left out; inputText then makes one from the file's name.
  if (const toml::node* title = root_.get("title")) {
    if (!title->is_string())
      failAt(*title, "title", std::string("expected a text, found ") + typeName(*title));
    title_ = title->as_string()->get();
  }
  // The grid by intent: a preset supplies the raw values the table form would give.
  const toml::node* grid = root_.get("grid");
  // Stays at the steady preset when the case has no grid key. A name below selects another preset,
  // and a table sets it to null so that its raw values are asked for.
  const GridPreset* preset = &kGridPresets[0];
  std::string presetKey = "grid (default \"steady\")";
  if (grid != nullptr && grid->is_string()) {
    const std::string name(grid->as_string()->get());
    preset = nullptr;
    std::vector<std::string_view> names;
    for (const GridPreset& candidate : kGridPresets) {
      names.emplace_back(candidate.name);
      if (name == candidate.name)
        preset = &candidate;
    }
    if (preset == nullptr) {
      failAt(*grid, "grid",
             "\"" + name + "\" is not a grid" + closestOf(name, names) +
                 ": \"steady\", \"transient\" or a table [grid] of cells, uniformCells, mode and fineWidth");
    }
    presetKey = "grid = \"" + name + "\"";
  } else if (grid != nullptr && !grid->is_table()) {
    failAt(*grid, "grid",
           std::string("expected \"steady\", \"transient\" or a table, found ") + typeName(*grid));
  } else if (grid != nullptr) {
    preset = nullptr;
  }
  // The keys have to match the tomlKey of their rows exactly, since the loop below finds a preset
  // value by comparing them. The zeros for a null preset are not read.
  const std::pair<const char*, double> presetValues[] = {
      {"grid.cells", preset ? preset->cells : 0},
      {"grid.uniformCells", preset ? preset->uniformCells : 0},
      {"grid.mode", preset ? preset->mode : 0},
      {"grid.fineWidth", preset ? preset->fineWidth : 0.0},
  };

  // Each value is taken from the first source that has it: the file, the grid preset, the default
  // of its row. With none of them the case is refused.
  for (int i = 0; i < kFirstSpeciesRow; ++i) {
    const InputValue& row = inputValue(i);
    if (row.tomlKey == nullptr)
      continue;
    const std::string key = row.tomlKey;
    Value& value = globals_[i];
    const toml::node* node = find(key);
    if (node != nullptr) {
      value.number = number(*node, row, key);
      value.origin = ValueOrigin{lineOf(*node), key};
      // Checked here because the line in the case is still at hand. Preset and default values do
      // not pass through this check.
      if (!passesCheck(row, value.number))
        failAt(*node, key, row.message("", row.checkName, value.number));
      continue;
    }
    bool fromPreset = false;
    for (const auto& [presetKeyName, presetValue] : presetValues) {
      if (preset != nullptr && key == presetKeyName) {
        value.number = presetValue;
        // Without a grid key in the case there is no line to point to; 0 makes messages name the
        // file alone.
        value.origin = ValueOrigin{grid != nullptr ? lineOf(*grid) : 0, presetKey};
        fromPreset = true;
      }
    }
    if (fromPreset)
      continue;
    if (row.tomlDefault == nullptr) {
      const std::string_view section = sectionOf(key);
      // A section that exists but lacks the key gives the line to report; when the section is
      // missing too, only the path is named.
      const toml::node* table = section.empty() ? nullptr : find(section);
      const std::string example = std::string(row.unit) == "1" ? "" : std::string(" (in ") + row.unit + ")";
      fail(table != nullptr ? lineOf(*table) : 0,
           "no " + key + example + ": " + row.meaning +
               (section == "grid" ? "; a [grid] table gives every raw value, or write grid = \"steady\""
                                  : ""));
    }
    // The default is kept as text in the table, so the message can quote it exactly as it stands
    // there.
    value.number = std::strtod(row.tomlDefault, nullptr);
    value.origin = ValueOrigin{0, key + " (default " + row.tomlDefault + ")"};
  }
}

void TomlReader::readSpecies() {
  const toml::node* list = root_.get("species");
  if (list == nullptr)
    fail(0, "no species: write species = [\"Na+\", \"Cl-\"] or one [[species]] table per species");
  const toml::array* array = list->as_array();
  if (array == nullptr)
    failAt(*list, "species", std::string("expected an array of names or tables, found ") + typeName(*list));
  speciesLine_ = lineOf(*list);

  std::vector<std::string> entryKeys = {"name"};
  std::vector<std::pair<std::string, std::string>> aliases;
  for (int i = kFirstSpeciesRow; i < kInputValueCount; ++i) {
    const InputValue& row = inputValue(i);
    // tomlKey is used without a null test here and in the loop below, so unlike the global rows
    // each species row must have one.
    entryKeys.emplace_back(row.tomlKey);
    if (std::string_view(row.tomlKey) != row.name)
      aliases.emplace_back(row.name, row.tomlKey);
    if (std::string_view(row.tomlKey) != row.what)
      aliases.emplace_back(row.what, row.tomlKey);
  }

  // The baths as tables of concentrations by species name.
  struct Bath {
    const char* key;
    int row;
    // Null when the case has no table for this bath; its concentrations then come from the species
    // entries or from defaults.
    const toml::table* table = nullptr;
  };
  Bath baths[] = {{"left", kLeftRow}, {"right", kRightRow}};
  for (Bath& bath : baths) {
    if (const toml::node* node = root_.get(bath.key)) {
      bath.table = node->as_table();
      if (bath.table == nullptr) {
        failAt(*node, bath.key,
               std::string("expected a table of concentrations by species name, found ") + typeName(*node));
      }
    }
  }

  for (const toml::node& entry : *array) {
    Species species;
    species.line = lineOf(entry);
    const toml::table* table = entry.as_table();
    // A bare name leaves `table` null, so its values can come from the bath tables, the table of
    // common ions and the defaults.
    if (entry.is_string()) {
      species.name = entry.as_string()->get();
    } else if (table != nullptr) {
      const toml::node* name = table->get("name");
      if (name == nullptr || !name->is_string())
        fail(species.line, "species: an entry without a name (name = \"Na+\")");
      species.name = name->as_string()->get();
      // The keys of an entry carry no section, so the species name is passed as the owner to tell
      // the entries apart in messages.
      checkTable(*table, "", entryKeys, aliases, "species \"" + species.name + "\"");
    } else {
      failAt(entry, "species", std::string("expected a name or a table, found ") + typeName(entry));
    }
    // Names are compared byte by byte with the other species and the bath keys, so "Na+ " with a
    // trailing blank would otherwise be a different species.
    while (!species.name.empty() && std::isspace(static_cast<unsigned char>(species.name.back())))
      species.name.pop_back();
    while (!species.name.empty() && std::isspace(static_cast<unsigned char>(species.name.front())))
      species.name.erase(0, 1);
    // inputText writes the name on a line of its own. A line break would split it and shift the
    // lines after it, and "::" is the mark that ends the label of a value line.
    if (species.name.empty() || species.name.size() > 200 ||
        species.name.find_first_of("\n\r") != std::string::npos ||
        species.name.find("::") != std::string::npos)
      fail(species.line, "species: \"" + species.name + "\" is no name (one line, at most 200 characters)");
    for (const Species& other : species_) {
      if (other.name == species.name)
        fail(species.line,
             "species \"" + species.name + "\" is given twice (line " + std::to_string(other.line) + ")");
    }
    const std::string prefix = "species \"" + species.name + "\"";
    const Ion* ion = findIon(species.name);

    // The values without a default taken from another row first: an initial half takes its bath.
    bool inSomeBath = false;
    // Two passes: first the rows with a source of their own, then those that copy another row, so
    // the copied number is there whatever the order of the table. With 150 given on the left, an
    // initial half that follows the left bath becomes 150. A row that copies another copying row
    // has to stand after it.
    for (const bool derived : {false, true}) {
      for (int i = kFirstSpeciesRow; i < kInputValueCount; ++i) {
        const InputValue& row = inputValue(i);
        if ((row.tomlDefaultFrom != nullptr) != derived)
          continue;
        const std::string key = prefix + "." + row.tomlKey;
        Value& value = species.values[i];
        const toml::node* node = table != nullptr ? table->get(row.tomlKey) : nullptr;
        const toml::node* inBath = nullptr;
        // A bath table serves just the row of its own side, so for other rows nothing is looked
        // up.
        for (const Bath& bath : baths) {
          if (bath.row == i && bath.table != nullptr)
            inBath = bath.table->get(species.name);
        }
        // A concentration in both the species entry and a bath table is refused even when the two
        // agree, so neither place silently wins.
        if (node != nullptr && inBath != nullptr) {
          fail(lineOf(*inBath), key + " is given twice: here and on line " + std::to_string(lineOf(*node)));
        }
        if (inBath != nullptr)
          node = inBath;
        if (node != nullptr) {
          value.number = number(*node, row, key);
          value.origin = ValueOrigin{lineOf(*node), key};
          // The value's own check here, where its line is known (the input file checks a line at a time).
          if (!passesCheck(row, value.number)) {
            // The species is appended to species_ only at the end of its turn, so its number,
            // counted from 1, is the present size plus one.
            failAt(
                *node, key,
                row.message("species " + std::to_string(species_.size() + 1), row.checkName, value.number));
          }
          // Only a concentration written in the case counts. A default for one side does not, so a
          // species that is in neither table nor entry is caught below.
          inSomeBath = inSomeBath || i == kLeftRow || i == kRightRow;
        } else if (row.tomlDefaultFrom != nullptr) {
          // The copy takes the line of the value it follows, so a complaint about it leads to the
          // number the user wrote.
          const Value& from = species.values[valueIndex(row.tomlDefaultFrom)];
          value.number = from.number;
          value.origin = ValueOrigin{
              from.origin.line, key + " (= " + inputValue(valueIndex(row.tomlDefaultFrom)).tomlKey + ")"};
        } else if (ion != nullptr && (i == kDiffusivityRow || i == kChargeRow)) {
          // Reached when the case gives no value of its own, so a D or z in the entry overrides
          // the table of common ions.
          value.number = i == kDiffusivityRow ? ion->diffusivity : ion->z;
          value.origin = ValueOrigin{species.line, key + " (table of common ions: " + ion->name + ")"};
        } else if (row.tomlDefault != nullptr) {
          value.number = std::strtod(row.tomlDefault, nullptr);
          value.origin = ValueOrigin{species.line, key + " (default " + row.tomlDefault + ")"};
        } else {
          fail(species.line, prefix + ": no " + row.tomlKey + " (" + row.meaning + "): \"" + species.name +
                                 "\" is not in the table of common ions" + closestIons(species.name) +
                                 ", so give D and z");
        }
      }
    }
    if (!inSomeBath) {
      fail(species.line, prefix + ": no concentration in either bath: give " + prefix +
                             "'s left or right, or list it in the [left] or [right] table");
    }
    species_.push_back(std::move(species));
  }

  // A bath entry of no species is a misspelt name.
  std::vector<std::string_view> names;
  // The views point into species_, so they are collected once the list has stopped growing.
  for (const Species& species : species_)
    names.emplace_back(species.name);
  for (const Bath& bath : baths) {
    if (bath.table == nullptr)
      continue;
    for (auto&& [key, node] : *bath.table) {
      // Compares with the trimmed species names, and the whole key must match. Without this test a
      // misspelt ion in [left] would be dropped and its species would run with another
      // concentration.
      if (std::find(names.begin(), names.end(), key.str()) == names.end()) {
        fail(lineOf(key), std::string(bath.key) + ": \"" + std::string(key.str()) +
                              "\" is no species of the case" + closestOf(key.str(), names));
      }
      (void)node;
    }
  }
}

void TomlReader::readSettings(TomlTranslation& translation) const {
  CaseSettings& settings = translation.settings;
  settings.path = path_;
  for (const auto& setting : kSettingKeys) {
    const toml::node* node = find(setting.key);
    if (node == nullptr)
      continue;
    if (setting.reserved) {
      // Only recorded here; applyCaseSettings refuses it, so a case with reserved keys can still
      // be parsed.
      settings.reserved.push_back(ReservedKey{setting.key, lineOf(*node)});
      continue;
    }
    // An integer is accepted as a number too, though the range below then refuses it with a
    // message about its value.
    const std::optional<double> number = node->is_number() ? node->value<double>() : std::nullopt;
    if (!number)
      failAt(*node, setting.key, std::string("expected a number, found ") + typeName(*node));
    const double value = *number;
    // Written as a negation so that nan, for which both comparisons are false, is refused as well.
    if (!(value > 0.0 && value < 1.0))
      failAt(*node, setting.key, shortest(value) + ": not in (0, 1)");
    (lastComponent(setting.key) == "rtol" ? settings.rtol : settings.atol) = value;
  }
  if (const toml::node* sweep = root_.get(kSweepSection))
    settings.reserved.push_back(ReservedKey{kSweepSection, lineOf(*sweep)});
}

// The text of an input file: the title, the global lines under headings made of the values' names and
// units, then a block per species under its name.
std::string TomlReader::inputText(std::vector<ValueOrigin>& lineOrigin) const {
  std::string text;
  // Text and origins grow together: entry n - 1 of lineOrigin belongs to line n of the text, which
  // relocated() relies on. A line handed in must therefore hold no line break.
  const auto addLine = [&](const std::string& line, const ValueOrigin& origin) {
    text += line;
    text += '\n';
    lineOrigin.push_back(origin);
  };
  std::string title =
      title_.empty() ? "TAVIRO case " + std::filesystem::path(path_).filename().string() : title_;
  // The title is the first line of an input file and must stay one line, while a TOML text may
  // span several.
  std::replace(title.begin(), title.end(), '\n', ' ');
  std::replace(title.begin(), title.end(), '\r', ' ');
  if (title.size() > 200)
    title.resize(200);
  addLine(title, ValueOrigin{0, "title"});
  const auto valueText = [](const InputValue& row, double value) {
    // The cast loses nothing, since number() admits 32-bit integers only; real values use the
    // shortest text that reads back to the same double.
    return row.kind == ValueKind::integer ? std::to_string(static_cast<int>(value)) : shortest(value);
  };
  const auto unitSuffix = [](const InputValue& row) {
    return std::string(row.unit) == "1" ? std::string() : std::string(" [") + row.unit + "]";
  };
  // lineEnd gives the row after the last one that shares a line with `first`, so the loop steps
  // from line to line and not from value to value.
  for (int first = 0; first < kFirstSpeciesRow; first = lineEnd(first)) {
    ValueOrigin origin = globals_[first].origin;
    std::string values;
    // The count is not a key of the case: it follows from the species read, which is why
    // readSpecies has to run before this.
    if (first == kSpeciesCountRow) {
      origin = ValueOrigin{speciesLine_, "species"};
      values = std::to_string(species_.size());
    } else {
      for (int i = first; i < lineEnd(first); ++i) {
        if (i > first)
          values += ' ';
        values += valueText(inputValue(i), globals_[i].number);
      }
    }
    // A unit is added when the line holds a single value; one suffix could not speak for several.
    // The heading and the values share the origin of the line's first value.
    addLine(lineWhat(first) + (lineEnd(first) == first + 1 ? unitSuffix(inputValue(first)) : ""), origin);
    addLine(values, origin);
  }
  for (const Species& species : species_) {
    // The name line is given the origin of the species' first value, the diffusivity.
    addLine(species.name, species.values[kFirstSpeciesRow].origin);
    for (int first = kFirstSpeciesRow; first < kInputValueCount; first = lineEnd(first)) {
      std::string line = lineWhat(first) + unitSuffix(inputValue(first)) + "::";
      for (int i = first; i < lineEnd(first); ++i) {
        line += ' ';
        line += valueText(inputValue(i), species.values[i].number);
      }
      addLine(line, species.values[first].origin);
    }
  }
  return text;
}

// The keys are checked first, so that a misspelt key is reported as unknown and not as a missing
// value. inputText comes last because it writes what the two readers have stored.
TomlTranslation TomlReader::translate() {
  checkKeys();
  readGlobals();
  readSpecies();
  TomlTranslation translation;
  readSettings(translation);
  translation.inputText = inputText(translation.lineOrigin);
  return translation;
}

}  // namespace

// Looks at the last extension without regard to case: "A.TOML" is a TOML case, "a.toml.bak" is
// not.
bool isTomlCase(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // The character goes in as unsigned, because tolower is undefined for the negative values a
  // plain char can have.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".toml";
}

std::string TomlTranslation::relocated(const std::string& message) const {
  const std::string& path = settings.path;
  // The optional program prefix is 8 characters long; it is skipped for the comparison and kept in
  // the result.
  const std::size_t at = message.rfind("taviro: ", 0) == 0 ? 8 : 0;
  if (message.compare(at, path.size() + 1, path + ":") != 0)
    return message;
  const std::size_t digits = at + path.size() + 1;
  std::size_t end = digits;
  while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])))
    ++end;
  if (end == digits || message.compare(end, 2, ": ") != 0)
    return message;
  const long line = std::strtol(message.c_str() + digits, nullptr, 10);
  // Lines count from 1, and a number outside the generated text has no origin to map to.
  if (line < 1 || static_cast<std::size_t>(line) > lineOrigin.size())
    return message;
  const ValueOrigin& origin = lineOrigin[static_cast<std::size_t>(line - 1)];
  const std::string where = origin.line > 0 ? path + ":" + std::to_string(origin.line) : path;
  return message.substr(0, at) + where + ": " + origin.key + ": " + message.substr(end + 2);
}

TomlTranslation translateTomlCase(const std::string& path, const std::string& text) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    // Syntax errors are brought into the same "path:line: " form as the refusals of the reader.
    throw InputError(path + ":" + std::to_string(error.source().begin.line) + ": " +
                     std::string(error.description()));
  }
  TomlReader reader(path, root);
  return reader.translate();
}

// Fills p from either kind of case. inputText receives the text that was parsed: the file itself,
// or the translation of a TOML case. It is set before parseInput runs, so a caller has it even
// when that throws.
CaseSettings parseCase(model::ModelParameters& p, const std::string& path, const std::string& text,
                       bool bandJacobian, InputEcho& echo, std::string& inputText) {
  if (!isTomlCase(path)) {
    inputText = text;
    parseInput(p, path, text, bandJacobian, echo);
    return CaseSettings{path, {}, {}, {}};
  }
  // Stands outside the try block on purpose: errors from here already carry lines of the TOML
  // file, and relocated() would take them for lines of the generated text.
  const TomlTranslation translation = translateTomlCase(path, text);
  inputText = translation.inputText;
  try {
    // The generated text is parsed under the path of the TOML case, and relocated() recognises
    // messages by that path.
    parseInput(p, path, translation.inputText, bandJacobian, echo);
  } catch (const InputError& error) {
    // Warnings gathered before the error stay in the caller's echo, so they need their places
    // corrected on this way out too.
    for (std::string& warning : echo.warnings)
      warning = translation.relocated(warning);
    throw InputError(translation.relocated(error.what()));
  }
  for (std::string& warning : echo.warnings)
    warning = translation.relocated(warning);
  return translation.settings;
}

// A tolerance given on the command line wins over the case. The first reserved key throws, by
// which time the tolerances are already in the options.
void applyCaseSettings(const CaseSettings& settings, RunOptions& options) {
  if (settings.rtol && !options.rtolGiven)
    options.rtol = *settings.rtol;
  if (settings.atol && !options.atolGiven)
    options.atol = *settings.atol;
  // The clamps, protocols and sweeps of a case file map onto the run options of the command line once
  // those exist (--current, --voltage, --impedance, --protocol; taviro-sweep).
  for (const ReservedKey& key : settings.reserved) {
    throw InputError(settings.path + ":" + std::to_string(key.line) + ": " + key.key +
                     ": not yet supported in a case file");
  }
}

// The numbers are taken from the record of the input text, while the modes and species headings
// come from the parameters parsed out of the same text. Parsing comes first, so its errors surface
// before anything is written.
std::string tomlCaseOfInput(const std::string& path, const std::string& text) {
  model::ModelParameters p;
  parseInput(p, path, text, true);
  const InputRecord record = InputRecord::read(path, text);
  // Without a line break find() returns npos and the whole text is the title. The carriage return
  // of a file with CRLF endings is removed next.
  std::string title = text.substr(0, text.find('\n'));
  if (!title.empty() && title.back() == '\r')
    title.pop_back();

  const auto valueText = [&](ValueName name) {
    const InputValue& row = inputValue(name.field);
    const double value = record.number(name);
    if (row.kind == ValueKind::integer)
      return std::to_string(static_cast<int>(value));
    // A charge of -1 is written "-1", one of 1.5 as "1.5". number() accepts an integer for a real
    // row, so both read back to the same value.
    if (name.field == kChargeRow && value == std::trunc(value) && std::fabs(value) < 1e15)
      return shortest(value);  // a charge number reads best as an integer
    return tomlFloat(value);
  };
  // The unit of a scale or of hFine holds only where the mode takes the value as it is; elsewhere the
  // value is a divisor or not used.
  const bool scalesAsGiven = p.scaleMode < 0 || p.scaleMode > 2;
  const int widthMode = model::finestWidthMode(p.gridMode);
  const bool widthAsGiven = widthMode != 1 && widthMode != 2;
  const auto entry = [&](const std::string& key, const std::string& value, const InputValue& row) {
    std::string line = key + " = " + value;
    // Scale rows and the finest width depend on their modes for whether the unit applies; other
    // rows take it as it stands.
    const bool unitHolds = row.scaleField != nullptr                         ? scalesAsGiven
                           : row.realField == &model::ModelParameters::hFine ? widthAsGiven
                                                                             : true;
    if (std::string(row.unit) != "1" && unitHolds) {
      // Units line up at column 32, or follow two blanks after an entry that is too long for that.
      line.resize(std::max<std::size_t>(line.size() + 2, 32), ' ');
      line += std::string("# ") + row.unit;
    }
    return line + "\n";
  };

  std::string out = "# " + std::filesystem::path(path).filename().string() +
                    " as a TOML case (taviro convert): every quantity a plain number in SI units.\n";
  out += "title = " + tomlString(title) + "\n\n";
  // The values of the top level first, then each section in the order of its first value.
  std::vector<std::string> sections;
  // The order matters in TOML: a key after a [section] header belongs to that section, so the
  // top-level keys must all come before the first header. Sections are only collected in this
  // pass.
  for (int i = 0; i < kFirstSpeciesRow; ++i) {
    const InputValue& row = inputValue(i);
    if (row.tomlKey == nullptr)
      continue;
    const std::string section(sectionOf(row.tomlKey));
    if (section.empty())
      out += entry(row.tomlKey, valueText(ValueName{i, 0}), row);
    else if (std::find(sections.begin(), sections.end(), section) == sections.end())
      sections.push_back(section);
  }
  for (const std::string& section : sections) {
    out += "\n[" + section + "]\n";
    // The whole table is searched again for each section, so its rows need not be neighbours and
    // the header is still written once.
    for (int i = 0; i < kFirstSpeciesRow; ++i) {
      const InputValue& row = inputValue(i);
      if (row.tomlKey != nullptr && sectionOf(row.tomlKey) == section)
        out += entry(std::string(lastComponent(row.tomlKey)), valueText(ValueName{i, 0}), row);
    }
  }
  // The record counts species from 1 and uses 0 for global values, while speciesHeadings counts
  // from 0.
  for (int k = 1; k <= record.speciesCount(); ++k) {
    out += "\n[[species]]\nname = " + tomlString(p.speciesHeadings[static_cast<std::size_t>(k - 1)]) + "\n";
    // Each species row is written out, so the new case leans neither on defaults nor on the table
    // of common ions.
    for (int i = kFirstSpeciesRow; i < kInputValueCount; ++i)
      out += entry(inputValue(i).tomlKey, valueText(ValueName{i, k}), inputValue(i));
  }
  return out;
}

int runConvert(int argc, const char* const* argv) {
  const auto refuse = [](const std::string& message) {
    // Output already printed is pushed out first, so the message follows it when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "taviro: %s\n", message.c_str());
    return code(ExitCode::unusable);
  };
  // The program's name and the word "convert" take the first two places, the two files the others.
  if (argc != 4)
    return refuse("usage: taviro convert CASE.inp CASE.toml, or taviro convert CASE.toml CASE.inp");
  const std::string from = argv[2];
  const std::string to = argv[3];
  // Exactly one of the two must be a TOML case, and which one decides the direction.
  if (isTomlCase(from) == isTomlCase(to))
    return refuse("convert " + from + " " + to + ": one of the two files must end in .toml");
  std::error_code same;
  // Compares the files and not their names, so a link from one to the other is recognised. With
  // the error code a target that does not exist yet gives false instead of an exception.
  if (std::filesystem::equivalent(from, to, same))
    return refuse("convert: " + to + " is " + from + " itself");
  std::string converted;
  try {
    const std::string text = readInputText(from);
    if (isTomlCase(from)) {
      model::ModelParameters p;
      InputEcho echo;
      // The parse fills `converted` with the generated input text, and it also validates the case
      // before anything is written.
      const CaseSettings settings = parseCase(p, from, text, true, echo, converted);
      for (const std::string& warning : echo.warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());
      // An input file holds no tolerances and no experiment: the tolerances go to the command line.
      RunOptions options;
      // Refuses the reserved keys, which an input file could not carry, and leaves in `options`
      // the default of a tolerance the case does not give, so the note can print both.
      applyCaseSettings(settings, options);
      if (settings.rtol || settings.atol) {
        std::fprintf(
            stderr, "taviro: %s: note: an input file holds no tolerances; run %s with --rtol %s --atol %s\n",
            from.c_str(), to.c_str(), shortest(options.rtol).c_str(), shortest(options.atol).c_str());
      }
    } else {
      converted = tomlCaseOfInput(from, text);
    }
  } catch (const DriverError& error) {
    return refuse(error.what());
  }
  // Opened only after the conversion has succeeded, because opening empties the file: a case that
  // is refused leaves an existing target untouched. Binary mode keeps line ends as they are on all
  // platforms.
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << converted;
  // Closing flushes the buffer, so a full disk shows up in the stream's state before it is tested.
  out.close();
  if (!out)
    return refuse("convert: " + to + ": cannot be written");
  return code(ExitCode::endReached);
}

}  // namespace taviro::driver
