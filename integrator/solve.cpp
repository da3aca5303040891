// The C++ interface on top of RADAU: checks the problem and throws for invalid use, sizes the work
// arrays, routes the integrator's console lines into the status message, and turns the observer's
// view of every accepted step into outputs, events and the dense solution. The numerics are RADAU's
// alone; with the same options its statistics and states are those of a raw call.
#include <integrator/solve.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <integrator/internal/coefficients.h>
#include <integrator/internal/console.h>
#include <integrator/internal/initial_step.h>
#include <integrator/internal/step_loop.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <linalg/kernels.h>

namespace taviro {

namespace {

// RADAU's default rounding unit: tolerances must lie above ten times it.
constexpr double kRtolFloor = 10.0 * radau::defaults::UROUND;
// WORK(4) under Options::robustDae: the floor on the first Newton rate estimate (the pendulum in
// index-3 form integrates at every tolerance from 1e-4 to 1e-10 with it).
constexpr double kRobustDaeRateFloor = 0.1;
// Event location stops when the bracket is below this fraction of rtol times the step, or near the
// rounding level of t: far inside the accuracy of the dense output the root is computed from.
constexpr double kEventToleranceFactor = 1e-3;
// At the cap locate() simply returns the current end of its bracket, which still lies on the far
// side of the sign change, so a slow iteration costs accuracy but not the event.
constexpr int kEventIterationLimit = 200;

// Declared noreturn because callers rely on it to end the check: the code after a failed test may
// assume that the tested condition holds.
[[noreturn]] void invalid(const std::string& reason) {
  throw std::invalid_argument("taviro::solve: " + reason);
}

bool isStageCount(int s) {
  return s == 1 || s == 3 || s == 5 || s == 7;
}

// Maps 1, 3, 5, 7 to 0, 1, 2, 3. The same slot picks the row of NodeTable::C and the counter in
// Statistics::acceptedByStages, so both must keep this order.
int stageSlot(int s) {
  return (s - 1) / 2;
}

// Gives 0 for a zero of either sign, and also for NaN, for which both comparisons are false.
double sign(double value) {
  return value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0);
}

// The problem's structure as RADAU's arguments take it.
struct Structure {
  int n = 0;
  // n less the second-order equations: the row count of the matrix the Jacobian callback fills,
  // and the order of the mass matrix.
  int reducedSize = 0;
  bool jacobianBanded = false;
  int ml = 0, mu = 0;  // RADAU's jacLowerBandwidth, jacUpperBandwidth (n for full)
  bool hasMass = false;
  bool massBanded = false;
  // Band widths of the mass matrix; a full one has both set to reducedSize, unlike ml and mu,
  // which are set to n.
  int mml = 0, mmu = 0;
  int index1Count = 0;
  int secondOrderStride = 0;
};

// Validates the problem and derives the sizes in one pass. The order matters: n is fixed first,
// then the second-order counts, since the band tests compare with the reduced size they give.
Structure checkProblem(const Problem& problem) {
  Structure st;
  if (!problem.rhs)
    invalid("Problem::rhs is empty");
  if (problem.y0.empty())
    invalid("Problem::y0 is empty: no equations");
  // Tested on the size_t before the cast to int. The bound also keeps n*(s + 1), the length of a
  // step's coefficients, within int for the largest s: 7 + 1 = 8 blocks.
  if (problem.y0.size() > static_cast<std::size_t>(INT_MAX / 8))
    invalid("Problem::y0 has too many components for the integrator's work arrays");
  st.n = static_cast<int>(problem.y0.size());
  if (!std::isfinite(problem.t0) || !std::isfinite(problem.tEnd))
    invalid("Problem::t0 and Problem::tEnd must be finite");
  // Equal ends have no direction, and the sign derived from t0 and tEnd here and in the builder
  // assumes that one of them is larger.
  if (problem.t0 == problem.tEnd)
    invalid("Problem::tEnd equals Problem::t0: an empty interval");
  for (double value : problem.y0) {
    if (!std::isfinite(value))
      invalid("Problem::y0 has a value that is not finite");
  }

  const int n = st.n;
  if (problem.secondOrderCount < 0 || problem.secondOrderStride < 0)
    invalid("Problem::secondOrderCount and secondOrderStride must not be negative");
  const int m2 = problem.secondOrderCount;
  if (m2 == 0 && problem.secondOrderStride != 0)
    invalid("Problem::secondOrderStride is set without a secondOrderCount: no second-order structure");
  // Resolves the defaults: without second-order equations the stride becomes n, and a stride of 0
  // becomes the count itself. After this the stride is not 0, so the remainder taken in the next
  // test is defined.
  st.secondOrderStride = m2 == 0 ? n : (problem.secondOrderStride == 0 ? m2 : problem.secondOrderStride);
  // With n = 6, a count of 4 and a stride of 2 pass (4 + 2 <= 6, two whole blocks) and leave 2
  // reduced equations. A stride of 3 is refused, as 4 % 3 is 1.
  if (m2 > 0 && (m2 + st.secondOrderStride > n || m2 % st.secondOrderStride != 0))
    invalid("Problem::secondOrderCount must be a multiple of secondOrderStride with their sum at most n");
  st.reducedSize = n - m2;
  const int r = st.reducedSize;

  if (problem.jacobianBand) {
    const Band band = *problem.jacobianBand;
    if (band.lower < 0 || band.upper < 0)
      invalid("Problem::jacobianBand has a negative width");
    // The lower width alone decides: once it reaches the reduced size the matrix is treated as
    // full and the upper width is ignored. For r = 2, a lower width of 1 is banded and 2 is full.
    st.jacobianBanded = band.lower < r;
  }
  // The optional is read only when jacobianBanded is true, which implies that it holds a value.
  st.ml = st.jacobianBanded ? problem.jacobianBand->lower : n;
  st.mu = st.jacobianBanded ? problem.jacobianBand->upper : n;

  st.hasMass = static_cast<bool>(problem.mass);
  // A band without a matrix is refused instead of ignored, so a forgotten mass callback doesn't
  // silently integrate with M as the identity.
  if (!st.hasMass && problem.massBand)
    invalid("Problem::massBand is set without a mass matrix");
  if (st.hasMass) {
    if (problem.massBand) {
      const Band band = *problem.massBand;
      if (band.lower < 0 || band.upper < 0)
        invalid("Problem::massBand has a negative width");
      st.massBanded = band.lower < r;
    }
    st.mml = st.massBanded ? problem.massBand->lower : r;
    st.mmu = st.massBanded ? problem.massBand->upper : r;
    // A full Jacobian accepts a mass matrix of either kind. With Jacobian widths 2 and 1, mass
    // widths 1 and 1 pass, while 1 and 2 are refused for the upper side.
    if (st.jacobianBanded && (!st.massBanded || st.mml > st.ml || st.mmu > st.mu))
      invalid(
          "the band of Problem::mass must lie within Problem::jacobianBand (a full mass matrix needs a "
          "full Jacobian)");
  }

  // -1 is allowed for index1Count only, where it asks for the count to be derived from the other
  // two.
  if (problem.index2Count < 0 || problem.index3Count < 0 || problem.index1Count < -1)
    invalid("Problem::index1Count, index2Count, index3Count must not be negative");
  // With n = 5, one index-2 and one index-3 component, -1 becomes 3.
  st.index1Count =
      problem.index1Count == -1 ? n - problem.index2Count - problem.index3Count : problem.index1Count;
  // The sign test is needed beside the sum: for n = 2 with index2Count 2 and index3Count 1, the
  // derived count is -1 and the sum still equals n.
  if (st.index1Count < 0 || st.index1Count + problem.index2Count + problem.index3Count != n)
    invalid("Problem::index1Count + index2Count + index3Count must equal the number of components");
  return st;
}

// Needs a problem that checkProblem() has accepted, because the output times are compared with its
// t0 and tEnd. The range tests are written as negated comparisons so that NaN, for which every
// ordered comparison is false, is refused too.
void checkOptions(const Problem& problem, const Options& options, int n) {
  if (!(options.rtol > kRtolFloor) || !std::isfinite(options.rtol))
    invalid("Options::rtol must be finite and above 1e-15");
  // Only the tolerance that will be used is checked: with atolPerComponent given, the scalar atol
  // is neither tested nor read later.
  if (options.atolPerComponent.empty()) {
    if (!(options.atol > 0.0) || !std::isfinite(options.atol))
      invalid("Options::atol must be finite and positive");
  } else {
    if (options.atolPerComponent.size() != static_cast<std::size_t>(n))
      invalid("Options::atolPerComponent must have one value per component");
    for (double atol : options.atolPerComponent) {
      if (!(atol > 0.0) || !std::isfinite(atol))
        invalid("Options::atolPerComponent must hold finite positive values");
    }
  }
  if (!(options.initialStep >= 0.0) || !std::isfinite(options.initialStep))
    invalid("Options::initialStep must be a finite magnitude (0 for the integrator's choice)");
  if (!(options.maxStep >= 0.0) || !std::isfinite(options.maxStep))
    invalid("Options::maxStep must be a finite magnitude (0 for the whole interval)");
  if (options.maxSteps <= 0)
    invalid("Options::maxSteps must be positive");
  if (!isStageCount(options.minStages) || !isStageCount(options.maxStages) ||
      options.minStages > options.maxStages)
    invalid("Options::minStages and maxStages must be 1, 3, 5 or 7 with minStages <= maxStages");
  // A preset start must lie within the allowed range; 0 is replaced by minStages in run().
  if (options.initialStages != 0 &&
      (!isStageCount(options.initialStages) || options.initialStages < options.minStages ||
       options.initialStages > options.maxStages))
    invalid("Options::initialStages must be 0 or a stage count within [minStages, maxStages]");

  // Multiplying a time difference by this sign turns "later in the integration" into "greater than
  // 0" for both directions. From t0 = 1 back to tEnd = 0, t = 0.4 gives 0.6 past the start and
  // -0.4 relative to the end, so it lies inside.
  const double direction = problem.tEnd > problem.t0 ? 1.0 : -1.0;
  for (std::size_t k = 0; k < options.outputTimes.size(); ++k) {
    const double t = options.outputTimes[k];
    if (!std::isfinite(t) || (t - problem.t0) * direction < 0.0 || (t - problem.tEnd) * direction > 0.0)
      invalid("Options::outputTimes must lie within [t0, tEnd]");
    // Strict order also refuses duplicates. The builder walks the list with one cursor that stops
    // at the first time beyond the current step, so an unordered entry would hold back those
    // behind it.
    if (k > 0 && !((t - options.outputTimes[k - 1]) * direction > 0.0))
      invalid("Options::outputTimes must be strictly ordered in the direction of integration");
  }
  for (const Event& event : options.events) {
    if (!event.g)
      invalid("Options::events has an event without a function g");
  }
}

// Collocation nodes C(0) .. C(s) of each stage count, for evaluating kept steps after the call.
struct NodeTable {
  // One row per stageSlot(); s = 7 needs the full 8 entries C(0) .. C(7), and shorter rows leave
  // the rest at 0.
  double C[4][8] = {};
  NodeTable() {
    for (int s = 1; s <= 7; s += 2) {
      // Outputs of setStageCoefficients() that the evaluation of kept steps has no use for; only
      // the nodes are stored.
      double DD[7], ALPH[3], BETA[3], realEigenvalue = 0.0;
      radau::internal::setStageCoefficients(s, C[stageSlot(s)], DD, realEigenvalue, ALPH, BETA);
    }
  }
};
// Built on first use (after every table of the integrator is in place), once even with several threads.
const NodeTable& nodes() {
  static const NodeTable table;
  return table;
}

// The Newton form of a step's collocation polynomial at theta (0 at the step's start, 1 at its end),
// component offset i of the n per block: the evaluation interpolateDense makes inside the call.
double evaluateStep(const double* cont, int n, int s, double theta, int i) {
  // Horner's scheme from block s down to block 0. For s = 3 it computes ((c3*(theta - C[1]) +
  // c2)*(theta - C[2]) + c1)*(theta - C[3]) + c0, where ck is entry i of block k.
  const double* C = nodes().C[stageSlot(s)];
  double result = cont[i + static_cast<std::size_t>(s) * n];
  for (int k = s - 1; k >= 0; --k)
    result = (theta - C[s - k]) * result + cont[i + static_cast<std::size_t>(k) * n];
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// MatrixRef

MatrixRef::MatrixRef(double* data, int ld, int rows, int cols, bool isBanded, int lower, int upper,
                     int secondOrderCount, int secondOrderStride)
    : data_(data),
      ld_(ld),
      rows_(rows),
      cols_(cols),
      isBanded_(isBanded),
      lower_(lower),
      upper_(upper),
      secondOrderCount_(secondOrderCount),
      secondOrderStride_(secondOrderStride) {}

// Const although it hands out a writable entry: the object is a view that doesn't own the storage,
// so copies passed by value write to the same matrix.
double& MatrixRef::operator()(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_)
    throw std::out_of_range("taviro::MatrixRef: entry outside the matrix");
  if (!isBanded_)
    return data_[row + static_cast<std::size_t>(col) * ld_];
  // Position of the column inside its block: blocks of secondOrderStride columns, then the last
  // block of the reduced equations.
  const int localCol = col < secondOrderCount_ ? col % secondOrderStride_ : col - secondOrderCount_;
  // The diagonal of a block is stored in row upper_. With a count of 4, a stride of 2 and upper_
  // 1, column 3 has position 1 in its block and column 5 has position 5 - 4 = 1, so entry (0, 3)
  // and entry (0, 5) both go to storage row 0 of their own columns.
  const int storageRow = upper_ + row - localCol;
  // A negative storage row is an entry above the upper band; the leading dimension limits the
  // other side.
  if (storageRow < 0 || storageRow >= ld_)
    throw std::out_of_range("taviro::MatrixRef: entry outside the band");
  return data_[storageRow + static_cast<std::size_t>(col) * ld_];
}

// ---------------------------------------------------------------------------------------------------
// DenseSolution

void DenseSolution::evaluate(double t, std::span<double> y) const {
  if (empty())
    throw std::logic_error("taviro::DenseSolution: no dense output (Options::denseOutput was off)");
  if (y.size() != static_cast<std::size_t>(n_))
    throw std::invalid_argument("taviro::DenseSolution: y must have one entry per component");
  // Negated as a whole so that a NaN t throws as well. Both ends belong to the interval, and the
  // factor direction_ makes the test hold for backward integration.
  if (!((t - tStart_) * direction_ >= 0.0 && (t - tEnd_) * direction_ <= 0.0))
    throw std::out_of_range("taviro::DenseSolution: t outside the integrated interval");
  evaluateAnywhere(t, y);
}

// Differs from evaluate() only in leaving out the interval test, so the result outside is the end
// polynomial continued, with no claim on its accuracy.
void DenseSolution::extrapolate(double t, std::span<double> y) const {
  if (empty())
    throw std::logic_error("taviro::DenseSolution: no dense output (Options::denseOutput was off)");
  if (y.size() != static_cast<std::size_t>(n_))
    throw std::invalid_argument("taviro::DenseSolution: y must have one entry per component");
  evaluateAnywhere(t, y);
}

// Requires at least one stored step, which both callers have checked: stepping back from the end
// iterator would be undefined on an empty list.
void DenseSolution::evaluateAnywhere(double t, std::span<double> y) const {
  // The first step whose end lies at or beyond t.
  const auto beyond = [this](double end, double point) { return (end - point) * direction_ < 0.0; };
  // The binary search relies on the step ends advancing strictly in the direction of integration.
  // A t equal to a step's end selects that step, where theta is 1.
  auto at = std::lower_bound(stepEnds_.begin(), stepEnds_.end(), t, beyond);
  if (at == stepEnds_.end())
    --at;  // t = tEnd of a terminal event inside the last step
  const std::size_t k = static_cast<std::size_t>(at - stepEnds_.begin());
  // Measured from the step's end, which is the stored quantity. For a step from 2 to 2.5 and t =
  // 2.25: -0.25 / 0.5 + 1 = 0.5.
  const double theta = (t - stepEnds_[k]) / stepSizes_[k] + 1.0;
  // Steps with different stage counts have blocks of different length, n*(s + 1), so the start is
  // looked up and not computed from k.
  const double* cont = coefficients_.data() + offsets_[k];
  for (int i = 0; i < n_; ++i)
    y[static_cast<std::size_t>(i)] = evaluateStep(cont, n_, stages_[k], theta, i);
}

std::vector<double> DenseSolution::operator()(double t) const {
  std::vector<double> y(static_cast<std::size_t>(n_));
  evaluate(t, y);
  return y;
}

// ---------------------------------------------------------------------------------------------------
// The call: RADAU's callbacks reach it through realParams.

const char* toString(Status status) {
  switch (status) {
    case Status::success:
      return "success";
    case Status::event:
      return "event";
    case Status::tooManySteps:
      return "too many steps";
    case Status::stepSizeTooSmall:
      return "step size too small";
    case Status::singularMatrix:
      return "singular matrix";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default.
  return "unknown";
}

// Everything one solve() call collects while RADAU runs.
class SolutionBuilder {
 public:
  // Keeps references to all three arguments, so they must outlive the builder. The vectors are
  // sized here because start(), stateAt() and scanEvents() write into them by index without
  // resizing.
  SolutionBuilder(const Problem& problem, const Options& options, const Structure& structure)
      : problem_(problem), options_(options), st_(structure), n_(structure.n) {
    direction_ = problem.tEnd > problem.t0 ? 1.0 : -1.0;
    solution_.n = n_;
    scratch_.resize(static_cast<std::size_t>(n_));
    events_.resize(options.events.size());
    if (options.denseOutput) {
      DenseSolution& dense = solution_.dense;
      dense.n_ = n_;
      dense.direction_ = direction_;
      // Until a step is accepted the dense solution covers only the point t0; step() moves tEnd_
      // forward.
      dense.tStart_ = dense.tEnd_ = problem.t0;
    }
  }

  // May be called once per builder: it moves the collected solution out at the end.
  Solution run();

 private:
  // RADAU's callbacks.
  static void rhs(int* n, double* x, double* y, double* f, double* realParams, int*);
  static void jacobian(int* n, double* x, double* y, double* out, int* ld, double* realParams, int*);
  static void mass(int* order, double* out, int* ld, double* realParams, int*);
  static void observer(int* callNumber, double* stepStart, double* x, double* y, double* cont,
                       int* contLength, int* n, double* realParams, int*, int* stopRequest);
  static void collectLine(const char* line, void* context);
  // Undoes the cast in run(), which hands the builder itself to RADAU as the realParams pointer.
  // The memory is not to be read as doubles.
  static SolutionBuilder& from(double* realParams) { return *reinterpret_cast<SolutionBuilder*>(realParams); }

  void start(double t0, const double* y);
  bool step(double a, double b, const double* y, double* cont, int contLength);  // true: stop

  // A root of event e found in a step.
  struct Root {
    double t;
    int index;
  };
  // The state of one event function between samples.
  struct EventState {
    // Time and value of g at the latest sample: the near end of the bracket that locate() gets
    // when the next sample shows a change of sign.
    double lastT = 0.0;
    double lastG = 0.0;
    double side = 0.0;  // sign of the latest nonzero value of g; 0 before one is known
  };
  // y at t inside the current step, into scratch_.
  const std::vector<double>& stateAt(double t, const double* y, double b, double* cont, int contLength);
  double g(int e, double t, const std::vector<double>& state) const {
    return options_.events[static_cast<std::size_t>(e)].g(t, state);
  }
  void scanEvents(double a, double b, const double* y, double* cont, int contLength,
                  std::vector<Root>& roots);
  double locate(int e, double t1, double g1, double t2, double g2, double tolerance, const double* y,
                double b, double* cont, int contLength);
  bool wanted(int e, double sideBefore) const;
  void output(double t, const std::vector<double>& state);

  const Problem& problem_;
  const Options& options_;
  const Structure& st_;
  const int n_;
  double direction_ = 1.0;
  Solution solution_;
  // Shared by start() and stateAt(), which return or use references into it. A reference therefore
  // shows a new state after the next stateAt() call, and a state that must last has to be copied.
  std::vector<double> scratch_;
  std::vector<EventState> events_;
  // A member so that its capacity is reused from step to step; step() clears it before the scan.
  std::vector<Root> roots_;
  // Index of the first output time not yet written. It advances in start(), step() and, for times
  // left at the end, run().
  std::size_t nextOutput_ = 0;
  // Set with the three fields below by the first terminal event in step(), and read by run() after
  // RADAU returns.
  bool stoppedAtEvent_ = false;
  double stopT_ = 0.0;
  int stopIndex_ = 0;
  std::vector<double> stopY_;
  std::string lines_;  // the integrator's console lines of this call
};

// The spans wrap the integrator's own arrays without a copy, so what the callable writes to dydt
// lands directly in f.
void SolutionBuilder::rhs(int* n, double* x, double* y, double* f, double* realParams, int*) {
  const std::size_t count = static_cast<std::size_t>(*n);
  from(realParams).problem_.rhs(*x, std::span<const double>(y, count), std::span<double>(f, count));
}

void SolutionBuilder::jacobian(int* n, double* x, double* y, double* out, int* ld, double* realParams, int*) {
  SolutionBuilder& self = from(realParams);
  const Structure& st = self.st_;
  // Clears the whole storage, including band positions outside the matrix, which gives the
  // callback its promise that unset entries are 0.
  std::fill_n(out, static_cast<std::size_t>(*ld) * static_cast<std::size_t>(*n), 0.0);
  // Rectangular with second-order structure: only the reduced equations have rows, but all n
  // components have columns.
  const MatrixRef dfdy(out, *ld, st.reducedSize, st.n, st.jacobianBanded, st.ml, st.mu,
                       self.problem_.secondOrderCount, st.secondOrderStride);
  self.problem_.jacobian(*x, std::span<const double>(y, static_cast<std::size_t>(*n)), dfdy);
}

void SolutionBuilder::mass(int* order, double* out, int* ld, double* realParams, int*) {
  SolutionBuilder& self = from(realParams);
  const Structure& st = self.st_;
  std::fill_n(out, static_cast<std::size_t>(*ld) * static_cast<std::size_t>(*order), 0.0);
  // A band mass matrix has no second-order blocks: its columns are those of the reduced equations.
  const MatrixRef m(out, *ld, *order, *order, st.massBanded, st.mml, st.mmu, 0, *order);
  self.problem_.mass(m);
}

// The context is the lines_ string of one builder. Lines are joined by a newline between them,
// with none at the end, so the text can serve as a message as it stands.
void SolutionBuilder::collectLine(const char* line, void* context) {
  std::string& lines = *static_cast<std::string*>(context);
  if (!lines.empty())
    lines += '\n';
  lines += line;
}

void SolutionBuilder::observer(int* callNumber, double* stepStart, double* x, double* y, double* cont,
                               int* contLength, int*, double* realParams, int*, int* stopRequest) {
  SolutionBuilder& self = from(realParams);
  // The first call carries the initial point and no step, so stepStart and cont are not used for
  // it.
  if (*callNumber == 1) {
    self.start(*x, y);
    return;
  }
  // stopRequest is written only to stop; otherwise it keeps the value it came with.
  if (self.step(*stepStart, *x, y, cont, *contLength))
    *stopRequest = -1;
}

// Appends one time and n values together, which keeps y.size() equal to t.size() * n, as
// Solution::state() needs.
void SolutionBuilder::output(double t, const std::vector<double>& state) {
  solution_.t.push_back(t);
  solution_.y.insert(solution_.y.end(), state.begin(), state.end());
}

void SolutionBuilder::start(double t0, const double* y) {
  std::copy_n(y, n_, scratch_.begin());
  const std::vector<double>& state = scratch_;
  if (options_.outputTimes.empty()) {
    output(t0, state);
  } else {
    // Exact comparison is enough here: a time equal to t0 takes the initial state, and a later one
    // is left for step().
    while (nextOutput_ < options_.outputTimes.size() && options_.outputTimes[nextOutput_] == t0)
      output(options_.outputTimes[nextOutput_++], state);
  }
  // Gives each event its first sample. If g is 0 at the start, side stays 0 and the first nonzero
  // sample only sets it, so leaving the root isn't taken for a crossing.
  for (std::size_t e = 0; e < events_.size(); ++e) {
    EventState& event = events_[e];
    event.lastT = t0;
    event.lastG = g(static_cast<int>(e), t0, state);
    event.side = sign(event.lastG);
  }
}

const std::vector<double>& SolutionBuilder::stateAt(double t, const double* y, double b, double* cont,
                                                    int contLength) {
  // At the step's end the integrator's own state is copied, so outputs and samples there carry no
  // interpolation rounding. The exact comparison works because callers pass b itself.
  if (t == b) {
    std::copy_n(y, n_, scratch_.begin());
    return scratch_;
  }
  double at = t;
  // interpolateDense counts components from 1 and takes its arguments by address, hence the
  // shifted index and the local copy of t.
  for (int i = 1; i <= n_; ++i)
    scratch_[static_cast<std::size_t>(i - 1)] = interpolateDense(&i, &at, cont, &contLength);
  return scratch_;
}

// Judges by the sign before the root alone: a root reached from below is rising whether g passes
// through 0 or just touches it.
bool SolutionBuilder::wanted(int e, double sideBefore) const {
  switch (options_.events[static_cast<std::size_t>(e)].direction) {
    case EventDirection::rising:
      return sideBefore < 0.0;
    case EventDirection::falling:
      return sideBefore > 0.0;
    case EventDirection::both:
      return true;
  }
  return true;
}

// Illinois iteration on g along the dense output, between t1 (g1) and t2 (g2) of opposite signs. Returns
// the end of the final bracket on the far side of the root, where g has changed sign or is zero.
double SolutionBuilder::locate(int e, double t1, double g1, double t2, double g2, double tolerance,
                               const double* y, double b, double* cont, int contLength) {
  int retained = 0;  // -1: t1 kept in the last iteration, +1: t2 kept
  for (int iteration = 0; iteration < kEventIterationLimit && std::fabs(t2 - t1) > tolerance; ++iteration) {
    // Zero of the line through both ends: t1 = 0, g1 = -1, t2 = 1, g2 = 3 gives (0*3 - 1*(-1)) / 4
    // = 0.25.
    double tc = (t1 * g2 - t2 * g1) / (g2 - g1);
    // The product is positive only strictly between the ends, in either direction of time. The
    // midpoint used otherwise still shrinks the bracket.
    if (!((tc - t1) * (t2 - tc) > 0.0))
      tc = 0.5 * (t1 + t2);  // the secant left the bracket (or is not a number)
    // Overwrites scratch_ through stateAt(); a caller holding a reference to a state must restore
    // it afterwards.
    const double gc = g(e, tc, stateAt(tc, y, b, cont, contLength));
    if (gc == 0.0)
      return tc;
    if (sign(gc) == sign(g1)) {
      t1 = tc;
      g1 = gc;
      // The same end was kept twice running, so its value is halved to pull the next secant point
      // towards it; without this one end could stay fixed and the bracket shrink slowly. Halving
      // keeps the sign, so the bracket remains valid.
      if (retained == 1)
        g2 *= 0.5;
      retained = 1;
    } else {
      t2 = tc;
      g2 = gc;
      if (retained == -1)
        g1 *= 0.5;
      retained = -1;
    }
  }
  return t2;
}

// Samples every event function at 2s points of the step (the last one its end) and locates each
// crossing between consecutive samples.
void SolutionBuilder::scanEvents(double a, double b, const double* y, double* cont, int contLength,
                                 std::vector<Root>& roots) {
  // The coefficients hold s + 1 blocks of n values: a length of 12 with n = 3 means s = 3.
  const int s = contLength / n_ - 1;
  const int sampleCount = 2 * s;
  const double h = b - a;
  // For a step of 0.1 near t = 1 with rtol 1e-6 the first term is 1e-3 * 1e-6 * 0.1 = 1e-10, far
  // above the second, about 1.8e-15. The second takes over for tiny steps at large t, where a
  // smaller bracket couldn't be resolved.
  const double tolerance =
      std::max(kEventToleranceFactor * options_.rtol * std::fabs(h),
               8.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b)));
  for (int j = 1; j <= sampleCount; ++j) {
    // The last sample is b itself and not a + h, which may differ by rounding; stateAt() then
    // returns the accepted state. Three stages give samples at 1/6, 2/6 .. 6/6 of the step.
    const double t = j == sampleCount ? b : a + h * (static_cast<double>(j) / sampleCount);
    // One interpolation serves all event functions at this time. The reference points into
    // scratch_.
    const std::vector<double>& state = stateAt(t, y, b, cont, contLength);
    for (std::size_t e = 0; e < events_.size(); ++e) {
      EventState& event = events_[e];
      const int index = static_cast<int>(e);
      const double gt = g(index, t, state);
      if (event.side == 0.0) {
        event.side = sign(gt);  // the first nonzero value after the start or a zero: no crossing
      } else if (gt == 0.0) {
        // A sample that hits 0 exactly is the root itself, with no search needed.
        if (wanted(index, event.side))
          roots.push_back({t, index});
        // Forgets the side so that the next nonzero value isn't counted as a second crossing:
        // samples 1, 0, -1 give one root, at the middle sample.
        event.side = 0.0;
      } else if (sign(gt) != event.side) {
        if (wanted(index, event.side)) {
          const double root =
              locate(index, event.lastT, event.lastG, t, gt, tolerance, y, b, cont, contLength);
          roots.push_back({root, index});
          stateAt(t, y, b, cont, contLength);  // the sample's state again for the other events
        }
        // Updated for unwanted crossings too. With a rising event, the fall from 1 to -1 adds no
        // root but must be remembered for the rise after it to be recognised.
        event.side = sign(gt);
      }
      event.lastT = t;
      event.lastG = gt;
    }
  }
}

// Handles one accepted step from a to b in a fixed order: events first, because a terminal one
// sets the limit up to which outputs are written and the dense solution is valid.
bool SolutionBuilder::step(double a, double b, const double* y, double* cont, int contLength) {
  const int s = contLength / n_ - 1;
  solution_.statistics.acceptedByStages[static_cast<std::size_t>(stageSlot(s))] += 1;

  // Events of this step in time order; the first terminal one ends the integration there.
  double limit = b;
  if (!events_.empty()) {
    roots_.clear();
    scanEvents(a, b, y, cont, contLength, roots_);
    // Roots are collected sample by sample and event by event, so those within one sampling
    // interval may be out of order. The stable sort keeps the order found for equal times, and
    // direction_ makes it descend in t for backward integration.
    std::stable_sort(roots_.begin(), roots_.end(),
                     [this](const Root& p, const Root& q) { return (p.t - q.t) * direction_ < 0.0; });
    for (const Root& root : roots_) {
      // Events at the very time of the terminal one are still recorded; later ones are dropped.
      // With roots at 1.0 (terminal), 1.0 and 1.2, the first two are kept.
      if (stoppedAtEvent_ && (root.t - stopT_) * direction_ > 0.0)
        break;
      const std::vector<double>& state = stateAt(root.t, y, b, cont, contLength);
      // The record takes its own copy of the state, as the next root overwrites scratch_.
      solution_.events.push_back({root.t, state, root.index});
      if (!stoppedAtEvent_ && options_.events[static_cast<std::size_t>(root.index)].terminal) {
        stoppedAtEvent_ = true;
        stopT_ = root.t;
        stopIndex_ = root.index;
        stopY_ = state;
        limit = root.t;
      }
    }
  }

  // Without requested times the step adds its end, or the event's point in its place when the
  // integration stops inside the step.
  if (options_.outputTimes.empty()) {
    output(limit, stateAt(limit, y, b, cont, contLength));
  } else {
    // One step may cover several requested times or none. A time equal to the limit belongs to
    // this step, so an output at a terminal event is written.
    while (nextOutput_ < options_.outputTimes.size() &&
           (options_.outputTimes[nextOutput_] - limit) * direction_ <= 0.0) {
      const double t = options_.outputTimes[nextOutput_++];
      output(t, stateAt(t, y, b, cont, contLength));
    }
  }

  if (options_.denseOutput) {
    DenseSolution& dense = solution_.dense;
    // The full step is stored even if an event cuts it short: the polynomial's theta refers to the
    // whole step, and only tEnd_ is reduced to the limit.
    dense.stepEnds_.push_back(b);
    dense.stepSizes_.push_back(b - a);
    dense.stages_.push_back(s);
    // Must be taken before the insertion below, while the size is still the start of this step's
    // block.
    dense.offsets_.push_back(dense.coefficients_.size());
    dense.coefficients_.insert(dense.coefficients_.end(), cont, cont + contLength);
    dense.tEnd_ = limit;
  }
  return stoppedAtEvent_;
}

Solution SolutionBuilder::run() {
  const Problem& problem = problem_;
  const Options& options = options_;
  int n = n_;
  const int m2 = problem.secondOrderCount;
  // Sized for maxStages, since the stage count may grow up to it during the call.
  const radau::WorkSizes sizes = radau::minimumWorkSizes(n, st_.ml, st_.mu, st_.hasMass ? 1 : 0, st_.mml,
                                                         st_.mmu, options.maxStages, m2);
  // Compared before the narrowing casts below, because RADAU takes both lengths as int.
  if (sizes.LWORK > INT_MAX || sizes.LIWORK > INT_MAX)
    invalid("the problem is too large for the integrator's work arrays");
  int LWORK = static_cast<int>(sizes.LWORK);
  int LIWORK = static_cast<int>(sizes.LIWORK);
  std::vector<double> WORK(static_cast<std::size_t>(LWORK), 0.0);
  std::vector<int> IWORK(static_cast<std::size_t>(LIWORK), 0);
  // Returns a reference, so the same helper writes the options before the call and reads the
  // counters after it.
  const auto iwork = [&](int slot) -> int& {
    return IWORK[static_cast<std::size_t>(radau::slots::slotOffset(slot))];
  };
  const auto work = [&](int slot) -> double& {
    return WORK[static_cast<std::size_t>(radau::slots::slotOffset(slot))];
  };
  // Written first, so the named options below win on a slot that both set.
  radau::writeTuning(options.tuning, IWORK.data(), WORK.data());
  iwork(radau::slots::NMAX) = options.maxSteps;
  iwork(radau::slots::index1Count) = st_.index1Count;
  iwork(radau::slots::index2Count) = problem.index2Count;
  iwork(radau::slots::index3Count) = problem.index3Count;
  iwork(radau::slots::secondOrderCount) = m2;
  // The structure holds n as the stride when there are no second-order equations; the integrator
  // gets 0 for that case.
  iwork(radau::slots::secondOrderStride) = m2 == 0 ? 0 : st_.secondOrderStride;
  iwork(radau::slots::minStages) = options.minStages;
  iwork(radau::slots::maxStages) = options.maxStages;
  iwork(radau::slots::initialStages) = options.initialStages == 0 ? options.minStages : options.initialStages;
  work(radau::slots::maxStepSize) = options.maxStep;
  work(radau::slots::robustDaeRateFloor) = options.robustDae ? kRobustDaeRateFloor : 0.0;

  double X = problem.t0;
  double xEnd = problem.tEnd;
  double H = options.initialStep;
  int estimateEvaluations = 0, estimateJacobians = 0;
  // Otherwise H stays 0 and the integrator chooses its default. The evaluations spent here are
  // added to the statistics after the call.
  if (H == 0.0 && options.estimateInitialStep && !problem.mass) {
    H = radau::internal::estimatedInitialStep(problem, options, estimateEvaluations, estimateJacobians);
  }
  // The magnitude of the first step the integrator takes from H, as it bounds it.
  const double span = std::abs(xEnd - X);
  // Worked out ahead of the call because RADAU receives H by address. The bound is the smaller of
  // maxStep and the interval: 0.5 for maxStep 0.5 on an interval of length 2, and 2 for maxStep 0.
  const double initialStep = std::fabs(radau::internal::firstStepSize(
      H, radau::defaults::UROUND, options.maxStep > 0.0 ? std::min(options.maxStep, span) : span, 1.0));
  // A copy, as RADAU advances the state in place and the problem is const.
  std::vector<double> Y = problem.y0;
  double rtol = options.rtol, atol = options.atol;
  std::vector<double> rtolVector, atolVector;
  int tolIsVector = options.atolPerComponent.empty() ? 0 : 1;
  // One flag covers both tolerances, so a vector atol needs rtol repeated for all n components.
  if (tolIsVector) {
    rtolVector.assign(static_cast<std::size_t>(n), options.rtol);
    atolVector = options.atolPerComponent;
  }
  int jacIsAnalytic = problem.jacobian ? 1 : 0;
  int ml = st_.ml, mu = st_.mu;
  int hasMass = st_.hasMass ? 1 : 0;
  int mml = st_.mml, mmu = st_.mmu;
  int callObserver = 1;
  int returnCode = 0;
  {
    // The block limits the redirect to the call: the console lines of this integration go to
    // lines_, and the redirect ends even if a callback throws.
    const radau::internal::ConsoleRedirect redirect(collectLine, &lines_);
    RADAU(&n, rhs, &X, Y.data(), &xEnd, &H, tolIsVector ? rtolVector.data() : &rtol,
          tolIsVector ? atolVector.data() : &atol, &tolIsVector, jacIsAnalytic ? jacobian : nullptr,
          &jacIsAnalytic, &ml, &mu, hasMass ? mass : nullptr, &hasMass, &mml, &mmu, observer, &callObserver,
          WORK.data(), &LWORK, IWORK.data(), &LIWORK, reinterpret_cast<double*>(this), nullptr, &returnCode);
  }
  if (returnCode == radau::codes::invalidInput)
    throw std::invalid_argument("taviro::solve: the integrator refused the input:\n" + lines_);

  Statistics& statistics = solution_.statistics;
  // The integrator's counters know nothing of the evaluations made for the first step estimate.
  statistics.rhsEvaluations = iwork(radau::slots::rhsCount) + estimateEvaluations;
  statistics.jacobianEvaluations = iwork(radau::slots::jacobianCount) + estimateJacobians;
  statistics.steps = iwork(radau::slots::stepCount);
  statistics.acceptedSteps = iwork(radau::slots::acceptedCount);
  statistics.rejectedSteps = iwork(radau::slots::rejectedCount);
  statistics.decompositions = iwork(radau::slots::decompositionCount);
  statistics.solves = iwork(radau::slots::solveCount);
  statistics.stagesAtEnd = iwork(radau::slots::stagesInUse);
  statistics.initialStep = initialStep;

  solution_.tFinal = X;
  // Y is empty in effect after the move; the output loop below reads solution_.yFinal instead.
  solution_.yFinal = std::move(Y);
  switch (returnCode) {
    case radau::codes::endReached:
      solution_.status = Status::success;
      solution_.message = "end of the interval reached";
      // The steps' sizes add up to tEnd only to rounding: the last step may end a few ulps short of
      // it, and output times past that end are the end itself, with the final state.
      while (nextOutput_ < options.outputTimes.size())
        output(options.outputTimes[nextOutput_++], solution_.yFinal);
      break;
    case radau::codes::stoppedByObserver: {
      solution_.status = Status::event;
      // The event may lie inside the last accepted step, so the stored root and its state replace
      // the X and Y that RADAU returned.
      solution_.tFinal = stopT_;
      solution_.yFinal = stopY_;
      char text[96];
      // 17 significant digits reproduce the double exactly. The longest text has 15 + 11 + 8 + 24
      // = 58 characters, well within the buffer.
      std::snprintf(text, sizeof text, "terminal event %d at t = %.17g", stopIndex_, stopT_);
      solution_.message = text;
      break;
    }
    case radau::codes::tooManySteps:
      solution_.status = Status::tooManySteps;
      solution_.message = lines_;
      break;
    case radau::codes::stepSizeTooSmall:
      solution_.status = Status::stepSizeTooSmall;
      solution_.message = lines_;
      break;
    default:
      solution_.status = Status::singularMatrix;
      solution_.message = lines_;
      break;
  }
  // After a terminal event step() has already set the end to the root, which must stay. With no
  // accepted step the end remains t0.
  if (options.denseOutput && solution_.status != Status::event && !solution_.dense.empty())
    solution_.dense.tEnd_ = solution_.tFinal;
  // A member isn't moved by a plain return, so std::move avoids copying the outputs and the
  // coefficients.
  return std::move(solution_);
}

// The problem is checked first, as the option checks need its n and a valid interval. The
// structure is a local that outlives the builder, which refers to it, and all state of the call
// lives on this stack frame.
Solution solve(const Problem& problem, const Options& options) {
  const Structure structure = checkProblem(problem);
  checkOptions(problem, options, structure.n);
  SolutionBuilder builder(problem, options, structure);
  return builder.run();
}

}  // namespace taviro
