// A user's own stiff problem solved with TAVIRO's Radau IIA integrator: the decay chain A -> B -> C,
//
//     a' = -k1 a,   b' = k1 a - k2 b,   a(0) = 1, b(0) = 0,
//
// with k1 = 1/s and k2 = 1000/s, so B lives a thousand times shorter than A: a stiff system. Its exact
// solution (Bateman) is a = exp(-k1 t), b = k1/(k2 - k1) (exp(-k1 t) - exp(-k2 t)).
//
// The program shows the whole interface: the right-hand side and an analytic Jacobian with the rate
// constants handed through realParams, an observer that prints the solution at fixed output times
// with interpolateDense, one option slot set by name, the return code and the statistics. It checks
// its own results against the exact solution and returns 1 when they are off, so that the build's test
// run notices when the integrator changes behaviour.
//
// Build it in this project (target taviro_example_decay), or against an installed TAVIRO:
//
//     find_package(taviro CONFIG REQUIRED)
//     add_executable(decay decay.cpp)
//     target_link_libraries(decay PRIVATE taviro::integrator)
#include <cmath>
#include <cstdio>
#include <vector>

#include <integrator/radau.h>
#include <integrator/radau_slots.h>

namespace {

namespace slots = taviro::radau::slots;

// realParams(1) = k1, realParams(2) = k2.
void decayRhs(int* /*n*/, double* /*x*/, double* y, double* f, double* rates, int* /*intParams*/) {
  const double k1 = rates[0], k2 = rates[1];
  f[0] = -k1 * y[0];
  f[1] = k1 * y[0] - k2 * y[1];
}

// Full Jacobian, column by column, leading dimension ld: J(i, j) = jacobian[(i - 1) + (j - 1) ld].
void decayJacobian(int* /*n*/, double* /*x*/, double* /*y*/, double* jacobian, int* ld, double* rates,
                   int* /*intParams*/) {
  const double k1 = rates[0], k2 = rates[1];
  jacobian[0] = -k1;        // J(1, 1) = da'/da
  jacobian[1] = k1;         // J(2, 1) = db'/da
  jacobian[*ld] = 0.0;      // J(1, 2) = da'/db
  jacobian[*ld + 1] = -k2;  // J(2, 2) = db'/db
}

double exactA(double t, const double* rates) {
  return std::exp(-rates[0] * t);
}
double exactB(double t, const double* rates) {
  return rates[0] / (rates[1] - rates[0]) * (std::exp(-rates[0] * t) - std::exp(-rates[1] * t));
}

// Output times, and the worst relative error of the dense output seen at them.
const double kOutputTimes[] = {0.001, 0.003, 0.01, 0.1, 0.5, 1.0, 2.0, 4.0};
constexpr int kOutputCount = sizeof kOutputTimes / sizeof kOutputTimes[0];
int nextOutput = 0;
double worstDenseError = 0.0;

// After every accepted step [stepStart, x]: print the solution at the output times inside the step.
void printAtOutputTimes(int* callNumber, double* stepStart, double* x, double* /*y*/, double* cont,
                        int* contLength, int* /*n*/, double* rates, int* /*intParams*/, int* /*stop*/) {
  if (*callNumber == 1)
    return;  // the start call describes no step yet
  while (nextOutput < kOutputCount && kOutputTimes[nextOutput] <= *x &&
         kOutputTimes[nextOutput] > *stepStart) {
    double t = kOutputTimes[nextOutput++];
    int first = 1, second = 2;
    const double a = interpolateDense(&first, &t, cont, contLength);
    const double b = interpolateDense(&second, &t, cont, contLength);
    const double errorA = std::abs(a - exactA(t, rates)) / exactA(t, rates);
    const double errorB = std::abs(b - exactB(t, rates)) / exactB(t, rates);
    worstDenseError = std::fmax(worstDenseError, std::fmax(errorA, errorB));
    std::printf("t = %-6g a = %.6e  b = %.6e   (relative errors %.1e, %.1e)\n", t, a, b, errorA, errorB);
  }
}

}  // namespace

int main() {
  int n = 2;
  double rates[2] = {1.0, 1000.0};  // k1, k2 in 1/s
  double x = 0.0, xEnd = 4.0;
  double y[2] = {1.0, 0.0};
  double h = 1e-6;  // first step guess
  double rtol = 1e-8, atol = 1e-12;
  int tolIsVector = 0;
  int jacIsAnalytic = 1, jacLowerBandwidth = n, jacUpperBandwidth = 0;  // full Jacobian, from decayJacobian
  int hasMassMatrix = 0, massLowerBandwidth = 0, massUpperBandwidth = 0;
  int callObserver = 1;

  // Work arrays of the minimum length for this configuration; slots 1..20 at 0 take every default.
  const taviro::radau::WorkSizes sizes = taviro::radau::minimumWorkSizes(
      n, jacLowerBandwidth, jacUpperBandwidth, hasMassMatrix, massLowerBandwidth, massUpperBandwidth);
  int lwork = static_cast<int>(sizes.LWORK), liwork = static_cast<int>(sizes.LIWORK);
  std::vector<double> work(lwork, 0.0);
  std::vector<int> iwork(liwork, 0);
  iwork[slots::slotOffset(slots::NMAX)] = 10000;  // IWORK(2): at most 10000 steps

  int returnCode = 0;
  RADAU(&n, decayRhs, &x, y, &xEnd, &h, &rtol, &atol, &tolIsVector, decayJacobian, &jacIsAnalytic,
        &jacLowerBandwidth, &jacUpperBandwidth, nullptr, &hasMassMatrix, &massLowerBandwidth,
        &massUpperBandwidth, printAtOutputTimes, &callObserver, work.data(), &lwork, iwork.data(), &liwork,
        rates, nullptr, &returnCode);

  const auto stat = [&](int slot) { return iwork[slots::slotOffset(slot)]; };
  std::printf("returnCode = %d at x = %g\n", returnCode, x);
  std::printf("fcn= %d jac= %d step= %d accpt= %d rejct= %d dec= %d sol= %d, stages at the end: %d\n",
              stat(slots::rhsCount), stat(slots::jacobianCount), stat(slots::stepCount),
              stat(slots::acceptedCount), stat(slots::rejectedCount), stat(slots::decompositionCount),
              stat(slots::solveCount), stat(slots::stagesInUse));

  // The checks: the end reached, the end values and the dense output close to the exact solution
  // (the tolerance is 1e-8 per step; a few hundred steps leave well under 1e-5 in the end).
  const double errorA = std::abs(y[0] - exactA(xEnd, rates)) / exactA(xEnd, rates);
  const double errorB = std::abs(y[1] - exactB(xEnd, rates)) / exactB(xEnd, rates);
  std::printf("at t = %g: a = %.10e (exact %.10e), b = %.10e (exact %.10e)\n", xEnd, y[0],
              exactA(xEnd, rates), y[1], exactB(xEnd, rates));
  bool good = true;
  if (returnCode != taviro::radau::codes::endReached || x != xEnd) {
    std::printf("FAILED: the integration did not reach t = %g\n", xEnd);
    good = false;
  }
  if (!(errorA < 1e-5 && errorB < 1e-5)) {
    std::printf("FAILED: end values off by %.1e and %.1e (relative)\n", errorA, errorB);
    good = false;
  }
  if (nextOutput != kOutputCount || !(worstDenseError < 1e-4)) {
    std::printf("FAILED: %d of %d output times seen, worst dense-output error %.1e\n", nextOutput,
                kOutputCount, worstDenseError);
    good = false;
  }
  if (stat(slots::acceptedCount) < 1 || stat(slots::jacobianCount) < 1) {
    std::printf("FAILED: implausible statistics\n");
    good = false;
  }
  std::printf(good ? "decay: agrees with the exact solution\n" : "decay: FAILED\n");
  return good ? 0 : 1;
}
