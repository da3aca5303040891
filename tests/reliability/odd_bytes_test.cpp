// Bytes that are not UTF-8 where the user writes text: a species heading, the input and output paths,
// a --cases file. JSON must be UTF-8, and such bytes once aborted the program after a complete run
// (exit 134, no summary) and made every case of a sweep `crashed`. Now the summary holds U+FFFD in
// their place and says so ("replacedBytes": true), and the sweep reads it back as any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <driver/json_text.h>

#include "../driver/process_helpers.h"
#include "cell_input.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kLatin1Mu = "\xB5";             // "µ" as Latin-1 (and Windows-1252) writes it
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string cellWithHeading(const std::string& heading) {
  cell_input::Cell cell = cell_input::kclCell();
  cell.N = 10;
  cell.nUniform = 1;
  cell.tEnd = 1.0;
  cell.species[0].name = heading;
  return cell_input::text(cell);
}

// A file parsed strictly: a JSON document that is not UTF-8 is discarded here.
Json strictJson(const std::string& path) {
  return Json::parse(readFile(path), nullptr, false);
}

ChildResult runSweep(const std::string& dir, const std::vector<std::string>& args) {
  return runProgramWith(dir, "taviro-sweep", args);
}

TEST(OddBytes, Utf8ReplacedKeepsValidTextAndReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string r = kReplacement;
  const Case cases[] = {
      {"ASCII", "K+ Cl-", "K+ Cl-"},
      {"UTF-8 of two, three and four bytes", "\xC2\xB5 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC2\xB5 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "K\xB5", "K" + r},
      {"two Latin-1 bytes", "\xB5\xE9", r + r},
      {"a lone continuation byte", "a\x80z", "a" + r + "z"},
      {"a three-byte sequence cut short: one replacement", "\xE2\x82z", r + "z"},
      {"a sequence cut by the end of the text", "z\xF0\x9F\x98", "z" + r},
      {"an overlong form of '/'", "\xC0\xAF", r + r},
      {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"bytes that never occur", "\xFE\xFF", r + r},
  };
  for (const Case& c : cases)
    EXPECT_EQ(taviro::driver::utf8Replaced(c.text), c.expected) << c.name;
}

TEST(OddBytes, JsonTextMarksOnlyWhatItReplaced) {
  nlohmann::ordered_json plain = {{"name", "K\xC2\xB5"}};
  EXPECT_EQ(taviro::driver::jsonText(plain, -1), "{\"name\":\"K\xC2\xB5\"}");
  nlohmann::ordered_json odd;
  odd["name"] = "K\xB5";
  odd[std::string("key") + kLatin1Mu] = 1;
  EXPECT_EQ(taviro::driver::jsonText(odd, -1), std::string("{\"name\":\"K") + kReplacement + "\",\"key" +
                                                   kReplacement + "\":1,\"replacedBytes\":true}");
}

// The program and the sweep on inputs with such bytes: exit codes, and a summary that parses strictly.
TEST(OddBytes, ProgramAndSweepTable) {
  const std::string mu = kLatin1Mu;
  const std::string r = kReplacement;
  enum class Tool { taviro, sweep };
  struct Case {
    const char* name;
    Tool tool;
    std::string heading;
    std::string input;      // file name in the test's folder
    std::string output;     // result folder (taviro) or sweep folder
    std::string casesText;  // a --cases file, when not empty
    int exitCode;
    std::string expectedName;  // the first species' name in the summary ("" when none is written)
    bool replaced;             // "replacedBytes": true expected
    std::string errorPiece;    // in the one line on standard error when the exit code is not 0
  };
  const std::vector<Case> cases = {
      // the program
      {"valid UTF-8 heading", Tool::taviro, "K\xC2\xB5", "cell.inp", "out", "", 0, "K\xC2\xB5", false, ""},
      {"Latin-1 heading", Tool::taviro, "K" + mu, "cell.inp", "out", "", 0, "K" + r, true, ""},
      {"Latin-1 output path", Tool::taviro, "K+", "cell.inp", "out" + mu, "", 0, "K+", true, ""},
      {"Latin-1 input path", Tool::taviro, "K+", "cell" + mu + ".inp", "out", "", 0, "K+", true, ""},
      // the sweep: each case runs the program and reads its summary back
      {"sweep, Latin-1 heading", Tool::sweep, "K" + mu, "cell.inp", "sweep", "", 0, "K" + r, true, ""},
      {"sweep, Latin-1 input path", Tool::sweep, "K+", "cell" + mu + ".inp", "sweep", "", 0, "K+", true, ""},
      {"sweep, Latin-1 sweep folder", Tool::sweep, "K+", "cell.inp", "sweep" + mu, "", 0, "K+", false, ""},
      // --cases files with such bytes: refused before anything runs, naming the file and line
      {"--cases value", Tool::sweep, "K+", "cell.inp", "sweep", "id,tEnd\nc1,1" + mu + "\n", 1, "", false,
       "cases.csv:2: case c1: tEnd"},
      {"--cases id", Tool::sweep, "K+", "cell.inp", "sweep", "id,tEnd\nc" + mu + ",1\n", 1, "", false,
       "cases.csv:2: id"},
      {"--cases column name", Tool::sweep, "K+", "cell.inp", "sweep", "id,tEnd" + mu + "\nc1,1\n", 1, "",
       false, "cases.csv: column 2: unknown value name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file(c.input), cellWithHeading(c.heading));
    ChildResult run;
    if (c.tool == Tool::taviro) {
      run =
          runTaviroWith(dir.path(), {"-q", "-o", c.output, "--summary", c.output + "/summary.json", c.input});
    } else {
      std::vector<std::string> args = {c.input, "-o", c.output};
      if (c.casesText.empty()) {
        args.insert(args.end(), {"--set", "tEnd=1,2"});
      } else {
        writeFile(dir.file("cases.csv"), c.casesText);
        args.insert(args.end(), {"--cases", "cases.csv"});
      }
      run = runSweep(dir.path(), args);
    }
    ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find(c.errorPiece), std::string::npos) << run.err;
      EXPECT_FALSE(fileExists(dir.file(c.output + "/summary.json")));
      continue;
    }
    const std::vector<std::string> summaries =
        c.tool == Tool::taviro ? std::vector<std::string>{dir.file(c.output + "/summary.json")}
                               : std::vector<std::string>{dir.file(c.output + "/cases/tEnd_1/summary.json"),
                                                          dir.file(c.output + "/cases/tEnd_2/summary.json")};
    for (const std::string& path : summaries) {
      const Json summary = strictJson(path);
      ASSERT_TRUE(summary.is_object()) << path;
      EXPECT_EQ(summary["exitCode"], 0) << path;
      EXPECT_EQ(summary["parameters"]["species"][0]["name"], c.expectedName) << path;
      EXPECT_EQ(summary.contains("replacedBytes"), c.replaced) << path;
    }
    if (c.tool == Tool::sweep) {
      const Json whole = strictJson(dir.file(c.output + "/summary.json"));
      ASSERT_TRUE(whole.is_object());
      for (const Json& one : whole["cases"]) {
        EXPECT_EQ(one["status"], "ok") << one["id"];
        EXPECT_EQ(one["result"]["parameters"]["species"][0]["name"], c.expectedName) << one["id"];
      }
      const std::vector<std::string> rows = splitLines(readFile(dir.file(c.output + "/summary.csv")));
      ASSERT_EQ(rows.size(), 3u);
      for (std::size_t k = 1; k < rows.size(); ++k)
        EXPECT_NE(rows[k].find(",ok,0,"), std::string::npos) << rows[k];
    }
  }
}

// A case summary holding raw Latin-1 bytes (written by an older program, or edited by hand) is read
// when the sweep builds its summary again, not discarded as unreadable.
TEST(OddBytes, SweepReadsACaseSummaryWithRawBytes) {
  TempDir dir;
  writeFile(dir.file("cell.inp"), cellWithHeading("K+"));
  ASSERT_EQ(runSweep(dir.path(), {"cell.inp", "-o", "sweep", "--set", "tEnd=1,2"}).exitCode, 0);
  const std::string casePath = dir.file("sweep/cases/tEnd_1/summary.json");
  std::string text = readFile(casePath);
  const std::string from = "\"name\": \"K+\"";
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), std::string("\"name\": \"K") + kLatin1Mu + "\"");
  writeFile(casePath, text);

  const ChildResult again = runSweep(dir.path(), {"cell.inp", "-o", "sweep", "--set", "tEnd=1,2"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const Json whole = strictJson(dir.file("sweep/summary.json"));
  ASSERT_TRUE(whole.is_object());
  const Json& first = whole["cases"][0];
  EXPECT_EQ(first["status"], "ok");
  ASSERT_TRUE(first["result"].is_object()) << first["result"];
  EXPECT_EQ(first["result"]["parameters"]["species"][0]["name"], std::string("K") + kReplacement);
  EXPECT_NEAR(first["result"]["tEndReached"].get<double>(), 1.0, 1e-12);
}

}  // namespace
