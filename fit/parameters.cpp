// The base case, the fitted values by their names and the checks of the data against the case.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <driver/input.h>
#include <driver/input_values.h>
#include <driver/toml_case.h>
#include <fit/fit.h>
#include <model/model_parameters.h>

namespace taviro::fit {

namespace {

// Evaluated at compile time; used both to refuse tEnd as a fitted value and to look up its number
// for the check of the data.
constexpr int kEndTimeRow = driver::valueIndex("tEnd");

// A number of an option: the whole text, finite.
bool parseNumber(const std::string& text, double& value) {
  // For an empty text strtod consumes nothing and `end` already points at the terminator, so
  // without this test it would pass as 0.
  if (text.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // "1e-9x" fails because parsing stops at the x; "nan", "inf" and an overflowing "1e999" fail the
  // test for a finite number. `value` is overwritten even when the result is false.
  return *end == '\0' && std::isfinite(value);
}

// Positive quantities are fitted in ln x: the values checked to be positive or non-negative (the
// diffusivities, the concentrations, the temperature, the permittivity) and the lengths (the thickness,
// the finest width). A charge number or a convective coefficient may take either sign.
bool isPositiveQuantity(const driver::InputValue& row) {
  // A non-negative quantity may be 0 in the base file, but ln 0 is not finite, so
  // resolveParameters refuses it as a start.
  return row.check == driver::ValueCheck::positive || row.check == driver::ValueCheck::nonNegative ||
         std::string(row.unit) == "m";
}

}  // namespace

// From the physical value to the solver's coordinate: 1e-9 becomes about -20.72 in log space.
// There x must be above 0, which resolveParameters ensures for the start and both bounds.
double Parameter::toCoordinate(double x) const {
  return logSpace ? std::log(x) : x;
}

// The inverse of toCoordinate. Since exp yields no negative number, no solver step can turn a
// quantity in log space negative; a step of ln 3, about 1.1, multiplies it by 3.
double Parameter::fromCoordinate(double u) const {
  return logSpace ? std::exp(u) : u;
}

BaseCase readBase(const std::string& path) {
  BaseCase base;
  base.fileName = path;
  try {
    base.text = driver::readInputText(path);
    // A keyword case is fitted as the input file it translates into (its values, their checks); its
    // tolerances are the run's, not the fit's, whose runs take their own.
    if (driver::isTomlCase(path))
      base.text = driver::translateTomlCase(path, base.text).inputText;
    // The program's own reader first: it diagnoses a faulty file best.
    model::ModelParameters p;
    // The filled p is dropped: only a refusal matters here. What the later calls use is the
    // record, read from the same text.
    driver::parseInput(p, path, base.text, true);
    base.record = driver::InputRecord::read(path, base.text);
  } catch (const driver::DriverError& refusal) {
    // Rethrown as the error type that main turns into a message and exit code 1.
    throw FitError(refusal.what());
  }
  return base;
}

// Checks the syntax only. Whether the name exists, and whether the bounds are ordered and allowed
// for the value, is decided in resolveParameters, which knows the value's row.
FitOption parseFitOption(const std::string& text) {
  FitOption option;
  option.text = text;
  const std::size_t equals = text.find('=');
  // Without an equals sign `equals` is npos and substr takes the whole text as the name.
  option.name = text.substr(0, equals);
  if (option.name.empty())
    throw FitError("--fit " + text + ": expected NAME or NAME=LOWER:UPPER");
  if (equals == std::string::npos)
    return option;
  const std::string bounds = text.substr(equals + 1);
  // Split at the first colon: "1:2:3" leaves "2:3" as the upper bound, which is then refused as
  // not a number.
  const std::size_t colon = bounds.find(':');
  if (colon == std::string::npos)
    throw FitError("--fit " + text + ": the bounds are written LOWER:UPPER (either may be left empty)");
  const std::string lower = bounds.substr(0, colon);
  const std::string upper = bounds.substr(colon + 1);
  double value = 0.0;
  // An empty side leaves its bound unset: "NAME=1e-10:" is bounded below only, and "NAME=:" means
  // the same as NAME alone.
  if (!lower.empty()) {
    if (!parseNumber(lower, value))
      throw FitError("--fit " + text + ": the lower bound \"" + lower + "\" is not a number");
    option.lower = value;
  }
  if (!upper.empty()) {
    if (!parseNumber(upper, value))
      throw FitError("--fit " + text + ": the upper bound \"" + upper + "\" is not a number");
    option.upper = value;
  }
  return option;
}

// Works in three passes: resolve each option, apply the --start values, then check the final
// starts. The result keeps the order of the options, which the solver's coordinates, the estimates
// and the matrices all index by.
std::vector<Parameter> resolveParameters(const BaseCase& base, const std::vector<FitOption>& options,
                                         const std::vector<std::string>& starts) {
  std::vector<Parameter> parameters;
  for (const FitOption& option : options) {
    const std::string where = "--fit " + (option.text.empty() ? option.name : option.text) + ": ";
    Parameter parameter;
    parameter.label = option.name;
    parameter.option = option.text.empty() ? option.name : option.text;
    try {
      parameter.value = base.record.resolve(option.name);
    } catch (const driver::ValueNameError& unknown) {
      throw FitError(where + unknown.what() + "; taviro-sweep --names " + base.fileName + " lists them");
    }
    const driver::InputValue& row = driver::inputValue(parameter.value.field);
    // The solver shifts a value by a small fraction for its difference quotients, which an integer
    // cannot follow.
    if (row.kind == driver::ValueKind::integer)
      throw FitError(where + "an integer value (" + row.meaning + ") cannot be fitted");
    // The times of the data are checked once against the base's tEnd, which therefore has to stay
    // fixed during the fit.
    if (parameter.value.field == kEndTimeRow)
      throw FitError(where + "the end time of the run cannot be fitted");
    for (const Parameter& earlier : parameters) {
      // Compares what the names resolve to, not their text. The same value twice would give two
      // equal columns in the Jacobian, which could not be told apart.
      if (earlier.value == parameter.value)
        throw FitError(where + "the same value as --fit " + earlier.option);
    }
    parameter.unit = row.unit;
    parameter.logSpace = isPositiveQuantity(row);
    parameter.start = base.record.number(parameter.value);
    parameter.lower = option.lower;
    parameter.upper = option.upper;
    // Equal bounds are refused too; with one bound missing there is nothing to compare.
    if (parameter.lower && parameter.upper && !(*parameter.lower < *parameter.upper))
      throw FitError(where + "the lower bound is not below the upper bound");
    // The bounds are passed to the solver as logarithms, and 0 or a negative number has no finite
    // one. A lower bound of 0 is expressed by leaving that side empty.
    if (parameter.logSpace &&
        ((parameter.lower && !(*parameter.lower > 0.0)) || (parameter.upper && !(*parameter.upper > 0.0)))) {
      throw FitError(where + "a positive quantity is fitted in log space: its bounds must be positive");
    }
    parameters.push_back(parameter);
  }
  for (const std::string& start : starts) {
    const std::size_t equals = start.find('=');
    double value = 0.0;
    // The test for the equals sign must come first: npos + 1 wraps to 0, so the whole text would
    // be parsed and a bare "5" accepted as a number.
    if (equals == std::string::npos || !parseNumber(start.substr(equals + 1), value))
      throw FitError("--start " + start + ": expected NAME=VALUE");
    bool found = false;
    for (Parameter& parameter : parameters) {
      // Matched by the text written in --fit, so the name has to be spelled the same way in both
      // options. If a name is given twice, the later start wins.
      if (parameter.label == start.substr(0, equals)) {
        parameter.start = value;
        found = true;
      }
    }
    if (!found)
      throw FitError("--start " + start + ": " + start.substr(0, equals) +
                     " is not fitted (no --fit names it)");
  }
  // Runs after the --start values are in place, so a base value of 0 or one outside the bounds is
  // acceptable once a fitting start replaces it. A start exactly on a bound passes.
  for (const Parameter& parameter : parameters) {
    const std::string where = "--fit " + parameter.option + ": ";
    if (parameter.logSpace && !(parameter.start > 0.0))
      throw FitError(where + "the start " + std::to_string(parameter.start) +
                     " is not positive (a positive quantity is fitted in log space)");
    if ((parameter.lower && parameter.start < *parameter.lower) ||
        (parameter.upper && parameter.start > *parameter.upper))
      throw FitError(where + "the start lies outside the bounds");
  }
  return parameters;
}

// Needs data.lines parallel to data.x, since the messages give the line in the data file. Voltages
// get no range check here; frequencies and times do.
void checkDataAgainstCase(const DataSet& data, const BaseCase& base, std::size_t parameterCount) {
  const double tEnd = base.record.number(driver::ValueName{kEndTimeRow, 0});
  const std::string kind = data.kind->abscissa;
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    if (kind == "f" && !(data.x[i] > 0.0)) {
      char text[128];
      std::snprintf(text, sizeof text, "f = %g Hz: an impedance needs a frequency above 0", data.x[i]);
      throw FitError(data.fileName + ":" + std::to_string(data.lines[i]) + ": " + text);
    }
    // Both ends belong to the run: a point at t = 0 or at exactly tEnd is accepted.
    if (kind == "t" && (data.x[i] < 0.0 || data.x[i] > tEnd)) {
      char text[128];
      std::snprintf(text, sizeof text, "t = %g s lies outside the run (0 to tEnd = %g s of %s)", data.x[i],
                    tEnd, base.fileName.c_str());
      throw FitError(data.fileName + ":" + std::to_string(data.lines[i]) + ": " + text);
    }
  }
  const std::size_t perPoint = data.kind->observableCount();
  // Without sigmas the solver divides the squared residuals by the measured values minus the
  // fitted ones, so that difference must be above 0. Three values need four single-valued points,
  // but two points suffice for an impedance, which brings two values each.
  if (data.x.size() * perPoint <= parameterCount) {
    throw FitError(
        data.fileName + ": " + std::to_string(data.x.size()) + " point" + (data.x.size() == 1 ? "" : "s") +
        (perPoint == 1 ? std::string() : " of " + std::to_string(perPoint) + " values") + " for " +
        std::to_string(parameterCount) + " fitted values: more " +
        (perPoint == 1 ? "points than values" : "measured values than fitted values") + " are needed");
  }
}

}  // namespace taviro::fit
