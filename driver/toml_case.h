// The keyword case file: a case written by name, with units, in TOML (`case.toml`), and its
// translation into the input file of the program (`case.inp`) and back.
//
// A TOML case names every value of the input file by the key the table of input values gives it
// (<driver/input_values.h>): `thickness = "100 um"`, `temperature = "25 degC"`, `[grid] cells = 200`,
// and per species an entry of `species` (`name`, `D`, `z`, `left`, `right`, `initLeft`, `initRight`,
// `coefA` .. `coefD`), or its name alone when the ion is in the table of common ions
// (<driver/ion_table.h>), with its bath concentrations in the tables `[left]` and `[right]`. A quantity
// is a plain number in SI units or a text "<number> <unit>"; an absent key takes the default the table
// of input values gives it. The grid may be named by intent (`grid = "steady"` or "transient").
//
// The case is run by translating it into the text of an input file and reading that with the input
// reader (<driver/input.h>): the two forms of a case cannot mean different things, and the reader's
// checks and messages hold for both. Every line of the translation remembers the key and the line of
// the TOML file it came from, so that a refusal or a warning of the reader names the TOML file, its
// line and the key. Numbers are carried as the shortest text that reads back to the same double
// (std::to_chars), so a case converted either way gives bit-identical results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <driver/impedance.h>
#include <driver/input.h>
#include <driver/run_case.h>
#include <model/model_parameters.h>

namespace taviro::driver {

// Whether a case file is a TOML case: by its extension ".toml" (any case).
bool isTomlCase(const std::string& path);

// A key of a section a run does not take (the sweeps, taviro-sweep's), with its line.
struct ReservedKey {
  std::string key;  // "clamp.current"
  int line = 0;
};

// What a case file sets beyond the input values: the integrator's tolerances and the experiment of
// the run (a clamp, an impedance spectrum, a protocol), each unless the command line gives its own.
struct CaseSettings {
  std::string path;  // the case file, for messages
  std::optional<double> rtol;
  std::optional<double> atol;
  std::vector<ReservedKey> reserved;
  struct Clamp {
    model::ClampKind kind = model::ClampKind::openCircuit;
    double value = 0.0;  // A/m2 or V
    int line = 0;
  } clamp;                                  // [clamp] current or voltage
  std::optional<ImpedanceRange> impedance;  // [clamp] impedance
  int impedanceLine = 0;
  std::string protocolFile;  // [protocol] file, relative to the case file's folder (empty: none)
  int protocolLine = 0;
  std::string inputText;  // the case as the text of an input file, that the protocol is read against
};

// Where a line of the translated input file came from: a key of the TOML file and its line (0: the
// key is absent and its default was taken).
struct ValueOrigin {
  int line = 0;
  std::string key;
};

struct TomlTranslation {
  std::string inputText;                // the case as the text of an input file
  std::vector<ValueOrigin> lineOrigin;  // [line of inputText - 1]
  CaseSettings settings;
  // A message of the input reader about inputText ("<path>:<line>: ..." or "taviro: <path>:<line>:
  // warning: ...") with the line of the TOML file and the key in place of the translated line.
  std::string relocated(const std::string& message) const;
};

// Translates the text of a TOML case. Throws InputError "<path>:<line>: <message>" for a file that is
// no TOML, an unknown key (with the nearest known keys), a value of the wrong type, a missing or wrong
// unit, a species without a value it needs, or a bath entry of no species.
TomlTranslation translateTomlCase(const std::string& path, const std::string& text);

// Reads a case of either form into p, as parseInput does for an input file; `inputText` receives the
// text of the input file the run reads (the case itself for an input file). Throws InputError naming
// the case file (its line and key for a TOML case).
CaseSettings parseCase(model::ModelParameters& p, const std::string& path, const std::string& text,
                       bool bandJacobian, InputEcho& echo, std::string& inputText);

// Applies what a case file sets to the options of its run: its tolerances, clamp, impedance spectrum
// and protocol unless the command line gave its own, and the clamp of the run's protocol (a current or
// voltage column). Throws InputError naming the file, the line and the key for a protocol that does not
// read, a clamp given by the protocol and another way too, a case protocol with --until-steady, and a
// key of the sweep section (taviro-sweep's, not a run's).
void applyCaseSettings(const CaseSettings& settings, RunOptions& options);

// The TOML case of an input file: every value in SI units as the shortest text of its double, the
// headings' texts as the title and the species names. Throws InputError where the input reader would
// refuse the file.
std::string tomlCaseOfInput(const std::string& path, const std::string& text);

// `taviro convert IN OUT`: an input file to a TOML case (OUT ends in .toml) or a TOML case to an input
// file (IN ends in .toml). Messages on standard error; returns the exit code.
int runConvert(int argc, const char* const* argv);

}  // namespace taviro::driver
