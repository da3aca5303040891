// taviro-fit's library: recovery of known values from the model's own noise-free curve, the warning for
// values the data cannot tell apart, and the refusals of data files and options.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fit/fit.h>

namespace {

using taviro::fit::BaseCase;
using taviro::fit::DataSet;
using taviro::fit::FitError;
using taviro::fit::FitOption;
using taviro::fit::Parameter;

const std::string kSmall = std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp";

// Times log-spaced from `from` to `to` (s), as a data file of the model's own curve at the base values.
DataSet modelData(const BaseCase& base, double from, double to, int count) {
  std::string text = "t,membranePotential\n";
  for (int i = 0; i < count; ++i) {
    const double t = from * std::pow(to / from, static_cast<double>(i) / (count - 1));
    char row[64];
    std::snprintf(row, sizeof row, "%.10g,0\n", t);
    text += row;
  }
  DataSet data = taviro::fit::readDataFile("model.csv", text);
  std::vector<double> curve;
  std::string failure;
  EXPECT_TRUE(taviro::fit::runForward(base, {}, {}, data, {}, curve, failure)) << failure;
  data.y = curve;
  return data;
}

std::vector<Parameter> parametersOf(const BaseCase& base, const std::vector<std::string>& names,
                                    const std::vector<std::string>& starts) {
  std::vector<FitOption> options;
  for (const std::string& name : names)
    options.push_back(taviro::fit::parseFitOption(name));
  return taviro::fit::resolveParameters(base, options, starts);
}

// ---- Recovery --------------------------------------------------------------------------------------

struct RecoveryCase {
  const char* name;
  std::vector<std::string> fitted;
  std::vector<std::string> starts;
  std::vector<double> truth;
};

TEST(FitRecovery, NoiseFreeCurveGivesTheBaseValuesBack) {
  const BaseCase base = taviro::fit::readBase(kSmall);
  const DataSet data = modelData(base, 1e-7, 10.0, 30);
  const std::vector<RecoveryCase> cases = {
      {"two diffusivities, a factor of 2 off",
       {"diffusivity[K+]", "diffusivity[Cl-]"},
       {"diffusivity[K+]=4e-9", "diffusivity[Cl-]=1e-9"},
       {1.957e-9, 2.032e-9}},
      {"a diffusivity and the thickness, bounded",
       {"diffusivity[K+]=1e-10:1e-7", "d=2e-6:1e-4"},
       {"diffusivity[K+]=1e-9", "d=2e-5"},
       {1.957e-9, 1e-5}},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Parameter> parameters = parametersOf(base, c.fitted, c.starts);
    taviro::fit::FitSettings settings;
    settings.threads = 3;
    const taviro::fit::FitResult result = taviro::fit::fitParameters(base, parameters, data, settings);
    EXPECT_TRUE(result.converged) << result.termination;
    for (std::size_t j = 0; j < c.truth.size(); ++j) {
      const double error = result.estimates[j].value / c.truth[j] - 1.0;
      EXPECT_LT(std::fabs(error), 1e-4) << parameters[j].label << " = " << result.estimates[j].value;
    }
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    EXPECT_GT(result.forwardRuns, 0);
  }
}

// A keyword case is fitted as the input file it stands for: the same record, the same curve.
TEST(FitRecovery, KeywordCaseBaseIsTheInputFileItTranslates) {
  const BaseCase inp = taviro::fit::readBase(kSmall);
  const BaseCase toml = taviro::fit::readBase(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.toml");
  const DataSet fromInp = modelData(inp, 1e-7, 10.0, 12);
  const DataSet fromToml = modelData(toml, 1e-7, 10.0, 12);
  EXPECT_EQ(fromToml.y, fromInp.y);
}

// The model's curve of a data kind at the base values: `header` and one row per abscissa.
DataSet syntheticData(const BaseCase& base, const std::string& header, const std::vector<double>& abscissae) {
  std::string text = header + "\n";
  for (const double x : abscissae) {
    char row[64];
    std::snprintf(row, sizeof row, "%.10g\n", x);
    text += row;
  }
  DataSet data = taviro::fit::readDataFile("model.csv", text, true);
  std::string failure;
  EXPECT_TRUE(taviro::fit::runForward(base, {}, {}, data, {}, data.y, failure)) << failure;
  data.hasMeasurement = true;
  return data;
}

std::vector<double> logSpaced(double from, double to, int count) {
  std::vector<double> x;
  for (int i = 0; i < count; ++i)
    x.push_back(from * std::pow(to / from, static_cast<double>(i) / (count - 1)));
  return x;
}

const std::string kLayer = std::string(TAVIRO_SOURCE_DIR) + "/examples/impedance.inp";

// A current-voltage curve of the KCl concentration cell (a run per voltage, rectified by the
// gradient) and the spectrum of the symmetric layer (its R = d/sigma and C = eps/d): the values back
// from a start a factor of 2 off.
TEST(FitRecovery, CurrentVoltageCurveAndSpectrumGiveTheBaseValuesBack) {
  struct KindCase {
    const char* name;
    std::string base;
    const char* header;
    std::vector<double> abscissae;
    std::vector<std::string> fitted;
    std::vector<std::string> starts;
    std::vector<double> truth;
  };
  const std::vector<KindCase> cases = {
      {"I-V, two diffusivities",
       kSmall,
       "voltage",
       {-0.04, -0.02, -0.01, 0.0, 0.01, 0.02, 0.04},
       {"diffusivity[K+]", "diffusivity[Cl-]"},
       {"diffusivity[K+]=4e-9", "diffusivity[Cl-]=1e-9"},
       {1.957e-9, 2.032e-9}},
      {"impedance, a diffusivity and the thickness",
       kLayer,
       "f",
       logSpaced(1e6, 1e11, 11),
       {"diffusivity[K+]", "d"},
       {"diffusivity[K+]=4e-9", "d=2e-4"},
       {1.957e-9, 1e-4}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BaseCase base = taviro::fit::readBase(c.base);
    const DataSet data = syntheticData(base, c.header, c.abscissae);
    const std::vector<Parameter> parameters = parametersOf(base, c.fitted, c.starts);
    taviro::fit::FitSettings settings;
    settings.threads = 4;
    const taviro::fit::FitResult result = taviro::fit::fitParameters(base, parameters, data, settings);
    EXPECT_TRUE(result.converged) << result.termination;
    for (std::size_t j = 0; j < c.truth.size(); ++j) {
      const double error = result.estimates[j].value / c.truth[j] - 1.0;
      EXPECT_LT(std::fabs(error), 1e-6) << parameters[j].label << " = " << result.estimates[j].value;
    }
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
  }
}

// The model values of the two kinds against the symmetric layer's own physics: an ohmic conductor of
// sigma = F^2/(RT) c (D_K + D_Cl), whose current is V sigma/d at once (the clamp's uniform field is
// the steady one) and whose impedance far below the corner frequency sigma/(2 pi eps) is d/sigma.
TEST(FitForward, ClampCurrentAndImpedanceOfAnOhmicLayer) {
  const BaseCase base = taviro::fit::readBase(kLayer);
  const double F = 96485.33212;
  const double RT = 8.314462618 * 298.15;
  const double sigma = F * F / RT * 100.0 * (1.957e-9 + 2.032e-9);
  const double d = 1e-4;
  const DataSet iv = syntheticData(base, "voltage", {-0.01, 0.005});
  EXPECT_NEAR(iv.y[0] / (-0.01 * sigma / d), 1.0, 1e-3);
  EXPECT_NEAR(iv.y[1] / (0.005 * sigma / d), 1.0, 1e-3);
  const DataSet spectrum = syntheticData(base, "f", {1e3, 1e6});
  ASSERT_EQ(spectrum.y.size(), 4u);  // ReZ, ImZ of each frequency
  EXPECT_NEAR(spectrum.y[0] / (d / sigma), 1.0, 1e-3);
  // The capacitive part of the parallel RC: ImZ/ReZ = -omega eps/sigma, ImZ linear in f.
  const double eps = 6.95e-10;
  EXPECT_NEAR(spectrum.y[1] / spectrum.y[0] / (-2.0 * M_PI * 1e3 * eps / sigma), 1.0, 1e-2);
  EXPECT_NEAR(spectrum.y[3] / spectrum.y[1], 1e3, 1.0);
}

// ---- Identifiability -------------------------------------------------------------------------------

// The steady potential of one salt is set by the ratio of its two diffusivities: a fit of both from it
// alone must say that only the ratio is determined.
TEST(FitIdentifiability, SteadyPotentialNamesTheRatio) {
  const BaseCase base = taviro::fit::readBase(kSmall);
  const DataSet data = modelData(base, 2.0, 10.0, 8);
  const std::vector<Parameter> parameters =
      parametersOf(base, {"diffusivity[K+]", "diffusivity[Cl-]"}, {"diffusivity[K+]=3e-9"});
  const taviro::fit::FitResult result = taviro::fit::fitParameters(base, parameters, data, {});
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("only diffusivity[K+]/diffusivity[Cl-] is determined"), std::string::npos)
      << result.warnings[0];
  // The ratio itself is recovered.
  EXPECT_NEAR(result.estimates[0].value / result.estimates[1].value, 1.957 / 2.032, 1e-6);
}

// ---- Refusals --------------------------------------------------------------------------------------

struct DataCase {
  const char* name;
  const char* text;
  const char* message;  // the whole line
};

TEST(FitRefusals, DataFilesNameTheLine) {
  const BaseCase base = taviro::fit::readBase(kSmall);
  // clang-format off
  const DataCase cases[] = {
      {"unknown column", "t,membranePotential,temperature\n1,0,0\n",
       "d.csv:1: unknown column \"temperature\" (the columns of a t file: t, membranePotential, sigma)"},
      {"unknown column of an I-V curve", "voltage,current\n0,0\n",
       "d.csv:1: unknown column \"current\" (the columns of a voltage file: voltage, currentDensity, sigma)"},
      {"unsorted voltages", "voltage,currentDensity\n0.01,0\n-0.01,0\n",
       "d.csv:3: voltage = -0.01 does not increase (the rows must be sorted by voltage)"},
      {"a spectrum without ImZ", "f,ReZ\n1,0\n", "d.csv:1: no column ImZ of measured values"},
      {"an impedance in the wrong unit", "f [Hz],ReZ [Ohm m2],ImZ [Ohm]\n", "d.csv:1: the column ImZ is in Ohm m2, not Ohm"},
      {"a frequency of 0", "f,ReZ,ImZ\n0,1,0\n1,1,0\n", "d.csv:2: f = 0 Hz: an impedance needs a frequency above 0"},
      {"too few values of a spectrum", "f,ReZ,ImZ,sigma\n1,1,0,1e-6\n",
       "d.csv: 1 point of 2 values for 2 fitted values: more measured values than fitted values are needed"},
      {"no abscissa", "# a comment\ntime,membranePotential\n",
       "d.csv:2: no column names the abscissa (t for a transient); the columns a data file may have: t, "
       "membranePotential; voltage, currentDensity; f, ReZ, ImZ; and sigma"},
      {"wrong unit", "t [ms],membranePotential [V]\n1,0\n", "d.csv:1: the column t is in s, not ms"},
      {"unsorted times", "t,membranePotential\n1,0\n\n3,0\n2,0\n",
       "d.csv:5: t = 2 does not increase (the rows must be sorted by t)"},
      {"NaN", "t,membranePotential\n1,0\n2,nan\n", "d.csv:3: \"nan\" is not a finite number"},
      {"not a number", "t,membranePotential\n1,0\n2,1.5mV\n", "d.csv:3: \"1.5mV\" is not a number"},
      {"a sigma of zero", "t,membranePotential,sigma\n1,0,0\n", "d.csv:2: sigma 0 is not positive"},
      {"a short row", "t,membranePotential\n1\n", "d.csv:2: 1 fields, the header has 2"},
      {"time before the start", "t,membranePotential\n-1,0\n1,0\n2,0\n",
       "d.csv:2: t = -1 s lies outside the run (0 to tEnd = 10 s of " TAVIRO_SOURCE_DIR "/examples/small.inp)"},
      {"time beyond tEnd", "t,membranePotential\n1,0\n2,0\n20,0\n",
       "d.csv:4: t = 20 s lies outside the run (0 to tEnd = 10 s of " TAVIRO_SOURCE_DIR "/examples/small.inp)"},
      {"too few points", "t,membranePotential\n1,0\n2,0\n",
       "d.csv: 2 points for 2 fitted values: more points than values are needed"},
  };
  // clang-format on
  const std::vector<Parameter> two = parametersOf(base, {"diffusivity[K+]", "d"}, {});
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const DataSet data = taviro::fit::readDataFile("d.csv", c.text);
      taviro::fit::checkDataAgainstCase(data, base, two.size());
      ADD_FAILURE() << "accepted";
    } catch (const FitError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), c.message);
    }
  }
}

struct OptionCase {
  const char* name;
  std::vector<std::string> fitted;
  std::vector<std::string> starts;
  const char* message;  // the beginning of the line
};

TEST(FitRefusals, OptionsNameTheOption) {
  const BaseCase base = taviro::fit::readBase(kSmall);
  const std::vector<OptionCase> cases = {
      {"unknown name",
       {"difusivity[K+]"},
       {},
       "--fit difusivity[K+]: unknown value name \"difusivity\" (did you mean diffusivity?)"},
      {"unknown species",
       {"diffusivity[Na+]"},
       {},
       "--fit diffusivity[Na+]: \"diffusivity[Na+]\": no species is called Na+"},
      {"inverted bounds",
       {"d=1e-4:1e-6"},
       {},
       "--fit d=1e-4:1e-6: the lower bound is not below the upper bound"},
      {"bound not positive in log space",
       {"diffusivity[K+]=0:1e-8"},
       {},
       "--fit diffusivity[K+]=0:1e-8: a positive quantity is fitted in log space: its bounds must be "
       "positive"},
      {"bound not a number", {"d=1e-6:big"}, {}, "--fit d=1e-6:big: the upper bound \"big\" is not a number"},
      {"an integer", {"nCells"}, {}, "--fit nCells: an integer value (number of cells N) cannot be fitted"},
      {"the same value twice",
       {"diffusivity[K+]", "diffusivity[1]"},
       {},
       "--fit diffusivity[1]: the same value as --fit diffusivity[K+]"},
      {"a start of a value not fitted",
       {"d"},
       {"temperature=300"},
       "--start temperature=300: temperature is not fitted"},
      {"a start outside the bounds",
       {"d=1e-6:1e-4"},
       {"d=1e-3"},
       "--fit d=1e-6:1e-4: the start lies outside the bounds"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parametersOf(base, c.fitted, c.starts);
      ADD_FAILURE() << "accepted";
    } catch (const FitError& refusal) {
      EXPECT_EQ(std::string(refusal.what()).rfind(c.message, 0), 0u) << refusal.what();
    }
  }
}

}  // namespace
