// Every message of the input reader, in one place. An error message is the part after "<file>:<line>: "
// of the InputError the reader throws (the program prints "taviro: " in front of it); a warning is a
// whole line of its own. The troubleshooting table of docs/guide.md lists each of them.
//
// `what` names the value a message is about as the reader knows it: "N", "tEnd", "species 2, cLeft".
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace taviro::driver::internal {

// A number as the echo prints it (six significant digits).
inline std::string shown(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// ---- Reading ------------------------------------------------------------------------------------

// A file that does not open: the one message the program shows on standard output ("\n" before it,
// no line break after it).
inline std::string cannotOpen(const std::string& fileName) {
  return "can't open " + fileName + " file";
}

inline std::string fileEndsEarly(const std::string& expected) {
  return "file ends early, expected " + expected;
}
inline std::string lineTooLong(const std::string& what, int limit) {
  return what + " is longer than " + std::to_string(limit - 1) + " characters (" + std::to_string(limit) +
         " with the line break)";
}
// `found` is the whole word at the place of the number, so a number with text glued to it ("2OO",
// "1e-4x", "200.5" for an integer) shows as the reader saw it.
inline std::string expectedInteger(const std::string& what, const std::string& found) {
  return "expected an integer (" + what + "), found \"" + found + "\"";
}
inline std::string integerOutOfRange(const std::string& what, const std::string& found) {
  return "integer out of range (" + what + "): \"" + found + "\"";
}
inline std::string expectedNumber(const std::string& what, const std::string& found) {
  return "expected a number (" + what + "), found \"" + found + "\"";
}
inline std::string expectedFiniteNumber(const std::string& what, const std::string& found) {
  return "expected a finite number (" + what + "), found \"" + found + "\"";
}
// A value of a line of several values (the scales, the grid line) that is missing on its line: the
// reader went on to the next line and found no number there.
inline std::string valueMissing(const std::string& what, const std::string& found, int foundLine) {
  return "expected a number (" + what + "), found \"" + found + "\" on line " + std::to_string(foundLine);
}
inline std::string textAfterValues(const std::string& what, const std::string& text) {
  return "text after the value of " + what + ": \"" + text +
         "\" (a value line holds only its numbers; the heading goes on the next line)";
}
inline std::string expectedLabeledLine(const std::string& what, const std::string& found) {
  return "expected a labelled line \"label:: value\" (" + what + "), found \"" + found + "\"";
}
inline std::string expectedNumberAfterSeparator(const std::string& what, const std::string& found) {
  return "expected a number after \"::\" (" + what + "), found \"" + found + "\"";
}
inline std::string expectedFiniteNumberAfterSeparator(const std::string& what) {
  return "expected a finite number after \"::\" (" + what + ")";
}
inline std::string cannotBeRead() {
  return "cannot be read";
}
inline std::string inputLineTooLong(std::size_t limit) {
  return "a line longer than " + std::to_string(limit) + " characters: not an input file of this program";
}
inline std::string inputFileTooLarge(std::size_t limit) {
  return "larger than " + std::to_string(limit / (1024 * 1024)) + " MiB: not an input file of this program";
}
inline std::string notEnoughMemory(int workspaceLength) {
  return "not enough memory for the arrays of the run (" + std::to_string(workspaceLength) +
         " doubles of workspace)";
}

// ---- The shape of the species part ----------------------------------------------------------------

// "1st", "2nd", "3rd", "4th", ... "10th".
inline std::string ordinal(int n) {
  const int last = n % 10;
  const bool teen = n % 100 >= 11 && n % 100 <= 13;
  const char* suffix = teen || last == 0 || last > 3 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd";
  return std::to_string(n) + suffix;
}
// A count in words up to twelve, in digits beyond.
inline std::string countInWords(int n) {
  const char* const words[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                               "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  return n >= 0 && n <= 12 ? words[n] : std::to_string(n);
}

// A block of `blockLines` labelled lines that holds fewer.
inline std::string shortBlock(int species, const std::string& heading, int headingLine, int labeledCount,
                              int blockLines, const std::string& hint) {
  const int missing = blockLines - labeledCount;
  return "species " + std::to_string(species) + " (\"" + heading + "\", line " + std::to_string(headingLine) +
         ") has " + std::to_string(labeledCount) + " labelled lines (" + std::to_string(headingLine + 1) +
         "-" + std::to_string(headingLine + labeledCount) + "), " + std::to_string(blockLines) +
         " are needed: " +
         (missing == 1 ? std::string("a line is missing") : std::to_string(missing) + " lines are missing") +
         hint;
}
// Hints of shortBlock from where the pair line cInitLeft cInitRight (the `pairPosition`th) was found.
inline std::string missingBeforePair(int pairLine, int position, int pairPosition) {
  return " before line " + std::to_string(pairLine) + " (the cInitLeft cInitRight pair, " +
         ordinal(position) + " in the block instead of " + ordinal(pairPosition) + ")";
}
inline std::string missingAfterPair(int pairLine) {
  return " after line " + std::to_string(pairLine) + " (the cInitLeft cInitRight pair)";
}
inline std::string tenthLabeledLine(int species, const std::string& found, int blockLines) {
  return "a " + ordinal(blockLines + 1) + " labelled line of species " + std::to_string(species - 1) +
         " stands where the heading of species " + std::to_string(species) + " is expected: \"" + found +
         "\" (a block has " + countInWords(blockLines) + " labelled lines)";
}
inline std::string blankHeading(int species) {
  return "blank line where the heading of species " + std::to_string(species) +
         " is expected (the species part holds no blank lines)";
}
inline std::string blankLineInBlock(int species) {
  return "blank line inside the block of species " + std::to_string(species) +
         " (a block holds no blank lines)";
}
inline std::string furtherBlock(int nSpecies, const std::string& heading, int speciesCountLine) {
  return "a further species block (\"" + heading + "\") follows the M = " + std::to_string(nSpecies) +
         " blocks: raise M on line " + std::to_string(speciesCountLine) + " or delete the block";
}

// ---- Values that make no sense -----------------------------------------------------------------

inline std::string tooFewSpecies(int nSpecies) {
  return "M = " + std::to_string(nSpecies) + " species, at least 2 are needed";
}
inline std::string oddCellCount(int nCells) {
  return "N = " + std::to_string(nCells) + " cells, an even number of at least 2 is needed";
}
inline std::string negativeUniformCount(int nUniform) {
  return "nUniform = " + std::to_string(nUniform) + " must not be negative";
}
inline std::string tooFewGradedCells(int nUniform, int graded, int half) {
  return "nUniform = " + std::to_string(nUniform) + " leaves " + std::to_string(graded) +
         " graded cells per half, at least 2 are needed (N/2 = " + std::to_string(half) + ")";
}
// Grid modes 3-5, fine at the centre too: each quarter is graded like a half of the boundary grid.
inline std::string cellCountNotQuartered(int nCells, int gridMode) {
  return "N = " + std::to_string(nCells) + " cells with gridMode " + std::to_string(gridMode) +
         " (fine at the centre too): N must be divisible by 4";
}
inline std::string tooFewGradedCellsPerQuarter(int nUniform, int graded, int quarter, int gridMode) {
  return "nUniform = " + std::to_string(nUniform) + " leaves " + std::to_string(graded) +
         " graded cells per quarter with gridMode " + std::to_string(gridMode) +
         " (fine at the centre too), at least 2 are needed (N/4 = " + std::to_string(quarter) + ")";
}
// Band modes: the sizes of the node-major band.
inline std::string bandCounts(int nCells, int nSpecies, long long neq) {
  return "N = " + std::to_string(nCells) + " cells with M = " + std::to_string(nSpecies) + " species give " +
         std::to_string(neq) + " equations";
}
inline std::string tooManyBandEquations(int nCells, int nSpecies, long long neq, long long intMax) {
  return bandCounts(nCells, nSpecies, neq) + ", more than the integrator's int sizes count (" +
         std::to_string(intMax) + ")";
}
inline std::string bandWorkspaceTooLarge(int nCells, int nSpecies, long long neq, long long LWORK,
                                         long long intMax) {
  return bandCounts(nCells, nSpecies, neq) + " and a band workspace of " + std::to_string(LWORK) +
         " doubles, more than the integrator's int sizes count (" + std::to_string(intMax) + ")";
}
inline std::string bandRunTooLargeForMemory(int nCells, int nSpecies, long long neq, double bytes,
                                            double memory) {
  return bandCounts(nCells, nSpecies, neq) + ", which need " + shown(bytes / 1e9) +
         " GB of memory, more than the machine's " + shown(memory / 1e9) + " GB";
}

inline std::string tooManyEquations(const std::string& N, const std::string& M, long long neq,
                                    long long maxNeq, long long maxN) {
  std::string message = "N = " + N + " cells with M = " + M + " species give " + std::to_string(neq) +
                        " equations, more than the integrator's int workspace holds (" +
                        std::to_string(maxNeq) + ")";
  if (maxN >= 2)
    return message + ": at most N = " + std::to_string(maxN) + " fits for M = " + M;
  return message + ": no grid fits for M = " + M;
}
inline std::string temperatureNotPositive() {
  return "the temperature must be positive";
}
inline std::string permittivityNotPositive() {
  return "the permittivity must be positive";
}
inline std::string endTimeNotPositive(double tEnd) {
  return "tEnd = " + shown(tEnd) + " must be positive (the run starts at t = 0)";
}
inline std::string chargeOutOfRange(const std::string& species) {
  return "charge of " + species + " out of range";
}
// `name` is "D", "cLeft", "cInitLeft", "cInitRight" or "cRight".
inline std::string negativeSpeciesValue(const std::string& species, const char* name, double value) {
  return species + ": " + name + " = " + shown(value) + " must not be negative";
}
inline std::string debyeLengthNeeded(const char* mode, int value, double averageSum) {
  return std::string(mode) + " " + std::to_string(value) +
         " needs the average Debye length, but the average sum of z^2*c is " + shown(averageSum) +
         " (infinite Debye length)";
}
inline std::string scaleNotPositive(const char* name, double value, int scaleMode) {
  return std::string("scale ") + name + " = " + shown(value) + " (scaleMode " + std::to_string(scaleMode) +
         ") must be positive and finite";
}
inline std::string finestWidthNotPositive(double hFine, int gridMode) {
  return "finest cell width hFine = " + shown(hFine) + " (gridMode " + std::to_string(gridMode) +
         ") must be positive and finite";
}
inline std::string cellsCannotGrow(double d, double nTimesHFine) {
  return "d = " + shown(d) + " is not larger than N*hFine = " + shown(nTimesHFine) +
         ": the cells cannot grow towards the centre";
}
inline std::string cellsCannotGrowToQuarters(double d, double nTimesHFine, int gridMode) {
  return "d = " + shown(d) + " is not larger than N*hFine = " + shown(nTimesHFine) + " (gridMode " +
         std::to_string(gridMode) +
         ", fine at the centre too): the cells cannot grow towards the quarter points";
}
inline std::string growthRatioUnsettled(double d, double nTimesHFine, int gridMode, int cap) {
  return "d = " + shown(d) + " is so close to N*hFine = " + shown(nTimesHFine) + " (gridMode " +
         std::to_string(gridMode) + ") that the growth ratio of the graded cells does not settle in " +
         std::to_string(cap) + " iterations: lower hFine or N";
}
inline std::string finestCellsTooThin(double ratio, double d, double hFine, double maxRatio) {
  return "d/hFine = " + shown(ratio) + " (d = " + shown(d) + ", hFine = " + shown(hFine) + ") is more than " +
         shown(maxRatio) + ": the finest cells would lose their width to rounding";
}
inline std::string convConcZero() {
  return "convConc = 0 with convection on";
}
inline std::string endTimeOverflows() {
  return "tEnd/ts is not finite: the end time is too large for the time scale";
}
inline std::string fieldCoefficientOverflows() {
  return "the scaled field coefficient ls cs F/(es eps) is not finite: check the scales";
}
inline std::string concentrationOverflows(const std::string& species) {
  return species + ": a concentration divided by cs is not finite: check the scales";
}
inline std::string transportCoefficientOverflows(const std::string& species) {
  return species + ": the scaled diffusion or migration coefficient is not finite: check D and the scales";
}
inline std::string convectiveCoefficientsOverflow(double convConc, const std::string& species) {
  return "convConc = " + shown(convConc) + " makes the convective coefficients of " + species +
         " infinite (convection on)";
}

// ---- Warnings: the run goes on -----------------------------------------------------------------

// `bath` is "left" or "right"; `netCharge` is the sum of z*c over the species, `scale` the sum of |z|*c.
inline std::string bathNotElectroneutral(const std::string& fileName, const char* bath, double netCharge,
                                         double scale) {
  return "taviro: " + fileName + ": warning: the " + bath +
         " bath is not electroneutral: sum of z*c = " + shown(netCharge) +
         " mol/m3 (sum of |z|*c = " + shown(scale) + "); the run goes on";
}

// A value far from anything physical, most likely written in another unit than the file's: `what`
// names the value ("temperature = 25 K", "species 1: D = 1.957 m2/s"), `range` the plausible span,
// `hint` the likely slip (possibly empty). `where` is "<file>:<line>".
inline std::string implausibleValue(const std::string& where, const std::string& what, const char* range,
                                    const std::string& hint) {
  return "taviro: " + where + ": warning: " + what + " is outside " + range +
         (hint.empty() ? "" : " (" + hint + ")") + "; the run goes on";
}

}  // namespace taviro::driver::internal
