// The fast formatter of the profile files writes the bytes of printf: number by number over every kind
// of double, and file by file against the printf writers the files were first written with.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <model/model.h>
#include <model/output.h>
#include <model/text_format.h>
#include <model_fixture.h>

using taviro::model::FileText;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What FileText writes for the values, one a line.
std::vector<std::string> fastLines(const std::vector<double>& values) {
  std::FILE* file = std::tmpfile();
  {
    FileText out(file);
    for (double value : values) {
      out.scientific(value);
      out.character('\n');
    }
  }
  std::fflush(file);
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const std::size_t count = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  text.resize(count);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string printed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%e", value);
  return buffer;
}

// The fixed-point digits of the fast road, for all nine million seven-digit integers.
TEST(FastScientific, WritesEverySevenDigitIntegerAsItsDigits) {
  long failures = 0;
  for (std::uint32_t digits = 1000000; digits <= 9999999; ++digits) {
    char got[8];
    taviro::model::internal::writeSevenDigits(digits, got);
    char expected[8];
    std::uint32_t rest = digits;
    for (int at = 7; at >= 2; --at) {
      expected[at] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    expected[1] = '.';
    expected[0] = static_cast<char>('0' + rest);
    if (std::memcmp(got, expected, sizeof got) != 0 && ++failures <= 10)
      ADD_FAILURE() << digits << ": \"" << std::string(got, 8) << "\"";
  }
  EXPECT_EQ(failures, 0);
}

TEST(FastScientific, WritesWhatPrintfWritesForEveryKindOfDouble) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                9.9999995,
                                9.9999994999,
                                999999.5,    // a tie that rounds to even upwards: 1.000000e+06
                                12345675.0,  // ties at the seventh digit, to even
                                12345665.0,
                                2.5e-300,
                                1e100,
                                1e-100,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                DBL_TRUE_MIN,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  // Integers of eight digits ending in 5 are exact ties at seven significant digits.
  for (long tie = 10000005; tie < 10000005 + 2000; tie += 10)
    values.push_back(static_cast<double>(tie));
  // Around every decade the files can hold and a little beyond, where the fast road's exponent changes:
  // the powers of ten and their neighbours, and values next to a half unit of the seventh digit (ties
  // of the exact value and the doubles a few ulps to either side).
  std::mt19937_64 near(11);
  std::uniform_int_distribution<int> sevenDigits(1000000, 9999999);
  for (int decade = -30; decade <= 40; ++decade) {
    const double power = std::pow(10.0, decade);
    double below = power;
    double above = power;
    for (int step = 0; step < 4; ++step) {
      values.push_back(below);
      values.push_back(-above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, DBL_MAX);
    }
    for (int i = 0; i < 200; ++i) {
      double half = (sevenDigits(near) + 0.5) * std::pow(10.0, decade - 6);
      values.push_back(half);
      double down = half;
      double up = half;
      for (int step = 0; step < 3; ++step) {
        down = std::nextafter(down, 0.0);
        up = std::nextafter(up, DBL_MAX);
        values.push_back(down);
        values.push_back(up);
      }
    }
  }
  // Random bit patterns (every exponent), and values of the magnitudes the files hold.
  std::mt19937_64 random(5);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  std::uniform_real_distribution<double> exponent(-12.0, 8.0);
  for (int i = 0; i < 200000; ++i)
    values.push_back((i % 2 == 0 ? 1.0 : -1.0) * std::pow(10.0, exponent(random)));
  const std::vector<std::string> got = fastLines(values);
  ASSERT_EQ(got.size(), values.size());
  int failures = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double value = values[i];
    const std::string expected = printed(value);
    if (got[i] != expected && ++failures <= 10)
      ADD_FAILURE() << "value " << std::hexfloat << value << ": printf \"" << expected << "\", fast \""
                    << got[i] << "\"";
  }
  EXPECT_EQ(failures, 0) << "of " << values.size() << " values";
}

// The formats of the files written once per run, "%.15f", "%.14e" and "%d", over doubles of every
// exponent (the longest "%.15f" included), ties of the last digit, zeros and the non-finite values.
TEST(FileTextOnce, WritesWhatPrintfWritesInTheOtherFormats) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5e-15,
                                1.5e-15,
                                2.5e-15,
                                0.125,
                                -0.375,
                                1e22,
                                1e23,
                                -DBL_MAX,
                                DBL_MIN,
                                DBL_TRUE_MIN,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(8);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    values.push_back(std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(bits % 64)));
  }
  std::FILE* file = std::tmpfile();
  std::string expected;
  char buffer[400];
  {
    FileText out(file);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int integer = static_cast<int>(static_cast<std::uint32_t>(i * 2654435761u));
      out.fixed(values[i], 15);
      out.character(' ');
      out.scientific(values[i], 14);
      out.character(' ');
      out.integer(integer);
      out.character('\n');
      std::snprintf(buffer, sizeof buffer, "%.15f %.14e %d\n", values[i], values[i], integer);
      expected += buffer;
    }
  }
  std::fflush(file);
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  EXPECT_TRUE(text == expected);
  if (text != expected) {
    std::size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at])
      ++at;
    const std::size_t from = expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at) + 1;
    ADD_FAILURE() << "first difference in the line \""
                  << expected.substr(from, expected.find('\n', at) - from) << "\"";
  }
}

// ---- The files ------------------------------------------------------------------------------------

// The writers as they were, through printf: the reference of the bytes.
void printfConcentrationProfile(const ModelParameters& p, const double* y, double x, std::FILE* file) {
  std::fprintf(file, "%s %s ", "y01", "y");
  for (int k = 1; k <= p.nSpecies; ++k)
    std::fprintf(file, "%s%d ", "c", k);
  std::fprintf(file, "%s %s\n", "zcSum", "tproc");
  for (int i = 0; i <= p.nCells + 1; ++i) {
    std::fprintf(file, "%le %le ", p.xNode[i] * p.ls, p.xNode[i] / p.xNode[p.nCells + 1]);
    double zcSum = 0.0;
    for (int k = 1; k <= p.nSpecies; ++k) {
      std::fprintf(file, "%e ", y[stateIndex(p, k, i)] * p.cs);
      zcSum += p.z[k] * y[stateIndex(p, k, i)] * p.cs;
    }
    std::fprintf(file, "%e %g\n", zcSum, x * p.ts);
  }
}

void printfFieldAndFluxProfile(const ModelParameters& p, const double* y, double x,
                               const std::vector<double>& phi, std::FILE* file) {
  std::fprintf(file, "%s %s ", "x01", "x");
  std::fprintf(file, "%s ", "E");
  std::fprintf(file, "%s ", "mempot");
  for (int k = 1; k <= p.nSpecies; ++k)
    std::fprintf(file, "%s%d ", "j_", k);
  std::fprintf(file, "%s %s\n", "zjSum", "tproc");
  for (int i = 0; i <= p.nCells; ++i) {
    std::fprintf(file, "%le %le ", p.xFace[i] * p.ls, p.xFace[i] / p.xFace[p.nCells]);
    std::fprintf(file, "%e ", y[stateIndex(p, p.nSpecies + 1, i)] * p.es);
    std::fprintf(file, "%e ", phi[i] * p.es * p.ls);
    for (int k = 1; k <= p.nSpecies; ++k)
      std::fprintf(file, "%e ", faceFlux(p, y, stateIndex(p, k, i)) * p.cs * p.ls / p.ts);
    double zjSum = 0.0;
    for (int k = 1; k <= p.nSpecies; ++k)
      zjSum += p.z[k] * faceFlux(p, y, stateIndex(p, k, i)) * p.cs * p.ls / p.ts;
    std::fprintf(file, "%e %g\n", zjSum, x * p.ts);
  }
}

void printfSnapshot(const ModelParameters& p, const double* y, const std::vector<double>& phi,
                    std::FILE* file) {
  for (int i = 0; i <= p.nCells; ++i) {
    std::fprintf(file, "%le ", p.xFace[i] * p.ls);
    for (int k = 1; k <= p.nSpecies; ++k)
      std::fprintf(file, "%e ", y[stateIndex(p, k, i)] * p.cs);
    std::fprintf(file, "%e ", y[stateIndex(p, p.nSpecies + 1, i)] * p.es);
    std::fprintf(file, "%e \n", phi[i] * p.es * p.ls);
  }
}

TEST(FastProfileFiles, AreByteIdenticalToThePrintfWriters) {
  char pattern[] = "/tmp/taviro-format-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  Simulation run;
  run.resultDir = dir;
  ModelParameters& p = run.model;
  // Three species on a graded grid of 800 cells, scales that are not 1, a random state.
  setUpModel(run, gradedWidths(800, 1e-3, 1.01),
             {{1.0, 2.0, 1.0, 3.0, 0.5}, {0.7, -1.4, -1.0, 3.0, 0.5}, {1.3, 5.2, 2.0, 0.1, 0.2}}, 3.0);
  p.ls = 2.5e-9;
  p.ts = 133.4;
  p.cs = 55.0;
  p.es = 4.4e6;
  p.snapshotFlag = 1;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int s = 1; s < p.neq; ++s)
    run.workspace.y[s] = std::exp(8.0 * unit(random)) * (unit(random) < -0.8 ? -1.0 : 1.0);
  // Written three times: first, again at a later time with a new state (the grid columns as made the
  // first time), and after the length scale changed (the grid columns made anew).
  const double times[] = {0.123456789, 7.25, 7.5};
  for (int write = 0; write < 3; ++write) {
    SCOPED_TRACE("write " + std::to_string(write));
    const double x = times[write];
    if (write == 1)
      run.workspace.y[5] = -run.workspace.y[5];
    if (write == 2)
      p.ls = 3.1e-8;
    const std::vector<double> phi = potentialProfile(p, run.workspace.y);

    writeConcentrationProfile(run, run.workspace.y, x);
    writeFieldAndFluxProfile(run, run.workspace.y, x, phi);
    writeSnapshot(run, run.workspace.y, x, phi);
    char snapshot[64];
    std::snprintf(snapshot, sizeof snapshot, "/wyn%1.2e.dat", x);

    const auto reference = [&](void (*print)(std::FILE*, const ModelParameters&, const double*, double,
                                             const std::vector<double>&)) {
      std::FILE* file = std::tmpfile();
      print(file, p, run.workspace.y, x, phi);
      std::fflush(file);
      std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
      std::rewind(file);
      EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
      std::fclose(file);
      return text;
    };
    const std::string conc =
        reference([](std::FILE* f, const ModelParameters& q, const double* y, double t,
                     const std::vector<double>&) { printfConcentrationProfile(q, y, t, f); });
    const std::string flux =
        reference([](std::FILE* f, const ModelParameters& q, const double* y, double t,
                     const std::vector<double>& ph) { printfFieldAndFluxProfile(q, y, t, ph, f); });
    const std::string snap = reference([](std::FILE* f, const ModelParameters& q, const double* y, double,
                                          const std::vector<double>& ph) { printfSnapshot(q, y, ph, f); });
    EXPECT_GT(flux.size(), 65536u);  // more than one block of the formatter
    EXPECT_EQ(readAll(dir + "/00wynC.dat"), conc);
    EXPECT_EQ(readAll(dir + "/00wynJE.dat"), flux);
    EXPECT_EQ(readAll(dir + snapshot), snap);
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
