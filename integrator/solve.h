// The C++ interface of the Radau IIA stiff integrator: one call,
//
//     taviro::Solution solution = taviro::solve(problem, options);
//
// integrates M y' = f(t, y) (M the identity unless a mass matrix is given) from problem.t0 to
// problem.tEnd with the same integrator as RADAU (<integrator/radau.h>): solve() checks the problem,
// sizes the work arrays, calls RADAU once and collects what its observer sees. Nothing is printed.
//
// What it adds over the classic entry: callables of any kind (lambdas with captures, function
// objects) for the right-hand side, the Jacobian, the mass matrix and event functions; indices
// counted from 0; the states at requested times (or after every step); a dense solution that can be
// evaluated anywhere in the integrated interval after the call; event location; named statistics; a
// status with the integrator's own message instead of console lines; and the robust rule for
// index-2/3 differential-algebraic systems switched on by default.
//
// Conventions:
// - Vectors are std::span / std::vector of doubles indexed from 0; matrices are filled through
//   MatrixRef, also from 0.
// - Invalid use (sizes that do not match, bad tolerances, bad band widths, output times outside the
//   interval, ...) throws std::invalid_argument naming the field and the reason; nothing is
//   integrated. Numerical outcomes (too many steps, step size too small, a singular matrix, a
//   terminal event) are statuses of the Solution.
// - An exception thrown by a callback leaves solve() unchanged, with nothing integrated further.
// - solve() keeps no state between calls: calls may run on several threads at once, and a callback
//   may call solve() (or RADAU) itself.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <integrator/radau_options.h>

namespace taviro {

// A matrix that a callback fills, in the storage the integrator works on. Entries are addressed as
// m(row, col), both counted from 0. A full matrix takes every (row, col) with row < rows() and
// col < cols(); a band matrix only those with row - lowerBandwidth() <= col' <= row +
// upperBandwidth(), where col' is the column itself, or with second-order structure its position
// inside its block of columns (see Problem). Every entry is 0 when the callback starts: set the
// nonzero ones only. An entry outside the matrix or its band throws std::out_of_range.
class MatrixRef {
 public:
  double& operator()(int row, int col) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool isBanded() const { return isBanded_; }
  int lowerBandwidth() const { return lower_; }
  int upperBandwidth() const { return upper_; }

  // The storage as the integrator sees it (column by column, leading dimension ld): for a full
  // matrix m(row, col) = data[row + col*ld]; for a band matrix data[(upper + row - col') + col*ld].
  std::span<double> storage() const { return {data_, static_cast<std::size_t>(ld_) * cols_}; }
  int leadingDimension() const { return ld_; }

  MatrixRef(double* data, int ld, int rows, int cols, bool isBanded, int lower, int upper,
            int secondOrderCount, int secondOrderStride);

 private:
  double* data_;
  int ld_, rows_, cols_;
  bool isBanded_;
  int lower_, upper_;
  int secondOrderCount_, secondOrderStride_;
};

// Lower and upper band widths: the entries (row, col) with row - lower <= col <= row + upper.
struct Band {
  int lower = 0;
  int upper = 0;
};

using RhsCallable = std::function<void(double t, std::span<const double> y, std::span<double> dydt)>;
using JacobianCallable = std::function<void(double t, std::span<const double> y, MatrixRef dfdy)>;
using MassCallable = std::function<void(MatrixRef mass)>;
using EventCallable = std::function<double(double t, std::span<const double> y)>;

struct Problem {
  // f(t, y) into dydt (both of size n = y0.size()). y and dydt are scratch vectors of the
  // integrator: don't keep them beyond the call.
  RhsCallable rhs{};
  double t0 = 0.0;
  double tEnd = 0.0;  // below t0: the integration runs backwards
  std::vector<double> y0{};

  // Analytic Jacobian df/dy (rows: the equations, columns: the components). Empty: by finite
  // differences of rhs. jacobianBand: the Jacobian is banded with these widths (a width reaching the
  // matrix order means full); none: full.
  JacobianCallable jacobian{};
  std::optional<Band> jacobianBand{};

  // Constant mass matrix M, called once. Empty: M is the identity. massBand: banded M (its widths at
  // most those of the Jacobian band); none: full M (needs a full Jacobian).
  MassCallable mass{};
  std::optional<Band> massBand{};

  // Differential-algebraic systems: the components ordered by index, index1Count of index 0 or 1
  // first (-1: every component not counted below), then index2Count, then index3Count.
  int index1Count = -1;
  int index2Count = 0;
  int index3Count = 0;

  // Second-order structure: y'(i) = y(i + secondOrderStride) for i < secondOrderCount (0: none;
  // stride 0: secondOrderCount; a stride without a count is refused). The Jacobian and the mass matrix then
  // cover only the equations secondOrderCount .. n-1: row r is equation secondOrderCount + r. In a band
  // Jacobian the columns fall into blocks of secondOrderStride columns and a last block of the remaining
  // ones, and the band is measured from a column's position inside its block.
  int secondOrderCount = 0;
  int secondOrderStride = 0;
};

enum class EventDirection { rising, falling, both };

// An event: a root of g(t, y) crossed in the chosen direction (rising: g goes from below 0 to 0 or
// above). Located on every accepted step through the dense output, to a small fraction of the step's
// own accuracy, and reported with the state there. A terminal event ends the integration at the root
// with Status::event. A root at the start of the integration is not an event; g must change sign (or
// reach 0) within the step. Roots closer together than the sampling of a step (2s + 1 points for s
// stages) may be missed in pairs.
struct Event {
  EventCallable g{};
  EventDirection direction = EventDirection::both;
  bool terminal = false;
};

struct Options {
  double rtol = 1e-6;
  double atol = 1e-6;
  std::vector<double> atolPerComponent{};  // not empty: n absolute tolerances instead of atol

  double initialStep = 0.0;  // magnitude of the first step; 0: see estimateInitialStep
  // With initialStep 0: false keeps the integrator's default (RADAU's 1e-6); true estimates the first
  // step from the problem's scales (|y0|, |f(t0, y0)| and a difference of f after a trial step, two
  // right-hand-side evaluations counted in Statistics::rhsEvaluations). Without a mass matrix only.
  // With a full Jacobian of at most 100 equations (no band, no second-order structure; analytic, or
  // by differences at the start: n evaluations counted as one Jacobian evaluation) the second
  // derivative is filtered as the error estimate filters it, and the step is checked by the
  // integrator's first step on the linear model of the start: cut when the model rejects it, widened
  // when it accepts a larger one and still predicts f there (one right-hand-side evaluation more).
  bool estimateInitialStep = false;
  double maxStep = 0.0;                        // largest step magnitude; 0: the whole interval
  int maxSteps = radau::defaults::NMAX;        // step attempts allowed
  int minStages = radau::defaults::minStages;  // stage counts 1, 3, 5 or 7
  int maxStages = radau::defaults::maxStages;
  int initialStages = 0;  // 0: minStages

  // Times at which the states are wanted, within [t0, tEnd] and ordered in the direction of
  // integration. Empty: the start and the end of every accepted step.
  std::vector<double> outputTimes{};
  bool denseOutput = false;  // keep every step's polynomial for Solution::dense
  std::vector<Event> events{};

  // The robust rule for index-2/3 systems (WORK(4) of RADAU at 0.1): needed for index-3 problems at
  // loose tolerances; without index-2/3 components it changes nothing.
  bool robustDae = true;

  // The integrator's other options (Newton iterations, step-size controller and its bounds, stage
  // selection thresholds), each at the default of the option table <integrator/radau_options.h>.
  // Values the integrator refuses throw std::invalid_argument with its lines.
  radau::Tuning tuning{};
};

enum class Status {
  success,           // tEnd reached
  event,             // a terminal event ended the integration
  tooManySteps,      // more than Options::maxSteps step attempts
  stepSizeTooSmall,  // the step size fell below the rounding level of t
  singularMatrix,    // the stage matrix was singular for the fifth time
};
const char* toString(Status status);

struct Statistics {
  int rhsEvaluations = 0;  // without those for finite-difference Jacobians
  int jacobianEvaluations = 0;
  int steps = 0;  // attempted
  int acceptedSteps = 0;
  int rejectedSteps = 0;  // by the error test, after the first acceptance
  int decompositions = 0;
  int solves = 0;
  int stagesAtEnd = 0;
  std::array<int, 4> acceptedByStages{};  // accepted steps with 1, 3, 5, 7 stages
  double initialStep = 0.0;  // magnitude of the first step tried (given, estimated or the default 1e-6)
};

struct EventRecord {
  double t = 0.0;
  std::vector<double> y;
  int index = 0;  // position in Options::events
};

// The continuous solution: the collocation polynomial of every accepted step, valid on the
// integrated interval (up to the point reached, or the terminal event).
class DenseSolution {
 public:
  bool empty() const { return stepEnds_.empty(); }
  double tStart() const { return tStart_; }
  double tEnd() const { return tEnd_; }
  // y(t) into y (n values). Throws std::logic_error when empty, std::out_of_range for t outside
  // [tStart, tEnd] and std::invalid_argument when y has not n entries.
  void evaluate(double t, std::span<double> y) const;
  // The same, but t outside the interval takes the polynomial of the first or the last step.
  void extrapolate(double t, std::span<double> y) const;
  std::vector<double> operator()(double t) const;

 private:
  friend class SolutionBuilder;
  int n_ = 0;
  double tStart_ = 0.0, tEnd_ = 0.0;
  double direction_ = 1.0;
  std::vector<double> stepEnds_;      // end of step k
  std::vector<double> stepSizes_;     // its signed size
  std::vector<int> stages_;           // its stage count
  std::vector<std::size_t> offsets_;  // start of its coefficients
  std::vector<double> coefficients_;  // n*(s + 1) per step, blocks 0 .. s as the observer saw them

  void evaluateAnywhere(double t, std::span<double> y) const;
};

struct Solution {
  Status status = Status::success;
  std::string message;  // the integrator's lines for an abnormal end, else a short description
  int n = 0;

  // The states at the output times (or at the start and after every step) up to the point reached:
  // t[k] and y[k*n .. k*n+n-1].
  std::vector<double> t;
  std::vector<double> y;
  // The state at t[k]; k past the last output time throws std::out_of_range.
  std::span<const double> state(std::size_t k) const {
    if (k >= t.size())
      throw std::out_of_range("Solution::state(" + std::to_string(k) + "): only " + std::to_string(t.size()) +
                              " output times");
    return {y.data() + k * n, static_cast<std::size_t>(n)};
  }

  double tFinal = 0.0;  // the point reached (tEnd, the terminal event, or where it stopped)
  std::vector<double> yFinal;

  Statistics statistics;
  DenseSolution dense;              // empty unless Options::denseOutput
  std::vector<EventRecord> events;  // in time order

  bool succeeded() const { return status == Status::success || status == Status::event; }
};

Solution solve(const Problem& problem, const Options& options = {});

}  // namespace taviro
