// Reading and checking the input file of a run; the scaled model parameters are derived by the model.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include <unistd.h>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/input_messages.h>
#include <driver/node_major.h>

// ---- The reader ---------------------------------------------------------------------------------

namespace msg = input_message;

namespace {

bool isBlankChar(char c) {
  return c != '\n' && std::isspace(static_cast<unsigned char>(c));
}

// A number ends at white space or at the end of the text; anything else glued to it ("1.334r-9",
// "2OO", "1,5e-4", "200.5" where an integer is expected) makes the whole word a typo.
bool endsWord(const char* end) {
  return *end == '\0' || std::isspace(static_cast<unsigned char>(*end));
}

}  // namespace

InputReader::InputReader(std::string fileName, std::string text)
    : fileName_(std::move(fileName)), text_(std::move(text)) {
  lineStarts_.push_back(0);
  for (std::size_t at = text_.find('\n'); at != std::string::npos; at = text_.find('\n', at + 1))
    lineStarts_.push_back(at + 1);
}

void failAt(const std::string& fileName, int line, const std::string& message) {
  std::ostringstream out;
  out << fileName << ':';
  if (line > 0)
    out << line << ':';
  out << ' ' << message;
  throw InputError(out.str());
}

void InputReader::fail(int line, const std::string& message) const {
  failAt(fileName_, line, message);
}

bool InputReader::lineText(int line, std::string& text) const {
  if (line < 1 || static_cast<std::size_t>(line) > lineStarts_.size())
    return false;
  const std::size_t begin = lineStarts_[static_cast<std::size_t>(line - 1)];
  if (begin >= text_.size())
    return false;
  std::size_t end = text_.find('\n', begin);
  if (end == std::string::npos)
    end = text_.size();
  text = text_.substr(begin, end - begin);
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  return true;
}

std::string InputReader::readLine(int limit, const std::string& what) {
  if (pos_ >= text_.size())
    fail(line_, msg::fileEndsEarly(what));
  const std::size_t lineBreak = text_.find('\n', pos_);
  const std::size_t end = lineBreak == std::string::npos ? text_.size() : lineBreak + 1;
  if (end - pos_ > static_cast<std::size_t>(limit))
    fail(line_, msg::lineTooLong(what, limit));
  std::string result = text_.substr(pos_, end - pos_);
  pos_ = end;
  if (lineBreak != std::string::npos)
    ++line_;
  return result;
}

void InputReader::skipWhitespace() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
    if (text_[pos_] == '\n')
      ++line_;
    ++pos_;
  }
}

void InputReader::endValueLine(const std::string& what) {
  while (pos_ < text_.size() && isBlankChar(text_[pos_]))
    ++pos_;
  if (pos_ < text_.size() && text_[pos_] != '\n') {
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string::npos)
      end = text_.size();
    while (end > pos_ && std::isspace(static_cast<unsigned char>(text_[end - 1])))
      --end;
    fail(line_, msg::textAfterValues(what, text_.substr(pos_, std::min<std::size_t>(end - pos_, 40))));
  }
  skipWhitespace();
}

std::string InputReader::nextToken() const {
  std::size_t end = pos_;
  while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end])) && end - pos_ < 40)
    ++end;
  return text_.substr(pos_, end - pos_);
}

void InputReader::failMissing(const std::string& what, const std::string& expected, int lineOfValues) const {
  // A later value of a line of several values may follow on the next lines; when no number comes at
  // all, the value is missing on the line that holds the others.
  if (lineOfValues > 0 && lineOfValues != line_)
    fail(lineOfValues, msg::valueMissing(what, nextToken(), line_));
  fail(line_, expected == "integer" ? msg::expectedInteger(what, nextToken())
                                    : msg::expectedNumber(what, nextToken()));
}

int InputReader::readInt(const std::string& what, int lineOfValues) {
  skipWhitespace();
  if (pos_ >= text_.size())
    fail(line_, msg::fileEndsEarly("an integer (" + what + ")"));
  lastValueLine_ = line_;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start)
    failMissing(what, "integer", lineOfValues);
  if (!endsWord(end))
    fail(line_, msg::expectedInteger(what, nextToken()));
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    fail(line_, msg::integerOutOfRange(what, nextToken()));
  pos_ += static_cast<std::size_t>(end - start);
  return static_cast<int>(value);
}

double InputReader::readDouble(const std::string& what, int lineOfValues) {
  skipWhitespace();
  if (pos_ >= text_.size())
    fail(line_, msg::fileEndsEarly("a number (" + what + ")"));
  lastValueLine_ = line_;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start)
    failMissing(what, "number", lineOfValues);
  if (!endsWord(end))
    fail(line_, msg::expectedNumber(what, nextToken()));
  if (!std::isfinite(value))
    fail(line_, msg::expectedFiniteNumber(what, nextToken()));
  pos_ += static_cast<std::size_t>(end - start);
  return value;
}

// ---- Labelled lines -----------------------------------------------------------------------------

namespace {

// Reads one labelled line, leaves its label in `label` and returns the text after the first "::".
std::string readLabeledLine(InputReader& in, char* label, const std::string& what, int& lineNumber) {
  label[0] = '\0';
  lineNumber = in.line();
  const std::string line = in.readLine(kLabeledLineLimit, "the labelled line (" + what + ")");
  const std::size_t separator = line.find("::");
  if (separator == std::string::npos) {
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
      shown.pop_back();
    in.fail(lineNumber, msg::expectedLabeledLine(what, shown));
  }
  // The label runs up to and including the first character after "::".
  const std::size_t labelLength = std::min(line.size(), separator + 3);
  std::memcpy(label, line.data(), labelLength);
  label[labelLength] = '\0';
  return line.substr(separator + 2);
}

// One number of a labelled line's value text, from `start`; returns the position after it. Text may
// follow the number after a blank (a unit, a comment), but not glued to it.
const char* parseLabeledNumber(InputReader& in, const char* start, int lineNumber, const std::string& what,
                               double& value) {
  char* end = nullptr;
  value = std::strtod(start, &end);
  if (end == start || !endsWord(end)) {
    const bool glued = end != start;  // a number with text glued to it: show that word
    while (std::isspace(static_cast<unsigned char>(*start)))
      ++start;
    std::string found(start);
    if (glued)
      found = found.substr(0, found.find_first_of(" \t\r\n\v\f"));
    while (!found.empty() && std::isspace(static_cast<unsigned char>(found.back())))
      found.pop_back();
    in.fail(lineNumber, msg::expectedNumberAfterSeparator(what, found));
  }
  if (!std::isfinite(value))
    in.fail(lineNumber, msg::expectedFiniteNumberAfterSeparator(what));
  return end;
}

}  // namespace

double readLabeledValue(InputReader& in, char* label, const std::string& what) {
  int lineNumber = 0;
  const std::string values = readLabeledLine(in, label, what, lineNumber);
  double value = 0.0;
  parseLabeledNumber(in, values.c_str(), lineNumber, what, value);
  return value;
}

void readLabeledPair(InputReader& in, char* label, double& first, double& second, const std::string& what) {
  int lineNumber = 0;
  const std::string values = readLabeledLine(in, label, what, lineNumber);
  const char* rest = parseLabeledNumber(in, values.c_str(), lineNumber, what, first);
  parseLabeledNumber(in, rest, lineNumber, what, second);
}

// ---- The input file ---------------------------------------------------------------------------

namespace {

// Line numbers of the values that later checks refer to.
struct ValueLines {
  int scales = 0;
  int nCells = 0;
  int nUniform = 0;
  int d = 0;
  int grid = 0;
  int nSpecies = 0;
  int convConc = 0;
  int temperature = 0;
  int permittivity = 0;
  int tEnd = 0;
  std::vector<int> species;  // first labelled line (the diffusivity) of species k at [k]
};

// A heading: read whole and printed back unchanged.
std::string echoHeading(InputReader& in, const std::string& what) {
  const std::string heading = in.readLine(kHeadingLimit, "the heading before " + what);
  std::fputs(heading.c_str(), stdout);
  return heading;
}

// Lines 1 to 25: the free first line, then a heading before every value line.
ScaleInput readGlobalLines(ModelParameters& p, InputReader& in, ValueLines& lines) {
  ScaleInput scales;
  in.readLine(kHeadingLimit, "the first line");  // free text, not printed

  echoHeading(in, "the scales");
  p.scaleMode = in.readInt("scaleMode");
  lines.scales = in.lastValueLine();
  scales.ls = in.readDouble("ls", lines.scales);
  scales.ts = in.readDouble("ts", lines.scales);
  scales.cs = in.readDouble("cs", lines.scales);
  scales.es = in.readDouble("es", lines.scales);
  in.endValueLine("scaleMode ls ts cs es");
  std::printf("%d %g %g %g %g\n", p.scaleMode, scales.ls, scales.ts, scales.cs, scales.es);

  // Single integer lines, each after its heading.
  struct IntLine {
    const char* what;
    int* value;
    int* line;
  };
  int ignoredLine = 0;
  const IntLine intLines[] = {{"snapshotFlag", &p.snapshotFlag, &ignoredLine},
                              {"convectionFlag", &p.convectionFlag, &ignoredLine},
                              {"N", &p.nCells, &lines.nCells},
                              {"nUniform", &p.nUniform, &lines.nUniform}};
  for (const IntLine& entry : intLines) {
    echoHeading(in, entry.what);
    *entry.value = in.readInt(entry.what);
    *entry.line = in.lastValueLine();
    in.endValueLine(entry.what);
    std::printf("%d\n", *entry.value);
  }

  echoHeading(in, "d");
  p.d = in.readDouble("d");
  lines.d = in.lastValueLine();
  in.endValueLine("d");
  std::printf("%g\n", p.d);

  echoHeading(in, "gridMode");
  p.gridMode = in.readInt("gridMode");
  lines.grid = in.lastValueLine();
  p.hFine = in.readDouble("hFine", lines.grid);
  in.endValueLine("gridMode hFine");
  std::printf("%d %g\n", p.gridMode, p.hFine);

  echoHeading(in, "M");
  p.nSpecies = in.readInt("M");
  lines.nSpecies = in.lastValueLine();
  in.endValueLine("M");
  std::printf("%d\n", p.nSpecies);

  struct DoubleLine {
    const char* what;
    double* value;
    int* line;
  };
  const DoubleLine doubleLines[] = {{"convConc", &p.convConc, &lines.convConc},
                                    {"temperature", &p.temperature, &lines.temperature},
                                    {"permittivity", &p.permittivity, &lines.permittivity},
                                    {"tEnd", &p.tEnd, &lines.tEnd}};
  for (const DoubleLine& entry : doubleLines) {
    echoHeading(in, entry.what);
    *entry.value = in.readDouble(entry.what);
    *entry.line = in.lastValueLine();
    in.endValueLine(entry.what);
    std::printf("%g\n", *entry.value);
  }
  return scales;
}

// Largest number of equations whose full-Jacobian workspace n (8n + 24) + 20 still fits in an int.
std::int64_t largestEquationCount() {
  std::int64_t n = 1;
  while ((n + 1) * (8 * (n + 1) + 24) + 20 <= INT_MAX)
    ++n;
  return n;
}

// Grid modes 3-5 cut each half into two mirrored segments (boundary to quarter point, quarter point to
// centre) of N/4 cells each, and each segment needs at least two graded cells.
void checkCentreRefinedCounts(const ModelParameters& p, const InputReader& in, const ValueLines& lines) {
  if (p.nCells % 4 != 0)
    in.fail(lines.nCells, msg::cellCountNotQuartered(p.nCells, p.gridMode));
  const GridSegments s = gridSegments(p);
  if (s.graded < 2)
    in.fail(lines.nUniform, msg::tooFewGradedCellsPerQuarter(p.nUniform, s.graded, s.cells, p.gridMode));
}

// Bytes of the arrays of a band-mode run: the workspaces, the state and its three node-major copies,
// the order both ways, the grid and the fluxes.
double bytesOfBandRun(const ModelParameters& p, std::int64_t neq,
                      const taviro::model::WorkspaceSizes& sizes) {
  const double n = static_cast<double>(neq);
  const double N = static_cast<double>(p.nCells);
  return 8.0 * static_cast<double>(sizes.LWORK) + 4.0 * static_cast<double>(sizes.LIWORK) + 8.0 * 4.0 * n +
         4.0 * 2.0 * n + 8.0 * (3.0 * N + p.nSpecies * (N + 1.0));
}

// A band Jacobian in the node-major order: neq and the band workspace must fit the integrator's int
// sizes, and the arrays the machine's memory.
void checkBandSizes(const ModelParameters& p, const InputReader& in, const ValueLines& lines,
                    std::int64_t neq) {
  if (neq > INT_MAX)
    in.fail(lines.nCells, msg::tooManyBandEquations(p.nCells, p.nSpecies, neq, INT_MAX));
  const BandWidths widths = nodeMajorBandWidths(p.nCells, p.nSpecies, p.convectionFlag != 0);
  const taviro::model::WorkspaceSizes sizes =
      taviro::model::bandWorkspaceSizes(static_cast<int>(neq), widths.lower, widths.upper);
  if (sizes.LWORK > INT_MAX)
    in.fail(lines.nCells, msg::bandWorkspaceTooLarge(p.nCells, p.nSpecies, neq, sizes.LWORK, INT_MAX));
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  const double memory = static_cast<double>(pages) * static_cast<double>(pageSize);
  const double bytes = bytesOfBandRun(p, neq, sizes);
  if (pages > 0 && pageSize > 0 && bytes > memory)
    in.fail(lines.nCells, msg::bandRunTooLargeForMemory(p.nCells, p.nSpecies, neq, bytes, memory));
}

// The counts and physical constants the grid, the state and the workspaces are built from.
void checkCounts(const ModelParameters& p, const InputReader& in, const ValueLines& lines,
                 bool bandJacobian) {
  const std::string M = std::to_string(p.nSpecies);
  const std::string N = std::to_string(p.nCells);
  if (p.nSpecies < 2)
    in.fail(lines.nSpecies, msg::tooFewSpecies(p.nSpecies));
  if (p.nCells < 2 || p.nCells % 2 != 0)
    in.fail(lines.nCells, msg::oddCellCount(p.nCells));
  if (p.nUniform < 0)
    in.fail(lines.nUniform, msg::negativeUniformCount(p.nUniform));
  if (refinesCentre(p.gridMode))
    checkCentreRefinedCounts(p, in, lines);
  // The graded part of each half needs at least two cells: with one, the growth ratio is undefined.
  if (p.nCells / 2 - p.nUniform < 2)
    in.fail(lines.nUniform, msg::tooFewGradedCells(p.nUniform, p.nCells / 2 - p.nUniform, p.nCells / 2));
  const std::int64_t neq =
      (static_cast<std::int64_t>(p.nSpecies) + 1) * (static_cast<std::int64_t>(p.nCells) + 2);
  const std::int64_t maxNeq = largestEquationCount();
  if (bandJacobian) {
    checkBandSizes(p, in, lines, neq);
  } else if (neq > maxNeq) {
    std::int64_t maxN = maxNeq / (static_cast<std::int64_t>(p.nSpecies) + 1) - 2;
    if (maxN % 2 != 0)
      --maxN;
    in.fail(lines.nCells, msg::tooManyEquations(N, M, neq, maxNeq, maxN));
  }
  if (!(p.temperature > 0.0))
    in.fail(lines.temperature, msg::temperatureNotPositive());
  if (!(p.permittivity > 0.0))
    in.fail(lines.permittivity, msg::permittivityNotPositive());
  // A negative end time integrates backwards into absurd potentials, a zero one stops at once.
  if (!(p.tEnd > 0.0))
    in.fail(lines.tEnd, msg::endTimeNotPositive(p.tEnd));
}

// A labelled line as the species part holds it: a "::" somewhere on the line.
bool isLabeled(const std::string& text) {
  return text.find("::") != std::string::npos;
}

bool isBlank(const std::string& text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// Numbers right after the "::" of a labelled line, up to two.
int leadingNumberCount(const std::string& text) {
  const std::size_t separator = text.find("::");
  if (separator == std::string::npos)
    return 0;
  const char* at = text.c_str() + separator + 2;
  int count = 0;
  while (count < 2) {
    char* end = nullptr;
    std::strtod(at, &end);
    if (end == at || !endsWord(end))
      break;
    ++count;
    at = end;
  }
  return count;
}

// Labelled lines from `first` on, up to `limit`.
int labeledRun(const InputReader& in, int first, int limit) {
  int count = 0;
  std::string text;
  while (count < limit && in.lineText(first + count, text) && isLabeled(text))
    ++count;
  return count;
}

constexpr int kBlockLines = 9;  // labelled lines of a species block

// A fault inside the block of species k whose heading is line `headingLine`: when the block's shape
// explains it better than the value the reader was at (a missing line shifts every later value onto
// the wrong field, a blank line or a tenth labelled line shifts the next heading), that is reported.
void diagnoseBlock(const InputReader& in, int k, int headingLine) {
  std::string heading;
  in.lineText(headingLine, heading);
  const int labeled = labeledRun(in, headingLine + 1, kBlockLines);
  if (labeled == kBlockLines)
    return;  // the shape is right: the fault is in a value
  std::string offender;
  const int offenderLine = headingLine + 1 + labeled;
  const bool endsHere = !in.lineText(offenderLine, offender);
  if (labeled == 0) {
    if (endsHere)
      return;  // "file ends early" says it
    if (isBlank(heading))
      in.fail(headingLine, msg::blankHeading(k));
    if (isLabeled(heading) && k > 1)
      in.fail(headingLine, msg::tenthLabeledLine(k, heading));
    return;  // a second text line after the heading: the reader's own message names it
  }
  const int after = endsHere ? 0 : labeledRun(in, offenderLine + 1, kBlockLines);
  // A blank line put into the block, or put in place of one of its lines.
  if (!endsHere && isBlank(offender) &&
      (labeled + after == kBlockLines || labeled + 1 + after == kBlockLines))
    in.fail(offenderLine, msg::blankLineInBlock(k));
  // Nine lines with one of them not labelled: the reader's own message names that line.
  if (!endsHere && labeled + 1 + after == kBlockLines)
    return;
  // Fewer than nine labelled lines before the next text line or the end of the file: lines are
  // missing. The pair line, the only one with two numbers, tells on which side of it.
  std::string hint;
  for (int position = 1; position <= labeled; ++position) {
    std::string text;
    in.lineText(headingLine + position, text);
    if (leadingNumberCount(text) == 2) {
      if (position < 4)
        hint = msg::missingBeforePair(headingLine + position, position);
      else if (position == 4)
        hint = msg::missingAfterPair(headingLine + position);
      break;
    }
  }
  in.fail(headingLine + 1, msg::shortBlock(k, heading, headingLine, labeled, hint));
}

// The value of a species line that must not be negative (a diffusivity, a concentration).
void requireNonNegative(const InputReader& in, int line, const std::string& species, const char* name,
                        double value) {
  if (value < 0.0)
    in.fail(line, msg::negativeSpeciesValue(species, name, value));
}

// One block of a species: its heading and nine labelled lines, each echoed with its label.
void readSpeciesBlockLines(ModelParameters& p, InputReader& in, int k) {
  const std::string species = "species " + std::to_string(k);
  std::string heading = echoHeading(in, "the lines of " + species);
  while (!heading.empty() && (heading.back() == '\n' || heading.back() == '\r'))
    heading.pop_back();
  p.speciesHeadings.push_back(heading);
  char label[kLabelBufferSize];

  int line = in.line();
  p.diffusivity[k] = readLabeledValue(in, label, species + ", diffusivity");
  requireNonNegative(in, line, species, "D", p.diffusivity[k]);
  std::printf("%s %g\n", label, p.diffusivity[k]);

  line = in.line();
  p.z[k] = readLabeledValue(in, label, species + ", charge");
  // The echo shows the charge truncated to an integer; the run uses the value as given.
  if (!(std::fabs(p.z[k]) < 2147483648.0))
    in.fail(line, msg::chargeOutOfRange(species));
  std::printf("%s %d\n", label, static_cast<int>(p.z[k]));

  line = in.line();
  p.cLeft[k] = readLabeledValue(in, label, species + ", cLeft");
  requireNonNegative(in, line, species, "cLeft", p.cLeft[k]);
  std::printf("%s %g\n", label, p.cLeft[k]);
  line = in.line();
  readLabeledPair(in, label, p.cInitLeft[k], p.cInitRight[k], species + ", cInitLeft cInitRight");
  requireNonNegative(in, line, species, "cInitLeft", p.cInitLeft[k]);
  requireNonNegative(in, line, species, "cInitRight", p.cInitRight[k]);
  std::printf("%s %g %g\n", label, p.cInitLeft[k], p.cInitRight[k]);
  line = in.line();
  p.cRight[k] = readLabeledValue(in, label, species + ", cRight");
  requireNonNegative(in, line, species, "cRight", p.cRight[k]);
  std::printf("%s %g\n", label, p.cRight[k]);

  double* const coefs[] = {p.coefA, p.coefB, p.coefC, p.coefD};
  const char* const coefNames[] = {"coefA", "coefB", "coefC", "coefD"};
  for (int c = 0; c < 4; ++c) {
    coefs[c][k] = readLabeledValue(in, label, species + ", " + coefNames[c]);
    std::printf("%s %g\n", label, coefs[c][k]);
  }
}

void readSpeciesBlock(ModelParameters& p, InputReader& in, int k) {
  const int headingLine = in.line();
  try {
    readSpeciesBlockLines(p, in, k);
  } catch (const InputError&) {
    diagnoseBlock(in, k, headingLine);
    throw;
  }
}

// After the M-th block: trailing text is ignored, unless it is a further species block (a line
// followed by two labelled lines with a number each, the diffusivity and the charge): the file then
// describes another system than the M species it declares.
void refuseFurtherBlock(const InputReader& in, int nSpecies) {
  std::string text;
  int line = in.line();
  while (in.lineText(line, text) && isBlank(text))
    ++line;
  if (!in.lineText(line, text))
    return;
  std::string first;
  std::string second;
  if (in.lineText(line + 1, first) && in.lineText(line + 2, second) && leadingNumberCount(first) >= 1 &&
      leadingNumberCount(second) >= 1) {
    in.fail(line, msg::furtherBlock(nSpecies, text));
  }
}

// Sums of z c of a bath beyond rounding: a warning, since the model allows a charged bath but it is
// almost always a typo.
std::vector<std::string> chargedBaths(const ModelParameters& p, const std::string& fileName) {
  std::vector<std::string> warnings;
  const struct {
    const char* name;
    const double* c;
  } baths[] = {{"left", p.cLeft}, {"right", p.cRight}};
  constexpr double kRoundingShare = 1e-9;  // of sum |z| c: far above the rounding of typed decimals
  for (const auto& bath : baths) {
    double net = 0.0;
    double scale = 0.0;
    for (int k = 1; k <= p.nSpecies; ++k) {
      net += p.z[k] * bath.c[k];
      scale += std::fabs(p.z[k]) * bath.c[k];
    }
    if (std::fabs(net) > kRoundingShare * scale)
      warnings.push_back(msg::bathNotElectroneutral(fileName, bath.name, net, scale));
  }
  return warnings;
}

bool usesDebyeLength(int mode) {
  return mode == 1 || mode == 2;
}

// Derived values that make the model meaningless; checked before any of them is printed or used.
void checkDerived(const ModelParameters& p, const InputReader& in, const ValueLines& lines,
                  double averageSum) {
  if (!(averageSum > 0.0)) {
    if (usesDebyeLength(p.scaleMode))
      in.fail(lines.scales, msg::debyeLengthNeeded("scaleMode", p.scaleMode, averageSum));
    if (usesDebyeLength(finestWidthMode(p.gridMode)))
      in.fail(lines.grid, msg::debyeLengthNeeded("gridMode", p.gridMode, averageSum));
  }
  const struct {
    const char* name;
    double value;
  } scales[] = {{"ls", p.ls}, {"ts", p.ts}, {"cs", p.cs}, {"es", p.es}};
  for (const auto& scale : scales) {
    if (!(scale.value > 0.0) || !std::isfinite(scale.value))
      in.fail(lines.scales, msg::scaleNotPositive(scale.name, scale.value, p.scaleMode));
  }
  if (!(p.hFine > 0.0) || !std::isfinite(p.hFine))
    in.fail(lines.grid, msg::finestWidthNotPositive(p.hFine, p.gridMode));
  // The graded cells must grow towards the centre: d > N hFine. With a fine centre the same bound lets
  // them grow towards the quarter points.
  if (!(p.d > p.nCells * p.hFine)) {
    in.fail(lines.d, refinesCentre(p.gridMode)
                         ? msg::cellsCannotGrowToQuarters(p.d, p.nCells * p.hFine, p.gridMode)
                         : msg::cellsCannotGrow(p.d, p.nCells * p.hFine));
  }
  // The faces of the right half are sums from the centre outwards, so the finest cells there keep
  // about 16 - log10(d/hFine) digits of their width; far beyond this ratio they collapse to zero width.
  constexpr double kMaxThicknessToWidth = 1e10;
  if (!(p.d / p.hFine <= kMaxThicknessToWidth))
    in.fail(lines.d, msg::finestCellsTooThin(p.d / p.hFine, p.d, p.hFine, kMaxThicknessToWidth));
  // Barely growing cells (d just above N hFine) make the growth ratio's iteration crawl; stopped at its
  // cap, the grid would not span d.
  if (refinesCentre(p.gridMode)) {
    const GridSegments s = gridSegments(p);
    int iterations = 0;
    growthRatio(s.gradedLength, p.hFine, s.graded, iterations);
    if (iterations >= kGrowthRatioIterationCap)
      in.fail(lines.d,
              msg::growthRatioUnsettled(p.d, p.nCells * p.hFine, p.gridMode, kGrowthRatioIterationCap));
  }
  if (p.convectionFlag != 0 && p.convConc == 0.0)
    in.fail(lines.convConc, msg::convConcZero());
}

// Finite inputs whose scaled values overflow (extreme scales, a denormal convConc): the model would
// compute with infinities. Checked once everything is scaled; the line named is the input that enters.
void checkScaled(const ModelParameters& p, const InputReader& in, const ValueLines& lines) {
  const auto finite = [](std::initializer_list<double> values) {
    for (double value : values) {
      if (!std::isfinite(value))
        return false;
    }
    return true;
  };
  if (!finite({p.tEnd}))
    in.fail(lines.tEnd, msg::endTimeOverflows());
  if (!finite({p.fieldCoef}))
    in.fail(lines.scales, msg::fieldCoefficientOverflows());
  for (int k = 1; k <= p.nSpecies; ++k) {
    const int line = lines.species[static_cast<std::size_t>(k)];
    const std::string species = "species " + std::to_string(k);
    if (!finite({p.cLeft[k], p.cRight[k], p.cInitLeft[k], p.cInitRight[k]}))
      in.fail(line, msg::concentrationOverflows(species));
    if (!finite({p.diffCoef[k], p.migCoef[k]}))
      in.fail(line, msg::transportCoefficientOverflows(species));
    if (p.convectionFlag != 0 && !finite({p.coefA[k], p.coefB[k], p.convDiffCoef[k], p.convMigCoef[k],
                                          p.convBoundCoef[k], p.convConst}))
      in.fail(lines.convConc, msg::convectiveCoefficientsOverflow(p.convConc, species));
  }
}

}  // namespace

void parseInput(ModelParameters& p, const std::string& fileName, const std::string& text, bool bandJacobian) {
  InputReader in(fileName, text);
  ValueLines lines;
  p.speciesHeadings.clear();
  const ScaleInput scaleInput = readGlobalLines(p, in, lines);
  checkCounts(p, in, lines, bandJacobian);

  // The record's arrays only (the counts are checked): the run allocates its state and workspaces.
  deriveSizes(p);
  allocateModelArrays(p);

  lines.species.assign(static_cast<std::size_t>(p.nSpecies) + 1, 0);
  for (int k = 1; k <= p.nSpecies; ++k) {
    lines.species[static_cast<std::size_t>(k)] = in.line() + 1;  // the line after its heading
    readSpeciesBlock(p, in, k);
  }
  refuseFurtherBlock(in, p.nSpecies);
  const std::vector<std::string> warnings = chargedBaths(p, fileName);

  // Debye lengths of the two initial halves, the two baths and the average, from the concentrations
  // as read; the average sets the Debye scales and possibly the finest width.
  const IonicSums sums = ionicSums(p);
  const double lambda = debyeLength(p, sums.average);
  chooseScales(p, scaleInput, sums.average, lambda);
  chooseFinestWidth(p, lambda);
  checkDerived(p, in, lines, sums.average);

  std::printf("\nDL_Membrane_Left= %g", debyeLength(p, sums.membraneLeft));
  std::printf("\nDL_Membrane_Right= %g", debyeLength(p, sums.membraneRight));
  std::printf("\nDL_Left= %g", debyeLength(p, sums.left));
  std::printf("\nDL_Right= %g", debyeLength(p, sums.right));
  std::printf("\nDL_average= %g", lambda);
  std::printf("\nls= %g, ts= %g, cs= %g, es= %g,   press any key ...\n", p.ls, p.ts, p.cs, p.es);
  std::printf("grid_Debay= %g", p.hFine);

  scaleParameters(p);
  checkScaled(p, in, lines);
  if (!warnings.empty()) {
    std::fflush(stdout);
    for (const std::string& warning : warnings)
      std::fprintf(stderr, "%s\n", warning.c_str());
  }
}

void readInputFile(ModelParameters& p, const char* name) {
  std::FILE* file = std::fopen(name, "r");
  if (file == nullptr) {
    std::printf(msg::kCannotOpen, name);
    std::exit(1);
  }
  std::string text;
  char chunk[4096];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, count);
  const bool readFailed = std::ferror(file) != 0;  // e.g. a directory of that name
  std::fclose(file);
  if (readFailed) {
    std::fflush(stdout);
    std::fprintf(stderr, "taviro: %s: %s\n", name, msg::cannotBeRead().c_str());
    std::exit(1);
  }
  try {
    parseInput(p, name, text);
  } catch (const InputError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "taviro: %s\n", error.what());
    std::exit(1);
  }
}
