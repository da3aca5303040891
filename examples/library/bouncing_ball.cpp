// An event through taviro::solve: a ball dropped from the height h0 = 10 m falls under gravity,
//
//     h' = v,   v' = -g,   g = 9.81 m/s^2,
//
// and bounces off the ground with the restitution e = 0.8 (the speed after a bounce is e times the
// speed before). The event g(t, y) = h, falling, is terminal: each solve() ends at the ground, the
// program reverses the velocity and starts the next flight there, and stops at the tenth bounce.
// Closed form: the first bounce at t1 = sqrt(2 h0/g) with the speed v1 = g t1, then the flights of
// 2 e^k v1/g, so t(k + 1) = t(k) + 2 e^k v1/g. The program compares the bounce times with it and
// returns 1 when one is off by more than 1e-8 s.
#include <cmath>
#include <cstdio>
#include <vector>

#include <integrator/solve.h>

int main() {
  const double gravity = 9.81, h0 = 10.0, restitution = 0.8;
  const int bounceCount = 10;

  taviro::Problem problem;
  problem.rhs = [gravity](double, std::span<const double> y, std::span<double> dydt) {
    dydt[0] = y[1];
    dydt[1] = -gravity;
  };
  problem.t0 = 0.0;
  problem.tEnd = 100.0;  // far beyond the tenth bounce: each flight ends at its event
  problem.y0 = {h0, 0.0};

  taviro::Options options;
  options.rtol = options.atol = 1e-10;
  options.outputTimes = {problem.tEnd};  // no states wanted along the way
  options.events = {{[](double, std::span<const double> y) { return y[0]; }, taviro::EventDirection::falling,
                     /*terminal=*/true}};

  const double t1 = std::sqrt(2.0 * h0 / gravity), v1 = gravity * t1;
  double exact = t1, worst = 0.0;
  bool good = true;
  for (int bounce = 1; bounce <= bounceCount; ++bounce) {
    const taviro::Solution flight = taviro::solve(problem, options);
    if (flight.status != taviro::Status::event) {
      std::printf("FAILED: flight %d ended with %s: %s\n", bounce, taviro::toString(flight.status),
                  flight.message.c_str());
      return 1;
    }
    const double error = std::abs(flight.tFinal - exact);
    worst = std::fmax(worst, error);
    std::printf("bounce %2d at t = %.12f s (closed form %.12f, error %.1e), speed %.6f m/s\n", bounce,
                flight.tFinal, exact, error, -flight.yFinal[1]);
    // The next flight starts on the ground with the reversed, reduced velocity.
    problem.t0 = flight.tFinal;
    problem.y0 = {0.0, -restitution * flight.yFinal[1]};
    exact += 2.0 * std::pow(restitution, bounce) * v1 / gravity;
  }
  if (!(worst < 1e-8)) {
    std::printf("FAILED: a bounce time is off by %.1e s\n", worst);
    good = false;
  }
  std::printf(good ? "bouncing_ball: ten bounces at the closed-form times\n" : "bouncing_ball: FAILED\n");
  return good ? 0 : 1;
}
