// The input reader: the reading rules that surprise people (white space after value lines, headings
// read whole, labels cut after the character behind "::", a fractional charge echoed as an integer),
// the derived lines, and every kind of input that makes no sense with its message.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/input.h>
#include <driver/input_record.h>
#include <driver/input_values.h>
#include <model/model_parameters.h>
#include "process_helpers.h"

namespace {

using taviro::driver::InputError;
using taviro::driver::parseInput;
using taviro::model::ModelParameters;

// A valid input: KCl 10 | 1 on 20 cells, Debye scales, finest width the Debye length.
// Line numbers: 3 scales, 9 N, 11 nUniform, 13 d, 15 grid, 17 M, 19 convConc, 21 T, 23 eps, 25 tEnd,
// 26 and 36 the species headings, 27-35 and 37-45 their labelled lines.
std::vector<std::string> baseLines() {
  // One element per file line, so line n stands at index n - 1. The replacements, the insertions
  // and the line numbers quoted in the expected messages all count on this order; a line added
  // here shifts every one of them.
  return {"free first line, not echoed",
          "Scales",
          "1 1 1 1 1",
          "Snapshots",
          "0",
          "Convection",
          "0",
          "Cells",
          "20",
          "Uniform cells",
          "2",
          "Thickness",
          "1e-5",
          "Grid",
          "1 0",
          "Species",
          "2",
          "convConc",
          "10",
          "T",
          "298.15",
          "eps",
          "6.95e-10",
          "tEnd",
          "10",
          "K+",
          "D:: 1.957e-9",
          "z:: 1",
          "cL:: 10",
          "cI:: 10 1",
          "cR:: 1",
          "a:: 0",
          "b:: 0",
          "c:: 0",
          "d:: 0",
          "Cl-",
          "D:: 2.032e-9",
          "z:: -1",
          "cL:: 10",
          "cI:: 10 1",
          "cR:: 1",
          "a:: 0",
          "b:: 0",
          "c:: 0",
          "d:: 0"};
}

std::string joinLines(const std::vector<std::string>& lines) {
  // Every line gets a break, the last one too, so text appended to the result starts on a line of
  // its own.
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// The base input with some lines replaced (1-based line number -> new text).
std::string inputWith(std::initializer_list<std::pair<int, std::string>> replacements) {
  // Works on a fresh copy, so cases do not affect each other. Replacing keeps the count at 45
  // lines and therefore the numbering; an empty list gives the base input unchanged. The line
  // number is not checked and has to lie in 1 to 45.
  std::vector<std::string> lines = baseLines();
  for (const auto& [line, text] : replacements)
    lines[static_cast<std::size_t>(line - 1)] = text;
  return joinLines(lines);
}

// The reading step as the program shows it: the echo, then the warnings or the refusal, and for a
// refusal the process ends with the error's exit code.
void readLikeTheProgram(ModelParameters& p, const std::string& name) {
  // Declared outside the try block because parseInput fills it as it reads: after a refusal it
  // still holds the echo of the lines read so far, which the handler shows.
  taviro::driver::InputEcho echo;
  try {
    parseInput(p, name, taviro::driver::readInputText(name), false, echo);
  } catch (const InputError& error) {
    // The echo has to come before the refusal, so that the console shows what was read up to the
    // fault and then the reason.
    taviro::driver::showInputEcho(echo);
    taviro::driver::showRefusal(error);
    std::fflush(nullptr);
    std::exit(code(error.code()));
  }
  // Reached only for accepted input. Warnings travel in the echo together with its text, so this
  // one call puts the text on the output and the warnings on the error stream.
  taviro::driver::showInputEcho(echo);
}

// Reads `text` as file "t.inp" in a child process; the child then prints the probed values.
ChildResult readInChild(const std::string& text) {
  // The folder has to outlive the child, which opens the file by its bare name; that is also why
  // the messages in this file begin with "t.inp" and not with a path that changes from run to run.
  TempDir dir;
  writeFile(dir.file("t.inp"), text);
  return runInChild(dir.path(), "", [] {
    ModelParameters p;
    readLikeTheProgram(p, "t.inp");
    // The leading line break is needed because the reader's last line, grid_Debay, ends without
    // one. The blank after a value lets a test match the whole number: "#tEnd=10 " does not match
    // 100. Species arrays are read at index 1, the first species.
    std::printf("\n#z1=%g #hFine=%g #tEnd=%g #mig/diff=%.6f #cLeft1=%g\n", p.z[1], p.hFine, p.tEnd,
                p.migCoef[1] / p.diffCoef[1], p.cLeft[1]);
  });
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- The whole echo of a valid file ------------------------------------------------------------

TEST(ReadInputFile, EchoesHeadingsValuesLabelsAndDerivedLines) {
  const ChildResult run = readInChild(joinLines(baseLines()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The base baths are neutral (10 - 10 on the left, 1 - 1 on the right), so not even a warning
  // may appear.
  EXPECT_EQ(run.err, "");
  // The first line of the file is missing here because it is not echoed. Numbers come back in %g
  // form, 1e-5 as 1e-05. A label keeps the blank behind "::" and the echo puts another before the
  // value, hence the two blanks.
  const std::string expected =
      "Scales\n1 1 1 1 1\nSnapshots\n0\nConvection\n0\nCells\n20\nUniform cells\n2\nThickness\n1e-05\n"
      "Grid\n1 0\nSpecies\n2\nconvConc\n10\nT\n298.15\neps\n6.95e-10\ntEnd\n10\n"
      "K+\nD::  1.957e-09\nz::  1\ncL::  10\ncI::  10 1\ncR::  1\na::  0\nb::  0\nc::  0\nd::  0\n"
      "Cl-\nD::  2.032e-09\nz::  -1\ncL::  10\ncI::  10 1\ncR::  1\na::  0\nb::  0\nc::  0\nd::  0\n"
      "\nDL_Membrane_Left= 3.04187e-09\nDL_Membrane_Right= 9.61922e-09\nDL_Left= 3.04187e-09"
      "\nDL_Right= 9.61922e-09\nDL_average= 5.80061e-09"
      "\nls= 5.80061e-09, ts= 195.7, cs= 55, es= 4.42906e+06,   press any key ...\n"
      "grid_Debay= 5.80061e-09";
  // Only the beginning is compared, because the child prints its probed values after the reader's
  // text.
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  // tEnd scaled by ts; concentrations by cs; with Debye scales es ls F/RT = 1, so migCoef/diffCoef = z.
  EXPECT_TRUE(contains(run.out, "#tEnd=0.0510986 ")) << run.out;
  // Checks that the scaling of the field cancels: the ratio is the charge itself, 1 for K+. The
  // line above is tEnd 10 / 195.7 = 0.0510986, the one below cLeft 10 / 55 = 0.181818.
  EXPECT_TRUE(contains(run.out, "#mig/diff=1.000000 ")) << run.out;
  EXPECT_TRUE(contains(run.out, "#cLeft1=0.181818")) << run.out;
}

// ---- Reading rules -----------------------------------------------------------------------------

TEST(ReadInputFile, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expectedParts;  // each must appear in the console output
  };
  std::vector<std::string> blankBeforeSpecies = baseLines();
  blankBeforeSpecies.insert(blankBeforeSpecies.begin() + 25, {"", "   ", ""});
  std::vector<std::string> valueOnNextLine = baseLines();
  valueOnNextLine[14] = "1";  // gridMode, then hFine on the next line (white space includes line breaks)
  valueOnNextLine.insert(valueOnNextLine.begin() + 15, "0");
  // Some expected numbers follow from the base echo. With z = 1.5 the left sum of z^2*c grows from
  // 20 to 22.5 + 10 = 32.5, so the length shrinks to 3.04187e-09 * sqrt(20 / 32.5) = 2.38624e-09.
  // With "2 2 5 11 4" ls is halved, ts is 195.7 / 5 = 39.14 and cs is 55 / 11 = 5, but es is
  // 4.42906e+06 * 2 / 4 = 2.21453e+06: it goes up with the halved ls before its own divisor 4
  // applies. The quarter Debye width is 5.80061e-09 / 4 = 1.45015e-09.
  const Case kCases[] = {
      {"blank lines before the first species heading are skipped",
       joinLines(blankBeforeSpecies),
       {"\n10\nK+\nD::  1.957e-09\n"}},
      {"leading blanks of a heading after a value line are skipped",
       inputWith({{8, "    Cells, indented"}}),
       {"\n0\nCells, indented\n20\n"}},
      {"a label ends one character after \"::\"",
       inputWith({{27, "D1::1.957e-9"}}),
       {"\nK+\nD1::1 1.957e-09\n"}},
      {"one blank after \"::\" stays in the label",
       inputWith({{27, "D1:: 1.957e-9"}}),
       {"\nD1::  1.957e-09\n"}},
      {"text before \"::\" is free and may hold blanks",
       inputWith({{29, "c left [mol/m3] :: 10"}}),
       {"\nc left [mol/m3] ::  10\n"}},
      {"text after the value of a labelled line is ignored",
       inputWith({{29, "cL:: 10 mol/m3"}}),
       {"\ncL::  10\n"}},
      {"a fractional charge is echoed truncated and used as given",
       inputWith({{28, "z:: 1.5"}}),
       {"\nz::  1\n", "DL_Membrane_Left= 2.38624e-09", "DL_average= 4.55037e-09", "#z1=1.5 ",
        "#mig/diff=1.500000"}},
      {"the second value of a pair line may follow on the next line",
       joinLines(valueOnNextLine),
       {"\nGrid\n1 0\n"}},
      {"a heading of 254 characters and its line break is read whole",
       inputWith({{4, std::string(254, 'h')}}),
       {"\n" + std::string(254, 'h') + "\n0\n"}},
      {"scaleMode 0: unit scales",
       inputWith({{3, "0 7 7 7 7"}, {15, "0 1e-8"}}),
       {"\nls= 1, ts= 1, cs= 1, es= 1,   press any key ...\ngrid_Debay= 1e-08", "#tEnd=10 "}},
      {"scaleMode 1 with D1 = 1e-9 and d = 1e-4: ts = 1",
       inputWith({{13, "1e-4"}, {27, "D:: 1e-9"}}),
       {", ts= 1, cs= 55,"}},
      {"scaleMode 2 divides the Debye scales by line 3",
       inputWith({{3, "2 2 5 11 4"}}),
       {"\nls= 2.90031e-09, ts= 39.14, cs= 5, es= 2.21453e+06,"}},
      {"scaleMode 3: line 3 as it is",
       inputWith({{3, "3 2 3 4 5"}, {15, "0 1e-8"}}),
       {"\nls= 2, ts= 3, cs= 4, es= 5,   press any key ...\n"}},
      {"gridMode 2 with 4: a quarter of the average Debye length",
       inputWith({{15, "2 4"}}),
       {"grid_Debay= 1.45015e-09", "#hFine=1.45015e-09"}},
      {"zero concentrations are fine when no Debye length is needed",
       inputWith({{3, "0 1 1 1 1"},
                  {15, "0 1e-8"},
                  {29, "cL:: 0"},
                  {30, "cI:: 0 0"},
                  {31, "cR:: 0"},
                  {39, "cL:: 0"},
                  {40, "cI:: 0 0"},
                  {41, "cR:: 0"}}),
       {"\nDL_average= inf"}},
      {"a zero convConc is fine with convection off", inputWith({{19, "0"}}), {"\nconvConc\n0\n"}},
      {"text after the last block is ignored, a note with one labelled number included",
       joinLines(baseLines()) + "\nResults\nmempot:: -1.15 mV\nnotes\n",
       {"\nc::  0\nd::  0\n\nDL_Membrane_Left="}},
      {"a unit after a labelled number and a blank",
       inputWith({{27, "D:: 1.957e-9 m2/s"}}),
       {"\nD::  1.957e-09\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildResult run = readInChild(c.text);
    // The error stream is shown but not compared: the case with z = 1.5 leaves both baths charged
    // and may warn, and still has to be accepted.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& part : c.expectedParts)
      EXPECT_TRUE(contains(run.out, part)) << part << "\n---\n" << run.out;
  }
}

// ---- Input that makes no sense -----------------------------------------------------------------

// Every refusal names the file and line and comes before anything is computed.
TEST(ParseInput, RefusesInputThatMakesNoSense) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // InputError::what()
  };
  std::vector<std::string> cut = baseLines();
  cut.resize(42);
  std::vector<std::string> cutAfterHeading = baseLines();
  cutAfterHeading.resize(36);
  std::vector<std::string> blankBetweenBlocks = baseLines();
  blankBetweenBlocks.insert(blankBetweenBlocks.begin() + 35, "");
  std::vector<std::string> blankInBlock = baseLines();
  blankInBlock.insert(blankInBlock.begin() + 29, "");
  std::vector<std::string> tenthLine = baseLines();
  tenthLine.insert(tenthLine.begin() + 35, "e:: 0");
  const auto withoutLine = [](int line) {
    std::vector<std::string> lines = baseLines();
    lines.erase(lines.begin() + (line - 1));
    return lines;
  };
  // A third block, a sodium one, that M = 2 does not count.
  std::vector<std::string> threeBlocks = baseLines();
  threeBlocks.insert(threeBlocks.end(), {"Na+", "D:: 1.334e-9", "z:: 1", "cL:: 1", "cI:: 1 1", "cR:: 1",
                                         "a:: 0", "b:: 0", "c:: 0", "d:: 0"});
  std::vector<std::string> threeBlocksApart = threeBlocks;
  threeBlocksApart.insert(threeBlocksApart.begin() + 45, {"", "  "});
  // One character more than the heading of 254 that ReadingRules accepts; the two cases together
  // fix the limit from both sides.
  const std::string tooLong(255, 'x');
  // The equation counts follow (N + 2) * (M + 1): 20002 * 3 = 60006. N = 5458 gives 5460 * 3 =
  // 16380, which fits in 16382; the next even N, 5460, gives 16386 and does not. For N =
  // 2000000000 the count 6000000006 exceeds a 32-bit int, so it has to be computed in a wider
  // type. In the domain case, 20 cells of 6e-7 already need 1.2e-05, more than d = 1e-05. Graded
  // cells per half are N/2 - nUniform, so with N = 20 a value of 9 leaves 1.
  const Case kCases[] = {
      // The reading itself.
      {"empty file", "", "t.inp:1: file ends early, expected the first line"},
      {"number that does not parse", inputWith({{13, "abc"}}),
       "t.inp:13: expected a number (d), found \"abc\""},
      {"integer that does not parse", inputWith({{9, "twenty"}}),
       "t.inp:9: expected an integer (N), found \"twenty\""},
      {"integer out of range", inputWith({{9, "99999999999"}}),
       "t.inp:9: integer out of range (N): \"99999999999\""},
      {"number that is not finite", inputWith({{13, "inf"}}),
       "t.inp:13: expected a finite number (d), found \"inf\""},
      {"text after a value on its line", inputWith({{9, "20 cells"}}),
       "t.inp:9: text after the value of N: \"cells\" (a value line holds only its numbers; the heading goes "
       "on the next line)"},
      {"labelled line without \"::\"", inputWith({{29, "cL: 10"}}),
       "t.inp:29: expected a labelled line \"label:: value\" (species 1, cLeft), found \"cL: 10\""},
      {"labelled value that does not parse", inputWith({{27, "D:: fast"}}),
       "t.inp:27: expected a number after \"::\" (species 1, diffusivity), found \"fast\""},
      {"pair line with one value", inputWith({{40, "cI:: 10"}}),
       "t.inp:40: expected a number after \"::\" (species 2, cInitLeft cInitRight), found \"\""},
      {"file that ends inside the last block", joinLines(cut),
       "t.inp:37: species 2 (\"Cl-\", line 36) has 6 labelled lines (37-42), 9 are needed: 3 lines are "
       "missing after line 40 (the cInitLeft cInitRight pair)"},
      {"file that ends after a heading", joinLines(cutAfterHeading),
       "t.inp:37: file ends early, expected the labelled line (species 2, diffusivity)"},
      {"file that ends before a value", inputWith({}).substr(0, inputWith({}).find("Thickness") + 10),
       "t.inp:13: file ends early, expected a number (d)"},
      {"a blank line between blocks", joinLines(blankBetweenBlocks),
       "t.inp:36: blank line where the heading of species 2 is expected (the species part holds no blank "
       "lines)"},
      {"a blank line inside a block", joinLines(blankInBlock),
       "t.inp:30: blank line inside the block of species 1 (a block holds no blank lines)"},
      {"a tenth labelled line in a block", joinLines(tenthLine),
       "t.inp:36: a 10th labelled line of species 1 stands where the heading of species 2 is expected: "
       "\"e:: 0\" (a block has nine labelled lines)"},
      {"heading longer than the reader takes", inputWith({{8, tooLong}}),
       "t.inp:8: the heading before N is longer than 254 characters (255 with the line break)"},
      {"labelled line longer than the reader takes", inputWith({{29, "cL:: 10" + std::string(250, ' ')}}),
       "t.inp:29: the labelled line (species 1, cLeft) is longer than 253 characters (254 with the line "
       "break)"},
      // Typos and impossible values the reader once took without a word or blamed on another line.
      {"letters glued to a labelled number", inputWith({{27, "D [m2/s]:: 1.334r-9"}}),
       "t.inp:27: expected a number after \"::\" (species 1, diffusivity), found \"1.334r-9\""},
      {"a letter after a labelled number", inputWith({{27, "D:: 1.334e-9q"}}),
       "t.inp:27: expected a number after \"::\" (species 1, diffusivity), found \"1.334e-9q\""},
      {"a comma in the second number of a pair", inputWith({{30, "cI:: 10 1,5"}}),
       "t.inp:30: expected a number after \"::\" (species 1, cInitLeft cInitRight), found \"1,5\""},
      {"letters O for zeros in N", inputWith({{9, "2OO"}}),
       "t.inp:9: expected an integer (N), found \"2OO\""},
      {"a letter after d", inputWith({{13, "1e-4x"}}), "t.inp:13: expected a number (d), found \"1e-4x\""},
      {"a decimal comma in d", inputWith({{13, "1,5e-4"}}),
       "t.inp:13: expected a number (d), found \"1,5e-4\""},
      {"a fraction where an integer is expected", inputWith({{9, "200.5"}}),
       "t.inp:9: expected an integer (N), found \"200.5\""},
      {"an exponent where an integer is expected", inputWith({{9, "2e2"}}),
       "t.inp:9: expected an integer (N), found \"2e2\""},
      {"a glued scale", inputWith({{3, "1 1 1 1 1x"}}), "t.inp:3: expected a number (es), found \"1x\""},
      {"the width missing on the grid line", inputWith({{15, "1"}}),
       "t.inp:15: expected a number (hFine), found \"Species\" on line 16"},
      {"a missing line before the pair of a block", joinLines(withoutLine(29)),
       "t.inp:27: species 1 (\"K+\", line 26) has 8 labelled lines (27-34), 9 are needed: a line is missing "
       "before line 29 (the cInitLeft cInitRight pair, 3rd in the block instead of 4th)"},
      {"a missing line after the pair of a block", joinLines(withoutLine(31)),
       "t.inp:27: species 1 (\"K+\", line 26) has 8 labelled lines (27-34), 9 are needed: a line is missing "
       "after line 30 (the cInitLeft cInitRight pair)"},
      {"a missing line in the last block", joinLines(withoutLine(38)),
       "t.inp:37: species 2 (\"Cl-\", line 36) has 8 labelled lines (37-44), 9 are needed: a line is missing "
       "before line 39 (the cInitLeft cInitRight pair, 3rd in the block instead of 4th)"},
      {"a negative diffusivity", inputWith({{27, "D:: -1.334e-9"}}),
       "t.inp:27: species 1: D = -1.334e-09 must not be negative"},
      {"a negative left bath", inputWith({{39, "cL:: -10"}}),
       "t.inp:39: species 2: cLeft = -10 must not be negative"},
      {"a negative initial concentration", inputWith({{30, "cI:: 10 -1"}}),
       "t.inp:30: species 1: cInitRight = -1 must not be negative"},
      {"a negative right bath", inputWith({{31, "cR:: -1"}}),
       "t.inp:31: species 1: cRight = -1 must not be negative"},
      {"a zero end time", inputWith({{25, "0"}}),
       "t.inp:25: tEnd = 0 must be positive (the run starts at t = 0)"},
      {"a negative end time", inputWith({{25, "-10"}}),
       "t.inp:25: tEnd = -10 must be positive (the run starts at t = 0)"},
      {"a further species block than M says", joinLines(threeBlocks),
       "t.inp:46: a further species block (\"Na+\") follows the M = 2 blocks: raise M on line 17 or delete "
       "the "
       "block"},
      {"a further block after blank lines", joinLines(threeBlocksApart),
       "t.inp:48: a further species block (\"Na+\") follows the M = 2 blocks: raise M on line 17 or delete "
       "the "
       "block"},
      // Counts.
      {"one species", inputWith({{17, "1"}}), "t.inp:17: M = 1 species, at least 2 are needed"},
      {"odd N", inputWith({{9, "21"}}), "t.inp:9: N = 21 cells, an even number of at least 2 is needed"},
      {"N zero", inputWith({{9, "0"}}), "t.inp:9: N = 0 cells, an even number of at least 2 is needed"},
      {"negative nUniform", inputWith({{11, "-1"}}), "t.inp:11: nUniform = -1 must not be negative"},
      {"nUniform = N/2 leaves no graded cells", inputWith({{11, "10"}}),
       "t.inp:11: nUniform = 10 leaves 0 graded cells per half, at least 2 are needed (N/2 = 10)"},
      {"one graded cell cannot grow", inputWith({{11, "9"}}),
       "t.inp:11: nUniform = 9 leaves 1 graded cells per half, at least 2 are needed (N/2 = 10)"},
      {"state too large for the int workspace", inputWith({{9, "20000"}}),
       "t.inp:9: N = 20000 cells with M = 2 species give 60006 equations, more than the integrator's int "
       "workspace holds (16382): at most N = 5458 fits for M = 2"},
      {"workspace overflow for a huge N is computed without overflow", inputWith({{9, "2000000000"}}),
       "t.inp:9: N = 2000000000 cells with M = 2 species give 6000000006 equations, more than the "
       "integrator's "
       "int workspace holds (16382): at most N = 5458 fits for M = 2"},
      {"zero temperature", inputWith({{21, "0"}}), "t.inp:21: the temperature must be positive"},
      {"negative permittivity", inputWith({{23, "-1e-10"}}), "t.inp:23: the permittivity must be positive"},
      // Derived values.
      {"Debye scales from zero concentrations",
       inputWith({{29, "cL:: 0"},
                  {30, "cI:: 0 0"},
                  {31, "cR:: 0"},
                  {39, "cL:: 0"},
                  {40, "cI:: 0 0"},
                  {41, "cR:: 0"}}),
       "t.inp:3: scaleMode 1 needs the average Debye length, but the average sum of z^2*c is 0 (infinite "
       "Debye "
       "length)"},
      {"Debye grid width from uncharged species",
       inputWith({{3, "0 1 1 1 1"}, {15, "2 4"}, {28, "z:: 0"}, {38, "z:: 0"}}),
       "t.inp:15: gridMode 2 needs the average Debye length, but the average sum of z^2*c is 0 (infinite "
       "Debye "
       "length)"},
      {"zero time scale from D1 = 0", inputWith({{27, "D:: 0"}}),
       "t.inp:3: scale ts = 0 (scaleMode 1) must be positive and finite"},
      {"negative scale given", inputWith({{3, "3 1 1 -2 1"}, {15, "0 1e-8"}}),
       "t.inp:3: scale cs = -2 (scaleMode 3) must be positive and finite"},
      {"zero divisor of a Debye scale", inputWith({{3, "2 0 1 1 1"}}),
       "t.inp:3: scale ls = inf (scaleMode 2) must be positive and finite"},
      {"zero finest width", inputWith({{15, "0 0"}}),
       "t.inp:15: finest cell width hFine = 0 (gridMode 0) must be positive and finite"},
      {"domain not larger than N hFine", inputWith({{15, "0 6e-7"}}),
       "t.inp:13: d = 1e-05 is not larger than N*hFine = 1.2e-05: the cells cannot grow towards the centre"},
      {"zero convConc with convection on", inputWith({{7, "1"}, {19, "0"}}),
       "t.inp:19: convConc = 0 with convection on"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only one capture of the output may be open at a time in GoogleTest, so each way out of the
    // try block has to end it before the next case starts another.
    testing::internal::CaptureStdout();  // the echo up to the refusal
    try {
      ModelParameters p;
      parseInput(p, "t.inp", c.text);
      // Ends the capture before the failure is reported; otherwise the report itself could be
      // swallowed with the echo.
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "accepted";
    } catch (const InputError& error) {
      testing::internal::GetCapturedStdout();
      // The whole text is compared, so a change of wording, line number or number format in the
      // reader has to be repeated in the table.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// A bath whose charges do not cancel: one warning line per bath on the error stream, and the run goes on.
TEST(ReadInputFile, WarnsOfABathThatIsNotElectroneutral) {
  struct Case {
    const char* name;
    std::string text;
    std::string err;
  };
  // From the case with cL = 9 for Cl-: the sum is 10 - 9 = 1 and the sum of magnitudes 10 + 9 =
  // 19.
  const std::string left =
      "taviro: t.inp: warning: the left bath is not electroneutral: sum of z*c = 1 mol/m3 (sum of |z|*c = "
      "19); "
      "the run goes on\n";
  // In double arithmetic 3 * 0.1 - 0.3 is about 5.6e-17 and not 0, so the check must allow for
  // rounding and cannot compare with zero. The right bath with 0.5 gives 1 - 0.5 = 0.5 out of 1.5.
  // The last case changes only an initial concentration, which the bath check has to leave alone.
  const Case kCases[] = {
      {"both baths neutral", inputWith({}), ""},
      {"a neutral bath up to rounding: 3 * 0.1 - 0.3",
       inputWith({{28, "z:: 3"}, {29, "cL:: 0.1"}, {31, "cR:: 0.1"}, {39, "cL:: 0.3"}, {41, "cR:: 0.3"}}),
       ""},
      {"a charged left bath", inputWith({{39, "cL:: 9"}}), left},
      {"both baths charged, left first", inputWith({{39, "cL:: 9"}, {41, "cR:: 0.5"}}),
       left + "taviro: t.inp: warning: the right bath is not electroneutral: sum of z*c = 0.5 mol/m3 (sum of "
              "|z|*c = 1.5); the run goes on\n"},
      {"a charged initial half is no bath", inputWith({{40, "cI:: 9 1"}}), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildResult run = readInChild(c.text);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // An exact comparison: it fixes the order, left bath before right, and rules out any other
    // output on the error stream.
    EXPECT_EQ(run.err, c.err);
  }
}

// The examples read as they always did: no refusal, no warning.
TEST(ReadInputFile, ExamplesReadWithoutAWord) {
  // Counted because the loop would pass without checking anything if the folder held no .inp file;
  // the last line of the test asks for at least three.
  int examples = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TAVIRO_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".inp")
      continue;
    ++examples;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    // A new folder for each example, so nothing a child might leave behind reaches the next one.
    TempDir dir;
    const ChildResult run = runInChild(dir.path(), "", [&path] {
      ModelParameters p;
      readLikeTheProgram(p, path.c_str());
    });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_GE(examples, 3);
}

// The program ends with exit code 1 and one line on the error stream; the echo so far is kept.
TEST(ReadInputFile, RefusalEndsWithExitCodeOneAndOneLine) {
  const ChildResult run = readInChild(inputWith({{9, "21"}}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "taviro: t.inp:9: N = 21 cells, an even number of at least 2 is needed\n");
  // The counts are checked once the 25 lines before the species are read, before any allocation.
  EXPECT_EQ(run.out,
            "Scales\n1 1 1 1 1\nSnapshots\n0\nConvection\n0\nCells\n21\nUniform cells\n2\nThickness\n1e-05\n"
            "Grid\n1 0\nSpecies\n2\nconvConc\n10\nT\n298.15\neps\n6.95e-10\ntEnd\n10\n");
}

// The reader itself writes nothing: the echo and the warnings are the caller's, a refusal is an error
// with the exit code of unusable input, whatever the fault.
TEST(ReadInputFile, ReaderReturnsItsEchoAndThrowsItsRefusal) {
  ModelParameters p;
  taviro::driver::InputEcho echo;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The left bath is charged by 10 - 9 = 1, so this input is accepted with a warning. That lets
  // one call show that neither the echo nor the warning is printed by the reader.
  parseInput(p, "t.inp", inputWith({{39, "cL:: 9"}}), false, echo);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(echo.text.substr(0, 14), "Scales\n1 1 1 1");
  // One warning only, for the left bath; the right one stays neutral.
  EXPECT_EQ(echo.warnings.size(), 1U);

  TempDir dir;
  // A folder under an input name can be opened for reading on Linux, but reading from it fails. It
  // therefore exercises the failure after opening, while the absent file fails at opening.
  mkdir(dir.file("folder.inp").c_str(), 0777);
  struct Case {
    std::string path;
    // Whether the error is expected to be of the derived type UnopenedInput, by which a caller can
    // tell a file that could not be opened from one that could not be read.
    bool unopened;
    std::string message;
  };
  const Case kCases[] = {
      {dir.file("absent.inp"), true, "can't open " + dir.file("absent.inp") + " file"},
      {dir.file("folder.inp"), false, dir.file("folder.inp") + ": cannot be read"},
  };
  for (const Case& c : kCases) {
    try {
      taviro::driver::readInputText(c.path);
      ADD_FAILURE() << c.path << " read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.code(), taviro::driver::ExitCode::unusable);
      // The cast on a pointer gives null when the type does not match, where a cast on a reference
      // would throw; so one line checks both the cases that must be UnopenedInput and those that
      // must not.
      EXPECT_EQ(dynamic_cast<const taviro::driver::UnopenedInput*>(&error) != nullptr, c.unopened);
    }
  }
  ModelParameters refused;
  taviro::driver::InputEcho partial;
  EXPECT_THROW(parseInput(refused, "t.inp", inputWith({{21, "-1"}}), false, partial), InputError);
  // The echo up to the fault: the global lines, whose values are checked once they are all read.
  const std::string globalLines = "T\n-1\neps\n6.95e-10\ntEnd\n10\n";
  // Guards the subtraction below: with a shorter echo the unsigned difference would wrap round and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(partial.text.size(), globalLines.size());
  EXPECT_EQ(partial.text.substr(partial.text.size() - globalLines.size()), globalLines);
}

// Every array of the record is allocated once and held: the input's per-species arrays by the reader
// (one per species row of the table), the derived ones and the grid by the model, none of them left
// behind unused by a later allocation of the same field.
TEST(ReadInputFile, AllocatesEveryArrayOfTheRecordOnce) {
  ModelParameters p;
  parseInput(p, "t.inp", inputWith({}), false);
  // The fields are plain pointers into memory held by ownedDoubles. Collected in a set, two fields
  // that share an array count once and show up as a size below 18. A new array field of the record
  // has to be added here, or the comparison with the owned arrays fails.
  const std::set<const double*> arrays = {
      p.diffusivity,  p.z,           p.cLeft,         p.cRight, p.cInitLeft, p.cInitRight,
      p.coefA,        p.coefB,       p.coefC,         p.coefD,  p.diffCoef,  p.migCoef,
      p.convDiffCoef, p.convMigCoef, p.convBoundCoef, p.xFace,  p.xNode,     p.cellWidth};
  std::set<const double*> owned;
  for (const auto& array : p.ownedDoubles)
    owned.insert(array.get());
  // Ten input arrays (nine labelled lines, one of them a pair), five derived coefficients and
  // three grid arrays.
  EXPECT_EQ(arrays.size(), 18U);
  // Works in both directions: an array that a field no longer points to is owned but not listed,
  // and a field pointing elsewhere is listed but not owned.
  EXPECT_EQ(owned, arrays);
  // The set of owned pointers hides duplicates, so the length of the list itself is compared too.
  EXPECT_EQ(p.ownedDoubles.size(), arrays.size());
}

TEST(ReadInputFile, MissingOrUnreadableFileEndsWithExitCodeOne) {
  TempDir dir;
  const ChildResult missing = runInChild(dir.path(), "", [] {
    ModelParameters p;
    readLikeTheProgram(p, "absent.inp");
  });
  EXPECT_EQ(missing.exitCode, 1);
  // A file that cannot be opened is reported on the standard output, with a line break before it
  // and none after it and without the "taviro: " prefix. The folder below is reported on the error
  // stream in the usual form.
  EXPECT_EQ(missing.out, "\ncan't open absent.inp file");
  mkdir(dir.file("folder.inp").c_str(), 0777);
  const ChildResult folder = runInChild(dir.path(), "", [] {
    ModelParameters p;
    readLikeTheProgram(p, "folder.inp");
  });
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.err, "taviro: folder.inp: cannot be read\n");
}

// The reader's text is bounded as it reads: a line without an end (a device such as /dev/zero) or a
// file far beyond any input is refused naming it, before it fills the memory; right at the limits the
// text is taken.
TEST(ReadInputFile, RefusesALineOrAFileBeyondItsLimitAsItReads) {
  using taviro::driver::kInputFileLimit;
  using taviro::driver::kInputLineLimit;
  TempDir dir;
  // Each limit is tested apart from the other: the long lines stay far below the file limit, and
  // the large files consist of line breaks only, so no line in them has any length. The line of
  // spaces has no break at its end and must be caught all the same.
  const struct {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: read
  } kCases[] = {
      {"a line at the limit", "a\nb\n" + std::string(kInputLineLimit, 'x') + "\n", nullptr},
      {"a line one beyond", "a\nb\n" + std::string(kInputLineLimit + 1, 'x') + "\nc\n",
       "f.inp:3: a line longer than 65536 characters: not an input file of this program"},
      {"a last line without its break beyond", std::string(kInputLineLimit + 1, ' '),
       "f.inp:1: a line longer than 65536 characters"},
      {"a file at the limit", std::string(kInputFileLimit, '\n'), nullptr},
      {"a file one beyond", std::string(kInputFileLimit + 1, '\n'),
       "f.inp: larger than 64 MiB: not an input file of this program"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("f.inp"), c.text);
    const std::string path = dir.file("f.inp");
    try {
      // Equal sizes show that text at a limit is neither cut nor extended.
      EXPECT_EQ(taviro::driver::readInputText(path).size(), c.text.size());
      EXPECT_EQ(c.refusal, nullptr) << "accepted";
    } catch (const InputError& error) {
      ASSERT_NE(c.refusal, nullptr) << error.what();
      // rfind with position 0 finds the text only at the very start, so this is a "begins with"
      // test; a case may give just the first part of its message. The path is part of it because
      // the file is opened by its full name.
      EXPECT_EQ(std::string(error.what()).rfind(dir.path() + "/" + c.refusal, 0), 0U) << error.what();
    }
  }
  try {
    // The device delivers zero bytes without end and never a line break. Only a limit applied
    // during reading can stop this; a check after reading would never be reached.
    taviro::driver::readInputText("/dev/zero");
    ADD_FAILURE() << "accepted";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()),
              "/dev/zero:1: a line longer than 65536 characters: not an input file "
              "of this program");
  }
}

// The dialogue's file name is read no further than the name buffer: standard input from a device
// without line breaks is refused at once, like a name too long, and names at the limit are taken.
TEST(ReadFileName, StopsAtTheBufferSize) {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  TempDir dir;
  // The child connects the device to its standard input and then becomes the program itself, so
  // what is tested is the real start-up and not a function call.
  const ChildResult zero = runInChild(dir.path(), "", [&] {
    const int device = open("/dev/zero", O_RDONLY);
    dup2(device, STDIN_FILENO);
    // The argument list has to end with a null of pointer type; the cast provides it, since the
    // function takes a variable number of arguments.
    execl(exe.c_str(), "taviro", static_cast<char*>(nullptr));
    // Reached only if the program could not be started. The code 127 then fails the test for 1
    // below, and _exit leaves without running the exit handlers copied from the test process.
    _exit(127);
  });
  EXPECT_EQ(zero.exitCode, 1);
  EXPECT_EQ(zero.err, "taviro: input file name longer than 126 characters\n");
  // 126 characters are the most a name may have, and the line end is not counted, whether it is
  // "\n", "\r\n" or missing. 127 is the first length refused; the longer names check that nothing
  // changes further beyond the limit.
  const struct {
    std::string typed;
    bool taken;
  } kNames[] = {{std::string(126, 'n') + "\n", true},  {std::string(126, 'n') + "\r\n", true},
                {std::string(126, 'n'), true},         {std::string(127, 'n') + "\n", false},
                {std::string(128, 'n') + "\n", false}, {std::string(300, 'n'), false}};
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.typed.size());
    const ChildResult run = runTaviro(dir.path(), c.typed);
    // Both outcomes end with 1, since no file of such a name exists in the folder. The two checks
    // below tell them apart: a name that is taken gets as far as the attempt to open it.
    EXPECT_EQ(run.exitCode, 1);
    // The text " file" has to follow the 126th character directly, so a carriage return left at
    // the end of the name would make this fail.
    EXPECT_EQ(run.out.find("can't open " + std::string(126, 'n') + " file") != std::string::npos, c.taken)
        << run.out << run.err;
    EXPECT_EQ(run.err.find("longer than 126 characters") != std::string::npos, !c.taken) << run.err;
  }
}

// ---- The table of the input's values ------------------------------------------------------------

// The reader, the record, the echo and the summary all walk the table: a row that does not fit their
// assumptions would read, echo or report a value wrongly.
TEST(InputValues, EveryRowFitsTheReadersOfTheTable) {
  using taviro::driver::InputValue;
  using taviro::driver::ValueCheck;
  using taviro::driver::ValueKind;
  // Ranks and lines are kept together with perSpecies because both parts of the table number them
  // on their own: a global row and a species row may hold the same number.
  std::set<std::pair<bool, int>> ranks;
  std::set<std::pair<bool, int>> linesDone;
  int previousLine = 0;
  bool inSpecies = false;
  for (const InputValue& row : taviro::driver::kInputValues) {
    SCOPED_TRACE(row.name);
    // Each comparison counts as 0 or 1, so the sum is the number of places the value would be
    // stored in. With 0 it would be lost, with 2 it would be ambiguous which one holds it.
    const int destinations = (row.intField != nullptr) + (row.realField != nullptr) +
                             (row.speciesField != nullptr) + (row.scaleField != nullptr);
    EXPECT_EQ(destinations, 1);
    if (row.perSpecies) {
      EXPECT_NE(row.speciesField, nullptr);
      EXPECT_EQ(row.kind, ValueKind::real);  // a labelled line holds real numbers only
    } else {
      EXPECT_EQ(row.intField != nullptr, row.kind == ValueKind::integer);
    }
    // A check without a message could not explain its refusal, and a message without a check would
    // never be shown.
    EXPECT_EQ(row.check != ValueCheck::none, row.message != nullptr);
    if (row.check != ValueCheck::none && !row.perSpecies) {
      EXPECT_EQ(row.scaleField, nullptr) << "a global value is checked in the record";
    }
    // File order: lines ascend, and the values of one line stand together.
    if (row.perSpecies && !inSpecies) {
      // Species rows count their lines from 1 within the block, so the ascending order starts
      // afresh at the first of them.
      inSpecies = true;
      previousLine = 0;
    }
    EXPECT_TRUE(!row.perSpecies || inSpecies) << "a global value after the species values";
    EXPECT_GE(row.line, previousLine);
    // Rows that share a line, such as the two numbers of a pair, pass here without a new entry. A
    // line that was left and comes up again is already in the set, so the insertion fails.
    if (row.line != previousLine) {
      EXPECT_TRUE(linesDone.insert({row.perSpecies, row.line}).second);
    }
    previousLine = row.line;
    // A negative rank means that the value has no place in the summary. The global rank
    // kSummaryRankOfNeq is taken by an entry that has no row in this table, so no global row may
    // use it.
    if (row.summaryRank >= 0) {
      EXPECT_TRUE(ranks.insert({row.perSpecies, row.summaryRank}).second) << "rank given twice";
      EXPECT_FALSE(!row.perSpecies && row.summaryRank == taviro::driver::kSummaryRankOfNeq);
      EXPECT_EQ(row.scaleField, nullptr) << "the summary reads the record, not the scales as given";
    }
    // An empty result means that the text is acceptable for the kind. The same sample has to stand
    // in the fuzzer's dictionary, which the next test checks.
    EXPECT_EQ(taviro::driver::valueTextProblem(row.kind, row.sample), "");
  }
  // Nine labelled lines of a species block, numbered 1 to 9.
  int blockLines = 0;
  // Counts lines and not rows: the pair puts two rows on one line, so ten species values make nine
  // lines.
  for (const auto& [perSpecies, line] : linesDone)
    blockLines += perSpecies ? 1 : 0;
  EXPECT_EQ(blockLines, taviro::driver::kBlockLines);
  EXPECT_TRUE(linesDone.count({true, 1}) == 1 && linesDone.count({true, taviro::driver::kBlockLines}) == 1);
}

// The fuzzer's dictionary holds a typical value of every input value.
TEST(InputValues, FuzzDictionaryHoldsTheSampleOfEveryValue) {
  std::set<std::string> tokens;
  std::istringstream dict(readFile(std::string(TAVIRO_SOURCE_DIR) + "/fuzz/input.dict"));
  std::string line;
  while (std::getline(dict, line)) {
    // An entry has the form name="value"; the position found is that of the equals sign.
    const std::size_t open = line.find("=\"");
    // The test for an empty line has to come first, because line[0] and back() need at least one
    // character. Comments and lines that do not end in a quote are passed over.
    if (line.empty() || line[0] == '#' || open == std::string::npos || line.back() != '"')
      continue;
    // Cuts out the text between the quotes: for t="1e-5" the size is 8 and open is 1, so 4
    // characters are taken from index 3, giving 1e-5. Escapes are not decoded, so a sample has to
    // match the file's spelling exactly.
    tokens.insert(line.substr(open + 2, line.size() - open - 3));
  }
  // Runs through the whole table even after a failure, so one run lists every sample that is
  // missing. Changing a sample in the table means changing the dictionary with it.
  for (const taviro::driver::InputValue& row : taviro::driver::kInputValues)
    EXPECT_EQ(tokens.count(row.sample), 1U) << row.name << ": add " << row.sample << " to fuzz/input.dict";
}

}  // namespace
