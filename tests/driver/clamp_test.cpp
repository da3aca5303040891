// The clamps and the impedance spectrum: the voltage clamp's bordered Jacobian against differences,
// the closed forms of a symmetric layer and of a thin film (Ohm's law, RC charging, the parallel RC
// impedance, the Goldman-Hodgkin-Katz current), open circuit against a current clamp at 0 bit for
// bit, and the errors of the clamp options.
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <model/clamp.h>
#include <model/model.h>

#include "process_helpers.h"

using taviro::driver::IntegratorEdge;
using taviro::driver::JacobianMode;
using taviro::model::ClampKind;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

std::string example(const char* name) {
  return readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/" + name);
}

void loadQuietly(Simulation& run, const std::string& text, JacobianMode mode) {
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int nowhere = open("/dev/null", O_WRONLY);
  dup2(nowhere, STDOUT_FILENO);
  ModelParameters& p = run.model;
  taviro::driver::parseInput(p, "case.inp", text, mode != JacobianMode::full);
  taviro::driver::allocateRunWorkspace(run, mode, "case.inp");
  setInitialState(p, run.workspace.y);
  taviro::driver::buildGrid(p);
  std::fflush(stdout);
  dup2(console, STDOUT_FILENO);
  close(nowhere);
  close(console);
}

// ---- The bordered Jacobian ----------------------------------------------------------------------

// The band and the border that the edge hands to RADAU_BORDERED, entry by entry against central
// differences of the edge's right-hand side (the constraint's row and the current's column included),
// on the small example's initial state with its field disturbed.
TEST(VoltageClamp, BorderedJacobianMatchesDifferences) {
  Simulation run;
  run.clamp.kind = ClampKind::voltage;
  run.clamp.voltage = taviro::model::Schedule::constant(0.02);
  loadQuietly(run, example("small.inp"), JacobianMode::band);
  const ModelParameters& p = run.model;
  IntegratorEdge edge(run, JacobianMode::band, nullptr);
  ASSERT_EQ(edge.size(), p.neq + 1);
  ASSERT_EQ(edge.borderCount(), 1);
  const int n = edge.size();
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> y(edge.state(), edge.state() + n);
  for (std::size_t i = 0; i < size; ++i)
    y[i] *= 1.0 + 0.01 * std::sin(static_cast<double>(i));
  y.back() = 0.3;

  const int ml = edge.lowerBandwidth();
  const int mu = edge.upperBandwidth();
  int ld = ml + mu + 1;
  std::vector<double> storage(static_cast<std::size_t>(ld) * size + 2 * size, -7.0);
  int nArg = n;
  double x = 0.0;
  IntegratorEdge::jacobian(&nArg, &x, y.data(), storage.data(), &ld, edge.realParams(), nullptr);
  const double* const column = storage.data() + static_cast<std::size_t>(ld) * size;
  const double* const row = column + size;
  // J(i, j), slots from 1: the border for the last row and column, the band elsewhere.
  const auto analytic = [&](int i, int j) {
    if (j == n)
      return column[i - 1];
    if (i == n)
      return row[j - 1];
    if (i - j > ml || j - i > mu)
      return 0.0;
    return storage[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld) +
                   static_cast<std::size_t>(i - j + mu)];
  };
  std::vector<double> up(size), down(size);
  int failures = 0;
  for (int j = 1; j <= n; ++j) {
    const double saved = y[static_cast<std::size_t>(j - 1)];
    // The right-hand side is linear in the current: a large step there loses no digits to rounding.
    const double h = j == n ? 1.0 : 1e-6 * std::max(std::fabs(saved), 1e-3);
    y[static_cast<std::size_t>(j - 1)] = saved + h;
    IntegratorEdge::rhs(&nArg, &x, y.data(), up.data(), edge.realParams(), nullptr);
    y[static_cast<std::size_t>(j - 1)] = saved - h;
    IntegratorEdge::rhs(&nArg, &x, y.data(), down.data(), edge.realParams(), nullptr);
    y[static_cast<std::size_t>(j - 1)] = saved;
    for (int i = 1; i <= n; ++i) {
      const double d =
          (up[static_cast<std::size_t>(i - 1)] - down[static_cast<std::size_t>(i - 1)]) / (2.0 * h);
      const double a = analytic(i, j);
      if (!(std::fabs(a - d) <= 1e-6 * std::max(std::fabs(a), std::fabs(d)) + 1e-9) && ++failures <= 5)
        ADD_FAILURE() << "J(" << i << ", " << j << "): analytic " << a << ", differences " << d;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
