// Standard stiff test problems for the integrator: right-hand side, analytic Jacobian (in the layout
// RADAU expects), mass matrix where there is one, initial values, and the reference solution with its
// source. Callbacks have the RADAU signatures; parameters travel in realParams where a problem has any.
#pragma once

#include <cmath>
#include <vector>

#include <integrator/radau.h>

namespace stiff {

// ---------------------------------------------------------------------------------------------
// Van der Pol, stiff: y1' = y2, y2' = ((1 - y1^2) y2 - y1)/eps, eps = 1e-6, on [0, 2].
// Reference: shared/reference/stiff-problems.md (a BDF solver at rtol 1e-14, ~11.5 digits).
namespace vanDerPol {
inline constexpr double eps = 1e-6;
inline constexpr double start[2] = {2.0, -0.66};
inline constexpr double xEnd = 2.0;
inline constexpr double referenceAt2[2] = {1.7061674375414162, -0.89281001655300474};
inline void rhs(int*, double*, double* y, double* f, double*, int*) {
  f[0] = y[1];
  f[1] = ((1 - y[0] * y[0]) * y[1] - y[0]) / eps;
}
inline void jac(int*, double*, double* y, double* J, int* ld, double*, int*) {
  const int l = *ld;
  J[0] = 0.0;
  J[0 + l] = 1.0;
  J[1] = (-2.0 * y[0] * y[1] - 1.0) / eps;
  J[1 + l] = (1.0 - y[0] * y[0]) / eps;
}
}  // namespace vanDerPol

// ---------------------------------------------------------------------------------------------
// Robertson's chemical kinetics, y(0) = (1, 0, 0).
// Reference at 1e11: a standard stiff test-set collection (extended precision), via
// shared/reference/stiff-problems.md. At 1e5: reference::solve at rtol 1e-13 (see the tests).
namespace robertson {
inline constexpr double start[3] = {1.0, 0.0, 0.0};
inline constexpr double referenceAt1e11[3] = {0.2083340149701255e-7, 0.8333360770334713e-13,
                                              0.9999999791665050};
inline void rhs(int*, double*, double* y, double* f, double*, int*) {
  f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
  f[2] = 3e7 * y[1] * y[1];
  f[1] = -f[0] - f[2];
}
inline void jac(int*, double*, double* y, double* J, int* ld, double*, int*) {
  const int l = *ld;
  auto at = [&](int row, int col) -> double& { return J[(row - 1) + (col - 1) * l]; };
  at(1, 1) = -0.04;
  at(1, 2) = 1e4 * y[2];
  at(1, 3) = 1e4 * y[1];
  at(3, 1) = 0.0;
  at(3, 2) = 6e7 * y[1];
  at(3, 3) = 0.0;
  at(2, 1) = 0.04;
  at(2, 2) = -1e4 * y[2] - 6e7 * y[1];
  at(2, 3) = -1e4 * y[1];
}
// The same kinetics as an index-1 DAE: the third equation replaced by mass conservation,
// 0 = y1 + y2 + y3 - 1, mass matrix diag(1, 1, 0). Same solution as the ODE.
inline void daeRhs(int*, double*, double* y, double* f, double*, int*) {
  f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
  f[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
  f[2] = y[0] + y[1] + y[2] - 1.0;
}
inline void daeJac(int*, double*, double* y, double* J, int* ld, double*, int*) {
  const int l = *ld;
  auto at = [&](int row, int col) -> double& { return J[(row - 1) + (col - 1) * l]; };
  at(1, 1) = -0.04;
  at(1, 2) = 1e4 * y[2];
  at(1, 3) = 1e4 * y[1];
  at(2, 1) = 0.04;
  at(2, 2) = -1e4 * y[2] - 6e7 * y[1];
  at(2, 3) = -1e4 * y[1];
  at(3, 1) = 1.0;
  at(3, 2) = 1.0;
  at(3, 3) = 1.0;
}
// diag(1, 1, 0) as a band of width 0 (one stored row)
inline void bandMass(int* order, double* M, int*, double*, int*) {
  for (int j = 0; j < *order; ++j)
    M[j] = j < 2 ? 1.0 : 0.0;
}
// diag(1, 1, 0) full
inline void fullMass(int* order, double* M, int* ld, double*, int*) {
  for (int j = 0; j < *order; ++j) {
    for (int i = 0; i < *order; ++i)
      M[i + j * *ld] = (i == j && i < 2) ? 1.0 : 0.0;
  }
}
}  // namespace robertson

// ---------------------------------------------------------------------------------------------
// 1-D Brusselator with diffusion (reaction-diffusion): for x in (0, 1), N interior points,
//   u' = A + u^2 v - (B + 1) u + alpha (u_(i-1) - 2 u_i + u_(i+1))/dx^2,
//   v' = B u - u^2 v          + alpha (v_(i-1) - 2 v_i + v_(i+1))/dx^2,
// A = 1, B = 3, alpha = 1/50, u = 1 and v = 3 on the boundary, u(0) = 1 + sin(2 pi x), v(0) = 3;
// unknowns interleaved (u1, v1, u2, v2, ...) so that the Jacobian has lower and upper bandwidth 2.
// No closed-form solution: the tests compare with reference::solve.
namespace brusselator {
inline constexpr int N = 32;
inline constexpr int n = 2 * N;
inline constexpr double A = 1.0, B = 3.0, alpha = 1.0 / 50.0;
inline constexpr double xEnd = 10.0;
inline constexpr int bandwidth = 2;
inline double coupling() {
  return alpha * (N + 1) * (N + 1);
}
inline std::vector<double> initial() {
  std::vector<double> y(n);
  for (int i = 1; i <= N; ++i) {
    const double x = static_cast<double>(i) / (N + 1);
    y[2 * (i - 1)] = 1.0 + std::sin(2.0 * M_PI * x);
    y[2 * (i - 1) + 1] = 3.0;
  }
  return y;
}
inline void rhs(int*, double*, double* y, double* f, double*, int*) {
  const double c = coupling();
  for (int i = 1; i <= N; ++i) {
    const double u = y[2 * (i - 1)], v = y[2 * (i - 1) + 1];
    const double uLeft = i == 1 ? 1.0 : y[2 * (i - 2)], uRight = i == N ? 1.0 : y[2 * i];
    const double vLeft = i == 1 ? 3.0 : y[2 * (i - 2) + 1], vRight = i == N ? 3.0 : y[2 * i + 1];
    f[2 * (i - 1)] = A + u * u * v - (B + 1.0) * u + c * (uLeft - 2.0 * u + uRight);
    f[2 * (i - 1) + 1] = B * u - u * u * v + c * (vLeft - 2.0 * v + vRight);
  }
}
// Calls set(row, col, value) for every structural nonzero (rows and columns from 1).
template <class Set>
void jacobianEntries(const double* y, Set set) {
  const double c = coupling();
  for (int i = 1; i <= N; ++i) {
    const double u = y[2 * (i - 1)], v = y[2 * (i - 1) + 1];
    const int ru = 2 * i - 1, rv = 2 * i;
    set(ru, ru, 2.0 * u * v - (B + 1.0) - 2.0 * c);
    set(ru, rv, u * u);
    set(rv, ru, B - 2.0 * u * v);
    set(rv, rv, -u * u - 2.0 * c);
    if (i > 1) {
      set(ru, ru - 2, c);
      set(rv, rv - 2, c);
    }
    if (i < N) {
      set(ru, ru + 2, c);
      set(rv, rv + 2, c);
    }
  }
}
inline void fullJac(int*, double*, double* y, double* J, int* ld, double*, int*) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i)
      J[i + j * *ld] = 0.0;
  }
  jacobianEntries(y, [&](int row, int col, double value) { J[(row - 1) + (col - 1) * *ld] = value; });
}
// Band layout: entry (row, col) in storage row row - col + upper + 1 of column col.
inline void bandJac(int*, double*, double* y, double* J, int* ld, double*, int*) {
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < *ld; ++r)
      J[r + j * *ld] = 0.0;
  }
  jacobianEntries(
      y, [&](int row, int col, double value) { J[(row - col + bandwidth) + (col - 1) * *ld] = value; });
}
}  // namespace brusselator

// ---------------------------------------------------------------------------------------------
// A chain of m masses with strong damping (second-order structure): q' = p,
//   p_i' = k (q_(i-1) - 2 q_i + q_(i+1)) - q_i^3 - c p_i,   q_0 = q_(m+1) = 0,
// k = 100, c = 1000 (eigenvalues near -1000 and between about -0.4 and -0.01: stiff and overdamped),
// q_i(0) = sin(pi i/(m+1)), p(0) = 0, on [0, 5]. y = (q_1..q_m, p_1..p_m): IWORK(9) = IWORK(10) = m.
// Reference: reference::solve.
namespace dampedChain {
inline constexpr int m = 10;
inline constexpr int n = 2 * m;
inline constexpr double k = 100.0, c = 1000.0;
inline constexpr double xEnd = 5.0;
inline std::vector<double> initial() {
  std::vector<double> y(n, 0.0);
  for (int i = 1; i <= m; ++i)
    y[i - 1] = std::sin(M_PI * i / (m + 1));
  return y;
}
inline void rhs(int*, double*, double* y, double* f, double*, int*) {
  for (int i = 1; i <= m; ++i) {
    const double q = y[i - 1];
    const double left = i == 1 ? 0.0 : y[i - 2];
    const double right = i == m ? 0.0 : y[i];
    f[i - 1] = y[m + i - 1];
    f[m + i - 1] = k * (left - 2.0 * q + right) - q * q * q - c * y[m + i - 1];
  }
}
// Rows m+1..n only (the p equations), full: J(i, col) = d p_i' / d y_col, leading dimension ld.
inline void jacReduced(int*, double*, double* y, double* J, int* ld, double*, int*) {
  for (int col = 0; col < n; ++col) {
    for (int i = 0; i < m; ++i)
      J[i + col * *ld] = 0.0;
  }
  for (int i = 1; i <= m; ++i) {
    J[(i - 1) + (i - 1) * *ld] = -2.0 * k - 3.0 * y[i - 1] * y[i - 1];
    if (i > 1)
      J[(i - 1) + (i - 2) * *ld] = k;
    if (i < m)
      J[(i - 1) + i * *ld] = k;
    J[(i - 1) + (m + i - 1) * *ld] = -c;
  }
}
}  // namespace dampedChain

// ---------------------------------------------------------------------------------------------
// Prothero-Robinson with a non-stiff companion, exact solution known:
//   y1' = lambda (y1 - sin x) + cos x,   y2' = y1,   y(0) = (0, 0):  y1 = sin x, y2 = 1 - cos x.
// lambda = realParams[0] (negative).
namespace protheroRobinson {
inline void rhs(int*, double* x, double* y, double* f, double* realParams, int*) {
  f[0] = realParams[0] * (y[0] - std::sin(*x)) + std::cos(*x);
  f[1] = y[0];
}
inline void exact(double x, double* y) {
  y[0] = std::sin(x);
  y[1] = 1.0 - std::cos(x);
}
}  // namespace protheroRobinson

// ---------------------------------------------------------------------------------------------
// Forced differential-algebraic systems of index 2 and 3, exact solution known:
//   index 2: y1' = y2, 0 = y1 - sin x;              y = (sin x, cos x),
//   index 3: y1' = y2, y2' = y3, 0 = y1 - sin x;    y = (sin x, cos x, -sin x).
// Component k has index k (IWORK(5), IWORK(6), IWORK(7) = 1 each). Mass matrix diag(1, .., 1, 0) as a
// band of width 0; the Jacobian is constant.
namespace forcedDae {
inline void rhs(int* n, double* x, double* y, double* f, double*, int*) {
  for (int i = 0; i + 1 < *n; ++i)
    f[i] = y[i + 1];
  f[*n - 1] = y[0] - std::sin(*x);
}
inline void jac(int* n, double*, double*, double* J, int* ld, double*, int*) {
  for (int j = 0; j < *n; ++j) {
    for (int i = 0; i < *n; ++i)
      J[i + j * *ld] = (j == i + 1 || (i == *n - 1 && j == 0)) ? 1.0 : 0.0;
  }
}
inline void mass(int* order, double* M, int*, double*, int*) {
  for (int j = 0; j < *order; ++j)
    M[j] = j + 1 < *order ? 1.0 : 0.0;
}
inline void exact(int n, double x, double* y) {
  const double values[3] = {std::sin(x), std::cos(x), -std::sin(x)};
  for (int i = 0; i < n; ++i)
    y[i] = values[i];
}
}  // namespace forcedDae

// ---------------------------------------------------------------------------------------------
// The planar pendulum of unit mass and length under gravity g = 1, in Cartesian coordinates with the
// rod force as multiplier: y = (x, y, u, v, lambda),
//   x' = u, y' = v, u' = -lambda x, v' = -lambda y - g,
//   index 3: 0 = x^2 + y^2 - 1 (position constraint; index counts 2/2/1),
//   index 2: 0 = x u + y v     (velocity constraint; index counts 2/3/0),
// mass matrix diag(1, 1, 1, 1, 0) as a band of width 0, start (1, 0, 0, 0, 0) (consistent: the rod is
// horizontal and at rest), t in [0, 10]. Reference: the angle phi from the downward vertical,
// phi'' = -g sin phi, phi(0) = pi/2, solved by reference::solve; x = sin phi, y = -cos phi,
// u = phi' cos phi, v = phi' sin phi.
namespace pendulum {
inline constexpr int n = 5;
inline constexpr double g = 1.0;
inline constexpr double xEnd = 10.0;
inline constexpr double start[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
inline void rhsIndex3(int*, double*, double* y, double* f, double*, int*) {
  f[0] = y[2];
  f[1] = y[3];
  f[2] = -y[4] * y[0];
  f[3] = -y[4] * y[1] - g;
  f[4] = y[0] * y[0] + y[1] * y[1] - 1.0;
}
inline void rhsIndex2(int*, double*, double* y, double* f, double*, int*) {
  f[0] = y[2];
  f[1] = y[3];
  f[2] = -y[4] * y[0];
  f[3] = -y[4] * y[1] - g;
  f[4] = y[0] * y[2] + y[1] * y[3];
}
inline void mass(int* order, double* M, int*, double*, int*) {
  for (int j = 0; j < *order; ++j)
    M[j] = j < 4 ? 1.0 : 0.0;
}
inline void angleRhs(int*, double*, double* y, double* f, double*, int*) {
  f[0] = y[1];
  f[1] = -g * std::sin(y[0]);
}
// Positions and velocities (x, y, u, v) from the angle and its rate.
inline std::vector<double> fromAngle(double phi, double rate) {
  return {std::sin(phi), -std::cos(phi), rate * std::cos(phi), rate * std::sin(phi)};
}
}  // namespace pendulum

// ---------------------------------------------------------------------------------------------
// E5, a chemical pyrolysis with y(0) = (1.76e-3, 0, 0, 0) on [0, 1e13]: y2 - y3 - y4 is conserved (and
// zero), y2..y4 rise to about 1e-10 and end near 1e-22, seventeen orders below y1(0). f3 is formed
// as f2 - f4, so f conserves the sum to its last bit and every break of it in a run is the
// integrator's round-off. Reference at 1e13: shared/reference/stiff-problems.md (y4 = 0 there).
namespace e5 {
inline constexpr double A = 7.89e-10, B = 1.1e7, C = 1.13e3, M = 1e6;
inline constexpr double start[4] = {1.76e-3, 0.0, 0.0, 0.0};
inline constexpr double xEnd = 1e13;
inline constexpr double referenceAt1e13[4] = {1.152903278711829e-291, 8.861235071955479e-23,
                                              8.861235071955479e-23, 0.0};
inline void rhs(int*, double*, double* y, double* f, double*, int*) {
  const double p1 = A * y[0], p2 = B * y[0] * y[2], p3 = M * C * y[1] * y[2], p4 = C * y[3];
  f[0] = -p1 - p2;
  f[1] = p1 - p3;
  f[3] = p2 - p4;
  f[2] = f[1] - f[3];
}
inline void jac(int*, double*, double* y, double* J, int* ld, double*, int*) {
  const int l = *ld;
  for (int k = 0; k < 4 * l; ++k)
    J[k] = 0.0;
  J[0] = -A - B * y[2], J[0 + 2 * l] = -B * y[0];
  J[1] = A, J[1 + l] = -M * C * y[2], J[1 + 2 * l] = -M * C * y[1];
  J[3] = B * y[2], J[3 + 2 * l] = B * y[0], J[3 + 3 * l] = -C;
  J[2] = J[1] - J[3], J[2 + l] = J[1 + l], J[2 + 2 * l] = J[1 + 2 * l] - J[3 + 2 * l], J[2 + 3 * l] = C;
}
}  // namespace e5

// ---------------------------------------------------------------------------------------------
// Significant correct digits: -log10 max_i |y_i - ref_i| / max(|ref_i|, floor_i).
inline double significantDigits(const double* y, const double* ref, const double* floor, int n) {
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    worst = std::max(worst, std::fabs(y[i] - ref[i]) / std::max(std::fabs(ref[i]), floor[i]));
  }
  return worst == 0.0 ? 17.0 : -std::log10(worst);
}

}  // namespace stiff
