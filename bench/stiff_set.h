// Six standard stiff problems (VDPOL, ROBER, HIRES, OREGO, E5, POLLU) for the C++ interface
// taviro::solve: right-hand side, analytic Jacobian, interval, initial state, the problem's scale
// (atol = rtol * scale, also the floor of the digits measure) and the reference end state. The same
// definitions, scales and references as bench/python/problems.py; shared by bench_stiff_solve and
// bench_cvode_stiff.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include <integrator/solve.h>

namespace stiff_set {

// Supplies stiff test problems as self-contained records: a caller hands the callbacks, interval
// and initial state to the solver and then passes the computed end state to correctDigits(), which
// compares it with the stored reference. The callbacks hold no state and write straight into the
// solver's spans. The Jacobians leave out entries that are identically zero, and POLLU's adds into
// the matrix, so they need a matrix that is zero on entry. State indices count from 0, but the
// species numbers in the reaction table count from 1.
struct StiffProblem {
  const char* name;
  taviro::RhsCallable rhs;
  taviro::JacobianCallable jacobian;
  double tEnd;
  std::vector<double> y0;
  double scale;  // atol = rtol * scale; also the floor of the digits measure
  // State at tEnd, in the order and length of y0.
  std::vector<double> reference;
};

using Span = std::span<const double>;
using Out = std::span<double>;

// The start lies close to the slow solution: (1 - 4) * (-0.66) - 2 = -0.02, which the division by
// eps still turns into a slope of -2e4.
inline StiffProblem vdpol() {
  constexpr double eps = 1e-6;
  return {"VDPOL",
          [](double, Span y, Out f) {
            f[0] = y[1];
            f[1] = ((1.0 - y[0] * y[0]) * y[1] - y[0]) / eps;
          },
          [](double, Span y, taviro::MatrixRef j) {
            j(0, 1) = 1.0;
            // At the start this is (2.64 - 1) / 1e-6 = 1.64e6, and the entry below is -3e6: the
            // stiffness comes from this row.
            j(1, 0) = (-2.0 * y[0] * y[1] - 1.0) / eps;
            j(1, 1) = (1.0 - y[0] * y[0]) / eps;
          },
          2.0,
          {2.0, -0.66},
          1.0,
          {1.7061674375414162, -8.928100165530047e-1}};
}

// The scale of 1e-6 keeps atol small for the tiny second component, yet in the digits measure that
// component, about 8e-14 at the end, hardly counts against the floor.
inline StiffProblem rober() {
  return {"ROBER",
          [](double, Span y, Out f) {
            // The three rates are shared so that the derivatives cancel in the sum: y[0] + y[1] +
            // y[2] stays at its initial 1. Correspondingly, the columns of the Jacobian sum to
            // zero.
            const double a = 0.04 * y[0], b = 1e4 * y[1] * y[2], c = 3e7 * y[1] * y[1];
            f[0] = -a + b;
            f[1] = a - b - c;
            f[2] = c;
          },
          [](double, Span y, taviro::MatrixRef j) {
            j(0, 0) = -0.04, j(0, 1) = 1e4 * y[2], j(0, 2) = 1e4 * y[1];
            j(1, 0) = 0.04, j(1, 1) = -1e4 * y[2] - 6e7 * y[1], j(1, 2) = -1e4 * y[1];
            j(2, 1) = 6e7 * y[1];
          },
          1e11,
          {1.0, 0.0, 0.0},
          1e-6,
          {2.083340149701255e-8, 8.333360770334713e-14, 9.99999979166505e-1}};
}

inline StiffProblem hires() {
  return {"HIRES",
          [](double, Span y, Out f) {
            f[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
            f[1] = 1.71 * y[0] - 8.75 * y[1];
            f[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
            f[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
            f[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
            f[5] = -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
            f[6] = 280.0 * y[5] * y[7] - 1.81 * y[6];
            // Needs f[6] computed first. The last two components keep their initial sum of 0.0057,
            // which the reference values also add up to.
            f[7] = -f[6];
          },
          [](double, Span y, taviro::MatrixRef j) {
            j(0, 0) = -1.71, j(0, 1) = 0.43, j(0, 2) = 8.32;
            j(1, 0) = 1.71, j(1, 1) = -8.75;
            j(2, 2) = -10.03, j(2, 3) = 0.43, j(2, 4) = 0.035;
            j(3, 1) = 8.32, j(3, 2) = 1.71, j(3, 3) = -1.12;
            j(4, 4) = -1.745, j(4, 5) = 0.43, j(4, 6) = 0.43;
            j(5, 3) = 0.69, j(5, 4) = 1.71, j(5, 5) = -0.43 - 280.0 * y[7], j(5, 6) = 0.69,
                 j(5, 7) = -280.0 * y[5];
            j(6, 5) = 280.0 * y[7], j(6, 6) = -1.81, j(6, 7) = 280.0 * y[5];
            // The negative of row 6, as f[7] = -f[6]; a change to one row must be made in the
            // other.
            j(7, 5) = -280.0 * y[7], j(7, 6) = 1.81, j(7, 7) = -280.0 * y[5];
          },
          321.8122,
          {1.0, 0, 0, 0, 0, 0, 0, 0.0057},
          1e-4,
          {7.371312573325668e-4, 1.442485726316185e-4, 5.888729740967575e-5, 1.175651343283149e-3,
           2.386356198831331e-3, 6.238968252742796e-3, 2.849998395185769e-3, 2.850001604814231e-3}};
}

inline StiffProblem orego() {
  return {"OREGO",
          [](double, Span y, Out f) {
            f[0] = 77.27 * (y[1] + y[0] * (1.0 - 8.375e-6 * y[0] - y[1]));
            f[1] = (y[2] - (1.0 + y[0]) * y[1]) / 77.27;
            f[2] = 0.161 * (y[0] - y[2]);
          },
          [](double, Span y, taviro::MatrixRef j) {
            // The factor 2 comes from differentiating the square of y[0]. The second entry
            // vanishes at the start, where y[0] = 1.
            j(0, 0) = 77.27 * (1.0 - 2.0 * 8.375e-6 * y[0] - y[1]), j(0, 1) = 77.27 * (1.0 - y[0]);
            j(1, 0) = -y[1] / 77.27, j(1, 1) = -(1.0 + y[0]) / 77.27, j(1, 2) = 1.0 / 77.27;
            j(2, 0) = 0.161, j(2, 2) = -0.161;
          },
          360.0,
          {1.0, 2.0, 3.0},
          1.0,
          {1.000814870318523, 1.228178521549917e3, 1.320554942846706e2}};
}

// The reference values all lie below the scale of 1e-20, so the floor dominates the digits
// measure: an absolute error of 1e-24 counts as about 1e-4, or four digits.
inline StiffProblem e5() {
  constexpr double A = 7.89e-10, B = 1.1e7, C = 1.13e3, M = 1e6;
  return {"E5",
          [](double, Span y, Out f) {
            const double p1 = A * y[0], p2 = B * y[0] * y[2], p3 = M * C * y[1] * y[2], p4 = C * y[3];
            f[0] = -p1 - p2;
            f[1] = p1 - p3;
            f[3] = p2 - p4;
            // Comes after f[1] and f[3], which it reuses. It keeps y[1] - y[2] - y[3] at its
            // initial value of zero.
            f[2] = f[1] - f[3];
          },
          [](double, Span y, taviro::MatrixRef j) {
            j(0, 0) = -A - B * y[2], j(0, 2) = -B * y[0];
            j(1, 0) = A, j(1, 1) = -M * C * y[2], j(1, 2) = -M * C * y[1];
            j(3, 0) = B * y[2], j(3, 2) = B * y[0], j(3, 3) = -C;
            // Row 1 minus row 3, matching f[2] = f[1] - f[3]; it is written last but spelled out,
            // not read back from the matrix.
            j(2, 0) = A - B * y[2], j(2, 1) = -M * C * y[2], j(2, 2) = -M * C * y[1] - B * y[0], j(2, 3) = C;
          },
          1e13,
          {1.76e-3, 0.0, 0.0, 0.0},
          1e-20,
          {1.152903278711829e-291, 8.861235071955479e-23, 8.861235071955479e-23, 0.0}};
}

// Air-pollution chemistry: 25 reactions of one or two reactants over 20 species.
struct Reaction {
  double k;
  int first, second;            // species counted from 1; second 0 for a reaction of one reactant
  std::array<int, 6> produced;  // species counted from 1, 0 ends the list (twice listed: 2 units)
  // Coded like produced. In kPollu it lists the same species as first and second, which determine
  // the rate, while this list determines what is lost.
  std::array<int, 6> consumed;
};

// clang-format off
inline constexpr Reaction kPollu[25] = {
    {0.35,    1,  0, {2, 3},    {1}},        {26.6,    2,  4, {1},       {2, 4}},
    {12300,   5,  2, {1, 6},    {2, 5}},     {8.6e-4,  7,  0, {5, 5, 8}, {7}},
    {8.2e-4,  7,  0, {8},       {7}},        {15000,   7,  6, {5, 8},    {6, 7}},
    {1.3e-4,  9,  0, {5, 8, 10}, {9}},       {24000,   9,  6, {11},      {6, 9}},
    {16500,  11,  2, {1, 10, 12}, {2, 11}},  {9000,   11,  1, {13},      {1, 11}},
    {0.022,  13,  0, {1, 11},   {13}},       {12000,  10,  2, {1, 14},   {2, 10}},
    {1.88,   14,  0, {5, 7},    {14}},       {16300,   1,  6, {15},      {1, 6}},
    {4.8e6,   3,  0, {4},       {3}},        {3.5e-4,  4,  0, {16},      {4}},
    {0.0175,  4,  0, {3},       {4}},        {1e8,    16,  0, {6, 6},    {16}},
    {4.44e11,16,  0, {3},       {16}},       {1240,   17,  6, {5, 18},   {6, 17}},
    {2.1,    19,  0, {2},       {19}},       {5.78,   19,  0, {1, 3},    {19}},
    {0.0474,  1,  4, {19},      {1, 4}},     {1780,   19,  1, {20},      {1, 19}},
    {3.12,   20,  0, {1, 19},   {20}},
};
// clang-format on

inline StiffProblem pollu() {
  std::vector<double> y0(20, 0.0);
  // Indices are species numbers less one: y0[1] is species 2.
  y0[1] = 0.2, y0[3] = 0.04, y0[6] = 0.1, y0[7] = 0.3, y0[8] = 0.01, y0[16] = 0.007;
  return {"POLLU",
          [](double, Span y, Out f) {
            // The loop below accumulates over the reactions, so old contents of f must go first.
            std::fill(f.begin(), f.end(), 0.0);
            for (const Reaction& r : kPollu) {
              // A second of 0 gives the factor 1 and avoids the index -1. For the second reaction
              // at the start the rate is 26.6 * 0.2 * 0.04 = 0.2128, added to f[0] and subtracted
              // from f[1] and f[3].
              const double rate = r.k * y[r.first - 1] * (r.second ? y[r.second - 1] : 1.0);
              // A species listed twice receives the rate twice: {5, 5, 8} adds two units to f[4]
              // and one to f[7]. Zeros are padding and must be skipped before the subtraction of
              // 1.
              for (int s : r.produced)
                if (s)
                  f[s - 1] += rate;
              for (int s : r.consumed)
                if (s)
                  f[s - 1] -= rate;
            }
          },
          [](double, Span y, taviro::MatrixRef j) {
            for (const Reaction& r : kPollu) {
              // d rate / d y(first) and d rate / d y(second)
              const double dFirst = r.k * (r.second ? y[r.second - 1] : 1.0);
              const double dSecond = r.second ? r.k * y[r.first - 1] : 0.0;
              // The first pass adds the gains of the produced species, the second subtracts the
              // losses of the consumed ones.
              for (int sign : {1, -1})
                for (int s : sign > 0 ? r.produced : r.consumed)
                  if (s) {
                    // The row is the species that changes, the column the reactant differentiated
                    // by. For the second reaction at the start dFirst = 26.6 * 0.04 = 1.064 goes
                    // to column 1 and dSecond = 26.6 * 0.2 = 5.32 to column 3.
                    j(s - 1, r.first - 1) += sign * dFirst;
                    if (r.second)
                      j(s - 1, r.second - 1) += sign * dSecond;
                  }
            }
          },
          60.0,
          y0,
          1.0,
          {5.646255480022769e-2, 1.342484130422339e-1, 4.139734331099427e-9, 5.523140207484359e-3,
           2.018977262302196e-7, 1.464541863493966e-7, 7.784249118997964e-2, 3.245075353396018e-1,
           7.494013383880406e-3, 1.622293157301561e-8, 1.135863833257075e-8, 2.230505975721359e-3,
           2.08716288279863e-4,  1.396921016840158e-5, 8.964884856898295e-3, 4.352846369330103e-18,
           6.899219696263405e-3, 1.007803037365946e-4, 1.772146513969984e-6, 5.682943292316392e-5}};
}

// The worst component decides. An error of 1e-6 in the first component of VDPOL gives 1e-6 /
// (1.706 + 1) = 3.7e-7, about 6.4 digits. The scale in the denominator avoids division by zero for
// a zero reference value, as in E5. The vector y must not be longer than the reference.
inline double correctDigits(const StiffProblem& p, const std::vector<double>& y) {
  double worst = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i)
    worst = std::max(worst, std::abs(y[i] - p.reference[i]) / (std::abs(p.reference[i]) + p.scale));
  // An exact match gives infinity, and a scaled error above 1 gives a negative number.
  return -std::log10(worst);
}

}  // namespace stiff_set
