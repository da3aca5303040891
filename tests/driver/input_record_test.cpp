// The input record and its writer: read -> write gives the file back on every example and every file of
// the fuzz corpus; values set anew read back as set and the program's reader then sees exactly the base
// run with those values changed; the record refuses the syntax the program refuses, with the same line;
// value names and value texts as tables.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <driver/input.h>
#include <driver/input_record.h>
#include <model/model_parameters.h>
#include "process_helpers.h"

namespace {

using taviro::driver::InputError;
using taviro::driver::InputRecord;
using taviro::driver::parseInput;
using taviro::driver::ValueKind;
using taviro::driver::ValueName;
using taviro::driver::ValueNameError;
using taviro::driver::valueTextProblem;
using taviro::model::ModelParameters;

namespace fs = std::filesystem;

// Every example input and every file of the fuzz corpus.
std::vector<fs::path> inputFiles() {
  std::vector<fs::path> files;
  for (const char* folder : {"examples", "fuzz/corpus"}) {
    const fs::path root = fs::path(TAVIRO_SOURCE_DIR) / folder;
    if (!fs::exists(root))
      continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && (folder[0] == 'f' || entry.path().extension() == ".inp"))
        files.push_back(entry.path());
    }
  }
  return files;
}

// What the program's reader makes of a text: its echo, its refusal, and every parameter it derived to
// the last bit. Runs in a child process (the reader fills the one record of the run).
struct ReaderView {
  int exitCode = -1;
  std::string echo;
  std::string refusal;
};

void dumpParameters(const ModelParameters& p) {
  std::printf("\n--\n%d %d %d %d %d %d %d %d\n", p.nCells, p.nSpecies, p.nUniform, p.neq, p.scaleMode,
              p.gridMode, p.snapshotFlag, p.convectionFlag);
  for (double v : {p.d, p.hFine, p.convConc, p.temperature, p.permittivity, p.tEnd, p.ls, p.ts, p.cs, p.es,
                   p.fOverRT, p.fieldCoef, p.convConst})
    std::printf("%a ", v);
  for (int k = 1; k <= p.nSpecies; ++k) {
    std::printf("\n");
    for (const double* array :
         {p.diffusivity, p.z, p.cLeft, p.cRight, p.cInitLeft, p.cInitRight, p.coefA, p.coefB, p.coefC,
          p.coefD, p.diffCoef, p.migCoef, p.convDiffCoef, p.convMigCoef, p.convBoundCoef})
      std::printf("%a ", array[k]);
  }
  std::printf("\n");
}

ReaderView readWithProgram(const TempDir& dir, const std::string& text) {
  const ChildResult child = runInChild(dir.path(), "", [&] {
    try {
      ModelParameters parameters;
      taviro::driver::InputEcho echo;
      try {
        parseInput(parameters, "case.inp", text, false, echo);
      } catch (const InputError&) {
        std::fputs(echo.text.c_str(), stdout);
        throw;
      }
      std::fputs(echo.text.c_str(), stdout);
      dumpParameters(parameters);
    } catch (const InputError& error) {
      std::fprintf(stderr, "%s", error.what());
      std::fflush(nullptr);
      _exit(1);
    }
  });
  return ReaderView{child.exitCode, child.out, child.err};
}

// A different spelling of the same number: what the reader takes must not depend on how it is written.
std::string respelled(ValueKind kind, double value) {
  if (kind == ValueKind::integer) {
    std::string text = std::to_string(static_cast<long>(value));
    if (text[0] != '-')
      text.insert(text.begin(), '+');
    return text;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return std::string(buffer, result.ptr);
}

TEST(InputRecord, WritesBackEveryExampleAndCorpusFileAndReadsRespelledValuesAsTheSameRun) {
  TempDir dir;
  const std::vector<fs::path> files = inputFiles();
  ASSERT_GE(files.size(), 3u);
  int accepted = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = readFile(path.string());
    const ReaderView original = readWithProgram(dir, text);
    InputRecord record;
    try {
      record = InputRecord::read("case.inp", text);
    } catch (const InputError& error) {
      // Lines the reader cannot take: the program refuses the file too.
      EXPECT_EQ(original.exitCode, 1) << error.what();
      continue;
    }
    EXPECT_EQ(record.write(), text);

    // Every value respelled: the record reads back the new texts, the program the same parameters.
    for (ValueName name : record.names()) {
      const ValueKind kind = taviro::driver::inputValue(name.field).kind;
      if (std::string(taviro::driver::inputValue(name.field).name) != "nSpecies")
        record.set(name, respelled(kind, record.number(name)));
    }
    const std::string written = record.write();
    const InputRecord reread = InputRecord::read("case.inp", written);
    for (ValueName name : record.names())
      EXPECT_EQ(reread.text(name), record.text(name)) << record.canonicalName(name);
    EXPECT_EQ(reread.write(), written);
    const ReaderView respelledView = readWithProgram(dir, written);
    EXPECT_EQ(respelledView.exitCode, original.exitCode);
    EXPECT_EQ(respelledView.refusal, original.refusal);
    // The echo prints values with %g: the same numbers give the same lines.
    EXPECT_EQ(respelledView.echo, original.echo);
    accepted += original.exitCode == 0;
  }
  EXPECT_GE(accepted, 3);  // the examples
}

TEST(InputRecord, ASetValueChangesThatValueAndNothingElse) {
  TempDir dir;
  const std::string base = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp");
  InputRecord record = InputRecord::read("case.inp", base);
  record.set(record.resolve("temperature"), "310.15");
  record.set(record.resolve("cRight[Cl-]"), "20");
  record.set(record.resolve("cRight[1]"), "20");
  const std::string written = record.write();
  // The same file with the three numbers replaced.
  std::string expected = base;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"298.15", "310.15"},
                                 {"cRight [mol/m3]:: 10\n", "cRight [mol/m3]:: 20\n"},
                                 {"cRight [mol/m3]:: 10\n", "cRight [mol/m3]:: 20\n"}})
    expected.replace(expected.find(from), from.size(), to);
  EXPECT_EQ(written, expected);
  const ReaderView view = readWithProgram(dir, written);
  EXPECT_EQ(view.exitCode, 0) << view.refusal;
  EXPECT_NE(view.echo.find("\n310.15\n"), std::string::npos);
}

TEST(InputRecord, ANoteAfterALabelledValueStaysAfterTheNewValue) {
  TempDir dir;
  std::string base = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp");
  base.replace(base.find("z_Na:: 1\n"), 9, "z_Na:: 1 (sodium)\n");
  base.replace(base.find("\n1e-4\n"), 6, "\n  1e-4   \n");
  InputRecord record = InputRecord::read("case.inp", base);
  record.set(record.resolve("d"), "2e-4");
  record.set(record.resolve("z[Na+]"), "2");
  const std::string written = record.write();
  EXPECT_NE(written.find("\n  2e-4   \nGrid mode"), std::string::npos);
  EXPECT_NE(written.find("z_Na:: 2 (sodium)\n"), std::string::npos);
  const InputRecord reread = InputRecord::read("case.inp", written);
  EXPECT_EQ(reread.text(reread.resolve("d")), "2e-4");
  EXPECT_EQ(reread.text(reread.resolve("z[1]")), "2");
  const ReaderView view = readWithProgram(dir, written);
  EXPECT_EQ(view.exitCode, 0) << view.refusal;
  EXPECT_NE(view.echo.find("\n0.0002\nGrid mode"), std::string::npos);
  EXPECT_NE(view.echo.find("z_Na::  2\n"), std::string::npos);
}

// Lines the reader cannot take are refused by both; where the value itself is at fault the message is
// the reader's own (a block that lost a line the program diagnoses further, by the block's shape).
TEST(InputRecord, RefusesTheLinesTheProgramRefuses) {
  TempDir dir;
  const std::string base = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp");
  const struct {
    const char* name;
    const char* from;
    const char* to;
    bool sameMessage;
  } kCases[] = {
      {"a number that does not parse", "\n200\n", "\ntwo hundred\n", true},
      {"text glued to a number", "\n200\n", "\n200cells\n", true},
      {"text after a value line", "\n1e-4\n", "\n1e-4 m\n", true},
      {"a labelled number glued to text", "z_Cl:: -1", "z_Cl:: -1e", true},
      {"a labelled line without ::", "z_Cl:: -1", "z_Cl -1", false},
      {"a labelled line without its number", "cRight [mol/m3]:: 10\na", "cRight [mol/m3]::\na", false},
      {"a pair with one number",
       "cInit left right [mol/m3]:: 100 10\ncRight [mol/m3]:: 10\na:: 0\nb:: 0\nc:: 0\nd:: 0\nCl",
       "cInit left right [mol/m3]:: 100\ncRight [mol/m3]:: 10\na:: 0\nb:: 0\nc:: 0\nd:: 0\nCl", false},
      {"a file that ends early", "c:: 0\nd:: 0\nCl-", "c:: 0\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = base;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(c.from).size(), c.to);
    if (std::string(c.name) == "a file that ends early")
      text.resize(at + std::string(c.to).size());
    const ReaderView program = readWithProgram(dir, text);
    ASSERT_EQ(program.exitCode, 1);
    try {
      InputRecord::read("case.inp", text);
      ADD_FAILURE() << "accepted; the program says " << program.refusal;
    } catch (const InputError& error) {
      if (c.sameMessage) {
        EXPECT_EQ(error.what(), program.refusal);
      }
    }
  }
}

TEST(InputRecord, ResolvesValueNames) {
  std::string base = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/biionic.inp");
  const InputRecord record = InputRecord::read("biionic.inp", base);
  ASSERT_EQ(record.speciesCount(), 3);
  const struct {
    const char* name;
    const char* canonical;  // nullptr: refused, with `message` in the error
    const char* message;
  } kCases[] = {
      // Global values by the record's names.
      {"nCells", "nCells", ""},
      {"d", "d", ""},
      {"temperature", "temperature", ""},
      {"scaleMode", "scaleMode", ""},
      {"ls", "ls", ""},
      {"tEnd", "tEnd", ""},
      // Species values by number and by the first word of the heading.
      {"cRight[2]", "cRight[2]", ""},
      {"cInitRight[1]", "cInitRight[1]", ""},
      {"diffusivity[Cl-]", "diffusivity[3]", ""},
      {"coefD[K+]", "coefD[2]", ""},
      // Refused names.
      {"Temperature", nullptr, "unknown value name \"Temperature\""},
      {"cRight", nullptr, "cRight[1] .. cRight[3] or cRight[Na+]"},
      {"cRight[4]", nullptr, "species 4 does not exist (the file has 3)"},
      {"cRight[0]", nullptr, "species 0 does not exist"},
      {"cRight[Ca++]", nullptr, "no species is called Ca++ (the species are Na+, K+, Cl-)"},
      {"cRight[]", nullptr, "a species is addressed as cRight[k]"},
      {"cRight[2", nullptr, "a species is addressed as cRight[k]"},
      {"d[1]", nullptr, "d is not a value of a species"},
      {"", nullptr, "unknown value name \"\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      const ValueName name = record.resolve(c.name);
      if (c.canonical == nullptr) {
        ADD_FAILURE() << "accepted as " << record.canonicalName(name);
      } else {
        EXPECT_EQ(record.canonicalName(name), c.canonical);
      }
    } catch (const ValueNameError& error) {
      if (c.canonical != nullptr) {
        ADD_FAILURE() << error.what();
      } else {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    }
  }
}

TEST(InputRecord, AddressesASpeciesByAWordTwoShareOnlyByNumber) {
  std::string base = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp");
  base.replace(base.find("Cl-\n"), 4, "Na+ again\n");
  const InputRecord record = InputRecord::read("case.inp", base);
  EXPECT_EQ(record.speciesWord(2), "Na+");
  EXPECT_THROW(record.resolve("cRight[Na+]"), ValueNameError);
  EXPECT_EQ(record.canonicalName(record.resolve("cRight[2]")), "cRight[2]");
}

TEST(InputRecord, TakesValueTextsTheReaderTakesWhole) {
  const struct {
    const char* text;
    ValueKind kind;
    bool good;
  } kCases[] = {
      {"200", ValueKind::integer, true},  {"-3", ValueKind::integer, true},
      {"+4", ValueKind::integer, true},   {"2.5", ValueKind::integer, false},
      {"1e3", ValueKind::integer, false}, {"99999999999", ValueKind::integer, false},
      {"1e-5", ValueKind::real, true},    {"310.15", ValueKind::real, true},
      {"-0", ValueKind::real, true},      {"0x1p-3", ValueKind::real, true},
      {"1e400", ValueKind::real, false},  {"nan", ValueKind::real, false},
      {"inf", ValueKind::real, false},    {"1,5", ValueKind::real, false},
      {"1 2", ValueKind::real, false},    {"", ValueKind::real, false},
      {"10 ", ValueKind::real, false},    {"abc", ValueKind::real, false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(valueTextProblem(c.kind, c.text).empty(), c.good) << '"' << c.text << '"';
  InputRecord record =
      InputRecord::read("case.inp", readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp"));
  EXPECT_THROW(record.set(record.resolve("nCells"), "200.5"), ValueNameError);
  EXPECT_THROW(record.set(record.resolve("nSpecies"), "3"), ValueNameError);
  try {
    record.set(record.resolve("cLeft[Cl-]"), "ten");
    ADD_FAILURE();
  } catch (const ValueNameError& error) {
    EXPECT_EQ(std::string(error.what()), "cLeft[2]: \"ten\" is not a number");
  }
}

}  // namespace
