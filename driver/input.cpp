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

#include <driver/input.h>

// ---- The reader ---------------------------------------------------------------------------------

InputReader::InputReader(std::string fileName, std::string text)
    : fileName_(std::move(fileName)), text_(std::move(text)) {}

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

std::string InputReader::readLine(int limit, const std::string& what) {
  if (pos_ >= text_.size())
    fail(line_, "file ends early, expected " + what);
  const std::size_t lineBreak = text_.find('\n', pos_);
  const std::size_t end = lineBreak == std::string::npos ? text_.size() : lineBreak + 1;
  if (end - pos_ > static_cast<std::size_t>(limit)) {
    fail(line_, what + " is longer than " + std::to_string(limit - 1) + " characters (" +
                    std::to_string(limit) + " with the line break)");
  }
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

std::string InputReader::nextToken() const {
  std::size_t end = pos_;
  while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end])) && end - pos_ < 40)
    ++end;
  return text_.substr(pos_, end - pos_);
}

int InputReader::readInt(const std::string& what) {
  skipWhitespace();
  if (pos_ >= text_.size())
    fail(line_, "file ends early, expected an integer (" + what + ")");
  lastValueLine_ = line_;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start)
    fail(line_, "expected an integer (" + what + "), found \"" + nextToken() + "\"");
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    fail(line_, "integer out of range (" + what + "): \"" + nextToken() + "\"");
  }
  pos_ += static_cast<std::size_t>(end - start);
  return static_cast<int>(value);
}

double InputReader::readDouble(const std::string& what) {
  skipWhitespace();
  if (pos_ >= text_.size())
    fail(line_, "file ends early, expected a number (" + what + ")");
  lastValueLine_ = line_;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start)
    fail(line_, "expected a number (" + what + "), found \"" + nextToken() + "\"");
  if (!std::isfinite(value))
    fail(line_, "expected a finite number (" + what + "), found \"" + nextToken() + "\"");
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
    in.fail(lineNumber, "expected a labelled line \"label:: value\" (" + what + "), found \"" + shown + "\"");
  }
  // The label runs up to and including the first character after "::".
  const std::size_t labelLength = std::min(line.size(), separator + 3);
  std::memcpy(label, line.data(), labelLength);
  label[labelLength] = '\0';
  return line.substr(separator + 2);
}

// One number of a labelled line's value text, from `start`; returns the position after it.
const char* parseLabeledNumber(InputReader& in, const char* start, int lineNumber, const std::string& what,
                               double& value) {
  char* end = nullptr;
  value = std::strtod(start, &end);
  if (end == start) {
    while (std::isspace(static_cast<unsigned char>(*start)))
      ++start;
    std::string found(start);
    while (!found.empty() && std::isspace(static_cast<unsigned char>(found.back())))
      found.pop_back();
    in.fail(lineNumber, "expected a number after \"::\" (" + what + "), found \"" + found + "\"");
  }
  if (!std::isfinite(value))
    in.fail(lineNumber, "expected a finite number after \"::\" (" + what + ")");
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
void echoHeading(InputReader& in, const std::string& what) {
  const std::string heading = in.readLine(kHeadingLimit, "the heading before " + what);
  std::fputs(heading.c_str(), stdout);
}

// Lines 1 to 25: the free first line, then a heading before every value line.
ScaleInput readGlobalLines(ModelParameters& p, InputReader& in, ValueLines& lines) {
  ScaleInput scales;
  in.readLine(kHeadingLimit, "the first line");  // free text, not printed

  echoHeading(in, "the scales");
  p.scaleMode = in.readInt("scaleMode");
  lines.scales = in.lastValueLine();
  scales.ls = in.readDouble("ls");
  scales.ts = in.readDouble("ts");
  scales.cs = in.readDouble("cs");
  scales.es = in.readDouble("es");
  in.skipWhitespace();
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
    in.skipWhitespace();
    std::printf("%d\n", *entry.value);
  }

  echoHeading(in, "d");
  p.d = in.readDouble("d");
  lines.d = in.lastValueLine();
  in.skipWhitespace();
  std::printf("%g\n", p.d);

  echoHeading(in, "gridMode");
  p.gridMode = in.readInt("gridMode");
  lines.grid = in.lastValueLine();
  p.hFine = in.readDouble("hFine");
  in.skipWhitespace();
  std::printf("%d %g\n", p.gridMode, p.hFine);

  echoHeading(in, "M");
  p.nSpecies = in.readInt("M");
  lines.nSpecies = in.lastValueLine();
  in.skipWhitespace();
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
    in.skipWhitespace();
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

// The counts and physical constants the grid, the state and the workspaces are built from.
void checkCounts(const ModelParameters& p, const InputReader& in, const ValueLines& lines) {
  const std::string M = std::to_string(p.nSpecies);
  const std::string N = std::to_string(p.nCells);
  if (p.nSpecies < 2)
    in.fail(lines.nSpecies, "M = " + M + " species, at least 2 are needed");
  if (p.nCells < 2 || p.nCells % 2 != 0) {
    in.fail(lines.nCells, "N = " + N + " cells, an even number of at least 2 is needed");
  }
  if (p.nUniform < 0)
    in.fail(lines.nUniform, "nUniform = " + std::to_string(p.nUniform) + " must not be negative");
  // The graded part of each half needs at least two cells: with one, the growth ratio is undefined.
  if (p.nCells / 2 - p.nUniform < 2) {
    in.fail(lines.nUniform,
            "nUniform = " + std::to_string(p.nUniform) + " leaves " +
                std::to_string(p.nCells / 2 - p.nUniform) +
                " graded cells per half, at least 2 are needed (N/2 = " + std::to_string(p.nCells / 2) + ")");
  }
  const std::int64_t neq =
      (static_cast<std::int64_t>(p.nSpecies) + 1) * (static_cast<std::int64_t>(p.nCells) + 2);
  const std::int64_t maxNeq = largestEquationCount();
  if (neq > maxNeq) {
    std::int64_t maxN = maxNeq / (static_cast<std::int64_t>(p.nSpecies) + 1) - 2;
    if (maxN % 2 != 0)
      --maxN;
    std::string message = "N = " + N + " cells with M = " + M + " species give " + std::to_string(neq) +
                          " equations, more than the integrator's int workspace holds (" +
                          std::to_string(maxNeq) + ")";
    if (maxN >= 2) {
      message += ": at most N = " + std::to_string(maxN) + " fits for M = " + M;
    } else {
      message += ": no grid fits for M = " + M;
    }
    in.fail(lines.nCells, message);
  }
  if (!(p.temperature > 0.0))
    in.fail(lines.temperature, "the temperature must be positive");
  if (!(p.permittivity > 0.0))
    in.fail(lines.permittivity, "the permittivity must be positive");
}

// One block of a species: its heading and nine labelled lines, each echoed with its label.
void readSpeciesBlock(ModelParameters& p, InputReader& in, int k) {
  const std::string species = "species " + std::to_string(k);
  echoHeading(in, "the lines of " + species);
  char label[kLabelBufferSize];

  p.diffusivity[k] = readLabeledValue(in, label, species + ", diffusivity");
  std::printf("%s %g\n", label, p.diffusivity[k]);

  const int chargeLine = in.line();
  p.z[k] = readLabeledValue(in, label, species + ", charge");
  // The echo shows the charge truncated to an integer; the run uses the value as given.
  if (!(std::fabs(p.z[k]) < 2147483648.0))
    in.fail(chargeLine, "charge of " + species + " out of range");
  std::printf("%s %d\n", label, static_cast<int>(p.z[k]));

  p.cLeft[k] = readLabeledValue(in, label, species + ", cLeft");
  std::printf("%s %g\n", label, p.cLeft[k]);
  readLabeledPair(in, label, p.cInitLeft[k], p.cInitRight[k], species + ", cInitLeft cInitRight");
  std::printf("%s %g %g\n", label, p.cInitLeft[k], p.cInitRight[k]);
  p.cRight[k] = readLabeledValue(in, label, species + ", cRight");
  std::printf("%s %g\n", label, p.cRight[k]);

  double* const coefs[] = {p.coefA, p.coefB, p.coefC, p.coefD};
  const char* const coefNames[] = {"coefA", "coefB", "coefC", "coefD"};
  for (int c = 0; c < 4; ++c) {
    coefs[c][k] = readLabeledValue(in, label, species + ", " + coefNames[c]);
    std::printf("%s %g\n", label, coefs[c][k]);
  }
}

bool usesDebyeLength(int mode) {
  return mode == 1 || mode == 2;
}

// Derived values that make the model meaningless; checked before any of them is printed or used.
void checkDerived(const ModelParameters& p, const InputReader& in, const ValueLines& lines,
                  double averageSum) {
  if (!(averageSum > 0.0)) {
    std::ostringstream sum;
    sum << averageSum;
    if (usesDebyeLength(p.scaleMode)) {
      in.fail(lines.scales, "scaleMode " + std::to_string(p.scaleMode) +
                                " needs the average Debye length, but the average sum of z^2*c is " +
                                sum.str() + " (infinite Debye length)");
    }
    if (usesDebyeLength(p.gridMode)) {
      in.fail(lines.grid, "gridMode " + std::to_string(p.gridMode) +
                              " needs the average Debye length, but the average sum of z^2*c is " +
                              sum.str() + " (infinite Debye length)");
    }
  }
  const struct {
    const char* name;
    double value;
  } scales[] = {{"ls", p.ls}, {"ts", p.ts}, {"cs", p.cs}, {"es", p.es}};
  for (const auto& scale : scales) {
    if (!(scale.value > 0.0) || !std::isfinite(scale.value)) {
      std::ostringstream message;
      message << "scale " << scale.name << " = " << scale.value << " (scaleMode " << p.scaleMode
              << ") must be positive and finite";
      in.fail(lines.scales, message.str());
    }
  }
  if (!(p.hFine > 0.0) || !std::isfinite(p.hFine)) {
    std::ostringstream message;
    message << "finest cell width hFine = " << p.hFine << " (gridMode " << p.gridMode
            << ") must be positive and finite";
    in.fail(lines.grid, message.str());
  }
  // The graded cells must grow towards the centre: d > N hFine.
  if (!(p.d > p.nCells * p.hFine)) {
    std::ostringstream message;
    message << "d = " << p.d << " is not larger than N*hFine = " << p.nCells * p.hFine
            << ": the cells cannot grow towards the centre";
    in.fail(lines.d, message.str());
  }
  // The faces of the right half are sums from the centre outwards, so the finest cells there keep
  // about 16 - log10(d/hFine) digits of their width; far beyond this ratio they collapse to zero width.
  constexpr double kMaxThicknessToWidth = 1e10;
  if (!(p.d / p.hFine <= kMaxThicknessToWidth)) {
    std::ostringstream message;
    message << "d/hFine = " << p.d / p.hFine << " (d = " << p.d << ", hFine = " << p.hFine
            << ") is more than " << kMaxThicknessToWidth
            << ": the finest cells would lose their width to rounding";
    in.fail(lines.d, message.str());
  }
  if (p.convectionFlag != 0 && p.convConc == 0.0)
    in.fail(lines.convConc, "convConc = 0 with convection on");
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
    in.fail(lines.tEnd, "tEnd/ts is not finite: the end time is too large for the time scale");
  if (!finite({p.fieldCoef}))
    in.fail(lines.scales, "the scaled field coefficient ls cs F/(es eps) is not finite: check the scales");
  for (int k = 1; k <= p.nSpecies; ++k) {
    const int line = lines.species[static_cast<std::size_t>(k)];
    const std::string species = "species " + std::to_string(k);
    if (!finite({p.cLeft[k], p.cRight[k], p.cInitLeft[k], p.cInitRight[k]}))
      in.fail(line, species + ": a concentration divided by cs is not finite: check the scales");
    if (!finite({p.diffCoef[k], p.migCoef[k]})) {
      in.fail(line, species +
                        ": the scaled diffusion or migration coefficient is not finite: check D and the "
                        "scales");
    }
    if (p.convectionFlag != 0 && !finite({p.coefA[k], p.coefB[k], p.convDiffCoef[k], p.convMigCoef[k],
                                          p.convBoundCoef[k], p.convConst})) {
      std::ostringstream message;
      message << "convConc = " << p.convConc << " makes the convective coefficients of " << species
              << " infinite (convection on)";
      in.fail(lines.convConc, message.str());
    }
  }
}

}  // namespace

void parseInput(ModelParameters& p, const std::string& fileName, const std::string& text) {
  InputReader in(fileName, text);
  ValueLines lines;
  const ScaleInput scaleInput = readGlobalLines(p, in, lines);
  checkCounts(p, in, lines);

  deriveSizes(p);
  try {
    allocateModelArrays(p);
  } catch (const std::bad_alloc&) {
    in.fail(0, "not enough memory for the arrays of the run (" + std::to_string(p.LWORK) +
                   " doubles of workspace)");
  }

  lines.species.assign(static_cast<std::size_t>(p.nSpecies) + 1, 0);
  for (int k = 1; k <= p.nSpecies; ++k) {
    lines.species[static_cast<std::size_t>(k)] = in.line() + 1;  // the line after its heading
    readSpeciesBlock(p, in, k);
  }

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
}

void readInputFile(ModelParameters& p, const char* name) {
  std::FILE* file = std::fopen(name, "r");
  if (file == nullptr) {
    std::printf("\ncan't open %s file", name);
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
    std::fprintf(stderr, "taviro: %s: cannot be read\n", name);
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
