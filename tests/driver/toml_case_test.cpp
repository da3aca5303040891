// The keyword case file: slips of a user (units, misspelt keys, missing species values, implausible
// values) each get one line naming the key or the value; units convert to the double the SI text gives;
// a species by name takes the table of common ions; a case converted either way, and the bundled TOML
// examples, give the same input values and the same bytes of every result file as the input files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <driver/input.h>
#include <driver/input_record.h>
#include <driver/input_values.h>
#include <driver/ion_table.h>
#include <driver/toml_case.h>
#include <model/model_parameters.h>
#include "process_helpers.h"

namespace {

using taviro::driver::CaseSettings;
using taviro::driver::InputEcho;
using taviro::driver::InputError;
using taviro::driver::InputRecord;
using taviro::driver::RunOptions;
using taviro::driver::valueIndex;
using taviro::driver::ValueName;
using taviro::model::ModelParameters;

namespace fs = std::filesystem;

// The guide's quick start: 0.1 M HCl against 0.1 M KCl.
constexpr const char* kQuickStart = R"(title = "HCl 0.1 M | KCl 0.1 M"
thickness = "100 um"
temperature = "25 degC"
endTime = "100 s"
species = ["H+", "K+", "Cl-"]
[left]
"H+" = "0.1 M"
"Cl-" = "0.1 M"
[right]
"K+" = "0.1 M"
"Cl-" = "0.1 M"
)";

// Changes only the first occurrence of `from`, so a caller must pick a text whose first match is
// the intended one. A text that is not found is recorded as a test failure and comes back
// unchanged; without that check the test would go on with a case that holds no slip.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// What reading a case says: the refusal, or the warnings, one line each.
struct Reading {
  // Empty when no InputError was thrown, which the tests read as "the case was accepted".
  std::string refusal;
  // Each entry carries the "taviro: " prefix of a printed line, which `refusal` lacks.
  std::vector<std::string> warnings;
  // The case in the input file's form, as parseCase hands it back. The tests read values from this
  // text through InputRecord instead of looking into ModelParameters.
  std::string inputText;
};

// Takes a case through the two steps of a run, parsing and then applying its settings to fresh
// options, and turns an InputError from either into a text. Another kind of exception is not
// caught and fails the calling test. The path gives the messages their file name; the contents
// come from `text`.
Reading readCase(const std::string& path, const std::string& text) {
  Reading reading;
  ModelParameters p;
  InputEcho echo;
  try {
    // Parsing and applying share one try block because a case may pass the first step and still be
    // refused when its settings meet the run options.
    const CaseSettings settings = taviro::driver::parseCase(p, path, text, false, echo, reading.inputText);
    RunOptions options;
    taviro::driver::applyCaseSettings(settings, options);
  } catch (const InputError& error) {
    reading.refusal = error.what();
  }
  // Copied after the try block, so warnings gathered before a refusal are kept too.
  reading.warnings = echo.warnings;
  return reading;
}

// ---- Slips --------------------------------------------------------------------------------------

struct Slip {
  const char* name;
  const char* from;  // replaced in the quick start (appended when empty)
  const char* to;
  const char* expected;  // the one line's text, after the file name
  bool warns;            // a warning; the case runs
};

// clang-format off
constexpr Slip kSlips[] = {
    // Units
    {"a quantity in quotes without unit", "\"100 um\"", "\"100\"",
     ":2: thickness: \"100\" has no unit: write the number without quotes for m, or give a unit (m, cm, mm, um, nm)", false},
    {"a unit of another quantity", "\"100 um\"", "\"100 uM\"",
     ":2: thickness: \"uM\" is a unit of concentration, not of length", false},
    {"an unknown unit", "\"100 um\"", "\"100 microns\"", ":2: thickness: unknown unit \"microns\"", false},
    {"an exponent beyond any double", "\"100 um\"", "\"1e9223372036854775807 um\"",
     ":2: thickness: \"1e9223372036854775807 um\" is not a finite number", false},
    {"a unit misspelt", "\"100 s\"", "\"100 sec\"", ":4: endTime: unknown unit \"sec\"", false},
    {"a length for a concentration", "\"H+\" = \"0.1 M\"", "\"H+\" = \"0.1 m\"",
     ":7: species \"H+\".left: \"m\" is a unit of length, not of concentration", false},
    {"a number where a count is meant", "species =", "grid = { cells = 200.0, uniformCells = 10, mode = 2, fineWidth = 2 }\nspecies =",
     ":5: grid.cells: expected an integer, found a number", false},
    // Misspelt keys
    {"a misspelt key", "thickness =", "thicknes =", ":2: unknown key \"thicknes\" (did you mean thickness?)", false},
    {"a key in the wrong case", "endTime =", "endtime =", ":4: unknown key \"endtime\" (did you mean endTime?)", false},
    {"the input file's name of a key", "thickness =", "d =", ":2: unknown key \"d\" (did you mean thickness?)", false},
    {"a key of a section at the top", "species =", "cells = 200\nspecies =",
     ":5: unknown key \"cells\" (did you mean grid.cells?)", false},
    {"a misspelt key of a section", "", "[tolerances]\nrtl = 1e-6",
     ":13: unknown key \"tolerances.rtl\" (did you mean tolerances.rtol", false},
    {"a misspelt key of a species entry", "\"K+\", \"Cl-\"]", "{ name = \"K+\", diffusivity = \"1.957e-9 m2/s\" }, \"Cl-\"]",
     ":5: species \"K+\": unknown key \"diffusivity\" (did you mean D?)", false},
    {"a misspelt species in a bath", "\"Cl-\" = \"0.1 M\"\n[right]", "\"Cl\" = \"0.1 M\"\n[right]",
     ":8: left: \"Cl\" is no species of the case (did you mean Cl-", false},
    {"a misspelt grid intent", "species =", "grid = \"stedy\"\nspecies =",
     ":5: grid: \"stedy\" is not a grid (did you mean steady?)", false},
    // Regression: toml++ 3.3 reached an "unreachable" branch (undefined behaviour) for a non-ASCII
    // character after a bare key; it is a syntax error.
    {"a degree sign glued to a key", "temperature =", "temperature\xc2\xb0 =",
     ":3: Error while parsing key-value pair: expected '=', saw '\xc2\xb0'", false},
    // Regression: toml++ quotes the character it stopped at, a line break too.
    {"a number cut by a line break", "endTime = \"100 s\"", "endTime = n\n",
     ":4: Error while parsing floating-point: expected 'nan', saw 'n\\n'", false},
    {"a text of the file holding a line break", "species =", "grid = \"st\\neady\"\nspecies =",
     ":5: grid: \"st\\neady\" is not a grid", false},
    // Missing species values
    {"an ion outside the table without D", "\"K+\", \"Cl-\"]", "{ name = \"X+\", z = 1, right = \"0.1 M\" }, \"Cl-\"]",
     ":5: species \"X+\": no D (diffusion coefficient, m2/s): \"X+\" is not in the table of common ions", false},
    {"an ion outside the table without z", "\"K+\", \"Cl-\"]", "{ name = \"X+\", D = \"1e-9 m2/s\", right = \"0.1 M\" }, \"Cl-\"]",
     ":5: species \"X+\": no z (charge number)", false},
    {"a misspelt ion", "\"K+\", \"Cl-\"]", "\"Kk+\", \"Cl-\"]",
     ":5: species \"Kk+\": no D (diffusion coefficient, m2/s): \"Kk+\" is not in the table of common ions (did you mean K+", false},
    {"a species in neither bath", "\"Cl-\"]", "\"Cl-\", \"Na+\"]",
     ":5: species \"Na+\": no concentration in either bath", false},
    {"a species entry without a name", "\"K+\", \"Cl-\"]", "{ D = \"1e-9 m2/s\" }, \"Cl-\"]",
     ":5: species: an entry without a name", false},
    {"a required key missing", "endTime = \"100 s\"\n", "", ": no endTime (in s): end time, s", false},
    // Values the reader refuses, named by their key
    {"a negative concentration", "\"K+\" = \"0.1 M\"", "\"K+\" = \"-0.1 M\"",
     ":10: species \"K+\".right: species 2: cRight = -100 must not be negative", false},
    // The experiment sections
    {"a current in a unit of potential", "", "[clamp]\ncurrent = \"10 mV\"",
     ":13: clamp.current: \"mV\" is a unit of potential, not of current density (A/m2, mA/cm2, uA/cm2)", false},
    {"a voltage without its unit", "", "[clamp]\nvoltage = \"-50\"",
     ":13: clamp.voltage: \"-50\" has no unit: write the number without quotes for V, or give a unit (V, mV)", false},
    {"both clamps", "", "[clamp]\ncurrent = 1\nvoltage = 0.1",
     ":14: clamp.voltage: a run clamps the current or the voltage, not both", false},
    {"an impedance range without its count", "", "[clamp]\nimpedance = \"1:1e6\"",
     ":13: clamp.impedance: \"1:1e6\": not FMIN:FMAX:COUNT", false},
    {"a protocol file given as a number", "", "[protocol]\nfile = 3",
     ":13: protocol.file: expected a text, found an integer", false},
    {"a protocol file that does not open", "", "[protocol]\nfile = \"none.csv\"",
     ":13: protocol.file: none.csv: the protocol file does not open", false},
    {"a misspelt clamp key", "", "[clamp]\ncurent = 1",
     ":13: unknown key \"clamp.curent\" (did you mean clamp.current", false},
    {"the sweeps, taviro-sweep's", "", "[sweep]\nx = 1",
     ":12: sweep: not yet supported in a case file", false},
    // Implausible values: warnings
    {"degC written as K", "\"25 degC\"", "25",
     ":3: temperature: warning: temperature = 25 K is outside 250-400 K (\xc2\xb0" "C meant? 25 \xc2\xb0" "C is 298.15 K)", true},
    {"um written as m", "\"100 um\"", "0.1",
     ":2: thickness: warning: d = 0.1 m is outside 1 nm - 1 cm (\xc2\xb5m meant? 0.1 \xc2\xb5m is 1e-07 m)", true},
    {"cm2/s written as m2/s", "\"K+\", \"Cl-\"]", "{ name = \"K+\", D = 1.957e-5 }, \"Cl-\"]",
     ":5: species \"K+\".D: warning: species 2: D = 1.957e-05 m2/s is outside 1e-12 - 1e-7 m2/s (cm2/s meant?", true},
    {"M written for mM", "\"K+\" = \"0.1 M\"\n\"Cl-\" = \"0.1 M\"", "\"K+\" = \"100 M\"\n\"Cl-\" = \"100 M\"",
     ":10: species \"K+\".right: warning: species 2: cRight = 100000 mol/m3 is outside 0 - 10 mol/L", true},
    {"a bath not electroneutral", "\"Cl-\" = \"0.1 M\"\n[right]", "[right]",
     ": warning: the left bath is not electroneutral", true},
};
// clang-format on

TEST(TomlCase, EachSlipGetsItsOwnLineNamingTheKeyOrValue) {
  // Each slip is applied to a fresh copy of the quick start, so the entries do not depend on one
  // another or on their order.
  for (const Slip& slip : kSlips) {
    SCOPED_TRACE(slip.name);
    // An empty `from` needs its own branch: find("") matches at position 0, so replaced() would
    // put the new section in front of the title, and the top-level keys after it would become keys
    // of that section.
    const std::string text = std::strlen(slip.from) == 0 ? std::string(kQuickStart) + slip.to
                                                         : replaced(kQuickStart, slip.from, slip.to);
    const Reading reading = readCase("case.toml", text);
    const std::string expected = std::string("case.toml") + slip.expected;
    if (!slip.warns) {
      // A refusal has to stay one line even where the slip itself holds a line break; the expected
      // texts show such a break as a backslash and an n.
      EXPECT_EQ(reading.refusal.find('\n'), std::string::npos) << reading.refusal;
      // rfind with position 0 can match only at the start, so this is a "begins with" test that
      // does not search the rest of the message.
      EXPECT_EQ(reading.refusal.rfind(expected, 0), 0u) << reading.refusal;
      continue;
    }
    // A slip that only warns must leave the case usable, so a refusal here is a failure even if
    // the right warning was given as well.
    EXPECT_EQ(reading.refusal, "");
    // The warning may stand anywhere in the list, since one change can cause several: 100 M for
    // both K+ and Cl- puts two concentrations out of range.
    const auto line =
        std::find_if(reading.warnings.begin(), reading.warnings.end(),
                     [&](const std::string& w) { return w.rfind("taviro: " + expected, 0) == 0; });
    // The failure message shows the first warning, and the check for an empty list keeps it from
    // reading an element that does not exist.
    EXPECT_NE(line, reading.warnings.end())
        << (reading.warnings.empty() ? "no warning" : reading.warnings[0]);
  }
}

// A check of the input reader names the TOML key; the input file warns of the same slip at its line.
TEST(TomlCase, TheReadersChecksNameTheKeyAndTheInputFileWarnsToo) {
  const std::string grid =
      std::string(kQuickStart) + "[grid]\ncells = 201\nuniformCells = 10\nmode = 2\nfineWidth = 2\n";
  // Compared whole, unlike the slips above: the wording comes from the input reader (N = 201),
  // while the place in front of it is the TOML key.
  EXPECT_EQ(readCase("case.toml", grid).refusal,
            "case.toml:13: grid.cells: N = 201 cells, an even number of at least 2 is needed");

  // The input file: the same warning at the line of the value.
  std::string inp = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp");
  // The line breaks belong to the search text, so only a line holding exactly 298.15 is replaced,
  // not a longer number that contains it.
  inp = replaced(inp, "\n298.15\n", "\n25\n");
  const Reading warm = readCase("small.inp", inp);
  // Exactly one warning: the changed temperature must not set off others. The assertion also
  // protects the access to the first element below.
  ASSERT_EQ(warm.warnings.size(), 1u);
  EXPECT_EQ(warm.warnings[0],
            "taviro: small.inp:21: warning: temperature = 25 K is outside 250-400 K (\xc2\xb0"
            "C meant? 25 \xc2\xb0"
            "C is 298.15 K); the run goes on");
}

// ---- Units and the ion table -------------------------------------------------------------------

// The value the translated input file holds for `name`.
double translatedValue(const std::string& inputText, const char* name, int species = 0) {
  // Reads the translated text back with the input file's own reader, so a value is checked as a
  // run from an input file would see it.
  const InputRecord record = InputRecord::read("case.inp", inputText);
  // Species 0 stands for a value of the case as a whole, such as d or tEnd. Species values count
  // from 1 in the order of the species list: in the quick start H+ is 1, K+ is 2 and Cl- is 3.
  return record.number(ValueName{valueIndex(name), species});
}

// The comparison is exact on purpose. "0.1 mm" has to give the very double of 1e-4, so a
// conversion whose product or sum rounds to a neighbouring double fails. Concentrations come out
// in mol/m3: 100 mM is 100, and 100 uM is 0.1.
TEST(TomlCase, UnitsGiveTheDoubleOfTheSiText) {
  struct Case {
    const char* from;
    const char* to;
    // The name of the value in the input file, which can differ from the TOML key: thickness is d,
    // and endTime is tEnd.
    const char* name;
    // 0 for a value of the whole case, otherwise the place in the species list, counted from 1.
    int species;
    double expected;
  };
  // clang-format off
  const Case cases[] = {
      {"\"100 um\"", "\"0.1 mm\"", "d", 0, 1e-4},
      {"\"100 um\"", "\"1e5 nm\"", "d", 0, 1e-4},
      {"\"100 um\"", "\"100 \xc2\xb5m\"", "d", 0, 1e-4},
      {"\"100 um\"", "1e-4", "d", 0, 1e-4},
      {"\"25 degC\"", "\"25 \xc2\xb0" "C\"", "temperature", 0, 298.15},
      {"\"25 degC\"", "\"-10.5 degC\"", "temperature", 0, 262.65},
      {"\"25 degC\"", "\"37 degC\"", "temperature", 0, 310.15},
      {"\"25 degC\"", "\"298.15 K\"", "temperature", 0, 298.15},
      {"\"100 s\"", "\"1.5 min\"", "tEnd", 0, 90.0},
      {"\"100 s\"", "\"10 ms\"", "tEnd", 0, 0.01},
      {"\"H+\" = \"0.1 M\"", "\"H+\" = \"100 mM\"", "cLeft", 1, 100.0},
      {"\"H+\" = \"0.1 M\"", "\"H+\" = \"0.1 mol/L\"", "cLeft", 1, 100.0},
      {"\"H+\" = \"0.1 M\"", "\"H+\" = \"100 uM\"", "cLeft", 1, 0.1},
      {"\"K+\", \"Cl-\"]", "{ name = \"K+\", D = \"1.957e-5 cm2/s\" }, \"Cl-\"]", "diffusivity", 2, 1.957e-9},
      {"\"K+\", \"Cl-\"]", "{ name = \"K+\", D = \"1957 um^2/s\" }, \"Cl-\"]", "diffusivity", 2, 1.957e-9},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const Reading reading = readCase("case.toml", replaced(kQuickStart, c.from, c.to));
    // Stops here on a refusal, because the translated text read on the next line is only
    // meaningful for an accepted case.
    ASSERT_EQ(reading.refusal, "");
    EXPECT_EQ(translatedValue(reading.inputText, c.name, c.species), c.expected);
  }
}

// Covers the lookup of ions by spelling, then the values a bare name takes from the table, then an
// entry whose own values replace them.
TEST(TomlCase, SpeciesByNameTakeTheIonTableAndGivenValuesWin) {
  // The last spelling is the hard one: without a separator, the 4 belongs to the formula and the 2
  // to the charge. The check z = -2 rules out a reading as charge 42.
  for (const char* spelling : {"SO4^2-", "SO4 2-", "SO4--", "SO42-"}) {
    const taviro::driver::Ion* ion = taviro::driver::findIon(spelling);
    ASSERT_NE(ion, nullptr) << spelling;
    EXPECT_STREQ(ion->name, "SO4^2-");
    EXPECT_EQ(ion->z, -2);
  }
  EXPECT_STREQ(taviro::driver::findIon("Mg++")->name, "Mg2+");
  // A name without a charge must find nothing, not the nearest ion.
  EXPECT_EQ(taviro::driver::findIon("Co"), nullptr);

  const Reading table = readCase("case.toml", kQuickStart);
  ASSERT_EQ(table.refusal, "");
  // Compared with the table entry instead of a literal, so the test holds whatever diffusivity the
  // table gives.
  EXPECT_EQ(translatedValue(table.inputText, "diffusivity", 1), taviro::driver::findIon("H+")->diffusivity);
  EXPECT_EQ(translatedValue(table.inputText, "z", 3), -1.0);
  // The initial halves take their baths.
  EXPECT_EQ(translatedValue(table.inputText, "cInitLeft", 1), 100.0);
  // H+ is not listed under [right], so its right bath is 0, and the right initial half follows it.
  EXPECT_EQ(translatedValue(table.inputText, "cInitRight", 1), 0.0);
  // Replaces the bare name in the species list by an entry with its own D and initRight. The
  // [left] section still supplies the left concentration of H+.
  const Reading given = readCase(
      "case.toml", replaced(kQuickStart, "\"H+\", ", "{ name = \"H+\", D = 9e-9, initRight = \"1 mM\" }, "));
  ASSERT_EQ(given.refusal, "");
  EXPECT_EQ(translatedValue(given.inputText, "diffusivity", 1), 9e-9);
  // 1 mM is 1 mol/m3. The given initial value replaces the 0 that the right bath would have
  // supplied.
  EXPECT_EQ(translatedValue(given.inputText, "cInitRight", 1), 1.0);
}

// Applies the same settings to two sets of options: untouched ones, which take both tolerances
// from the case, and ones where the command line has already set rtol.
TEST(TomlCase, TolerancesApplyUnlessTheCommandLineGivesThem) {
  const std::string text = std::string(kQuickStart) + "[tolerances]\nrtol = 1e-6\natol = 1e-12\n";
  ModelParameters p;
  InputEcho echo;
  std::string inputText;
  const CaseSettings settings = taviro::driver::parseCase(p, "case.toml", text, false, echo, inputText);
  RunOptions options;
  taviro::driver::applyCaseSettings(settings, options);
  EXPECT_EQ(options.rtol, 1e-6);
  EXPECT_EQ(options.atol, 1e-12);
  RunOptions commandLine;
  commandLine.rtol = 1e-4;
  // The flag has to be set along with the value: it marks 1e-4 as the user's choice and not a
  // default that the case may replace.
  commandLine.rtolGiven = true;
  taviro::driver::applyCaseSettings(settings, commandLine);
  EXPECT_EQ(commandLine.rtol, 1e-4);
  // The tolerances are decided one by one: rtol stays with the command line, while atol, not
  // marked as given, still comes from the case.
  EXPECT_EQ(commandLine.atol, 1e-12);
}

// The experiment sections give the command line's options, in the units of the key; what the command
// line gives itself wins, section by section.
TEST(TomlCase, ClampSectionsMapOntoTheRunOptionsInTheirUnits) {
  struct Case {
    // The one line placed under [clamp], in front of the impedance range.
    const char* line;
    taviro::model::ClampKind kind;
    double value;  // SI
  };
  // The expected values are in A/m2 and V: 1 mA/cm2 is 1e-3 A on 1e-4 m2, which is 10 A/m2, and 5
  // uA/cm2 is 5e-6 / 1e-4 = 0.05 A/m2. A bare number, as in -2.5, is taken in A/m2 as it stands.
  const Case cases[] = {
      {"current = \"10 A/m2\"", taviro::model::ClampKind::current, 10.0},
      {"current = \"1 mA/cm2\"", taviro::model::ClampKind::current, 10.0},
      {"current = \"5 uA/cm2\"", taviro::model::ClampKind::current, 0.05},
      {"current = -2.5", taviro::model::ClampKind::current, -2.5},
      {"voltage = \"-50 mV\"", taviro::model::ClampKind::voltage, -0.05},
      {"voltage = \"0.1 V\"", taviro::model::ClampKind::voltage, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A clamp and an impedance range stand in one section, so each round also shows that the two
    // keys can be given together.
    const std::string text = std::string(kQuickStart) + "[clamp]\n" + c.line + "\nimpedance = \"1:1e6:30\"\n";
    ModelParameters p;
    InputEcho echo;
    std::string inputText;
    const CaseSettings settings = taviro::driver::parseCase(p, "case.toml", text, false, echo, inputText);
    RunOptions options;
    taviro::driver::applyCaseSettings(settings, options);
    EXPECT_EQ(options.clamp.kind, c.kind);
    // The options hold one schedule for the current and one for the voltage; only the one that
    // belongs to the clamp's kind is checked.
    const taviro::model::Schedule& schedule =
        c.kind == taviro::model::ClampKind::current ? options.clamp.current : options.clamp.voltage;
    EXPECT_EQ(schedule.at(0.0), c.value);
    ASSERT_TRUE(options.impedance.has_value());
    EXPECT_EQ(options.impedance->count, 30);
    EXPECT_EQ(options.impedance->fMax, 1e6);

    // Options that already hold a clamp and an impedance range must come out unchanged. Neither
    // 0.02 V nor a count of 2 occurs in the case texts, so a value taken over from the case would
    // show.
    RunOptions commandLine;
    commandLine.clamp.kind = taviro::model::ClampKind::voltage;
    commandLine.clamp.voltage = taviro::model::Schedule::constant(0.02);
    commandLine.impedance = taviro::driver::ImpedanceRange{1.0, 10.0, 2};
    taviro::driver::applyCaseSettings(settings, commandLine);
    // For the current cases this also shows that the case does not switch the kind while leaving
    // the voltage schedule in place.
    EXPECT_EQ(commandLine.clamp.kind, taviro::model::ClampKind::voltage);
    EXPECT_EQ(commandLine.clamp.voltage.at(0.0), 0.02);
    EXPECT_EQ(commandLine.impedance->count, 2);
  }
}

// ---- Conversion --------------------------------------------------------------------------------

std::vector<fs::path> exampleInputs() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(TAVIRO_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() == ".inp")
      files.push_back(entry.path());
  }
  // A directory iterator gives its entries in no specified order; sorting makes the tests go
  // through the examples in the same order on each machine.
  std::sort(files.begin(), files.end());
  return files;
}

// Every value of two input files, as doubles, compared bit for bit; and the species names.
void expectSameValues(const std::string& a, const std::string& b) {
  const InputRecord first = InputRecord::read("a.inp", a);
  const InputRecord second = InputRecord::read("b.inp", b);
  // The names must agree in number and order before the values are compared, since the loop looks
  // up each name of the first record in the second. A failed assertion leaves this helper only;
  // the calling test goes on.
  ASSERT_EQ(first.names(), second.names());
  for (const ValueName& name : first.names()) {
    const double x = first.number(name);
    const double y = second.number(name);
    // Comparing the bytes is stricter than ==, which takes 0.0 and -0.0 as equal, so a sign lost
    // from a zero is noticed.
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0)
        << first.canonicalName(name) << ": " << first.text(name) << " vs " << second.text(name);
  }
  // Species count from 1, hence the inclusive upper bound.
  for (int k = 1; k <= first.speciesCount(); ++k)
    EXPECT_EQ(first.speciesWord(k), second.speciesWord(k));
}

// The way there is tomlCaseOfInput; the way back is the input text parseCase produces. Nothing is
// run: only the values in the two input texts are compared.
TEST(TomlCase, InputToTomlToInputKeepsEveryDouble) {
  for (const fs::path& path : exampleInputs()) {
    SCOPED_TRACE(path.filename().string());
    const std::string inp = readFile(path.string());
    const std::string toml = taviro::driver::tomlCaseOfInput(path.filename().string(), inp);
    const Reading back = readCase("case.toml", toml);
    ASSERT_EQ(back.refusal, "");
    expectSameValues(inp, back.inputText);
  }
  // Doubles whose shortest text is long, tiny, huge or denormal, on the coefficients the model does not use.
  std::string awkward = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp");
  // 0.30000000000000004 is the double next above 0.3. Written with fewer digits it would come back
  // as 0.3, so the converter has to keep all 17.
  awkward = replaced(awkward, "c:: 0", "c:: 0.30000000000000004");
  // The smallest positive denormal double; a reader that flushes denormals or reports them as
  // underflow would lose it.
  awkward = replaced(awkward, "d:: 0", "d:: 4.9406564584124654e-324");
  // The line break in the search text matters: "c:: 0" alone would match the 0.30000000000000004
  // just written. With it, the next coefficient that is exactly 0 is replaced, here by the largest
  // finite double.
  awkward = replaced(awkward, "c:: 0\n", "c:: 1.7976931348623157e308\n");
  // The line break steps over the value written two lines above in the same way. This number is
  // the smallest normal double in size, with a minus sign added.
  awkward = replaced(awkward, "d:: 0\n", "d:: -2.2250738585072014e-308\n");
  awkward = replaced(awkward, "1.957e-9", "1.9570000000000001e-9");
  const Reading back = readCase("case.toml", taviro::driver::tomlCaseOfInput("awkward.inp", awkward));
  ASSERT_EQ(back.refusal, "");
  expectSameValues(awkward, back.inputText);
}

// The result files of a run, the case's own copy left out, the wall-clock column of Et.dat masked.
std::vector<std::pair<std::string, std::string>> resultFiles(const std::string& folder,
                                                             const std::string& caseName) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The result folder holds a copy of the case under its own name, and that copy differs between
    // the forms by design. The test checks for its presence separately.
    if (name == caseName)
      continue;
    std::string text = readFile(entry.path().string());
    if (name == "Et.dat") {
      std::string masked;
      for (const std::string& line : splitLines(text)) {
        std::vector<std::string> words;
        std::size_t at = 0;
        // Splits at single spaces. For the last word find() returns npos, which min() turns into
        // the line's length; `at` then lands one past the end and the loop stops. Two spaces in a
        // row give an empty word, which counts as a column.
        while (at < line.size()) {
          const std::size_t end = std::min(line.find(' ', at), line.size());
          words.push_back(line.substr(at, end - at));
          at = end + 1;
        }
        // The third column is replaced, so "1 2 37" becomes "1 2 T ". Lines of one or two words
        // have no such column and keep their words.
        if (words.size() > 2)
          words[2] = "T";  // tcalc, whole seconds of wall clock
        // Each word gets a space after it, the last one too. The masked text is therefore not the
        // file's exact bytes, but the results of every run are rebuilt the same way and stay
        // comparable.
        for (const std::string& word : words)
          masked += word + " ";
        masked += "\n";
      }
      text = masked;
    }
    files.emplace_back(name, text);
  }
  // Sorted by file name, so that the test can compare two folders entry by entry.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs each example in four forms and compares the result files with those of the first. The
// conversions go through the program's convert command, so its reading and writing of files is
// covered as well.
TEST(TomlCase, ExamplesInBothFormsAndConvertedGiveTheSameResultFiles) {
  for (const fs::path& path : exampleInputs()) {
    const std::string stem = path.stem().string();
    SCOPED_TRACE(stem);
    TempDir dir;
    const fs::path shipped = path.parent_path() / (stem + ".toml");
    // An example without its TOML twin ends the whole test here, before the copy below would
    // throw.
    ASSERT_TRUE(fs::exists(shipped)) << "every example ships as a TOML case too";
    fs::copy_file(path, dir.file("case.inp"));
    fs::copy_file(shipped, dir.file("shipped.toml"));
    ChildResult convert = runTaviroWith(dir.path(), {"convert", "case.inp", "converted.toml"});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    // Converts the converted case back, so back.inp has been through both directions and a loss in
    // either shows in its results.
    convert = runTaviroWith(dir.path(), {"convert", "converted.toml", "back.inp"});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;

    std::vector<std::pair<std::string, std::string>> reference;
    // The order counts: case.inp comes first, and its results become the reference for the other
    // three.
    for (const char* caseName : {"case.inp", "shipped.toml", "converted.toml", "back.inp"}) {
      SCOPED_TRACE(caseName);
      const std::string folder = std::string("res-") + caseName;
      // The options are the same for the four forms, including the Jacobian, so the case file is
      // the only thing that differs. Each form writes to a folder of its own.
      const ChildResult run = runTaviroWith(dir.path(), {"-q", "--jacobian", "band", "-o", folder, caseName});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      // No implausible value in a bundled example; the grid's resolution warnings may speak.
      for (const std::string& line : splitLines(run.err))
        EXPECT_NE(line.find("grid too coarse"), std::string::npos) << line;
      const auto files = resultFiles(dir.file(folder), caseName);
      EXPECT_TRUE(fileExists(dir.file(folder + "/" + caseName))) << "the result folder holds the case file";
      if (reference.empty()) {
        reference = files;
        // Guards the reference: without a lower bound, a run that wrote almost nothing would be
        // matched by three others that did the same.
        ASSERT_GE(files.size(), 5u);
        continue;
      }
      // Has to stop on a mismatch, because the loop below uses one index for both lists.
      ASSERT_EQ(files.size(), reference.size());
      for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].first, reference[i].first);
        // EXPECT_TRUE on the comparison keeps a failure to one line; EXPECT_EQ would print both
        // files in full.
        EXPECT_TRUE(files[i].second == reference[i].second) << files[i].first << " differs";
      }
    }
  }
}

// The run options that read the case again (a protocol's value names, the extra runs of --verify and
// --accuracy) read a TOML case as the input file it stands for, with its tolerances: the same lines as
// the input file given those tolerances on the command line.
TEST(TomlCase, RunOptionsReadTheCaseAsItsInputFile) {
  struct Options {
    const char* name;
    std::vector<std::string> args;
    // Empty when the case is to run with the default tolerances in both forms.
    const char* tolerances;  // the TOML case's section, given to the input file's run as options
  };
  // The tolerances here are repeated as literal options for the input file's run below; change
  // both together, or the two runs no longer solve with the same settings.
  const Options cases[] = {
      {"protocol", {"--protocol", "step.csv"}, ""},
      {"verify", {"--verify"}, "[tolerances]\nrtol = 1e-5\natol = 1e-11\n"},
      {"accuracy",
       {"--jacobian", "band", "--accuracy", "5e-2@1e-3"},
       "[tolerances]\nrtol = 1e-5\natol = 1e-11\n"},
  };
  const std::string examples = std::string(TAVIRO_SOURCE_DIR) + "/examples/";
  // Keeps only the lines that state a result. Other output may name the case or its folder, which
  // differ between the two runs.
  const auto answerLines = [](const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(out)) {
      if (line.rfind("membrane potential:", 0) == 0 || line.rfind("accuracy", 0) == 0 ||
          line.rfind("rtol =", 0) == 0)
        lines.push_back(line);
    }
    return lines;
  };
  for (const Options& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::copy_file(examples + "small.inp", dir.file("small.inp"));
    // The section is appended to the example's text, so small.toml must not have a [tolerances]
    // section of its own: TOML does not allow a table to be defined twice.
    writeFile(dir.file("small.toml"), readFile(examples + "small.toml") + c.tolerances);
    // The column heads name values of single species, so the protocol can only be read if the
    // species names of the case are known. K+ and Cl- both go to 2, which keeps the right bath
    // neutral.
    writeFile(dir.file("step.csv"), "t,cRight[K+],cRight[Cl-]\n5,2,2\n");
    std::vector<std::string> inp = {"-q", "-o", "inp"};
    // Gives the input file's run on the command line what the TOML case holds in its section.
    if (*c.tolerances != '\0')
      inp.insert(inp.end(), {"--rtol", "1e-5", "--atol", "1e-11"});
    inp.insert(inp.end(), c.args.begin(), c.args.end());
    inp.push_back("small.inp");
    std::vector<std::string> toml = {"-q", "-o", "toml"};
    toml.insert(toml.end(), c.args.begin(), c.args.end());
    toml.push_back("small.toml");
    const ChildResult fromInput = runTaviroWith(dir.path(), inp);
    const ChildResult fromToml = runTaviroWith(dir.path(), toml);
    ASSERT_EQ(fromInput.exitCode, 0) << fromInput.err;
    EXPECT_EQ(fromToml.exitCode, 0) << fromToml.err;
    const std::vector<std::string> expected = answerLines(fromInput.out);
    // Two empty lists would compare equal, so a minimum is asked for first: three lines for
    // --verify, the one entry with a single argument, and two for the others.
    EXPECT_GE(expected.size(), c.args.size() == 1 ? 3u : 2u) << fromInput.out;
    EXPECT_EQ(answerLines(fromToml.out), expected) << fromToml.out;
  }
}

// Checks the exit code, the whole error text and that no output file is left behind, for a broken
// case, a wrong pair of names and cases that hold an experiment.
TEST(TomlCase, ConvertRefusesWhatTheRunWouldRefuse) {
  TempDir dir;
  writeFile(dir.file("bad.toml"), replaced(kQuickStart, "thickness", "thicknes"));
  const ChildResult run = runTaviroWith(dir.path(), {"convert", "bad.toml", "bad.inp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "taviro: bad.toml:2: unknown key \"thicknes\" (did you mean thickness?)\n");
  EXPECT_FALSE(fileExists(dir.file("bad.inp")));
  // bad.toml still has its misspelt key, yet the message is about the file names: the pair of
  // endings is checked before the case is read.
  const ChildResult same = runTaviroWith(dir.path(), {"convert", "bad.toml", "other.toml"});
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_EQ(same.err, "taviro: convert bad.toml other.toml: one of the two files must end in .toml\n");

  // An experiment has no place in an input file: refused with the option that gives it.
  struct Case {
    const char* section;
    const char* message;
  };
  // The advice in the message carries the value where it is short: 1 mA/cm2 comes back as
  // --current 10, in A/m2, and the protocol's file name is repeated. For the impedance only the
  // form of the argument is shown.
  const Case cases[] = {
      {"[clamp]\ncurrent = \"1 mA/cm2\"\n",
       "taviro: x.toml:13: clamp.current: an input file holds no experiment; convert the case without it and "
       "run the input file with --current 10\n"},
      {"[clamp]\nimpedance = \"1:1e6:30\"\n",
       "taviro: x.toml:13: clamp.impedance: an input file holds no experiment; convert the case without it "
       "and "
       "run the input file with --impedance FMIN:FMAX:COUNT\n"},
      {"[protocol]\nfile = \"steps.csv\"\n",
       "taviro: x.toml:13: protocol.file: an input file holds no experiment; convert the case without it and "
       "run the input file with --protocol steps.csv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    writeFile(dir.file("x.toml"), std::string(kQuickStart) + c.section);
    const ChildResult experiment = runTaviroWith(dir.path(), {"convert", "x.toml", "x.inp"});
    EXPECT_EQ(experiment.exitCode, 1);
    EXPECT_EQ(experiment.err, c.message);
    // The three cases share one folder, so an x.inp written by one of them would also be found in
    // the rounds after it.
    EXPECT_FALSE(fileExists(dir.file("x.inp")));
  }
}

// The guide's reference of the keys lists every key of the table of input values.
TEST(TomlCase, TheGuideListsEveryKey) {
  const std::string guide = readFile(std::string(TAVIRO_SOURCE_DIR) + "/docs/guide.md");
  const std::size_t start = guide.find("**Every key.**");
  ASSERT_NE(start, std::string::npos);
  // The end is the first blank line after the table's head. Searching from `start` instead could
  // stop at a blank line between the introduction and the table and cut the table off. If no blank
  // line follows, substr() takes the rest of the guide.
  const std::string reference = guide.substr(start, guide.find("\n\n", guide.find("| key |", start)) - start);
  for (int i = 0; i < taviro::driver::kInputValueCount; ++i) {
    const char* key = taviro::driver::inputValue(i).tomlKey;
    // A value without a TOML key has nothing to list and is skipped.
    if (key != nullptr) {
      // The backquotes are part of the search, so a short key is not found inside a longer one or
      // in plain words.
      EXPECT_NE(reference.find(std::string("`") + key + "`"), std::string::npos) << key;
    }
  }
}

}  // namespace
