// taviro-fit: values of an input file estimated from a measured curve, with their uncertainties.
//
// What this library owns: the data kinds a measurement file may hold (one table), the reader of such a
// file, the fitted values named as taviro-sweep names them (<driver/input_record.h>, the one table of
// <driver/input_values.h>), the forward model (one run of the case in this process, in the band order
// of <driver/node_major.h> with the analytic band Jacobian, through taviro::solve; its curve is the
// integrator's dense output at the data's abscissae), the least-squares problem for Ceres Solver's
// trust-region Levenberg-Marquardt, the uncertainties at the optimum and the result files. It may call
// the driver's reader and input record, the model and the integrator; it prints nothing (only the
// program's main prints, and the progress callback it hands in).
//
// Conventions: every refusal before anything runs is a FitError with one line naming the file and line
// or the option; values are physical (SI) everywhere outside the forward model; a fitted value has a
// coordinate u in which the solver works, u = ln x for a positive quantity (log space) and u = x
// otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <driver/input_record.h>

namespace taviro::fit {

class FitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- What was measured -----------------------------------------------------------------------------

// A kind of measurement: the abscissa column and the measured columns it names, with their units, and
// whether the program can compute it yet (a kind that needs an experiment the simulator does not run is
// refused with `missing`). The model value of a point:
//   t        the membrane potential of the open-circuit run at time t (the dense output);
//   voltage  the current density at the end of a voltage-clamp run at that voltage, one run per point;
//   f        the impedance at frequency f of the state that the open-circuit run ends with, its real and
//            imaginary parts (two values per point).
struct DataKind {
  const char* abscissa;        // "t"
  const char* abscissaUnit;    // "s"
  const char* observables[2];  // "membranePotential"; a second one or nullptr
  const char* unit;            // unit of the measured columns
  const char* missing;         // nullptr: available; else why it is not
  // The weight of a residual without sigmas: a fixed size in the unit (1e-3: residuals in mV), or 0 for
  // a thousandth of the root mean square of the measured values (a current or an impedance has no
  // size common to every membrane).
  double unitWeight;

  std::size_t observableCount() const { return observables[1] != nullptr ? 2 : 1; }
};

// clang-format off
inline constexpr DataKind kDataKinds[] = {
    {"t",       "s",  {"membranePotential", nullptr}, "V",      nullptr, 1e-3},
    {"voltage", "V",  {"currentDensity", nullptr},    "A/m2",   nullptr, 0.0},
    {"f",       "Hz", {"ReZ", "ImZ"},                 "Ohm m2", nullptr, 0.0},
};
// clang-format on
inline constexpr const char* kSigmaColumn = "sigma";  // optional per-point standard deviations

// The measured points, in file order.
struct DataSet {
  std::string fileName;
  const DataKind* kind = nullptr;
  std::vector<double> x;  // the abscissa (t in s)
  // The measured values, point by point and by observable within a point: y[i k + o] for the k
  // observables of the kind (ReZ, ImZ of point i at 2i, 2i + 1).
  std::vector<double> y;
  std::vector<double> sigma;   // empty: none given; else one per point, for each of its values
  std::vector<int> lines;      // line of each point in the file
  bool hasMeasurement = true;  // false for a file of abscissae only (--simulate)
};

// Reads a data file: comma-separated, a header row naming the columns (a unit in brackets after a
// name, "t [s]", must be the column's unit), then one row of numbers per point; blank lines and lines
// starting with # are skipped. Throws FitError "<file>:<line>: ..." for an unknown or repeated column,
// a kind that is not available, a missing measured column (unless `abscissaOnly`), a field that is no
// finite number, a sigma that is not positive, abscissae that do not increase, or no points. A kind of
// two observables needs both columns.
DataSet readDataFile(const std::string& fileName, const std::string& text, bool abscissaOnly = false);

// ---- The case and its fitted values ---------------------------------------------------------------

// The base case as the fit reads it: its file name, its text and its record of named values. The one
// place where the base is read, so that another kind of case file is one branch here.
struct BaseCase {
  std::string fileName;
  std::string text;
  driver::InputRecord record;
};
// Throws FitError with the reader's line for a file that does not open or that the program refuses.
BaseCase readBase(const std::string& path);

// A fitted value as the option names it: "diffusivity[Na+]" or "d=1e-5:1e-3" (bounds optional).
struct FitOption {
  std::string text;  // as written
  std::string name;
  std::optional<double> lower;
  std::optional<double> upper;
};
FitOption parseFitOption(const std::string& text);

// A fitted value resolved against the base.
struct Parameter {
  std::string label;   // the name as the user wrote it
  std::string option;  // the whole --fit text, for messages
  driver::ValueName value;
  const char* unit = "";
  bool logSpace = false;
  double start = 0.0;  // physical
  std::optional<double> lower;
  std::optional<double> upper;

  double toCoordinate(double x) const;
  double fromCoordinate(double u) const;
};

// Resolves the options against the base: names that do not exist, integers, repeated values, bounds
// that are inverted or not positive in log space, and a start outside the bounds are refused (FitError
// naming the option). `starts`: "NAME=VALUE" texts that replace the base's values as starting points.
std::vector<Parameter> resolveParameters(const BaseCase& base, const std::vector<FitOption>& options,
                                         const std::vector<std::string>& starts);

// The points must lie in the run (0 <= t <= tEnd of the base; a frequency above 0) and their values
// outnumber the fitted values: FitError naming the file and line (or the file) otherwise.
void checkDataAgainstCase(const DataSet& data, const BaseCase& base, std::size_t parameterCount);

// ---- The forward model -----------------------------------------------------------------------------

// The integrator's tolerances of the fit's runs: tighter than a plain run's (1e-3), since a difference
// quotient divides the run's error by its step (see the guide).
inline constexpr double kDefaultFitRtol = 1e-8;
inline constexpr double kDefaultFitAtol = 1e-12;

struct ForwardOptions {
  double rtol = kDefaultFitRtol;
  double atol = kDefaultFitAtol;
};

// One run of the base with the fitted values set to `values` (physical), the curve at the data's
// abscissae into `curve` (the layout of DataSet::y). Returns false (and why in `failure`) when the
// reader refuses the values (a thickness below N hFine, ...) or the integration does not reach the end.
// Thread-safe: every call builds its own record and arrays.
bool runForward(const BaseCase& base, const std::vector<Parameter>& parameters,
                const std::vector<double>& values, const DataSet& data, const ForwardOptions& options,
                std::vector<double>& curve, std::string& failure);

// The same in independent parts, for the fit's threads: a current-voltage curve takes a clamp run per
// voltage (part i gives curve[i]), a transient or a spectrum one run (part 0, the whole curve).
// `curve` has the size of DataSet::y already; a part writes its own entries only.
std::size_t forwardParts(const DataSet& data);
bool runForwardPart(const BaseCase& base, const std::vector<Parameter>& parameters,
                    const std::vector<double>& values, const DataSet& data, const ForwardOptions& options,
                    std::size_t part, std::vector<double>& curve, std::string& failure);

// ---- The fit ---------------------------------------------------------------------------------------

struct FitSettings {
  ForwardOptions forward;
  int threads = 1;          // forward runs at the same time (difference quotients)
  int maxIterations = 200;  // of each local fit
  // Local fits from the best points of a coarse grid around the start (factors 1/3, 1, 3) besides the
  // one from the start: the lowest cost wins.
  bool scan = false;
  // Called after every iteration: its number, the cost 1/2 sum r^2 and the step norm in coordinates.
  std::function<void(int iteration, double cost, double step)> progress;
};

struct Estimate {
  double value = 0.0;
  double stdError = 0.0;    // physical, from the linearisation x = x(u)
  double interval[2] = {};  // u +- 2 sigma_u mapped back: the 2-sigma interval
};

struct FitResult {
  std::vector<Estimate> estimates;
  std::vector<std::vector<double>> covariance;   // physical values
  std::vector<std::vector<double>> correlation;  // the same in u and x
  std::vector<double> singularValues;            // of the scaled Jacobian, largest first
  std::vector<double> curve;                     // the model at the data's abscissae, at the optimum
                                                 // (the layout of DataSet::y)
  double cost = 0.0;                             // 1/2 sum r^2 of the weighted residuals
  double residualNorm = 0.0;                     // sqrt(sum r^2), weighted
  double rmsResidual = 0.0;                      // root mean square of data - model, in the data's unit
  double residualScale = 0.0;                    // the s of Cov = s^2 (J^T J)^-1 (1 with sigmas)
  bool sigmasGiven = false;
  int iterations = 0;              // of the local fit that reached the estimates
  int starts = 1;                  // local fits
  std::vector<double> startCosts;  // the cost each local fit reached
  int forwardRuns = 0;
  double seconds = 0.0;        // wall time of the whole fit
  double secondsPerRun = 0.0;  // the mean wall time of one forward run on its thread
  bool converged = false;
  std::string termination;            // Ceres's own words
  std::vector<std::string> warnings;  // not identifiable combinations, ...
};

// Fits the parameters to the data from their starts. Throws FitError when the model cannot be run at
// the start.
FitResult fitParameters(const BaseCase& base, const std::vector<Parameter>& parameters, const DataSet& data,
                        const FitSettings& settings);

// The directions of the weighted Jacobian J (rows: points, columns: the fitted coordinates, a linear
// value's column times its size) that the data do not determine, as warnings naming the combination,
// e.g. "only diffusivity[Na+]/diffusivity[Cl-] is determined": a singular value below 1e-6 of the
// largest, or a standard error residualScale/s above 1 along the direction. `singular`: the singular
// values, largest first.
std::vector<std::string> identifiabilityWarnings(const std::vector<Parameter>& parameters,
                                                 const std::vector<double>& jacobian, std::size_t rows,
                                                 double residualScale, std::vector<double>& singular);

// ---- Result files ----------------------------------------------------------------------------------

// DIR/fit.json, DIR/fit.csv and the figure's gnuplot script DIR/fit.gp; throws FitError when a file
// cannot be written.
void writeResults(const std::string& dir, const BaseCase& base, const std::vector<Parameter>& parameters,
                  const DataSet& data, const FitResult& result);
// DIR/fit.csv of a model curve alone (--simulate).
void writeCurve(const std::string& dir, const DataSet& data, const std::vector<double>& curve);

}  // namespace taviro::fit
