// Fuzz target of RADAU's entry and step loop: random option slots of IWORK and WORK, tolerances,
// structures (full or band Jacobian, by differences or analytic, no, full or band mass matrix,
// second-order structure, the Hessenberg request), work-array lengths around the minimum and step
// sizes, on small linear problems of up to six equations whose right-hand side may turn NaN or
// infinite part of the way.
//
// WORK and IWORK are allocated with exactly the declared lengths, so AddressSanitizer stops any read
// or write past them. Every call must either be refused (return code -1, only the entry's lines, X, Y,
// H and IWORK(13..20) untouched) or end through one of the step loop's documented exits with its
// lines; the stage count never leaves the range the workspace was cut for; the solution handed to the
// observer and returned is finite (a NaN never passes as an accepted step); and the number of
// right-hand-side calls stays within what NMAX step attempts can make. Steps are capped (NMAX at most
// kStepCap) so that each call is fast.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <integrator/internal/entry.h>
#include <integrator/internal/exit_messages.h>
#include <integrator/internal/options.h>
#include <integrator/internal/step_loop.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>

namespace {

namespace slots = taviro::radau::slots;
using taviro::radau::internal::kExitAt;
using taviro::radau::internal::kMoreThanNmax;
using taviro::radau::internal::kRepeatedlySingular;
using taviro::radau::internal::kStepSizeTooSmall;
using taviro::radau::internal::RadauStatistics;

constexpr int kMaxEquations = 6;
constexpr int kStepCap = 200;  // NMAX of every call that does not test NMAX itself

// The call in progress, for the report of a fault.
std::string callDescription;
taviro::radau::internal::StepTrace lastTrace;
RadauStatistics lastStatistics;

[[noreturn]] void fault(const std::string& what, const std::string& output = "") {
  std::fprintf(stderr,
               "radau options fuzzer: %s\ncall: %s\nlast transition %d -> %d at X=%.17g H=%.17g, %d stages\n"
               "statistics: fcn %d jac %d step %d accpt %d rejct %d dec %d sol %d\nconsole:\n%s",
               what.c_str(), callDescription.c_str(), static_cast<int>(lastTrace.from),
               static_cast<int>(lastTrace.to), lastTrace.X, lastTrace.H, lastTrace.stageCount,
               lastStatistics.rhsCount, lastStatistics.jacobianCount, lastStatistics.stepCount,
               lastStatistics.acceptedCount, lastStatistics.rejectedCount, lastStatistics.decompositionCount,
               lastStatistics.solveCount, output.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- The problem --------------------------------------------------------------------------------

// Faults injected into the right-hand side.
enum class Poison { none, nanBeyond, infBeyond, nanOnce };

// y'(i) = y(i + m1) for i <= m2 (second-order structure); for the others
//   y'(i) = -lambda(i) y(i) - omega y(i - m1) (when i - m1 >= 1) + kappa (y(i-1) - 2 y(i) + y(i+1)),
// a stable linear system (the diffusion coupling only without second-order structure).
struct Problem {
  int n = 1;
  int m2 = 0;
  int m1 = 1;
  double lambda[kMaxEquations + 1] = {};
  double omega = 0.0;
  double kappa = 0.0;
  int jacLower = 0, jacUpper = 0;  // band of the analytic Jacobian (>= n: full)
  double massDiagonal[kMaxEquations + 1] = {};
  Poison poison = Poison::none;
  double poisonFrom = 0.0;  // fraction of the span beyond which the right-hand side is poisoned
  long poisonCall = 0;      // call of a single NaN
  double X0 = 0.0, xEnd = 1.0;
  long rhsCalls = 0;
  long rhsCallLimit = 0;
  int observerStopAt = 0;  // observer call that asks to stop (0: never)
  int observerCalls = 0;
  int workspaceStages = 7;
  int minStages = 3;
  int badStageCount = 0;  // a stage count outside [minStages, workspaceStages] seen by the tracer
  std::string observerFault;
};
Problem problem;

void rhs(int* n, double* x, double* y, double* f, double*, int*) {
  const Problem& p = problem;
  if (++problem.rhsCalls > p.rhsCallLimit)
    fault("more right-hand-side calls than NMAX step attempts can make");
  for (int i = 1; i <= *n; ++i) {
    double value = 0.0;
    if (i <= p.m2) {
      value = y[i + p.m1 - 1];
    } else {
      value = -p.lambda[i] * y[i - 1];
      if (i - p.m1 >= 1)
        value -= p.omega * y[i - p.m1 - 1];
      if (p.m2 == 0) {
        const double left = i > 1 ? y[i - 2] : 0.0;
        const double right = i < *n ? y[i] : 0.0;
        value += p.kappa * (left - 2.0 * y[i - 1] + right);
      }
    }
    f[i - 1] = value;
  }
  const double fraction = (*x - p.X0) / (p.xEnd - p.X0);
  switch (p.poison) {
    case Poison::none:
      break;
    case Poison::nanBeyond:
      if (fraction > p.poisonFrom)
        f[*n - 1] = std::numeric_limits<double>::quiet_NaN();
      break;
    case Poison::infBeyond:
      if (fraction > p.poisonFrom)
        f[0] = std::numeric_limits<double>::infinity();
      break;
    case Poison::nanOnce:
      if (problem.rhsCalls == p.poisonCall)
        f[0] = std::numeric_limits<double>::quiet_NaN();
      break;
  }
}

// Entry (i, j) of df/dy of the system above, for i > m2 (the analytic Jacobian is only offered
// without second-order structure, so m2 = 0 here).
double jacobianEntry(int i, int j) {
  const Problem& p = problem;
  double value = 0.0;
  if (i == j)
    value += -p.lambda[i] - 2.0 * p.kappa;
  if (j == i - 1 || j == i + 1)
    value += p.kappa;
  if (j == i - p.m1)
    value -= p.omega;
  return value;
}

void jacobian(int* n, double*, double*, double* out, int* ld, double*, int*) {
  const Problem& p = problem;
  const bool full = p.jacLower >= *n;
  for (int j = 1; j <= *n; ++j) {
    for (int row = 1; row <= *ld; ++row)
      out[(row - 1) + (j - 1) * *ld] = 0.0;
    if (full) {
      for (int i = 1; i <= *n; ++i)
        out[(i - 1) + (j - 1) * *ld] = jacobianEntry(i, j);
    } else {
      for (int i = std::max(1, j - p.jacUpper); i <= std::min(*n, j + p.jacLower); ++i)
        out[(i - j + p.jacUpper) + (j - 1) * *ld] = jacobianEntry(i, j);
    }
  }
}

// A diagonal mass matrix (entries 0 make algebraic equations), in the full or band layout.
int massLowerGiven = 0, massUpperGiven = 0;
void mass(int* r, double* out, int* ld, double*, int*) {
  const bool full = massLowerGiven == *r;
  for (int j = 1; j <= *r; ++j) {
    for (int row = 1; row <= *ld; ++row)
      out[(row - 1) + (j - 1) * *ld] = 0.0;
    const int row = full ? j : massUpperGiven + 1;
    if (row >= 1 && row <= *ld)
      out[(row - 1) + (j - 1) * *ld] = problem.massDiagonal[j];
  }
}

void observer(int* callNumber, double*, double* x, double* y, double* cont, int* contLength, int* n, double*,
              int*, int* stopRequest) {
  Problem& p = problem;
  ++p.observerCalls;
  if (*callNumber != p.observerCalls && p.observerFault.empty())
    p.observerFault = "observer call numbers not 1, 2, 3, ...";
  const int stages = *contLength / *n - 1;
  if ((*contLength % *n != 0 || stages < 0 || stages > p.workspaceStages) && p.observerFault.empty())
    p.observerFault = "observer's dense output longer than the workspace was cut for";
  for (int i = 1; i <= *n; ++i) {
    if (!std::isfinite(y[i - 1]) && p.observerFault.empty())
      p.observerFault = "observer received a solution that is not finite";
    if (*callNumber > 1) {
      int component = i;
      const double value = interpolateDense(&component, x, cont, contLength);
      (void)value;
    }
  }
  if (p.observerStopAt != 0 && *callNumber == p.observerStopAt)
    *stopRequest = -1;
}

void traceStages(const taviro::radau::internal::StepTrace& trace, void*) {
  lastTrace = trace;
  lastTrace.loop = nullptr;
  lastTrace.statistics = nullptr;
  if (trace.statistics != nullptr)
    lastStatistics = *trace.statistics;
  const int s = trace.stageCount;
  if (s != 1 && s != 3 && s != 5 && s != 7)
    ++problem.badStageCount;
  else if (s > problem.workspaceStages)
    ++problem.badStageCount;
}

// ---- Random options -----------------------------------------------------------------------------

int roundDownStages(int slot) {
  if (slot == 0)
    return 7;
  return slot >= 7 ? 7 : slot >= 5 ? 5 : slot >= 3 ? 3 : 1;
}
int roundUpStages(int slot) {
  if (slot == 0)
    return 3;
  return slot <= 1 ? 1 : slot <= 3 ? 3 : slot <= 5 ? 5 : 7;
}

int pickInt(FuzzedDataProvider& data, int low, int high) {
  switch (data.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return data.ConsumeIntegral<int>();
    case 1:
      return data.PickValueInArray({INT_MIN, -1000, 1000, INT_MAX});
    case 2:
    case 3:
      return 0;
    default:
      return data.ConsumeIntegralInRange(low, high);
  }
}

double pickReal(FuzzedDataProvider& data) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (data.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return data.ConsumeFloatingPoint<double>();
    case 1:
    case 2:
      return 0.0;
    default:
      return data.PickValueInArray({1e-20,  1e-19,  1.1e-19, 1e-17, 1e-16,       1e-10, 1e-3, 0.0011,
                                    0.002,  0.1,    0.5,     0.8,   0.9,         0.99,  1.0,  1.1,
                                    1.2,    2.0,    8.0,     10.0,  -1.0,        -0.5,  -8.0, 1e300,
                                    -1e300, 5e-324, inf,     -inf,  std::nan("")});
  }
}

double pickTolerance(FuzzedDataProvider& data) {
  return data.PickValueInArray({1e-2, 1e-3, 1e-6, 1e-10, 1e-14, 1e-15, 1e-16, 0.0, -1e-6, std::nan(""), 1.0});
}

// Known first words of the integrator's lines: those of the option table's rows and the entry's others.
bool isEntryLine(const std::string& line) {
  namespace messages = taviro::radau::messages;
  const auto startsWith = [&line](const char* text) { return text != nullptr && line.rfind(text, 0) == 0; };
  for (const taviro::radau::OptionRow& row : taviro::radau::optionRows) {
    if (startsWith(row.message))
      return true;
  }
  for (const char* text :
       {messages::stageRange, messages::initialOutside, messages::indexCounts, messages::secondOrder,
        messages::keepWindow, messages::stepRatios, messages::problemSize, messages::scalarTolerances,
        messages::vectorToleranceHead, messages::jacBandwidths, messages::masBandwidths,
        messages::massBandwidth, messages::hessenberg, messages::hessenbergSecondOrder,
        messages::insufficientWork, messages::insufficientIwork}) {
    if (startsWith(text))
      return true;
  }
  return false;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      result.push_back(text.substr(start));
      break;
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  problem = Problem{};
  Problem& p = problem;

  // The problem.
  int n = data.ConsumeIntegralInRange(1, kMaxEquations);
  p.n = n;
  for (int i = 1; i <= n; ++i)
    p.lambda[i] = data.PickValueInArray({0.0, 1.0, 10.0, 1e3, 1e6});
  p.omega = data.PickValueInArray({0.0, 1.0, 100.0});
  p.kappa = data.PickValueInArray({0.0, 1.0, 1e4});
  p.X0 = data.PickValueInArray({0.0, 1.0, -3.0, 1e10});
  const double span = data.PickValueInArray({1.0, 1.0, 10.0, -1.0, 1e-3, 0.0, 1e3});
  p.xEnd = p.X0 + span;
  double X = p.X0;
  double xEnd = p.xEnd;
  double H = data.PickValueInArray({0.0, 1e-6, 1e-3, 1.0, -1.0, 1e-300, 1e300});
  std::vector<double> Y(static_cast<std::size_t>(n));
  for (double& value : Y)
    value = data.PickValueInArray({1.0, -1.0, 0.0, 1e-8, 1e8});
  p.poison = static_cast<Poison>(data.ConsumeIntegralInRange(0, 3));
  p.poisonFrom = data.PickValueInArray({0.0, 0.3, 0.9});
  p.poisonCall = data.ConsumeIntegralInRange(1, 60);
  p.observerStopAt = data.ConsumeBool() ? data.ConsumeIntegralInRange(1, 5) : 0;

  // Option slots.
  std::vector<int> iworkSlots(21, 0);
  std::vector<double> workSlots(21, 0.0);
  iworkSlots[slots::hessenbergRequest] = data.ConsumeBool() ? 0 : pickInt(data, -1, 2);
  iworkSlots[slots::NMAX] = pickInt(data, -2, kStepCap);
  iworkSlots[slots::maxNewtonIterations] = pickInt(data, -1, 52);
  iworkSlots[slots::zeroStartValues] = pickInt(data, 0, 1);
  for (int slot : {slots::index1Count, slots::index2Count, slots::index3Count})
    iworkSlots[slot] = data.ConsumeBool() ? 0 : pickInt(data, -1, n + 1);
  iworkSlots[slots::stepControlMode] = pickInt(data, 0, 3);
  iworkSlots[slots::secondOrderCount] = data.ConsumeBool() ? 0 : pickInt(data, -1, n);
  iworkSlots[slots::secondOrderStride] = pickInt(data, -1, n);
  for (int slot : {slots::minStages, slots::maxStages, slots::initialStages})
    iworkSlots[slot] = pickInt(data, -1, 9);
  for (int slot = 1; slot <= slots::lastOptionSlot; ++slot) {
    if (slot != 4 && data.ConsumeBool())
      workSlots[slot] = pickReal(data);
  }
  // Every call is cut short: a NMAX of its own only when it is to be refused.
  if (iworkSlots[slots::NMAX] == 0 || iworkSlots[slots::NMAX] > kStepCap)
    iworkSlots[slots::NMAX] = kStepCap;
  const int nmax = iworkSlots[slots::NMAX];

  // Structure.
  const int m2Slot = iworkSlots[slots::secondOrderCount];
  const int m2 = m2Slot >= 0 && m2Slot <= n ? m2Slot : 0;
  const int m1Slot = iworkSlots[slots::secondOrderStride];
  p.m2 = m2;
  p.m1 = m2 == 0 ? n : (m1Slot == 0 ? m2 : std::max(1, m1Slot));
  if (m2 > 0 && (m1Slot < 0 || static_cast<long long>(m2) + p.m1 > n)) {
    p.m2 = 0;  // refused anyway: the right-hand side must not read beyond y
    p.m1 = n;
  }
  const int r = n - m2;
  int tolIsVector = data.ConsumeBool();
  std::vector<double> RTOL(static_cast<std::size_t>(n)), ATOL(static_cast<std::size_t>(n));
  for (int i = 0; i < (tolIsVector ? n : 1); ++i) {
    RTOL[static_cast<std::size_t>(i)] = data.ConsumeIntegralInRange(0, 3) == 0 ? pickTolerance(data) : 1e-4;
    ATOL[static_cast<std::size_t>(i)] = data.ConsumeIntegralInRange(0, 3) == 0 ? pickTolerance(data) : 1e-6;
  }
  const bool full = data.ConsumeBool();
  int mljac =
      full ? data.PickValueInArray({r, n, 2 * n + 1}) : data.ConsumeIntegralInRange(-1, std::max(0, r - 1));
  int mujac = full ? data.ConsumeIntegralInRange(0, n) : data.ConsumeIntegralInRange(-1, r);
  p.jacLower = mljac >= r ? n : mljac;
  p.jacUpper = mujac;
  int jacIsAnalytic = m2 == 0 && mljac >= 0 && mujac >= 0 && data.ConsumeBool();
  int hasMass = data.ConsumeIntegralInRange(0, 2) == 0;
  int mlmas = 0, mumas = 0;
  if (hasMass) {
    const bool fullMass = data.ConsumeBool();
    mlmas = fullMass ? r : data.ConsumeIntegralInRange(-1, std::max(0, r - 1));
    mumas = data.ConsumeIntegralInRange(-1, std::max(0, r - 1));
    for (int i = 1; i <= r; ++i)
      p.massDiagonal[i] = data.PickValueInArray({1.0, 1.0, 1.0, 0.5, 0.0});
  }
  massLowerGiven = mlmas;
  massUpperGiven = mumas;
  int callObserver = data.ConsumeIntegralInRange(0, 3) != 0;

  // Work arrays of exactly the declared length, around the minimum.
  const taviro::radau::WorkSizes minimum = taviro::radau::minimumWorkSizes(
      n, mljac, mujac, hasMass, mlmas, mumas, iworkSlots[slots::maxStages], std::max(0, m2Slot));
  int LWORK =
      static_cast<int>(std::max<long long>(20, minimum.LWORK + data.PickValueInArray({0, 0, 0, -1, 1, -2})));
  int LIWORK =
      static_cast<int>(std::max<long long>(20, minimum.LIWORK + data.PickValueInArray({0, 0, 0, -1, 1, -2})));
  std::vector<double> WORK(static_cast<std::size_t>(LWORK), 0.0);
  std::vector<int> IWORK(static_cast<std::size_t>(LIWORK), 0);
  for (int slot = 1; slot <= slots::lastOptionSlot; ++slot) {
    WORK[static_cast<std::size_t>(slots::slotOffset(slot))] = workSlots[static_cast<std::size_t>(slot)];
    IWORK[static_cast<std::size_t>(slots::slotOffset(slot))] = iworkSlots[static_cast<std::size_t>(slot)];
  }
  constexpr int kUntouched = -7;
  for (int slot = 14; slot <= slots::lastStatisticSlot; ++slot)
    IWORK[static_cast<std::size_t>(slots::slotOffset(slot))] = kUntouched;
  const std::vector<int> optionsBefore(IWORK.begin(), IWORK.begin() + 20);

  p.workspaceStages = roundDownStages(iworkSlots[slots::maxStages]);
  p.minStages = roundUpStages(iworkSlots[slots::minStages]);
  const int newtonIterations =
      std::clamp(iworkSlots[slots::maxNewtonIterations] == 0 ? 7 : iworkSlots[3], 1, 50);
  // Per attempt at most one Jacobian by differences (n calls), newtonIterations + 10 iterations of
  // seven stage calls, the error estimate and the call after acceptance; five singular matrices add
  // attempts without a step.
  p.rhsCallLimit = static_cast<long>(std::max(nmax, 1) + 7) * ((newtonIterations + 10) * 7 + 2 * n + 10) + 10;

  {
    char text[1024];
    std::string iw, w, y, tol;
    for (int k = 1; k <= 13; ++k) {
      iw += " " + std::to_string(iworkSlots[static_cast<std::size_t>(k)]);
      char value[32];
      std::snprintf(value, sizeof value, " %.17g", workSlots[static_cast<std::size_t>(k)]);
      w += value;
    }
    for (int i = 0; i < n; ++i) {
      char value[64];
      std::snprintf(value, sizeof value, " %g", Y[static_cast<std::size_t>(i)]);
      y += value;
      std::snprintf(value, sizeof value, " %g/%g", RTOL[static_cast<std::size_t>(i)],
                    ATOL[static_cast<std::size_t>(i)]);
      tol += value;
    }
    std::snprintf(
        text, sizeof text,
        "n %d m2 %d m1 %d omega %g kappa %g X %g xEnd %g H %g poison %d from %g call %ld stopAt %d "
        "tolIsVector %d jac %d/%d analytic %d mass %d %d/%d observer %d LWORK %d (min %lld) LIWORK %d "
        "(min %lld) rhs limit %ld",
        n, p.m2, p.m1, p.omega, p.kappa, X, xEnd, H, static_cast<int>(p.poison), p.poisonFrom, p.poisonCall,
        p.observerStopAt, tolIsVector, mljac, mujac, jacIsAnalytic, hasMass, mlmas, mumas, callObserver,
        LWORK, minimum.LWORK, LIWORK, minimum.LIWORK, p.rhsCallLimit);
    callDescription = std::string(text) + "\n  IWORK(1..13)" + iw + "\n  WORK(1..13)" + w + "\n  Y" + y +
                      "\n  RTOL/ATOL" + tol;
    std::string lambdas;
    for (int i = 1; i <= n; ++i)
      lambdas += " " + std::to_string(p.lambda[i]);
    callDescription += "\n  lambda" + lambdas;
  }
  lastTrace = {};
  lastStatistics = {};
  const std::vector<double> yBefore = Y;
  const double hBefore = H;
  double realParams = 0.0;
  int intParams = 0;
  int returnCode = 0;

  const taviro::radau::internal::StepTracer tracer{traceStages, nullptr};
  char* captured = nullptr;
  std::size_t capturedSize = 0;
  std::FILE* console = stdout;
  stdout = open_memstream(&captured, &capturedSize);
  // RADAU itself, with the tracer handed to its step loop.
  const taviro::radau::internal::RadauCall call{
      &n,           rhs,          &X,          Y.data(),       &xEnd,         &H,          RTOL.data(),
      ATOL.data(),  &tolIsVector, jacobian,    &jacIsAnalytic, &mljac,        &mujac,      mass,
      &hasMass,     &mlmas,       &mumas,      observer,       &callObserver, WORK.data(), &LWORK,
      IWORK.data(), &LIWORK,      &realParams, &intParams};
  taviro::radau::internal::integrate(call, returnCode, &tracer);
  std::fclose(stdout);
  stdout = console;
  const std::string output(captured, capturedSize);
  std::free(captured);

  // ---- What every call must satisfy ----
  const std::vector<std::string> outputLines = lines(output);
  auto slot = [&](int k) { return IWORK[static_cast<std::size_t>(slots::slotOffset(k))]; };
  if (returnCode == taviro::radau::codes::invalidInput) {
    if (outputLines.empty())
      fault("refused without a line", output);
    for (const std::string& line : outputLines)
      if (!isEntryLine(line))
        fault("refusal line that is not one of the entry's", output);
    if (std::memcmp(&X, &p.X0, sizeof X) != 0 || std::memcmp(&H, &hBefore, sizeof H) != 0 || Y != yBefore)
      fault("a refused call changed X, Y or H", output);
    for (int k = 13; k <= 20; ++k)
      if (slot(k) != optionsBefore[static_cast<std::size_t>(k - 1)])
        fault("a refused call wrote IWORK(" + std::to_string(k) + ")", output);
    return 0;
  }
  if (p.badStageCount > 0)
    fault("the step loop ran with a stage count the workspace was not cut for", output);
  if (!p.observerFault.empty())
    fault(p.observerFault, output);
  const int stagesInUse = slot(slots::stagesInUse);
  if (stagesInUse > p.workspaceStages || stagesInUse < p.minStages ||
      (stagesInUse != 1 && stagesInUse != 3 && stagesInUse != 5 && stagesInUse != 7))
    fault("stage count in use outside the allowed range: " + std::to_string(stagesInUse), output);
  for (int k = 14; k <= 20; ++k)
    if (slot(k) < 0)
      fault("negative statistic IWORK(" + std::to_string(k) + ")", output);
  if (slot(slots::stepCount) > nmax + 1 || slot(slots::acceptedCount) > slot(slots::stepCount))
    fault("more step attempts than NMAX allows", output);
  for (double value : Y)
    if (!std::isfinite(value))
      fault("returned a solution that is not finite", output);
  switch (returnCode) {
    case taviro::radau::codes::endReached:
      if (!(std::fabs(X - p.xEnd) <= 4e-16 * std::max(std::fabs(X), std::fabs(p.xEnd))))
        fault("return code 1 away from xEnd", output);
      if (!output.empty())
        fault("lines printed by a successful call", output);
      break;
    case taviro::radau::codes::stoppedByObserver:
      if (p.observerStopAt == 0 || outputLines.size() != 1 || outputLines[0].rfind(kExitAt, 0) != 0)
        fault("stop without a request or without its one line", output);
      break;
    case taviro::radau::codes::tooManySteps:
    case taviro::radau::codes::stepSizeTooSmall:
    case taviro::radau::codes::repeatedlySingular: {
      const char* reason = returnCode == taviro::radau::codes::tooManySteps       ? kMoreThanNmax
                           : returnCode == taviro::radau::codes::stepSizeTooSmall ? kStepSizeTooSmall
                                                                                  : kRepeatedlySingular;
      if (outputLines.size() != 2 || outputLines[0].rfind(kExitAt, 0) != 0 ||
          outputLines[1].rfind(reason, 0) != 0)
        fault("abnormal end without its two lines", output);
      break;
    }
    default:
      fault("undocumented return code " + std::to_string(returnCode), output);
  }
  return 0;
}
