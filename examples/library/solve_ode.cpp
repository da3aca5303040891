// The decay chain A -> B -> C through the C++ interface taviro::solve:
//
//     a' = -k1 a,   b' = k1 a - k2 b,   a(0) = 1, b(0) = 0,   k1 = 1/s, k2 = 1000/s,
//
// a stiff system with the exact solution a = exp(-k1 t), b = k1/(k2 - k1) (exp(-k1 t) - exp(-k2 t)).
// The right-hand side and the analytic Jacobian are lambdas that capture the rate constants; the
// states come at fixed output times; the dense solution is evaluated after the call at points of our
// choosing. The program checks its results against the exact solution and returns 1 when they are off.
//
// Build it in this project (target taviro_example_solve_ode), or against an installed TAVIRO:
//
//     find_package(taviro CONFIG REQUIRED)
//     add_executable(solve_ode solve_ode.cpp)
//     target_link_libraries(solve_ode PRIVATE taviro::integrator)
#include <cmath>
#include <cstdio>

#include <integrator/solve.h>

int main() {
  const double k1 = 1.0, k2 = 1000.0;
  const auto exactA = [&](double t) { return std::exp(-k1 * t); };
  const auto exactB = [&](double t) { return k1 / (k2 - k1) * (std::exp(-k1 * t) - std::exp(-k2 * t)); };

  taviro::Problem problem;
  problem.rhs = [&](double, std::span<const double> y, std::span<double> dydt) {
    dydt[0] = -k1 * y[0];
    dydt[1] = k1 * y[0] - k2 * y[1];
  };
  problem.jacobian = [&](double, std::span<const double>, taviro::MatrixRef J) {
    J(0, 0) = -k1;  // da'/da; the entries not set are 0
    J(1, 0) = k1;   // db'/da
    J(1, 1) = -k2;  // db'/db
  };
  problem.t0 = 0.0;
  problem.tEnd = 4.0;
  problem.y0 = {1.0, 0.0};

  taviro::Options options;
  options.rtol = 1e-8;
  options.atol = 1e-12;
  options.outputTimes = {0.0, 0.001, 0.003, 0.01, 0.1, 0.5, 1.0, 2.0, 4.0};
  options.denseOutput = true;

  const taviro::Solution solution = taviro::solve(problem, options);
  std::printf("status: %s (%s)\n", taviro::toString(solution.status), solution.message.c_str());

  bool good = solution.status == taviro::Status::success && solution.t.size() == options.outputTimes.size();
  double worst = 0.0;
  for (std::size_t k = 0; k < solution.t.size(); ++k) {
    const double t = solution.t[k];
    const std::span<const double> y = solution.state(k);
    const double errorA = std::abs(y[0] - exactA(t)) / exactA(t);
    const double errorB = t == 0.0 ? std::abs(y[1]) : std::abs(y[1] - exactB(t)) / exactB(t);
    worst = std::fmax(worst, std::fmax(errorA, errorB));
    std::printf("t = %-6g a = %.6e  b = %.6e   (relative errors %.1e, %.1e)\n", t, y[0], y[1], errorA,
                errorB);
  }
  if (!(worst < 1e-5)) {
    std::printf("FAILED: the outputs are off by %.1e (relative)\n", worst);
    good = false;
  }

  // The dense solution between the outputs, after the call: b at its maximum, t = ln(k2/k1)/(k2 - k1).
  const double tPeak = std::log(k2 / k1) / (k2 - k1);
  const std::vector<double> peak = solution.dense(tPeak);
  const double peakError = std::abs(peak[1] - exactB(tPeak)) / exactB(tPeak);
  std::printf("dense: b(%.6f) = %.6e (relative error %.1e)\n", tPeak, peak[1], peakError);
  if (!(peakError < 1e-5)) {
    std::printf("FAILED: the dense solution is off by %.1e\n", peakError);
    good = false;
  }

  const taviro::Statistics& st = solution.statistics;
  std::printf("fcn= %d jac= %d step= %d accpt= %d rejct= %d dec= %d sol= %d, stages at the end: %d\n",
              st.rhsEvaluations, st.jacobianEvaluations, st.steps, st.acceptedSteps, st.rejectedSteps,
              st.decompositions, st.solves, st.stagesAtEnd);
  std::printf(good ? "solve_ode: agrees with the exact solution\n" : "solve_ode: FAILED\n");
  return good ? 0 : 1;
}
