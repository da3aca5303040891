// Accuracy of the integrator on standard stiff problems, through the public RADAU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <radau_runner.h>
#include <reference_solver.h>
#include <stiff_problems.h>

namespace {

TEST(StiffProblems, VanDerPolQuick) {
  using namespace stiff::vanDerPol;
  for (double tol : {1e-6, 1e-8, 1e-10}) {
    radau_test::Setup setup;
    setup.n = 2;
    setup.rhs = rhs;
    setup.y = {start[0], start[1]};
    setup.xEnd = xEnd;
    setup.rtol = setup.atol = tol;
    const radau_test::Result r = radau_test::run(setup);
    const double floor[2] = {1.0, 1.0};
    const double scd = stiff::significantDigits(r.Y.data(), referenceAt2, floor, 2);
    std::printf("tol %g rc %d scd %.2f %s\n", tol, r.returnCode, scd, r.output.c_str());
    std::cout << r.statistics << "\n";
  }
}

}  // namespace
