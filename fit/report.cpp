// The result files of a fit: fit.json (estimates, uncertainties, the run's figures), fit.csv (data,
// model and residual by point, with units) and fit.gp, the gnuplot script of the figure fit.png.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <driver/input_values.h>
#include <fit/fit.h>

namespace taviro::fit {

namespace {

// Binary mode keeps "\n" as it is on every platform. The stream is closed before the test because
// buffered text may reach the disk only then; a failed open is caught by the same test.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out)
    throw FitError(path + ": cannot be written");
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// A JSON number, or null for what JSON cannot hold (an infinite error of an undetermined value).
nlohmann::ordered_json jsonNumber(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// Uses the unit of the measured values. The abscissa has a unit of its own, so its heading is put
// together by the callers.
std::string header(const DataKind& kind, const char* column) {
  return std::string(column) + " [" + kind.unit + "]";
}

// The gnuplot script of the figure fit.png for the data's kind: data and model above, the residual below.
std::string figureScript(const DataKind& kind) {
  // The part common to all figures. The columnhead setting makes gnuplot take the first line of
  // fit.csv as headings instead of data, and each ending below has to close the multiplot opened
  // here.
  const std::string head =
      "# The figure of taviro-fit: gnuplot fit.gp in this folder writes fit.png.\n"
      "set terminal pngcairo size 900,700 font 'sans,10'\n"
      "set output 'fit.png'\n"
      "set datafile separator ','\n"
      "set key autotitle columnhead\n"
      "set multiplot\n";
  // An abscissa other than "voltage" or "f" falls through to the figure of a transient at the end.
  // The scripts address columns by number, so a change of the column order in writeResults has to
  // be repeated in them.
  const std::string kindName = kind.abscissa;
  // Columns 1 to 4 are voltage, data, model and residual. An optional sigma comes last and shifts
  // none of them.
  if (kindName == "voltage") {
    // The current-voltage curve on linear axes, in mV and A/m2.
    return head +
           "set lmargin 12\n"
           "set size 1,0.68\nset origin 0,0.32\n"
           "set ylabel 'current density [A/m2]'\n"
           "set xlabel ''\n"
           "set grid\n"
           "set key top left\n"
           "plot 'fit.csv' using ($1*1e3):2 with points pt 7 ps 0.8 lc rgb '#1f77b4' title 'data', \\\n"
           "     '' using ($1*1e3):3 with lines lw 2 lc rgb '#d62728' title 'model'\n"
           "set size 1,0.32\nset origin 0,0\n"
           "set ylabel 'residual [A/m2]'\n"
           "set xlabel 'voltage [mV]'\n"
           "unset key\n"
           "plot 'fit.csv' using ($1*1e3):4 with impulses lc rgb '#1f77b4', 0 with lines lc rgb 'gray'\n"
           "unset multiplot\n";
  }
  // With two observables column 1 is the frequency, 2 and 3 the data, 4 and 5 the model, 6 and 7
  // the residuals; of each pair the second is the imaginary part, drawn with its sign reversed for
  // data and model. The second model line has no title, so the key lists the model once.
  if (kindName == "f") {
    // ReZ and -ImZ against the frequency on a log axis.
    return head +
           "set logscale x\n"
           "set format x '10^{%L}'\n"
           "set lmargin 12\n"
           "set size 1,0.68\nset origin 0,0.32\n"
           "set ylabel 'impedance [Ohm m2]'\n"
           "set xlabel ''\n"
           "set grid\n"
           "set key top right\n"
           "plot 'fit.csv' using 1:2 with points pt 7 ps 0.6 lc rgb '#1f77b4' title 'Re Z', \\\n"
           "     '' using 1:(-$3) with points pt 5 ps 0.6 lc rgb '#2ca02c' title '-Im Z', \\\n"
           "     '' using 1:4 with lines lw 2 lc rgb '#d62728' title 'model', \\\n"
           "     '' using 1:(-$5) with lines lw 2 lc rgb '#d62728' notitle\n"
           "set size 1,0.32\nset origin 0,0\n"
           "set ylabel 'residual [Ohm m2]'\n"
           "set xlabel 'f [Hz]'\n"
           "unset key\n"
           "plot 'fit.csv' using 1:6 with impulses lc rgb '#1f77b4', '' using 1:7 with impulses lc rgb "
           "'#2ca02c', "
           "0 with lines lc rgb 'gray'\n"
           "unset multiplot\n";
  }
  // Data and model above, the residual in mV below, on the data's log time axis.
  return head +
         "set logscale x\n"
         "set format x '10^{%L}'\n"
         "set lmargin 12\n"
         "set size 1,0.68\nset origin 0,0.32\n"
         "set ylabel 'membrane potential [mV]'\n"
         "set xlabel ''\n"
         "set grid\n"
         "set key top left\n"
         "plot 'fit.csv' using 1:($2*1e3) with points pt 7 ps 0.6 lc rgb '#1f77b4' title 'data', \\\n"
         "     '' using 1:($3*1e3) with lines lw 2 lc rgb '#d62728' title 'model'\n"
         "set size 1,0.32\nset origin 0,0\n"
         "set ylabel 'residual [mV]'\n"
         "set xlabel 't [s]'\n"
         "unset key\n"
         "plot 'fit.csv' using 1:($4*1e3) with impulses lc rgb '#1f77b4', 0 with lines lc rgb 'gray'\n"
         "unset multiplot\n";
}

}  // namespace

// Expects the folder to exist and the estimates to be in the order of the parameters. The three
// files are written one after the other, and a failed write throws FitError, leaving the earlier
// ones in place.
void writeResults(const std::string& dir, const BaseCase& base, const std::vector<Parameter>& parameters,
                  const DataSet& data, const FitResult& result) {
  const DataKind& kind = *data.kind;
  // The ordered variant keeps the keys in the order of insertion; the plain json type would sort
  // them by name.
  nlohmann::ordered_json json;
  json["base"] = base.fileName;
  json["data"] = data.fileName;
  json["points"] = data.x.size();
  json["sigmas"] = result.sigmasGiven ? "given" : "from the residual variance";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t j = 0; j < parameters.size(); ++j) {
    const Parameter& p = parameters[j];
    const Estimate& e = result.estimates[j];
    nlohmann::ordered_json entry;
    entry["name"] = p.label;
    // Holds the record's canonical name of the value, not a number; "name" keeps the user's
    // spelling and the fitted number stands under "estimate".
    entry["value"] = base.record.canonicalName(p.value);
    entry["unit"] = p.unit;
    entry["logSpace"] = p.logSpace;
    entry["start"] = p.start;
    // null means that no bound was given.
    entry["lower"] = p.lower ? jsonNumber(*p.lower) : nlohmann::ordered_json(nullptr);
    entry["upper"] = p.upper ? jsonNumber(*p.upper) : nlohmann::ordered_json(nullptr);
    entry["estimate"] = e.value;
    entry["stdError"] = jsonNumber(e.stdError);
    // For an estimate of 0 the quotient is infinite or NaN and is written as null.
    entry["relativeStdError"] = jsonNumber(e.stdError / std::fabs(e.value));
    // The braces make a JSON array of two entries, lower end first. An infinite error in log space
    // gives [0, null], since exp of minus infinity is 0.
    entry["interval2Sigma"] = {jsonNumber(e.interval[0]), jsonNumber(e.interval[1])};
    list.push_back(entry);
  }
  json["parameters"] = list;
  // Both matrices are square in the number of parameters. Their entries pass through jsonNumber
  // because an undetermined direction can make a covariance infinite.
  const auto matrix = [](const std::vector<std::vector<double>>& m) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const std::vector<double>& row : m) {
      nlohmann::ordered_json values = nlohmann::ordered_json::array();
      for (double value : row)
        values.push_back(jsonNumber(value));
      rows.push_back(values);
    }
    return rows;
  };
  // In physical units: for a value in log space the solver has already multiplied by dx/du = x.
  // The correlation is computed from the solver's coordinates.
  json["covariance"] = matrix(result.covariance);
  json["correlation"] = matrix(result.correlation);
  // Those of the Jacobian with linear values scaled by their size, largest first; the ratios to
  // the first one decide about the warnings.
  json["singularValues"] = result.singularValues;
  // Half the sum of the squared weighted residuals, so a residualNorm of 4 goes with a cost of 8.
  json["cost"] = result.cost;
  json["residualNorm"] = result.residualNorm;
  json["rmsResidual"] = result.rmsResidual;
  // Applies to rmsResidual; cost and residualNorm are weighted and carry no unit.
  json["residualUnit"] = kind.unit;
  // Exactly 1 when sigmas are given; otherwise the factor by which the standard errors were
  // scaled.
  json["residualScale"] = result.residualScale;
  json["iterations"] = result.iterations;
  json["localFits"] = result.starts;
  // In the order of the starts, the user's own start first. "iterations" and "termination"
  // describe only the local fit with the lowest cost.
  json["localFitCosts"] = result.startCosts;
  json["converged"] = result.converged;
  json["termination"] = result.termination;
  json["forwardRuns"] = result.forwardRuns;
  json["seconds"] = result.seconds;
  json["secondsPerRun"] = result.secondsPerRun;
  // The warnings come from the identifiability check alone, so an empty list means that every
  // direction passed it.
  json["identifiable"] = result.warnings.empty();
  json["warnings"] = result.warnings;
  writeFile(dir + "/fit.json", json.dump(2) + "\n");

  const std::size_t k = kind.observableCount();
  std::string csv;
  if (k == 1) {
    csv = std::string(kind.abscissa) + " [" + kind.abscissaUnit + "]," + header(kind, kind.observables[0]) +
          "," + header(kind, "model") + "," + header(kind, "residual") +
          (result.sigmasGiven ? std::string(",").append(header(kind, kSigmaColumn)) : std::string()) + "\n";
  } else {
    // The measured columns, then "model NAME" and "residual NAME" of each.
    csv = std::string(kind.abscissa) + " [" + kind.abscissaUnit + "]";
    // The outer loop runs over the roles, which gives ReZ, ImZ, model ReZ, model ImZ, residual
    // ReZ, residual ImZ. The rows below and the column numbers of the figure script follow the
    // same grouping.
    for (const char* prefix : {"", "model ", "residual "}) {
      for (std::size_t o = 0; o < k; ++o)
        csv.append(",").append(header(kind, (std::string(prefix) + kind.observables[o]).c_str()));
    }
    csv += (result.sigmasGiven ? std::string(",").append(header(kind, kSigmaColumn)) : std::string()) + "\n";
  }
  // data.y and result.curve are flat arrays, point after point: with two observables the second
  // value of point 3 is at index 3 * 2 + 1 = 7.
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    std::string row = number(data.x[i]);
    for (std::size_t o = 0; o < k; ++o)
      row.append(",").append(number(data.y[i * k + o]));
    for (std::size_t o = 0; o < k; ++o)
      row.append(",").append(number(result.curve[i * k + o]));
    // Data minus model, unweighted. The solver's residual has the opposite sign and is divided by
    // the weight.
    for (std::size_t o = 0; o < k; ++o)
      row.append(",").append(number(data.y[i * k + o] - result.curve[i * k + o]));
    // One sigma per point, hence the index i without k; an impedance uses it for both parts.
    csv += row + (result.sigmasGiven ? std::string(",").append(number(data.sigma[i])) : std::string()) + "\n";
  }
  writeFile(dir + "/fit.csv", csv);
  writeFile(dir + "/fit.gp", figureScript(kind));
}

void writeCurve(const std::string& dir, const DataSet& data, const std::vector<double>& curve) {
  const DataKind& kind = *data.kind;
  const std::size_t k = kind.observableCount();
  std::string csv = std::string(kind.abscissa) + " [" + kind.abscissaUnit + "]";
  // The joined heading is a temporary that lives until the end of the whole statement, long enough
  // for header to copy from its c_str().
  for (std::size_t o = 0; o < k; ++o)
    csv.append(",").append(
        header(kind, k == 1 ? "model" : (std::string("model ") + kind.observables[o]).c_str()));
  csv += "\n";
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    csv += number(data.x[i]);
    for (std::size_t o = 0; o < k; ++o)
      csv.append(",").append(number(curve[i * k + o]));
    csv += "\n";
  }
  writeFile(dir + "/fit.csv", csv);
}

}  // namespace taviro::fit
