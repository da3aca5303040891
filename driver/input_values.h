// Every value of the input file, once: where it stands, how it is read, echoed and checked, where it
// goes in the run's record, and how the summary and taviro-sweep name it. The input reader
// (<driver/input.h>), the input record of taviro-sweep (<driver/input_record.h>), the summary's
// parameters (<driver/batch_files.h>), `taviro-sweep --names` and the fuzz dictionary's check all walk
// this table; a new value of the input is one row here, its field in the record and its physics.
//
// Rows stand in file order: the global lines first (several values of one line in a row), then the
// nine labelled lines of a species block. A value's own check runs right after its line for a species
// value; for a global value once the counts are checked (the sizes of the run come first). The checks
// that relate values to each other (N even, d > N hFine, ...) are the reader's own.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include <driver/input_messages.h>
#include <model/model_parameters.h>

namespace taviro::driver {

// The kind of number a value is read as.
enum class ValueKind { integer, real };

// How the echo shows a value: as read (an integer "%d", a real "%g"), or truncated to an integer
// ("%d"; the run uses the value as given).
enum class EchoFormat { asRead, truncated };

// The check of a value on its own.
enum class ValueCheck {
  none,
  positive,     // > 0
  nonNegative,  // >= 0
  intRange,     // |value| < 2^31: the truncated echo holds it
};

// The factor the summary multiplies the record's value by: the record keeps some values scaled.
enum class SummaryScale { none, time, concentration };

// The message of a failed check: the species ("species 2", empty for a global value), the value's
// name in messages and the value.
using CheckMessage = std::string (*)(const std::string& species, const char* name, double value);

struct InputValue {
  const char* name;  // the record's and the summary's name, and taviro-sweep's value name
  const char* what;  // the reader's name of it in messages ("N", "charge")
  int line;          // global: the file's line; per species: the line of the block, 1..9
  ValueKind kind;
  bool perSpecies = false;
  // The first value of a line: what the heading before the line is called in messages (nullptr: `what`).
  const char* heading = nullptr;
  EchoFormat echo = EchoFormat::asRead;
  ValueCheck check = ValueCheck::none;
  const char* checkName = nullptr;  // the value in the check's message
  CheckMessage message = nullptr;   // set with a check
  int summaryRank = -1;  // place in the summary's parameters (-1: not there); see kSummaryRankOfNeq
  SummaryScale summaryScale = SummaryScale::none;
  const char* unit;     // SI unit ("1" for a pure number or a switch)
  const char* meaning;  // a few words for listings (taviro-sweep --names)
  const char* sample;   // a typical value; the fuzz dictionary holds it (checked by a test)
  // Where the reader puts it: one of these is set.
  int model::ModelParameters::*intField = nullptr;
  double model::ModelParameters::*realField = nullptr;
  double* model::ModelParameters::*speciesField = nullptr;  // indexed 1..M
  double model::ScaleInput::*scaleField = nullptr;          // as given; the scale mode applies them later
  // The keyword case file (<driver/toml_case.h>): the value's key (a dotted path for a value of a
  // section, a key of a species entry for a per-species value; nullptr: not a key, the count of species
  // entries), and what an absent key stands for: a default text, or the value of another row of the same
  // species (the initial halves take their bath). Neither: the key is required (a species' D and z
  // come from the table of common ions when its name is there).
  const char* tomlKey = nullptr;
  const char* tomlDefault = nullptr;
  const char* tomlDefaultFrom = nullptr;
};

namespace internal {

inline std::string temperatureMessage(const std::string&, const char*, double) {
  return temperatureNotPositive();
}
inline std::string permittivityMessage(const std::string&, const char*, double) {
  return permittivityNotPositive();
}
inline std::string endTimeMessage(const std::string&, const char*, double value) {
  return endTimeNotPositive(value);
}
inline std::string negativeMessage(const std::string& species, const char* name, double value) {
  return negativeSpeciesValue(species, name, value);
}
inline std::string chargeMessage(const std::string& species, const char*, double) {
  return chargeOutOfRange(species);
}

}  // namespace internal

// The summary's parameters hold the derived number of equations neq before the values of higher rank.
inline constexpr int kSummaryRankOfNeq = 2;

inline constexpr InputValue kInputValues[] = {
    // The global lines, in file order.
    {.name = "scaleMode",
     .what = "scaleMode",
     .line = 3,
     .kind = ValueKind::integer,
     .heading = "the scales",
     .summaryRank = 9,
     .unit = "1",
     .meaning = "scale mode (line 3)",
     .sample = "1",
     .intField = &model::ModelParameters::scaleMode,
     .tomlKey = "scales.mode",
     .tomlDefault = "1"},
    {.name = "ls",
     .what = "ls",
     .line = 3,
     .kind = ValueKind::real,
     .unit = "m",
     .meaning = "length scale as written on line 3",
     .sample = "1",
     .scaleField = &model::ScaleInput::ls,
     .tomlKey = "scales.ls",
     .tomlDefault = "1"},
    {.name = "ts",
     .what = "ts",
     .line = 3,
     .kind = ValueKind::real,
     .unit = "s",
     .meaning = "time scale as written on line 3",
     .sample = "1",
     .scaleField = &model::ScaleInput::ts,
     .tomlKey = "scales.ts",
     .tomlDefault = "1"},
    {.name = "cs",
     .what = "cs",
     .line = 3,
     .kind = ValueKind::real,
     .unit = "mol/m3",
     .meaning = "concentration scale as written on line 3",
     .sample = "1",
     .scaleField = &model::ScaleInput::cs,
     .tomlKey = "scales.cs",
     .tomlDefault = "1"},
    {.name = "es",
     .what = "es",
     .line = 3,
     .kind = ValueKind::real,
     .unit = "V/m",
     .meaning = "field scale as written on line 3",
     .sample = "1",
     .scaleField = &model::ScaleInput::es,
     .tomlKey = "scales.es",
     .tomlDefault = "1"},
    {.name = "snapshotFlag",
     .what = "snapshotFlag",
     .line = 5,
     .kind = ValueKind::integer,
     .summaryRank = 11,
     .unit = "1",
     .meaning = "snapshot files (0: no)",
     .sample = "0",
     .intField = &model::ModelParameters::snapshotFlag,
     .tomlKey = "snapshots",
     .tomlDefault = "0"},
    {.name = "convectionFlag",
     .what = "convectionFlag",
     .line = 7,
     .kind = ValueKind::integer,
     .summaryRank = 12,
     .unit = "1",
     .meaning = "convection (0: off)",
     .sample = "0",
     .intField = &model::ModelParameters::convectionFlag,
     .tomlKey = "convection",
     .tomlDefault = "0"},
    {.name = "nCells",
     .what = "N",
     .line = 9,
     .kind = ValueKind::integer,
     .summaryRank = 0,
     .unit = "1",
     .meaning = "number of cells N",
     .sample = "20",
     .intField = &model::ModelParameters::nCells,
     .tomlKey = "grid.cells"},
    {.name = "nUniform",
     .what = "nUniform",
     .line = 11,
     .kind = ValueKind::integer,
     .summaryRank = 3,
     .unit = "1",
     .meaning = "cells of the finest width at each end",
     .sample = "2",
     .intField = &model::ModelParameters::nUniform,
     .tomlKey = "grid.uniformCells"},
    {.name = "d",
     .what = "d",
     .line = 13,
     .kind = ValueKind::real,
     .summaryRank = 4,
     .unit = "m",
     .meaning = "membrane thickness, m",
     .sample = "1e-5",
     .realField = &model::ModelParameters::d,
     .tomlKey = "thickness"},
    {.name = "gridMode",
     .what = "gridMode",
     .line = 15,
     .kind = ValueKind::integer,
     .summaryRank = 10,
     .unit = "1",
     .meaning = "grid mode (line 15)",
     .sample = "1",
     .intField = &model::ModelParameters::gridMode,
     .tomlKey = "grid.mode"},
    {.name = "hFine",
     .what = "hFine",
     .line = 15,
     .kind = ValueKind::real,
     .summaryRank = 5,
     .unit = "m",
     .meaning = "finest width or its divisor (line 15)",
     .sample = "1e-9",
     .realField = &model::ModelParameters::hFine,
     .tomlKey = "grid.fineWidth"},
    {.name = "nSpecies",
     .what = "M",
     .line = 17,
     .kind = ValueKind::integer,
     .summaryRank = 1,
     .unit = "1",
     .meaning = "number of species M",
     .sample = "2",
     .intField = &model::ModelParameters::nSpecies},
    {.name = "convConc",
     .what = "convConc",
     .line = 19,
     .kind = ValueKind::real,
     .summaryRank = 13,
     .unit = "mol/m3",
     .meaning = "concentration dividing the convective coefficients, mol/m3",
     .sample = "10",
     .realField = &model::ModelParameters::convConc,
     .tomlKey = "convectionConcentration",
     .tomlDefault = "1"},
    {.name = "temperature",
     .what = "temperature",
     .line = 21,
     .kind = ValueKind::real,
     .check = ValueCheck::positive,
     .message = internal::temperatureMessage,
     .summaryRank = 6,
     .unit = "K",
     .meaning = "temperature, K",
     .sample = "298.15",
     .realField = &model::ModelParameters::temperature,
     .tomlKey = "temperature",
     .tomlDefault = "298.15"},
    {.name = "permittivity",
     .what = "permittivity",
     .line = 23,
     .kind = ValueKind::real,
     .check = ValueCheck::positive,
     .message = internal::permittivityMessage,
     .summaryRank = 7,
     .unit = "F/m",
     .meaning = "permittivity, F/m",
     .sample = "6.95e-10",
     .realField = &model::ModelParameters::permittivity,
     .tomlKey = "permittivity",
     .tomlDefault = "6.95e-10"},
    {.name = "tEnd",
     .what = "tEnd",
     .line = 25,
     .kind = ValueKind::real,
     .check = ValueCheck::positive,
     .message = internal::endTimeMessage,
     .summaryRank = 8,
     .summaryScale = SummaryScale::time,
     .unit = "s",
     .meaning = "end time, s",
     .sample = "10",
     .realField = &model::ModelParameters::tEnd,
     .tomlKey = "endTime"},
    // The lines of a species block, in block order.
    {.name = "diffusivity",
     .what = "diffusivity",
     .line = 1,
     .kind = ValueKind::real,
     .perSpecies = true,
     .check = ValueCheck::nonNegative,
     .checkName = "D",
     .message = internal::negativeMessage,
     .summaryRank = 0,
     .unit = "m2/s",
     .meaning = "diffusion coefficient, m2/s",
     .sample = "1.957e-9",
     .speciesField = &model::ModelParameters::diffusivity,
     .tomlKey = "D"},
    {.name = "z",
     .what = "charge",
     .line = 2,
     .kind = ValueKind::real,
     .perSpecies = true,
     .echo = EchoFormat::truncated,
     .check = ValueCheck::intRange,
     .message = internal::chargeMessage,
     .summaryRank = 1,
     .unit = "1",
     .meaning = "charge number",
     .sample = "1",
     .speciesField = &model::ModelParameters::z,
     .tomlKey = "z"},
    {.name = "cLeft",
     .what = "cLeft",
     .line = 3,
     .kind = ValueKind::real,
     .perSpecies = true,
     .check = ValueCheck::nonNegative,
     .checkName = "cLeft",
     .message = internal::negativeMessage,
     .summaryRank = 2,
     .summaryScale = SummaryScale::concentration,
     .unit = "mol/m3",
     .meaning = "left bath concentration, mol/m3",
     .sample = "10",
     .speciesField = &model::ModelParameters::cLeft,
     .tomlKey = "left",
     .tomlDefault = "0"},
    {.name = "cInitLeft",
     .what = "cInitLeft",
     .line = 4,
     .kind = ValueKind::real,
     .perSpecies = true,
     .check = ValueCheck::nonNegative,
     .checkName = "cInitLeft",
     .message = internal::negativeMessage,
     .summaryRank = 4,
     .summaryScale = SummaryScale::concentration,
     .unit = "mol/m3",
     .meaning = "initial concentration of the left half, mol/m3",
     .sample = "10",
     .speciesField = &model::ModelParameters::cInitLeft,
     .tomlKey = "initLeft",
     .tomlDefaultFrom = "cLeft"},
    {.name = "cInitRight",
     .what = "cInitRight",
     .line = 4,
     .kind = ValueKind::real,
     .perSpecies = true,
     .check = ValueCheck::nonNegative,
     .checkName = "cInitRight",
     .message = internal::negativeMessage,
     .summaryRank = 5,
     .summaryScale = SummaryScale::concentration,
     .unit = "mol/m3",
     .meaning = "initial concentration of the right half, mol/m3",
     .sample = "1",
     .speciesField = &model::ModelParameters::cInitRight,
     .tomlKey = "initRight",
     .tomlDefaultFrom = "cRight"},
    {.name = "cRight",
     .what = "cRight",
     .line = 5,
     .kind = ValueKind::real,
     .perSpecies = true,
     .check = ValueCheck::nonNegative,
     .checkName = "cRight",
     .message = internal::negativeMessage,
     .summaryRank = 3,
     .summaryScale = SummaryScale::concentration,
     .unit = "mol/m3",
     .meaning = "right bath concentration, mol/m3",
     .sample = "1",
     .speciesField = &model::ModelParameters::cRight,
     .tomlKey = "right",
     .tomlDefault = "0"},
    {.name = "coefA",
     .what = "coefA",
     .line = 6,
     .kind = ValueKind::real,
     .perSpecies = true,
     .unit = "m/s",
     .meaning = "convective coefficient a (block line 6)",
     .sample = "0",
     .speciesField = &model::ModelParameters::coefA,
     .tomlKey = "coefA",
     .tomlDefault = "0"},
    {.name = "coefB",
     .what = "coefB",
     .line = 7,
     .kind = ValueKind::real,
     .perSpecies = true,
     .unit = "m/s",
     .meaning = "convective coefficient b (block line 7)",
     .sample = "0",
     .speciesField = &model::ModelParameters::coefB,
     .tomlKey = "coefB",
     .tomlDefault = "0"},
    {.name = "coefC",
     .what = "coefC",
     .line = 8,
     .kind = ValueKind::real,
     .perSpecies = true,
     .unit = "m/s",
     .meaning = "coefficient c (block line 8, not used)",
     .sample = "0",
     .speciesField = &model::ModelParameters::coefC,
     .tomlKey = "coefC",
     .tomlDefault = "0"},
    {.name = "coefD",
     .what = "coefD",
     .line = 9,
     .kind = ValueKind::real,
     .perSpecies = true,
     .unit = "m/s",
     .meaning = "coefficient d (block line 9, not used)",
     .sample = "0",
     .speciesField = &model::ModelParameters::coefD,
     .tomlKey = "coefD",
     .tomlDefault = "0"},
};

inline constexpr int kInputValueCount = static_cast<int>(std::size(kInputValues));
// Labelled lines of a species block: the block line of its last value.
inline constexpr int kBlockLines = kInputValues[kInputValueCount - 1].line;

// The row of the value called `name`; in a constant expression a name missing from the table does
// not compile.
constexpr int valueIndex(std::string_view name) {
  for (int i = 0; i < kInputValueCount; ++i) {
    if (name == kInputValues[i].name)
      return i;
  }
  throw "no input value of this name";
}
inline const InputValue& inputValue(int index) {
  return kInputValues[static_cast<std::size_t>(index)];
}

// The rows [first, end) of the line that row `first` begins (the rows of one line stand together).
constexpr int lineEnd(int first) {
  int end = first + 1;
  while (end < kInputValueCount && kInputValues[end].perSpecies == kInputValues[first].perSpecies &&
         kInputValues[end].line == kInputValues[first].line)
    ++end;
  return end;
}

// The block line of the only line of a species block with two values (cInitLeft cInitRight): a
// missing line of a block is placed by it.
constexpr int pairBlockLine() {
  for (int i = 0; i + 1 < kInputValueCount; ++i) {
    if (kInputValues[i].perSpecies && lineEnd(i) == i + 2)
      return kInputValues[i].line;
  }
  throw "no line of two values in a species block";
}

// The values of a line by their names in messages: "scaleMode ls ts cs es", "cInitLeft cInitRight".
inline std::string lineWhat(int first) {
  std::string what;
  for (int i = first; i < lineEnd(first); ++i) {
    if (i > first)
      what += ' ';
    what += inputValue(i).what;
  }
  return what;
}

// Whether `value` passes the row's own check.
inline bool passesCheck(const InputValue& row, double value) {
  switch (row.check) {
    case ValueCheck::none:
      return true;
    case ValueCheck::positive:
      return value > 0.0;
    case ValueCheck::nonNegative:
      return !(value < 0.0);
    case ValueCheck::intRange:
      return std::fabs(value) < 2147483648.0;
  }
  return true;
}

// The value of a global row as the record holds it; the row must have an int or a real field of the
// record (the scales as given are not in the record).
inline double globalValue(const model::ModelParameters& p, const InputValue& row) {
  return row.intField != nullptr ? static_cast<double>(p.*row.intField) : p.*row.realField;
}

}  // namespace taviro::driver
