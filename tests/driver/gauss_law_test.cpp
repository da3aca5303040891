// Gauss's law at the end of whole runs: for every cell the residual (E_j - E_{j-1})/h_j -
// (F/eps) sum z c_j is a linear invariant of the discrete equations and of the integrator's steps, so
// it stays at its initial value (zero for electroneutral halves) up to rounding. A flux that the field
// rows and the concentration rows evaluated differently, or a Jacobian that broke the invariant in
// the Newton corrections, would leave residuals of the order of the space charge itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <driver/run_case.h>
#include <model/model.h>
#include <model/simulation.h>

#include "process_helpers.h"

namespace {

using taviro::driver::JacobianMode;

struct Case {
  const char* name;
  const char* example;
  JacobianMode jacobian;
  double bound;  // largest residual relative to (F/eps) sum |z| c of the cell
};
// Measured: 2.9e-14 and 2.2e-14 for small.inp (20 cells), 5.5e-12 for bir2.inp (200 cells); the
// residual grows with N and with long steps (guide: "What Gauss's law holds to").
constexpr Case kCases[] = {
    {"small.inp, full Jacobian", "small.inp", JacobianMode::full, 1e-12},
    {"small.inp, band Jacobian", "small.inp", JacobianMode::band, 1e-12},
    {"bir2.inp, band Jacobian", "bir2.inp", JacobianMode::band, 1e-10},
};

TEST(GaussLaw, HoldsToRoundingAtTheEndOfARun) {
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = std::string(TAVIRO_SOURCE_DIR) + "/examples/" + c.example;
    taviro::model::Simulation run;
    run.resultDir = dir.file(c.name);
    taviro::driver::RunOptions options;
    options.jacobian = c.jacobian;
    options.quiet = true;
    testing::internal::CaptureStdout();
    const taviro::driver::RunOutcome outcome = taviro::driver::runCase(run, input, readFile(input), options);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(outcome.call.returnCode, 1);
    const taviro::model::ModelParameters& p = run.model;
    const double* y = run.workspace.y;
    const int M = p.nSpecies;
    double worst = 0.0;
    for (int j = 1; j <= p.nCells; ++j) {
      double charge = 0.0;
      double ions = 0.0;
      for (int k = 1; k <= M; ++k) {
        charge += p.z[k] * y[taviro::model::stateIndex(p, k, j)];
        ions += std::fabs(p.z[k]) * y[taviro::model::stateIndex(p, k, j)];
      }
      const double fieldStep =
          (y[taviro::model::stateIndex(p, M + 1, j)] - y[taviro::model::stateIndex(p, M + 1, j - 1)]) /
          p.cellWidth[j - 1];
      worst = std::max(worst, std::fabs(fieldStep - p.fieldCoef * charge) / (p.fieldCoef * ions));
    }
    std::printf("%s: largest Gauss residual %.3g of the ionic charge\n", c.name, worst);
    EXPECT_LE(worst, c.bound);
  }
}

}  // namespace
