// The column operations that every LU kernel is made of: pivot search, the negated multipliers, and
// adding a multiple of the pivot column to another column or to a right-hand side. Each runs down `count`
// consecutive entries of a column through a pointer; the callers place the pointers (dense, Hessenberg and
// band storage differ only there).
//
// The arithmetic is exactly the one the factors are defined by, term for term: a product is formed and
// then added, the two products of a complex product are formed before they are combined, and the
// complex reciprocal is not scaled. The build keeps the compiler from contracting a multiply and an add
// into one fused operation, so these loops give the same bits on every machine.
#pragma once

#include <cmath>

namespace taviro::linalg::internal {

// The offset (0..count-1) of the entry of largest |x(i)| among x(1..count). The comparison is strict:
// of equal magnitudes the first wins, and a NaN never displaces the current choice.
inline int largestMagnitudeOffset(const double* x, int count) {
  int bestOffset = 0;
  double largest = std::fabs(x[0]);
  for (int offset = 1; offset < count; ++offset) {
    const double magnitude = std::fabs(x[offset]);  // |x(offset + 1)|
    if (magnitude > largest) {
      largest = magnitude;
      bestOffset = offset;
    }
  }
  return bestOffset;
}

// The complex version with the magnitude |re| + |im| (not the modulus), same strict comparison.
inline int largestMagnitudeOffset(const double* xr, const double* xi, int count) {
  int bestOffset = 0;
  double largest = std::fabs(xr[0]) + std::fabs(xi[0]);
  for (int offset = 1; offset < count; ++offset) {
    const double magnitude = std::fabs(xr[offset]) + std::fabs(xi[offset]);  // |x(offset + 1)|
    if (magnitude > largest) {
      largest = magnitude;
      bestOffset = offset;
    }
  }
  return bestOffset;
}

// The negated multipliers of an elimination step, x(i) = x(i) * r, i = 1..count, with the one
// reciprocal r = -(1/t) of the pivot t formed once per step (one division, then the sign change).
inline void formNegatedMultipliers(double* x, int count, double t) {
  const double r = -(1.0 / t);
  for (int i = 1; i <= count; ++i) {
    *x++ *= r;  // x(i)
  }
}

// The complex version, x(i) = -(x(i) * (rr + i ri)), through the unscaled reciprocal of the pivot:
// den = tr * tr + ti * ti, rr = tr / den, ri = -ti / den; the products are formed as
// pr = xr * rr - xi * ri, pi = xi * rr + xr * ri.
inline void formNegatedMultipliers(double* xr, double* xi, int count, double tr, double ti) {
  const double den = tr * tr + ti * ti;
  const double rr = tr / den;
  const double ri = -ti / den;
  for (int i = 1; i <= count; ++i) {
    const double pr = *xr * rr - *xi * ri;  // x(i)
    const double pi = *xi * rr + *xr * ri;
    *xr++ = -pr;
    *xi++ = -pi;
  }
}

// y(i) = y(i) + x(i) * t, i = 1..count
inline void addScaledColumn(double* y, const double* x, int count, double t) {
  for (int i = 1; i <= count; ++i) {
    *y++ += *x++ * t;  // y(i), x(i)
  }
}

// y(i) = y(i) + (x(i) * t), i = 1..count, always with the full complex product:
// yr(i) += (xr(i) * tr - xi(i) * ti), yi(i) += (xi(i) * tr + xr(i) * ti).
inline void addScaledColumn(double* yr, double* yi, const double* xr, const double* xi, int count, double tr,
                            double ti) {
  for (int i = 1; i <= count; ++i) {
    const double pr = *xr * tr - *xi * ti;  // x(i)
    const double pi = *xi * tr + *xr * ti;
    ++xr;
    ++xi;
    *yr++ += pr;  // y(i)
    *yi++ += pi;
  }
}

// The update of one column of a complex decomposition, y(i) = y(i) + x(i) * t, i = 1..count, with
// the case chosen once for the column, in this order: t = 0 adds nothing; a real t (ti = 0) or a purely
// imaginary t (tr = 0) is multiplied by its non-zero part alone; otherwise the full product.
inline void addScaledColumnByCase(double* yr, double* yi, const double* xr, const double* xi, int count,
                                  double tr, double ti) {
  if (tr == 0.0 && ti == 0.0) {
    return;
  }
  if (ti == 0.0) {
    // yr(i) = yr(i) + xr(i) * tr; yi(i) = yi(i) + xi(i) * tr
    for (int i = 1; i <= count; ++i) {
      *yr++ += *xr++ * tr;  // y(i), x(i)
      *yi++ += *xi++ * tr;
    }
    return;
  }
  if (tr == 0.0) {
    // yr(i) = yr(i) + (-ti) * xi(i); yi(i) = yi(i) + ti * xr(i)
    const double minusTi = -ti;
    for (int i = 1; i <= count; ++i) {
      *yr++ += minusTi * *xi++;  // y(i), x(i)
      *yi++ += ti * *xr++;
    }
    return;
  }
  addScaledColumn(yr, yi, xr, xi, count, tr, ti);
}

// b = b / (ar + i ai) without scaling: den = ar * ar + ai * ai; both new parts are formed from the old
// ones, br = (br * ar + bi * ai) / den, bi = (bi * ar - br * ai) / den.
inline void divideComplex(double& br, double& bi, double ar, double ai) {
  const double den = ar * ar + ai * ai;
  const double pr = br * ar + bi * ai;
  const double pi = bi * ar - br * ai;
  br = pr / den;
  bi = pi / den;
}

}  // namespace taviro::linalg::internal
