// How accurate the answer of a command-line run is: --verify estimates the errors of the run as it
// was asked, --accuracy TOL refines the grid and the tolerances until the estimate is below TOL.
//
// Both compare the run with runs of the same case on grids of the same shape with every cell halved
// (N, nUniform doubled and the finest width hFine halved: a grid of twice the cells with the same
// profile of widths, see scaleGrid) and at a tenth of the tolerances (rtol and atol divided by 10).
// The extra runs write no files and no console lines: their V(t) is sampled at the times asked by the
// integrator's dense output (the collocation polynomial of each step, of the method's own order,
// evaluated for every component and turned into the potential as the observer does), so that the
// runs meet at the same times whatever their steps.
//
// The estimates, for a quantity Q (the final potential, V at one time):
// - the grid error of the run on N cells, Richardson's: (Q_N − Q_2N)·2^p/(2^p − 1), p the order of
//   the scheme as observed on a third grid (N/2 for --verify, the next coarser one for --accuracy):
//   p = log2(|Q_N/2 − Q_N| / |Q_N − Q_2N|), taken when the two differences have the same sign, the finer
//   one is at least three times the time-integration error (else it is noise of the integration), and
//   p lies in [0.5, 4]; otherwise the scheme's order 2. For V(t) one order is observed over all the
//   points judged (from the largest differences), not one per point.
// - the time-integration error: (Q_rtol − Q_rtol/10)·10/9 (the integrator's error about proportional
//   to its tolerance), on the same grid.
// - the extrapolated value: Q minus both.
// V(t) is judged from a first time on (kDefaultAccuracyFrom unless --accuracy TOL@TFIRST names
// another): relative to |V(t)|, or to 1 % of the largest |V| of the points judged when V(t) is smaller
// (a potential passing through zero).
#pragma once

#include <string>
#include <vector>

#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <driver/run_case.h>
#include <model/model_parameters.h>
#include <model/simulation.h>

namespace taviro::driver {

// Whether the grid of p can be scaled by 2^exponent with its shape kept: N, nUniform times 2^exponent
// and whole (N a multiple of 4 with a fine centre), at least two graded cells in each segment.
bool gridScales(const model::ModelParameters& p, int exponent);
// Scales N, nUniform and hFine of a parsed record by 2^exponent (gridScales must hold) and gives it
// grid arrays of the new size; the grid itself is built by buildGrid as for any run.
void scaleGrid(model::ModelParameters& p, int exponent);

// One run of the case without result files or console lines (the integrator's own lines of an
// abnormal end aside), with V sampled at the given times (s, ascending, within [0, tEnd]).
struct SampledRun {
  int nCells = 0;
  double rtol = 0.0;
  double atol = 0.0;
  std::vector<double> V;  // V at the times asked, V
  double finalV = 0.0;    // V at the end reached
  int returnCode = 0;     // RADAU's
  int steps = 0;          // accepted steps
  double seconds = 0.0;   // wall-clock seconds of the run
};
SampledRun sampleRun(const std::string& casePath, const std::string& text, JacobianMode mode,
                     int gridExponent, double rtol, double atol, const std::vector<double>& times);

// What a command line asks of --verify and --accuracy, between its two calls.
struct AccuracyPlan {
  bool verify = false;
  bool accuracy = false;
  bool met = false;     // --accuracy: the target was reached
  std::string json;     // the summary's "accuracy" block
  std::string line;     // the console line
  std::string refusal;  // --accuracy: why it stopped short of the target (empty when met)
};

// Before the run: --accuracy searches for the grid and tolerances and puts them into options (the run
// then is the finest one it accepted); --verify asks the run to keep its time series. An input the
// reader refuses is left to the run, which reports it.
AccuracyPlan planAccuracy(const CommandLine& line, const std::string& text, RunOptions& options);

// After a complete run (return code endReached, or steady with --until-steady): --verify's extra runs and
// estimates; the console line (standard output), the summary's block, the columns of timeseries.csv with
// --csv, and --accuracy's line and its refusal (standard error and the run's warnings).
void reportAccuracy(model::Simulation& run, const CommandLine& line, const std::string& text,
                    AccuracyPlan& plan, const RunOutcome& outcome, RunSummary& summary);

}  // namespace taviro::driver
