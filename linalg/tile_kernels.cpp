// The leaf operations of the tiled dense decompositions (internal/tile_kernels.h), written once with
// the compiler's vector types and built twice: for any x86-64 processor (where a four-double vector
// becomes two SSE2 registers) and, through the target attribute, for AVX2. Every body is inlined into
// the two entry points of its operation, so each entry point is compiled whole for its instruction set;
// both compute the same bits, since a vector lane rounds exactly like the scalar operation it replaces.
//
// The product C = C + L * U is blocked as usual for the cache: a depth chunk of the steps at a time, a
// block of rows of L copied into contiguous slivers of kRows rows, and for each group of kCols columns
// the list of the steps whose pivot-row entries are not all zero in that group. A register tile of
// kRows x kCols entries of C then takes those steps in increasing order, one product and one sum each.
// A step with a zero entry in some of the group's columns is applied to those columns as a sum with
// -0, which leaves every value (a -0, a NaN) exactly as it was: the skipped update stays skipped.
#include <linalg/internal/tile_kernels.h>

#include <algorithm>

// The vector helpers below pass four-double vectors by value between functions that are always
// inlined; the ABI note that GCC gives for such signatures concerns calls that never happen.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define TAVIRO_INLINE [[gnu::always_inline]] inline

namespace linalg_internal {
namespace {

using Vec = double __attribute__((vector_size(32)));
using Mask = long long __attribute__((vector_size(32)));
constexpr int kLanes = 4;

TAVIRO_INLINE Vec load(const double* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
TAVIRO_INLINE void store(double* p, Vec v) {
  __builtin_memcpy(p, &v, sizeof v);
}
TAVIRO_INLINE Vec broadcast(double t) {
  return Vec{t, t, t, t};
}
TAVIRO_INLINE Vec negativeZero() {
  return broadcast(-0.0);
}

// ---------------------------------------------------------------------------------------------------
// Column operations of the panel factorisation.

// y(i) = y(i) + x(i) * t
TAVIRO_INLINE void addScaledBody(double* y, const double* x, int count, double t) {
  const Vec tv = broadcast(t);
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    store(y + i, load(y + i) + load(x + i) * tv);  // y(i..i+3), x(i..i+3)
  }
  for (; i < count; ++i) {
    y[i] += x[i] * t;
  }
}

// The complex column update, the case chosen once for the column in the order of the decomposition:
// t = 0 adds nothing; ti = 0: y += (xr * tr, xi * tr); tr = 0: y += ((-ti) * xi, ti * xr); otherwise
// the full product (xr * tr - xi * ti, xi * tr + xr * ti).
TAVIRO_INLINE void addScaledComplexBody(double* yr, double* yi, const double* xr, const double* xi, int count,
                                        double tr, double ti) {
  if (tr == 0.0 && ti == 0.0) {
    return;
  }
  int i = 0;
  if (ti == 0.0) {
    const Vec t = broadcast(tr);
    for (; i + kLanes <= count; i += kLanes) {
      store(yr + i, load(yr + i) + load(xr + i) * t);
      store(yi + i, load(yi + i) + load(xi + i) * t);
    }
    for (; i < count; ++i) {
      yr[i] += xr[i] * tr;
      yi[i] += xi[i] * tr;
    }
    return;
  }
  if (tr == 0.0) {
    const double minusTi = -ti;
    const Vec m = broadcast(minusTi);
    const Vec t = broadcast(ti);
    for (; i + kLanes <= count; i += kLanes) {
      store(yr + i, load(yr + i) + m * load(xi + i));
      store(yi + i, load(yi + i) + t * load(xr + i));
    }
    for (; i < count; ++i) {
      yr[i] += minusTi * xi[i];
      yi[i] += ti * xr[i];
    }
    return;
  }
  const Vec vr = broadcast(tr);
  const Vec vi = broadcast(ti);
  for (; i + kLanes <= count; i += kLanes) {
    const Vec ar = load(xr + i);
    const Vec ai = load(xi + i);
    const Vec pr = ar * vr - ai * vi;
    const Vec pi = ai * vr + ar * vi;
    store(yr + i, load(yr + i) + pr);
    store(yi + i, load(yi + i) + pi);
  }
  for (; i < count; ++i) {
    const double pr = xr[i] * tr - xi[i] * ti;
    const double pi = xi[i] * tr + xr[i] * ti;
    yr[i] += pr;
    yi[i] += pi;
  }
}

TAVIRO_INLINE void scaleBody(double* x, int count, double r) {
  const Vec rv = broadcast(r);
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    store(x + i, load(x + i) * rv);
  }
  for (; i < count; ++i) {
    x[i] *= r;
  }
}

// x = -(x * (rr + i ri)): pr = xr * rr - xi * ri, pi = xi * rr + xr * ri, then both negated.
TAVIRO_INLINE void scaleComplexNegatedBody(double* xr, double* xi, int count, double rr, double ri) {
  const Vec vr = broadcast(rr);
  const Vec vi = broadcast(ri);
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const Vec ar = load(xr + i);
    const Vec ai = load(xi + i);
    const Vec pr = ar * vr - ai * vi;
    const Vec pi = ai * vr + ar * vi;
    store(xr + i, -pr);
    store(xi + i, -pi);
  }
  for (; i < count; ++i) {
    const double pr = xr[i] * rr - xi[i] * ri;
    const double pi = xi[i] * rr + xr[i] * ri;
    xr[i] = -pr;
    xi[i] = -pi;
  }
}

// ---------------------------------------------------------------------------------------------------
// Real C = C + L * U.

constexpr int kRows = 8;        // rows of a register tile: two vectors
constexpr int kCols = 4;        // columns of a register tile, and of a group of U
constexpr int kDepth = 128;     // steps per chunk
constexpr int kBlockRows = 96;  // rows of L copied at a time (a multiple of kRows)
static_assert(kBlockRows % kRows == 0 && kRows == 2 * kLanes);

// The steps of one depth chunk that touch a group of kCols columns of U, in increasing order, with
// their pivot-row entries. `partial` marks a step whose entry is zero in some of the columns.
struct RealGroup {
  int count;
  int step[kDepth];
  bool partial[kDepth];
  double t[kDepth * kCols];  // t[idx * kCols + c] = U(step[idx], c)
};

// Columns beyond colCount count as zero entries (they are never stored back).
TAVIRO_INLINE void packRealGroup(RealGroup& g, const double* U, int ldU, int depth, int colCount) {
  double entries[kDepth * kCols];
  for (int c = 0; c < kCols; ++c) {
    const double* column = U + static_cast<long>(c) * ldU;
    for (int k = 0; k < depth; ++k) {
      entries[k * kCols + c] = c < colCount ? column[k] : 0.0;
    }
  }
  g.count = 0;
  for (int k = 0; k < depth; ++k) {
    const double* t = entries + k * kCols;
    int nonzeroCount = 0;
    for (int c = 0; c < kCols; ++c) {
      nonzeroCount += t[c] != 0.0 ? 1 : 0;
    }
    if (nonzeroCount == 0) {
      continue;
    }
    const int idx = g.count++;
    g.step[idx] = k;
    g.partial[idx] = nonzeroCount != kCols;
    for (int c = 0; c < kCols; ++c) {
      g.t[idx * kCols + c] = t[c];
    }
  }
}

// Rows 0..rowCount - 1 of L over `depth` steps into slivers of kRows rows: sliver s holds, step after
// step, the kRows entries L(s * kRows + r, k); rows beyond rowCount are zero.
TAVIRO_INLINE void packRealRows(double* packed, const double* L, int ldL, int rowCount, int depth) {
  for (int s0 = 0; s0 < rowCount; s0 += kRows) {
    const int rows = std::min(kRows, rowCount - s0);
    double* sliver = packed + static_cast<long>(s0) * depth;
    for (int k = 0; k < depth; ++k) {
      const double* source = L + s0 + static_cast<long>(k) * ldL;  // L(s0, k)
      double* target = sliver + k * kRows;
      for (int r = 0; r < rows; ++r) {
        target[r] = source[r];
      }
      for (int r = rows; r < kRows; ++r) {
        target[r] = 0.0;
      }
    }
  }
}

// The register tile: C(r, c) for r < kRows, c < kCols, all of the group's steps.
TAVIRO_INLINE void realTile(const double* sliver, const RealGroup& g, double* C, int ldC) {
  Vec top[kCols];
  Vec bottom[kCols];
  for (int c = 0; c < kCols; ++c) {
    top[c] = load(C + c * ldC);
    bottom[c] = load(C + c * ldC + kLanes);
  }
  for (int idx = 0; idx < g.count; ++idx) {
    const double* l = sliver + g.step[idx] * kRows;  // L(0..7, k)
    const Vec l0 = load(l);
    const Vec l1 = load(l + kLanes);
    const double* t = g.t + idx * kCols;  // U(k, 0..3)
    if (!g.partial[idx]) {
      for (int c = 0; c < kCols; ++c) {
        // c(r, c) = c(r, c) + l(r, k) * u(k, c)
        const Vec u = broadcast(t[c]);
        top[c] += l0 * u;
        bottom[c] += l1 * u;
      }
    } else {
      for (int c = 0; c < kCols; ++c) {
        const Vec u = broadcast(t[c]);
        const Mask skip = u == 0.0;
        const Vec p0 = l0 * u;
        const Vec p1 = l1 * u;
        top[c] += skip ? negativeZero() : p0;
        bottom[c] += skip ? negativeZero() : p1;
      }
    }
  }
  for (int c = 0; c < kCols; ++c) {
    store(C + c * ldC, top[c]);
    store(C + c * ldC + kLanes, bottom[c]);
  }
}

TAVIRO_INLINE void multiplyAddBody(int rowCount, int colCount, int depth, const double* L, int ldL,
                                   const double* U, int ldU, double* C, int ldC) {
  alignas(32) double packed[kBlockRows * kDepth];
  RealGroup group;
  alignas(32) double edge[kRows * kCols];
  for (int k0 = 0; k0 < depth; k0 += kDepth) {
    const int chunk = std::min(kDepth, depth - k0);
    for (int i0 = 0; i0 < rowCount; i0 += kBlockRows) {
      const int blockRows = std::min(kBlockRows, rowCount - i0);
      packRealRows(packed, L + i0 + static_cast<long>(k0) * ldL, ldL, blockRows, chunk);
      for (int j0 = 0; j0 < colCount; j0 += kCols) {
        const int cols = std::min(kCols, colCount - j0);
        packRealGroup(group, U + k0 + static_cast<long>(j0) * ldU, ldU, chunk, cols);
        if (group.count == 0) {
          continue;
        }
        for (int s0 = 0; s0 < blockRows; s0 += kRows) {
          const int rows = std::min(kRows, blockRows - s0);
          const double* sliver = packed + static_cast<long>(s0) * chunk;
          double* c = C + (i0 + s0) + static_cast<long>(j0) * ldC;  // C(i0 + s0, j0)
          if (rows == kRows && cols == kCols) {
            realTile(sliver, group, c, ldC);
            continue;
          }
          // An edge tile works on a copy; the rows and columns beyond the block are dropped.
          for (int jj = 0; jj < kCols; ++jj) {
            for (int r = 0; r < kRows; ++r) {
              edge[jj * kRows + r] = jj < cols && r < rows ? c[r + static_cast<long>(jj) * ldC] : 0.0;
            }
          }
          realTile(sliver, group, edge, kRows);
          for (int jj = 0; jj < cols; ++jj) {
            for (int r = 0; r < rows; ++r) {
              c[r + static_cast<long>(jj) * ldC] = edge[jj * kRows + r];
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Complex C = C + L * U.

constexpr int kRowsC = 4;  // one vector of real parts and one of imaginary parts
constexpr int kColsC = 4;
constexpr int kDepthC = 128;
constexpr int kBlockRowsC = 48;
static_assert(kBlockRowsC % kRowsC == 0 && kRowsC == kLanes);

// As RealGroup; `partial` marks a step where some column's entry has a zero part (or is zero).
struct ComplexGroup {
  int count;
  int step[kDepthC];
  bool partial[kDepthC];
  double tr[kDepthC * kColsC];
  double ti[kDepthC * kColsC];
};

TAVIRO_INLINE void packComplexGroup(ComplexGroup& g, const double* UR, const double* UI, int ldU, int depth,
                                    int colCount) {
  double entriesR[kDepthC * kColsC];
  double entriesI[kDepthC * kColsC];
  for (int c = 0; c < kColsC; ++c) {
    const double* columnR = UR + static_cast<long>(c) * ldU;
    const double* columnI = UI + static_cast<long>(c) * ldU;
    for (int k = 0; k < depth; ++k) {
      entriesR[k * kColsC + c] = c < colCount ? columnR[k] : 0.0;
      entriesI[k * kColsC + c] = c < colCount ? columnI[k] : 0.0;
    }
  }
  g.count = 0;
  for (int k = 0; k < depth; ++k) {
    const double* tr = entriesR + k * kColsC;
    const double* ti = entriesI + k * kColsC;
    int nonzeroCount = 0;
    int fullCount = 0;
    for (int c = 0; c < kColsC; ++c) {
      nonzeroCount += tr[c] != 0.0 || ti[c] != 0.0 ? 1 : 0;
      fullCount += tr[c] != 0.0 && ti[c] != 0.0 ? 1 : 0;
    }
    if (nonzeroCount == 0) {
      continue;
    }
    const int idx = g.count++;
    g.step[idx] = k;
    g.partial[idx] = fullCount != kColsC;
    for (int c = 0; c < kColsC; ++c) {
      g.tr[idx * kColsC + c] = tr[c];
      g.ti[idx * kColsC + c] = ti[c];
    }
  }
}

TAVIRO_INLINE void packComplexRows(double* packedR, double* packedI, const double* LR, const double* LI,
                                   int ldL, int rowCount, int depth) {
  for (int s0 = 0; s0 < rowCount; s0 += kRowsC) {
    const int rows = std::min(kRowsC, rowCount - s0);
    double* sliverR = packedR + static_cast<long>(s0) * depth;
    double* sliverI = packedI + static_cast<long>(s0) * depth;
    for (int k = 0; k < depth; ++k) {
      const long offset = s0 + static_cast<long>(k) * ldL;  // L(s0, k)
      double* targetR = sliverR + k * kRowsC;
      double* targetI = sliverI + k * kRowsC;
      for (int r = 0; r < rows; ++r) {
        targetR[r] = LR[offset + r];
        targetI[r] = LI[offset + r];
      }
      for (int r = rows; r < kRowsC; ++r) {
        targetR[r] = 0.0;
        targetI[r] = 0.0;
      }
    }
  }
}

// The complex register tile. For a partial step each lane takes its case from the parts of its entry
// t = U(k, c): with a1 = lr * tr, a2 = li * ti, b1 = li * tr, b2 = lr * ti the full product adds
// (a1 - a2, b1 + b2). Where ti = 0 a2 becomes +0 and b2 becomes -0, which leaves (a1, b1), the real
// case; where tr = 0 a1 and b1 become -0, which leaves (-a2, b2), the imaginary case
// ((-ti) * li = -a2 exactly); where both are zero the sums are -0 and -0, no update.
TAVIRO_INLINE void complexTile(const double* sliverR, const double* sliverI, const ComplexGroup& g,
                               double* CR, double* CI, int ldC) {
  Vec re[kColsC];
  Vec im[kColsC];
  for (int c = 0; c < kColsC; ++c) {
    re[c] = load(CR + c * ldC);
    im[c] = load(CI + c * ldC);
  }
  for (int idx = 0; idx < g.count; ++idx) {
    const int offset = g.step[idx] * kRowsC;
    const Vec lr = load(sliverR + offset);  // L(0..3, k)
    const Vec li = load(sliverI + offset);
    const double* tr = g.tr + idx * kColsC;  // U(k, 0..3)
    const double* ti = g.ti + idx * kColsC;
    if (!g.partial[idx]) {
      for (int c = 0; c < kColsC; ++c) {
        const Vec ur = broadcast(tr[c]);
        const Vec ui = broadcast(ti[c]);
        const Vec pr = lr * ur - li * ui;
        const Vec pi = li * ur + lr * ui;
        re[c] += pr;
        im[c] += pi;
      }
    } else {
      for (int c = 0; c < kColsC; ++c) {
        const Vec ur = broadcast(tr[c]);
        const Vec ui = broadcast(ti[c]);
        const Mask realCase = ui == 0.0;
        const Mask imaginaryCase = ur == 0.0;
        const Vec a1 = imaginaryCase ? negativeZero() : lr * ur;
        const Vec a2 = realCase ? Vec{} : li * ui;
        const Vec b1 = imaginaryCase ? negativeZero() : li * ur;
        const Vec b2 = realCase ? negativeZero() : lr * ui;
        re[c] += a1 - a2;
        im[c] += b1 + b2;
      }
    }
  }
  for (int c = 0; c < kColsC; ++c) {
    store(CR + c * ldC, re[c]);
    store(CI + c * ldC, im[c]);
  }
}

TAVIRO_INLINE void multiplyAddComplexBody(int rowCount, int colCount, int depth, const double* LR,
                                          const double* LI, int ldL, const double* UR, const double* UI,
                                          int ldU, double* CR, double* CI, int ldC) {
  alignas(32) double packedR[kBlockRowsC * kDepthC];
  alignas(32) double packedI[kBlockRowsC * kDepthC];
  ComplexGroup group;
  alignas(32) double edgeR[kRowsC * kColsC];
  alignas(32) double edgeI[kRowsC * kColsC];
  for (int k0 = 0; k0 < depth; k0 += kDepthC) {
    const int chunk = std::min(kDepthC, depth - k0);
    for (int i0 = 0; i0 < rowCount; i0 += kBlockRowsC) {
      const int blockRows = std::min(kBlockRowsC, rowCount - i0);
      const long lOffset = i0 + static_cast<long>(k0) * ldL;
      packComplexRows(packedR, packedI, LR + lOffset, LI + lOffset, ldL, blockRows, chunk);
      for (int j0 = 0; j0 < colCount; j0 += kColsC) {
        const int cols = std::min(kColsC, colCount - j0);
        const long uOffset = k0 + static_cast<long>(j0) * ldU;
        packComplexGroup(group, UR + uOffset, UI + uOffset, ldU, chunk, cols);
        if (group.count == 0) {
          continue;
        }
        for (int s0 = 0; s0 < blockRows; s0 += kRowsC) {
          const int rows = std::min(kRowsC, blockRows - s0);
          const double* sliverR = packedR + static_cast<long>(s0) * chunk;
          const double* sliverI = packedI + static_cast<long>(s0) * chunk;
          const long cOffset = (i0 + s0) + static_cast<long>(j0) * ldC;  // C(i0 + s0, j0)
          if (rows == kRowsC && cols == kColsC) {
            complexTile(sliverR, sliverI, group, CR + cOffset, CI + cOffset, ldC);
            continue;
          }
          for (int jj = 0; jj < kColsC; ++jj) {
            for (int r = 0; r < kRowsC; ++r) {
              const bool inside = jj < cols && r < rows;
              const long at = cOffset + r + static_cast<long>(jj) * ldC;
              edgeR[jj * kRowsC + r] = inside ? CR[at] : 0.0;
              edgeI[jj * kRowsC + r] = inside ? CI[at] : 0.0;
            }
          }
          complexTile(sliverR, sliverI, group, edgeR, edgeI, kRowsC);
          for (int jj = 0; jj < cols; ++jj) {
            for (int r = 0; r < rows; ++r) {
              const long at = cOffset + r + static_cast<long>(jj) * ldC;
              CR[at] = edgeR[jj * kRowsC + r];
              CI[at] = edgeI[jj * kRowsC + r];
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The two builds. Each entry point only forwards to its inlined body, so the body is compiled for the
// entry point's instruction set.

#define TAVIRO_TILE_ENTRY_POINTS(SUFFIX, ATTRIBUTES)                                                        \
  ATTRIBUTES void multiplyAdd##SUFFIX(int rowCount, int colCount, int depth, const double* L, int ldL,      \
                                      const double* U, int ldU, double* C, int ldC) {                       \
    multiplyAddBody(rowCount, colCount, depth, L, ldL, U, ldU, C, ldC);                                     \
  }                                                                                                         \
  ATTRIBUTES void multiplyAddComplex##SUFFIX(int rowCount, int colCount, int depth, const double* LR,       \
                                             const double* LI, int ldL, const double* UR, const double* UI, \
                                             int ldU, double* CR, double* CI, int ldC) {                    \
    multiplyAddComplexBody(rowCount, colCount, depth, LR, LI, ldL, UR, UI, ldU, CR, CI, ldC);               \
  }                                                                                                         \
  ATTRIBUTES void addScaled##SUFFIX(double* y, const double* x, int count, double t) {                      \
    addScaledBody(y, x, count, t);                                                                          \
  }                                                                                                         \
  ATTRIBUTES void addScaledComplex##SUFFIX(double* yr, double* yi, const double* xr, const double* xi,      \
                                           int count, double tr, double ti) {                               \
    addScaledComplexBody(yr, yi, xr, xi, count, tr, ti);                                                    \
  }                                                                                                         \
  ATTRIBUTES void scale##SUFFIX(double* x, int count, double r) {                                           \
    scaleBody(x, count, r);                                                                                 \
  }                                                                                                         \
  ATTRIBUTES void scaleComplexNegated##SUFFIX(double* xr, double* xi, int count, double rr, double ri) {    \
    scaleComplexNegatedBody(xr, xi, count, rr, ri);                                                         \
  }                                                                                                         \
  constexpr TileKernels kTileKernels##SUFFIX = {multiplyAdd##SUFFIX, multiplyAddComplex##SUFFIX,            \
                                                addScaled##SUFFIX,   addScaledComplex##SUFFIX,              \
                                                scale##SUFFIX,       scaleComplexNegated##SUFFIX};

TAVIRO_TILE_ENTRY_POINTS(Plain, )

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVIRO_HAVE_AVX2_BUILD 1
TAVIRO_TILE_ENTRY_POINTS(Avx2, __attribute__((target("avx2"))))
#endif

}  // namespace

const TileKernels& plainTileKernels() {
  return kTileKernelsPlain;
}

const TileKernels& tileKernels() {
#ifdef TAVIRO_HAVE_AVX2_BUILD
  static const TileKernels& chosen = __builtin_cpu_supports("avx2") ? kTileKernelsAvx2 : kTileKernelsPlain;
  return chosen;
#else
  return kTileKernelsPlain;
#endif
}

}  // namespace linalg_internal
