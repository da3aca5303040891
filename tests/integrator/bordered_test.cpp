// RADAU_BORDERED: a band with dense trailing rows and columns integrates as RADAU does with the whole
// Jacobian, and its refusals.
//
// The test problem: a diffusion chain of m components with decay, y_i' = (y_{i-1} - 2 y_i + y_{i+1})
// - a_i y_i + u, driven by one component u that every equation reads, held by the algebraic
// constraint 0 = u + sum_i w_i y_i - 1 (a feedback on a weighted total). The Jacobian is tridiagonal
// with a dense last column and row: n = m + 1, one border component, M = diag(1, ..., 1, 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "radau_runner.h"

namespace {

constexpr int kChain = 40;  // m
constexpr int kSize = kChain + 1;

double decay(int i) {
  return 0.5 + 0.01 * i;
}
double weight(int i) {
  return 1.0 / (1.0 + i);
}

void chainRhs(int*, double*, double* y, double* f, double*, int*) {
  const double u = y[kChain];
  double total = 0.0;
  for (int i = 0; i < kChain; ++i) {
    const double left = i > 0 ? y[i - 1] : 0.0;
    const double right = i + 1 < kChain ? y[i + 1] : 0.0;
    f[i] = (left - 2.0 * y[i] + right) - decay(i) * y[i] + u;
    total += weight(i) * y[i];
  }
  f[kChain] = u + total - 1.0;
}

// The whole Jacobian, for RADAU's full mode.
void chainJacobianFull(int*, double*, double*, double* J, int* ld, double*, int*) {
  const auto at = [&](int i, int j) -> double& { return J[i + j * *ld]; };
  for (int j = 0; j < kSize; ++j)
    for (int i = 0; i < kSize; ++i)
      at(i, j) = 0.0;
  for (int i = 0; i < kChain; ++i) {
    at(i, i) = -2.0 - decay(i);
    if (i > 0)
      at(i, i - 1) = 1.0;
    if (i + 1 < kChain)
      at(i, i + 1) = 1.0;
    at(i, kChain) = 1.0;
    at(kChain, i) = weight(i);
  }
  at(kChain, kChain) = 1.0;
}

// The band of the chain (widths 1, 1), then the border column and row.
void chainJacobianBordered(int*, double*, double*, double* J, int* ld, double*, int*) {
  const int rows = *ld;
  std::fill(J, J + rows * kSize + 2 * kSize, -99.0);  // what the band holds for the border is not read
  for (int j = 0; j < kChain; ++j) {
    for (int i = std::max(0, j - 1); i <= std::min(kChain - 1, j + 1); ++i)
      J[(i - j + 1) + j * rows] = i == j ? -2.0 - decay(i) : 1.0;
  }
  double* const column = J + rows * kSize;
  double* const row = column + kSize;
  for (int i = 0; i < kChain; ++i) {
    column[i] = 1.0;
    row[i] = weight(i);
  }
  column[kChain] = 1.0;  // the corner, read from the column
}

void chainMass(int* order, double* M, int* ld, double*, int*) {
  for (int j = 0; j < *order; ++j)
    M[j * *ld] = j < kChain ? 1.0 : 0.0;
}

radau_test::RunSetup chainSetup() {
  radau_test::RunSetup setup;
  setup.n = kSize;
  setup.rhs = chainRhs;
  setup.y.assign(kSize, 0.0);
  for (int i = 0; i < kChain; ++i)
    setup.y[static_cast<std::size_t>(i)] = std::sin(0.1 * i);
  double total = 0.0;
  for (int i = 0; i < kChain; ++i)
    total += weight(i) * setup.y[static_cast<std::size_t>(i)];
  setup.y.back() = 1.0 - total;  // consistent
  setup.xEnd = 5.0;
  setup.rtol = 1e-9;
  setup.atol = 1e-9;
  setup.mas = chainMass;
  return setup;
}

TEST(RadauBordered, IntegratesAsTheWholeJacobianDoes) {
  radau_test::RunSetup full = chainSetup();
  full.jac = chainJacobianFull;
  const radau_test::Result reference = radau_test::run(full);
  ASSERT_EQ(reference.returnCode, 1) << reference.output;

  radau_test::RunSetup bordered = chainSetup();
  bordered.jac = chainJacobianBordered;
  bordered.jacLowerBandwidth = 1;
  bordered.jacUpperBandwidth = 1;
  bordered.borderCount = 1;
  const radau_test::Result result = radau_test::run(bordered);
  ASSERT_EQ(result.returnCode, 1) << result.output;
  EXPECT_EQ(result.output, "");
  double worst = 0.0;
  for (int i = 0; i < kSize; ++i)
    worst = std::max(
        worst, std::fabs(result.Y[static_cast<std::size_t>(i)] - reference.Y[static_cast<std::size_t>(i)]));
  SCOPED_TRACE(worst);
  EXPECT_LT(worst, 1e-10);
  // The same method on the same matrices up to rounding: the same steps.
  EXPECT_EQ(result.statistics.stepCount, reference.statistics.stepCount);
  EXPECT_EQ(result.statistics.acceptedCount, reference.statistics.acceptedCount);
}

TEST(RadauBordered, RefusesWhatItCannotFactor) {
  struct Case {
    const char* name;
    int border;
    int lower;  // -1: a full Jacobian
    bool analytic;
    const char* line;
  };
  const Case cases[] = {
      {"negative count", -1, 1, true, " CURIOUS INPUT FOR THE BORDER COUNT= -1\n"},
      {"every component a border", kSize, 1, true, " CURIOUS INPUT FOR THE BORDER COUNT= 41\n"},
      {"full Jacobian", 1, -1, true,
       " A BORDER NEEDS AN ANALYTIC BAND JACOBIAN WITHOUT SECOND ORDER STRUCTURE\n"},
      {"Jacobian by differences", 1, 1, false,
       " A BORDER NEEDS AN ANALYTIC BAND JACOBIAN WITHOUT SECOND ORDER STRUCTURE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    radau_test::RunSetup setup = chainSetup();
    setup.jac = c.analytic ? (c.lower < 0 ? chainJacobianFull : chainJacobianBordered) : nullptr;
    setup.jacLowerBandwidth = c.lower;
    setup.jacUpperBandwidth = c.lower < 0 ? 0 : 1;
    setup.borderCount = c.border;
    const radau_test::Result result = radau_test::run(setup);
    EXPECT_EQ(result.returnCode, -1);
    EXPECT_EQ(result.output, c.line);
  }
}

}  // namespace
