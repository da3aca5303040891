// A differential-algebraic system with a mass matrix through taviro::solve: the planar pendulum of
// unit mass and length under gravity g = 1 in Cartesian coordinates, the rod force lambda as the
// multiplier of the position constraint (index 3),
//
//     x' = u,   y' = v,   u' = -lambda x,   v' = -lambda y - g,   0 = x^2 + y^2 - 1,
//
// written as M y' = f(t, y) with M = diag(1, 1, 1, 1, 0). The components are ordered by index: the
// positions (index 1), the velocities (index 2), lambda (index 3). The pendulum starts horizontal at
// rest, (x, y, u, v, lambda) = (1, 0, 0, 0, 0). Options::robustDae (on by default) is what lets the
// integrator through at loose tolerances. The program checks the constraint, the energy
// (u^2 + v^2)/2 + g y = 0 and the rod force lambda = u^2 + v^2 - g y at the output times, and returns 1
// when they are off.
#include <cmath>
#include <cstdio>

#include <integrator/solve.h>

int main() {
  const double g = 1.0;

  taviro::Problem problem;
  problem.rhs = [g](double, std::span<const double> y, std::span<double> f) {
    f[0] = y[2];
    f[1] = y[3];
    f[2] = -y[4] * y[0];
    f[3] = -y[4] * y[1] - g;
    f[4] = y[0] * y[0] + y[1] * y[1] - 1.0;
  };
  // M = diag(1, 1, 1, 1, 0), stored as a band of widths 0: only the diagonal.
  problem.mass = [](taviro::MatrixRef M) {
    for (int i = 0; i < 4; ++i)
      M(i, i) = 1.0;
  };
  problem.massBand = taviro::Band{0, 0};
  problem.index1Count = 2;
  problem.index2Count = 2;
  problem.index3Count = 1;
  problem.t0 = 0.0;
  problem.tEnd = 10.0;
  problem.y0 = {1.0, 0.0, 0.0, 0.0, 0.0};

  taviro::Options options;
  options.rtol = options.atol = 1e-6;
  for (int k = 0; k <= 10; ++k)
    options.outputTimes.push_back(k);

  const taviro::Solution solution = taviro::solve(problem, options);
  std::printf("status: %s (%s)\n", taviro::toString(solution.status), solution.message.c_str());
  bool good = solution.status == taviro::Status::success;

  double worstConstraint = 0.0, worstEnergy = 0.0, worstForce = 0.0;
  for (std::size_t k = 0; k < solution.t.size(); ++k) {
    const std::span<const double> s = solution.state(k);
    const double x = s[0], y = s[1], u = s[2], v = s[3], lambda = s[4];
    const double constraint = x * x + y * y - 1.0;
    const double energy = 0.5 * (u * u + v * v) + g * y;
    const double forceError = lambda - (u * u + v * v - g * y);
    worstConstraint = std::fmax(worstConstraint, std::abs(constraint));
    worstEnergy = std::fmax(worstEnergy, std::abs(energy));
    worstForce = std::fmax(worstForce, std::abs(forceError));
    std::printf("t = %4.1f  x = %9.6f  y = %9.6f  lambda = %9.6f   constraint %8.1e  energy %8.1e\n",
                solution.t[k], x, y, lambda, constraint, energy);
  }
  // lambda, of index 3, converges at a lower order than the positions and velocities.
  if (!(worstConstraint < 1e-6 && worstEnergy < 2e-5 && worstForce < 1e-2)) {
    std::printf("FAILED: constraint %.1e, energy %.1e, rod force %.1e off\n", worstConstraint, worstEnergy,
                worstForce);
    good = false;
  }
  const taviro::Statistics& st = solution.statistics;
  std::printf("fcn= %d jac= %d step= %d accpt= %d rejct= %d dec= %d sol= %d\n", st.rhsEvaluations,
              st.jacobianEvaluations, st.steps, st.acceptedSteps, st.rejectedSteps, st.decompositions,
              st.solves);
  std::printf(good ? "solve_dae: constraint, energy and rod force hold\n" : "solve_dae: FAILED\n");
  return good ? 0 : 1;
}
