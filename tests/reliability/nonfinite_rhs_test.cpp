// A right-hand side that turns NaN or infinite part of the way, through RADAU itself: the integrator
// ends through one of its documented exits (with its two lines) or steps around the fault, never
// returns a solution that is not finite, and never runs on for ever (NMAX bounds every call, and the
// number of right-hand-side calls stays within what NMAX step attempts can make).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <radau_runner.h>

namespace {

constexpr int kNmax = 500;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// y1' = -y1, y2' = -100 (y2 - 1): y1 = e^-x, y2 = 1 + (y2(0) - 1) e^(-100 x), from y = (1, 0).
void exact(double x, double y[2]) {
  y[0] = std::exp(-x);
  y[1] = 1.0 - std::exp(-100.0 * x);
}

// The fault of the current case.
struct Fault {
  double value = kNaN;   // what the poisoned component receives
  int component = 1;     // 0 or 1
  double beyond = 1e30;  // every call at x > beyond
  long onlyCall = 0;     // or only this call (1 = f(X, Y) at the start, 2.. the Jacobian's columns)
};
Fault fault;
long calls = 0;

void poisonedRhs(int*, double* x, double* y, double* f, double*, int*) {
  ++calls;
  f[0] = -y[0];
  f[1] = -100.0 * (y[1] - 1.0);
  if (*x > fault.beyond || calls == fault.onlyCall)
    f[fault.component] = fault.value;
}

radau_test::Result integrate(const Fault& f) {
  fault = f;
  calls = 0;
  radau_test::RunSetup setup;
  setup.n = 2;
  setup.rhs = poisonedRhs;
  setup.y = {1.0, 0.0};
  setup.xEnd = 1.0;
  setup.rtol = setup.atol = 1e-6;
  setup.iwork = {{taviro::radau::slots::NMAX, kNmax}};
  return radau_test::run(setup);
}

// What every call must satisfy, whatever its fault.
void expectDocumentedEnd(const radau_test::Result& r) {
  // Per attempt: one Jacobian (n calls), at most 17 Newton iterations of 7 stage calls, the error
  // estimate and the call after acceptance; five singular matrices add attempts without a step.
  EXPECT_LE(calls, (kNmax + 7L) * (17 * 7 + 2 * 2 + 10));
  EXPECT_LE(r.statistics.stepCount, kNmax + 1);
  EXPECT_TRUE(std::isfinite(r.Y[0]) && std::isfinite(r.Y[1])) << r.Y[0] << " " << r.Y[1];
  EXPECT_TRUE(std::isfinite(r.X));
  const char* reason = nullptr;
  switch (r.returnCode) {
    case taviro::radau::codes::endReached:
      EXPECT_EQ(r.output, "");
      return;
    case taviro::radau::codes::tooManySteps:
      reason = " MORE THAN NMAX = 500 STEPS ARE NEEDED";
      break;
    case taviro::radau::codes::stepSizeTooSmall:
      reason = " STEP SIZE T0O SMALL, H=";
      break;
    case taviro::radau::codes::repeatedlySingular:
      reason = " MATRIX IS REPEATEDLY SINGULAR, IER=";
      break;
    default:
      ADD_FAILURE() << "return code " << r.returnCode;
      return;
  }
  const std::size_t lineBreak = r.output.find('\n');
  ASSERT_NE(lineBreak, std::string::npos) << r.output;
  EXPECT_EQ(r.output.rfind(" EXIT OF RADAU AT X=", 0), 0u) << r.output;
  EXPECT_EQ(r.output.compare(lineBreak + 1, std::string(reason).size(), reason), 0) << r.output;
}

struct Case {
  const char* name;
  Fault fault;
  bool recovers;  // reaches xEnd with an accurate solution; otherwise ends early at an accepted point
};

TEST(NonFiniteRhs, EndsThroughADocumentedExitOrStepsAroundTheFault) {
  const Case cases[] = {
      // A region the solution cannot leave: no step ending there is ever accepted.
      {"NaN in the stiff component beyond x = 0.5", {kNaN, 1, 0.5, 0}, false},
      {"NaN in the slow component beyond x = 0.5", {kNaN, 0, 0.5, 0}, false},
      {"+Inf beyond x = 0.5", {kInf, 1, 0.5, 0}, false},
      {"-Inf beyond x = 0.5", {-kInf, 0, 0.5, 0}, false},
      {"NaN from the start", {kNaN, 1, -1.0, 0}, false},
      // A single bad value in a stage evaluation: the step is retried with a smaller size.
      {"NaN in one Newton iteration", {kNaN, 1, 1e30, 12}, true},
      {"+Inf in one Newton iteration", {kInf, 1, 1e30, 27}, true},
      // A bad value in what the loop keeps for all retries of a step, f(X, Y) at its start (call 30 is
      // the one after the sixth accepted step) or a difference quotient of the Jacobian (call 2, the
      // first column): no retry can succeed. The run ends at the last accepted point: through the
      // step-size exit, or at X = 0, where that test cannot fire, through NMAX.
      {"+Inf in f at the start of a step", {kInf, 0, 1e30, 30}, false},
      {"NaN in f at the start of the run", {kNaN, 1, 1e30, 1}, false},
      {"NaN in the first Jacobian column", {kNaN, 1, 1e30, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const radau_test::Result r = integrate(c.fault);
    SCOPED_TRACE(testing::Message() << "return code " << r.returnCode << " at X = " << r.X << ", "
                                    << r.statistics << ", " << calls << " calls\n"
                                    << r.output);
    expectDocumentedEnd(r);
    double y[2];
    exact(r.X, y);
    EXPECT_NEAR(r.Y[0], y[0], 1e-4);
    EXPECT_NEAR(r.Y[1], y[1], 1e-4);
    if (c.recovers) {
      EXPECT_EQ(r.returnCode, taviro::radau::codes::endReached);
    } else {
      EXPECT_NE(r.returnCode, taviro::radau::codes::endReached);
      EXPECT_LE(r.X, std::max(0.0, std::min(c.fault.beyond, 0.5)));
    }
  }
}

}  // namespace
