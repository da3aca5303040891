// Jacobian of the right-hand side by forward differences.
//
// The increment delta = sqrt(UROUND * max(1e-5, |y|)) balances the truncation error of the forward
// difference (proportional to delta) against the cancellation in f(y + delta) - f(y) (proportional to
// UROUND/delta). A band Jacobian is differenced in groups: columns md apart have disjoint row bands, so
// one evaluation of f with all of them perturbed gives every one of their columns.
#include <algorithm>
#include <cmath>

#include <integrator/internal/step_loop.h>

namespace taviro::radau::internal {
using taviro::linalg::BandView;
using taviro::linalg::MatrixView;
using taviro::linalg::VectorView;

namespace {

double differenceIncrement(double UROUND, double y) {
  return std::sqrt(UROUND * std::max(1e-5, std::fabs(y)));
}

void fullJacobian(const RadauProblem& problem, const RadauOptions& options, double X, double* Y,
                  const double* Y0, double* CONT, double* FJAC, int ldJac) {
  const int n = problem.n;
  const int m1 = options.secondOrderCount;
  const VectorView<double> y(Y, n);
  const MatrixView<double> jacobian(FJAC, ldJac, n - m1, n);
  for (int col = 1; col <= n; ++col) {
    const double saved = y(col);
    const double delta = differenceIncrement(options.UROUND, saved);
    y(col) = saved + delta;
    int nArg = n;
    double xArg = X;
    problem.rhs(&nArg, &xArg, Y, CONT, problem.realParams, problem.intParams);
    for (int row = m1 + 1; row <= n; ++row) {
      jacobian(row - m1, col) = (CONT[row - 1] - Y0[row - 1]) / delta;
    }
    y(col) = saved;
  }
}

void bandJacobian(const RadauProblem& problem, const RadauOptions& options, double X, double* Y,
                  const double* Y0, double* CONT, double* FF, double* FJAC, int ldJac) {
  const int n = problem.n;
  const int m1 = options.secondOrderCount;
  const int m2 = options.secondOrderStride;
  const int lower = problem.jacLowerBandwidth;
  const int upper = problem.jacUpperBandwidth;
  const int md = std::min(lower + upper + 1, m2);
  const VectorView<double> y(Y, n);
  const VectorView<double> savedValue(FF, n);     // FF block 1: the unperturbed Y(j)
  const VectorView<double> increment(FF + n, n);  // FF block 2: delta of column j
  // The derivative of equation m1 + row by y(col) lies where band storage puts entry (row, localCol),
  // localCol the column's number inside its block, in storage column col.
  const BandView<double> band(FJAC, ldJac, n, lower, upper, 0);
  const auto jacobian = [&band](int row, int localCol, int col) -> double& {
    return band.storage()(band.storageRow(row, localCol), col);
  };
  const int blockCount = m1 / m2 + 1;
  for (int block = 1; block <= blockCount; ++block) {
    const int blockEnd = block * m2;  // last column of this block
    for (int k = 1; k <= md; ++k) {
      // Perturb columns k, k + md, k + 2 md, ... of the block at once.
      for (int col = k + (block - 1) * m2; col <= blockEnd; col += md) {
        savedValue(col) = y(col);
        increment(col) = differenceIncrement(options.UROUND, y(col));
        y(col) = savedValue(col) + increment(col);
      }
      int nArg = n;
      double xArg = X;
      problem.rhs(&nArg, &xArg, Y, CONT, problem.realParams, problem.intParams);
      for (int col = k + (block - 1) * m2, localCol = k; col <= blockEnd; col += md, localCol += md) {
        y(col) = savedValue(col);
        const int firstRow = std::max(1, localCol - upper);
        const int lastRow = std::min(m2, localCol + lower);
        for (int row = firstRow; row <= lastRow; ++row) {
          jacobian(row, localCol, col) = (CONT[m1 + row - 1] - Y0[m1 + row - 1]) / increment(col);
        }
      }
    }
  }
}

}  // namespace

void jacobianByDifferences(const RadauProblem& problem, const RadauOptions& options, double X, double* Y,
                           const double* Y0, double* CONT, double* FF, double* FJAC, int ldJac) {
  if (problem.jacLowerBandwidth < options.reducedSize) {
    bandJacobian(problem, options, X, Y, Y0, CONT, FF, FJAC, ldJac);
  } else {
    fullJacobian(problem, options, X, Y, Y0, CONT, FJAC, ldJac);
  }
}

}  // namespace taviro::radau::internal
