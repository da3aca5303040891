// Reading and checking the input file of a run; the scaled model parameters are derived by the model.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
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
#include <driver/input_values.h>
#include <driver/node_major.h>
#include <driver/plausibility.h>

namespace taviro::driver {

// ---- The reader ---------------------------------------------------------------------------------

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
    fail(line_, internal::fileEndsEarly(what));
  const std::size_t lineBreak = text_.find('\n', pos_);
  const std::size_t end = lineBreak == std::string::npos ? text_.size() : lineBreak + 1;
  if (end - pos_ > static_cast<std::size_t>(limit))
    fail(line_, internal::lineTooLong(what, limit));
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
    fail(line_, internal::textAfterValues(what, text_.substr(pos_, std::min<std::size_t>(end - pos_, 40))));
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
    fail(lineOfValues, internal::valueMissing(what, nextToken(), line_));
  fail(line_, expected == "integer" ? internal::expectedInteger(what, nextToken())
                                    : internal::expectedNumber(what, nextToken()));
}

int InputReader::readInt(const std::string& what, int lineOfValues) {
  skipWhitespace();
  if (pos_ >= text_.size())
    fail(line_, internal::fileEndsEarly("an integer (" + what + ")"));
  lastValueLine_ = line_;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start)
    failMissing(what, "integer", lineOfValues);
  if (!endsWord(end))
    fail(line_, internal::expectedInteger(what, nextToken()));
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    fail(line_, internal::integerOutOfRange(what, nextToken()));
  pos_ += static_cast<std::size_t>(end - start);
  return static_cast<int>(value);
}

double InputReader::readDouble(const std::string& what, int lineOfValues) {
  skipWhitespace();
  if (pos_ >= text_.size())
    fail(line_, internal::fileEndsEarly("a number (" + what + ")"));
  lastValueLine_ = line_;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start)
    failMissing(what, "number", lineOfValues);
  if (!endsWord(end))
    fail(line_, internal::expectedNumber(what, nextToken()));
  if (!std::isfinite(value))
    fail(line_, internal::expectedFiniteNumber(what, nextToken()));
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
    in.fail(lineNumber, internal::expectedLabeledLine(what, shown));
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
    in.fail(lineNumber, internal::expectedNumberAfterSeparator(what, found));
  }
  if (!std::isfinite(value))
    in.fail(lineNumber, internal::expectedFiniteNumberAfterSeparator(what));
  return end;
}

}  // namespace

void readLabeledValues(InputReader& in, char* label, double* values, int count, const std::string& what) {
  int lineNumber = 0;
  const std::string text = readLabeledLine(in, label, what, lineNumber);
  const char* rest = text.c_str();
  for (int i = 0; i < count; ++i)
    rest = parseLabeledNumber(in, rest, lineNumber, what, values[i]);
}

// ---- The input file ---------------------------------------------------------------------------

namespace {

// Rows of the values that later checks refer to.
constexpr int kScaleModeRow = valueIndex("scaleMode");
constexpr int kCellsRow = valueIndex("nCells");
constexpr int kUniformRow = valueIndex("nUniform");
constexpr int kThicknessRow = valueIndex("d");
constexpr int kGridModeRow = valueIndex("gridMode");
constexpr int kSpeciesCountRow = valueIndex("nSpecies");
constexpr int kConvConcRow = valueIndex("convConc");
constexpr int kEndTimeRow = valueIndex("tEnd");
constexpr int kFirstSpeciesRow = valueIndex("diffusivity");
constexpr int kPairLine = pairBlockLine();  // block line of the pair cInitLeft cInitRight

// Line numbers of the values, for the checks that come after their lines.
struct ValueLines {
  int global[kInputValueCount] = {};  // line of each global value (of the first value of its line)
  std::vector<int> species;           // first labelled line (the diffusivity) of species k at [k]
  int scales() const { return global[kScaleModeRow]; }
  int nCells() const { return global[kCellsRow]; }
  int nUniform() const { return global[kUniformRow]; }
  int d() const { return global[kThicknessRow]; }
  int grid() const { return global[kGridModeRow]; }
  int nSpecies() const { return global[kSpeciesCountRow]; }
  int convConc() const { return global[kConvConcRow]; }
  int tEnd() const { return global[kEndTimeRow]; }
};

// The echo as it is written, formatted like the console output it becomes. A "%s" stops at a zero
// byte as it does on the console.
class Echo {
 public:
  explicit Echo(std::string& text) : text_(text) {}
  __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
      const std::size_t at = text_.size();
      text_.resize(at + static_cast<std::size_t>(length) + 1);
      std::vsnprintf(text_.data() + at, static_cast<std::size_t>(length) + 1, format, again);
      text_.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
  }

 private:
  std::string& text_;
};

// A heading: read whole and echoed unchanged.
std::string echoHeading(InputReader& in, const std::string& what, Echo& echo) {
  const std::string heading = in.readLine(kHeadingLimit, "the heading before " + what);
  echo.print("%s", heading.c_str());
  return heading;
}

// Lines 1 to 25: the free first line, then a heading before every value line; each value line is
// echoed with its values as read.
model::ScaleInput readGlobalLines(model::ModelParameters& p, InputReader& in, ValueLines& lines, Echo& echo) {
  model::ScaleInput scales;
  in.readLine(kHeadingLimit, "the first line");  // free text, not echoed
  for (int first = 0; first < kFirstSpeciesRow; first = lineEnd(first)) {
    const InputValue& head = inputValue(first);
    echoHeading(in, head.heading != nullptr ? head.heading : head.what, echo);
    // A later value of the line may follow on the next lines; a missing one is blamed on this line.
    int lineOfValues = 0;
    std::string shown;
    char number[32];
    for (int i = first; i < lineEnd(first); ++i) {
      const InputValue& row = inputValue(i);
      if (row.kind == ValueKind::integer) {
        const int value = in.readInt(row.what, lineOfValues);
        p.*row.intField = value;
        std::snprintf(number, sizeof number, "%d", value);
      } else {
        const double value = in.readDouble(row.what, lineOfValues);
        if (row.scaleField != nullptr) {
          scales.*row.scaleField = value;
        } else {
          p.*row.realField = value;
        }
        std::snprintf(number, sizeof number, "%g", value);
      }
      if (i == first)
        lineOfValues = in.lastValueLine();
      lines.global[i] = lineOfValues;
      if (i > first)
        shown += ' ';
      shown += number;
    }
    in.endValueLine(lineWhat(first));
    echo.print("%s\n", shown.c_str());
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
void checkCentreRefinedCounts(const model::ModelParameters& p, const InputReader& in,
                              const ValueLines& lines) {
  if (p.nCells % 4 != 0)
    in.fail(lines.nCells(), internal::cellCountNotQuartered(p.nCells, p.gridMode));
  const GridSegments s = gridSegments(p);
  if (s.graded < 2)
    in.fail(lines.nUniform(),
            internal::tooFewGradedCellsPerQuarter(p.nUniform, s.graded, s.cells, p.gridMode));
}

// Bytes of the arrays of a band-mode run: the workspaces, the state and its three node-major copies,
// the order both ways, the grid and the fluxes.
double bytesOfBandRun(const model::ModelParameters& p, std::int64_t neq, const model::WorkspaceSizes& sizes) {
  const double n = static_cast<double>(neq);
  const double N = static_cast<double>(p.nCells);
  return 8.0 * static_cast<double>(sizes.LWORK) + 4.0 * static_cast<double>(sizes.LIWORK) + 8.0 * 4.0 * n +
         4.0 * 2.0 * n + 8.0 * (3.0 * N + p.nSpecies * (N + 1.0));
}

// A band Jacobian in the node-major order: neq and the band workspace must fit the integrator's int
// sizes, and the arrays the machine's memory.
void checkBandSizes(const model::ModelParameters& p, const InputReader& in, const ValueLines& lines,
                    std::int64_t neq) {
  if (neq > INT_MAX)
    in.fail(lines.nCells(), internal::tooManyBandEquations(p.nCells, p.nSpecies, neq, INT_MAX));
  const BandWidths widths = nodeMajorBandWidths(p.nCells, p.nSpecies, p.convectionFlag != 0);
  const model::WorkspaceSizes sizes =
      model::bandWorkspaceSizes(static_cast<int>(neq), widths.lower, widths.upper);
  if (sizes.LWORK > INT_MAX)
    in.fail(lines.nCells(), internal::bandWorkspaceTooLarge(p.nCells, p.nSpecies, neq, sizes.LWORK, INT_MAX));
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  const double memory = static_cast<double>(pages) * static_cast<double>(pageSize);
  const double bytes = bytesOfBandRun(p, neq, sizes);
  if (pages > 0 && pageSize > 0 && bytes > memory)
    in.fail(lines.nCells(), internal::bandRunTooLargeForMemory(p.nCells, p.nSpecies, neq, bytes, memory));
}

// The counts and physical constants the grid, the state and the workspaces are built from.
void checkCounts(const model::ModelParameters& p, const InputReader& in, const ValueLines& lines,
                 bool bandJacobian) {
  const std::string M = std::to_string(p.nSpecies);
  const std::string N = std::to_string(p.nCells);
  if (p.nSpecies < 2)
    in.fail(lines.nSpecies(), internal::tooFewSpecies(p.nSpecies));
  if (p.nCells < 2 || p.nCells % 2 != 0)
    in.fail(lines.nCells(), internal::oddCellCount(p.nCells));
  if (p.nUniform < 0)
    in.fail(lines.nUniform(), internal::negativeUniformCount(p.nUniform));
  if (model::refinesCentre(p.gridMode))
    checkCentreRefinedCounts(p, in, lines);
  // The graded part of each half needs at least two cells: with one, the growth ratio is undefined.
  if (p.nCells / 2 - p.nUniform < 2)
    in.fail(lines.nUniform(),
            internal::tooFewGradedCells(p.nUniform, p.nCells / 2 - p.nUniform, p.nCells / 2));
  const std::int64_t neq =
      (static_cast<std::int64_t>(p.nSpecies) + 1) * (static_cast<std::int64_t>(p.nCells) + 2);
  const std::int64_t maxNeq = largestEquationCount();
  if (bandJacobian) {
    checkBandSizes(p, in, lines, neq);
  } else if (neq > maxNeq) {
    std::int64_t maxN = maxNeq / (static_cast<std::int64_t>(p.nSpecies) + 1) - 2;
    if (maxN % 2 != 0)
      --maxN;
    in.fail(lines.nCells(), internal::tooManyEquations(N, M, neq, maxNeq, maxN));
  }
  // The global values' own checks (a positive temperature, permittivity and end time: a negative end
  // time integrates backwards into absurd potentials, a zero one stops at once).
  for (int i = 0; i < kFirstSpeciesRow; ++i) {
    const InputValue& row = inputValue(i);
    if (row.check == ValueCheck::none)
      continue;  // (the scales as given have no place in the record yet)
    const double value = globalValue(p, row);
    if (!passesCheck(row, value))
      in.fail(lines.global[i], row.message("", row.what, value));
  }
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
      in.fail(headingLine, internal::blankHeading(k));
    if (isLabeled(heading) && k > 1)
      in.fail(headingLine, internal::tenthLabeledLine(k, heading, kBlockLines));
    return;  // a second text line after the heading: the reader's own message names it
  }
  const int after = endsHere ? 0 : labeledRun(in, offenderLine + 1, kBlockLines);
  // A blank line put into the block, or put in place of one of its lines.
  if (!endsHere && isBlank(offender) &&
      (labeled + after == kBlockLines || labeled + 1 + after == kBlockLines))
    in.fail(offenderLine, internal::blankLineInBlock(k));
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
      if (position < kPairLine)
        hint = internal::missingBeforePair(headingLine + position, position, kPairLine);
      else if (position == kPairLine)
        hint = internal::missingAfterPair(headingLine + position);
      break;
    }
  }
  in.fail(headingLine + 1, internal::shortBlock(k, heading, headingLine, labeled, kBlockLines, hint));
}

// One block of a species: its heading and nine labelled lines, each echoed with its label and checked
// right after it is read.
void readSpeciesBlockLines(model::ModelParameters& p, InputReader& in, int k, Echo& echo) {
  const std::string species = "species " + std::to_string(k);
  std::string heading = echoHeading(in, "the lines of " + species, echo);
  while (!heading.empty() && (heading.back() == '\n' || heading.back() == '\r'))
    heading.pop_back();
  p.speciesHeadings.push_back(heading);
  char label[kLabelBufferSize];
  for (int first = kFirstSpeciesRow; first < kInputValueCount; first = lineEnd(first)) {
    const int line = in.line();
    const int count = lineEnd(first) - first;
    double values[kInputValueCount];
    readLabeledValues(in, label, values, count, species + ", " + lineWhat(first));
    for (int i = 0; i < count; ++i)
      (p.*inputValue(first + i).speciesField)[k] = values[i];
    for (int i = 0; i < count; ++i) {
      const InputValue& row = inputValue(first + i);
      if (!passesCheck(row, values[i]))
        in.fail(line, row.message(species, row.checkName, values[i]));
    }
    echo.print("%s", label);
    for (int i = 0; i < count; ++i) {
      if (inputValue(first + i).echo == EchoFormat::truncated) {
        echo.print(" %d", static_cast<int>(values[i]));
      } else {
        echo.print(" %g", values[i]);
      }
    }
    echo.print("\n");
  }
}

void readSpeciesBlock(model::ModelParameters& p, InputReader& in, int k, Echo& echo) {
  const int headingLine = in.line();
  try {
    readSpeciesBlockLines(p, in, k, echo);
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
    in.fail(line, internal::furtherBlock(nSpecies, text, inputValue(kSpeciesCountRow).line));
  }
}

// Sums of z c of a bath beyond rounding: a warning, since the model allows a charged bath but it is
// almost always a typo.
std::vector<std::string> chargedBaths(const model::ModelParameters& p, const std::string& fileName) {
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
      warnings.push_back(internal::bathNotElectroneutral(fileName, bath.name, net, scale));
  }
  return warnings;
}

bool usesDebyeLength(int mode) {
  return mode == 1 || mode == 2;
}

// Derived values that make the model meaningless; checked before any of them is printed or used.
void checkDerived(const model::ModelParameters& p, const InputReader& in, const ValueLines& lines,
                  double averageSum) {
  if (!(averageSum > 0.0)) {
    if (usesDebyeLength(p.scaleMode))
      in.fail(lines.scales(), internal::debyeLengthNeeded("scaleMode", p.scaleMode, averageSum));
    if (usesDebyeLength(model::finestWidthMode(p.gridMode)))
      in.fail(lines.grid(), internal::debyeLengthNeeded("gridMode", p.gridMode, averageSum));
  }
  const struct {
    const char* name;
    double value;
  } scales[] = {{"ls", p.ls}, {"ts", p.ts}, {"cs", p.cs}, {"es", p.es}};
  for (const auto& scale : scales) {
    if (!(scale.value > 0.0) || !std::isfinite(scale.value))
      in.fail(lines.scales(), internal::scaleNotPositive(scale.name, scale.value, p.scaleMode));
  }
  if (!(p.hFine > 0.0) || !std::isfinite(p.hFine))
    in.fail(lines.grid(), internal::finestWidthNotPositive(p.hFine, p.gridMode));
  // The graded cells must grow towards the centre: d > N hFine. With a fine centre the same bound lets
  // them grow towards the quarter points.
  if (!(p.d > p.nCells * p.hFine)) {
    in.fail(lines.d(), model::refinesCentre(p.gridMode)
                           ? internal::cellsCannotGrowToQuarters(p.d, p.nCells * p.hFine, p.gridMode)
                           : internal::cellsCannotGrow(p.d, p.nCells * p.hFine));
  }
  // The faces of the right half are sums from the centre outwards, so the finest cells there keep
  // about 16 - log10(d/hFine) digits of their width; far beyond this ratio they collapse to zero width.
  constexpr double kMaxThicknessToWidth = 1e10;
  if (!(p.d / p.hFine <= kMaxThicknessToWidth))
    in.fail(lines.d(), internal::finestCellsTooThin(p.d / p.hFine, p.d, p.hFine, kMaxThicknessToWidth));
  // Barely growing cells (d just above N hFine) make the growth ratio's iteration crawl; stopped at its
  // cap, the grid would not span d.
  if (model::refinesCentre(p.gridMode)) {
    const GridSegments s = gridSegments(p);
    int iterations = 0;
    growthRatio(s.gradedLength, p.hFine, s.graded, iterations);
    if (iterations >= kGrowthRatioIterationCap)
      in.fail(lines.d(),
              internal::growthRatioUnsettled(p.d, p.nCells * p.hFine, p.gridMode, kGrowthRatioIterationCap));
  }
  if (p.convectionFlag != 0 && p.convConc == 0.0)
    in.fail(lines.convConc(), internal::convConcZero());
}

// Finite inputs whose scaled values overflow (extreme scales, a denormal convConc): the model would
// compute with infinities. Checked once everything is scaled; the line named is the input that enters.
void checkScaled(const model::ModelParameters& p, const InputReader& in, const ValueLines& lines) {
  const auto finite = [](std::initializer_list<double> values) {
    for (double value : values) {
      if (!std::isfinite(value))
        return false;
    }
    return true;
  };
  if (!finite({p.tEnd}))
    in.fail(lines.tEnd(), internal::endTimeOverflows());
  if (!finite({p.fieldCoef}))
    in.fail(lines.scales(), internal::fieldCoefficientOverflows());
  for (int k = 1; k <= p.nSpecies; ++k) {
    const int line = lines.species[static_cast<std::size_t>(k)];
    const std::string species = "species " + std::to_string(k);
    if (!finite({p.cLeft[k], p.cRight[k], p.cInitLeft[k], p.cInitRight[k]}))
      in.fail(line, internal::concentrationOverflows(species));
    if (!finite({p.diffCoef[k], p.migCoef[k]}))
      in.fail(line, internal::transportCoefficientOverflows(species));
    if (p.convectionFlag != 0 && !finite({p.coefA[k], p.coefB[k], p.convDiffCoef[k], p.convMigCoef[k],
                                          p.convBoundCoef[k], p.convConst}))
      in.fail(lines.convConc(), internal::convectiveCoefficientsOverflow(p.convConc, species));
  }
}

}  // namespace

void parseInput(model::ModelParameters& p, const std::string& fileName, const std::string& text,
                bool bandJacobian, InputEcho& inputEcho) {
  InputReader in(fileName, text);
  Echo echo(inputEcho.text);
  ValueLines lines;
  p.speciesHeadings.clear();
  const model::ScaleInput scaleInput = readGlobalLines(p, in, lines, echo);
  checkCounts(p, in, lines, bandJacobian);

  // The record's arrays only (the counts are checked): the run allocates its state and workspaces.
  deriveSizes(p);
  model::allocateDerivedArrays(p);
  // Every per-species value of the table gets its array from the reader, so that a new one needs no
  // allocation of its own (the model allocates only what it derives).
  for (int i = kFirstSpeciesRow; i < kInputValueCount; ++i)
    p.*inputValue(i).speciesField = allocateArray(p, static_cast<std::size_t>(p.nSpecies) + 1);

  lines.species.assign(static_cast<std::size_t>(p.nSpecies) + 1, 0);
  for (int k = 1; k <= p.nSpecies; ++k) {
    lines.species[static_cast<std::size_t>(k)] = in.line() + 1;  // the line after its heading
    readSpeciesBlock(p, in, k, echo);
  }
  refuseFurtherBlock(in, p.nSpecies);
  std::vector<std::string> warnings = chargedBaths(p, fileName);
  // An implausible value is shown even when a later check refuses the input: it is the likely cause.
  inputEcho.warnings.clear();
  for (const ImplausibleValue& value : implausibleValues(p)) {
    const InputValue& row = inputValue(value.row);
    const int line = row.perSpecies ? lines.species[static_cast<std::size_t>(value.species)] + row.line - 1
                                    : lines.global[value.row];
    inputEcho.warnings.push_back(internal::implausibleValue(fileName + ":" + std::to_string(line), value.what,
                                                            value.range, value.hint));
  }
  warnings.insert(warnings.end(), inputEcho.warnings.begin(), inputEcho.warnings.end());

  // Debye lengths of the two initial halves, the two baths and the average, from the concentrations
  // as read; the average sets the Debye scales and possibly the finest width.
  const model::IonicSums sums = ionicSums(p);
  const double lambda = debyeLength(p, sums.average);
  chooseScales(p, scaleInput, sums.average, lambda);
  chooseFinestWidth(p, lambda);
  checkDerived(p, in, lines, sums.average);

  echo.print("\nDL_Membrane_Left= %g", debyeLength(p, sums.membraneLeft));
  echo.print("\nDL_Membrane_Right= %g", debyeLength(p, sums.membraneRight));
  echo.print("\nDL_Left= %g", debyeLength(p, sums.left));
  echo.print("\nDL_Right= %g", debyeLength(p, sums.right));
  echo.print("\nDL_average= %g", lambda);
  echo.print("\nls= %g, ts= %g, cs= %g, es= %g,   press any key ...\n", p.ls, p.ts, p.cs, p.es);
  echo.print("grid_Debay= %g", p.hFine);

  scaleParameters(p);
  checkScaled(p, in, lines);
  inputEcho.warnings = std::move(warnings);
}

void parseInput(model::ModelParameters& p, const std::string& fileName, const std::string& text,
                bool bandJacobian) {
  InputEcho unused;
  parseInput(p, fileName, text, bandJacobian, unused);
}

std::string readInputText(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr)
    throw UnopenedInput(internal::cannotOpen(path));
  // Checked chunk by chunk, so that a device or a file of no line breaks (/dev/zero) is refused after
  // kInputLineLimit bytes instead of growing the text until memory runs out.
  std::string text;
  char chunk[4096];
  std::size_t count = 0;
  std::size_t lineLength = 0;  // of the line being read, its line break not yet met
  int line = 1;
  std::string refusal;
  while (refusal.empty() && (count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    for (std::size_t i = 0; i < count; ++i) {
      if (chunk[i] == '\n') {
        lineLength = 0;
        ++line;
      } else if (++lineLength > kInputLineLimit) {
        refusal = path + ":" + std::to_string(line) + ": " + internal::inputLineTooLong(kInputLineLimit);
        break;
      }
    }
    if (refusal.empty() && text.size() + count > kInputFileLimit)
      refusal = path + ": " + internal::inputFileTooLarge(kInputFileLimit);
    else
      text.append(chunk, count);
  }
  const bool readFailed = refusal.empty() && std::ferror(file) != 0;  // e.g. a directory of that name
  std::fclose(file);
  if (!refusal.empty())
    throw InputError(refusal);
  if (readFailed)
    throw InputError(path + ": " + internal::cannotBeRead());
  return text;
}

void readInputFile(model::ModelParameters& p, const char* name) {
  parseInput(p, name, readInputText(name));
}

}  // namespace taviro::driver
