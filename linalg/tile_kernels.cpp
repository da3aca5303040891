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
//
// A few instructions are chosen for the AVX2 build by hand (the Isa structures below): a single
// broadcasting load, a register hold on values used by several products, a one-instruction zero test.
// Left to itself the compiler sometimes spends shuffles or extra loads there, and the tile is limited
// by those rather than by its arithmetic.
//
// The copies live on the stack of the call, about 0.4 MB for the real product and 0.3 MB for the
// complex one; nothing is allocated.
#include <linalg/internal/tile_kernels.h>

#include <algorithm>

// The vector helpers below pass four-double vectors by value between functions that are always
// inlined; the ABI note that the compilers give for such signatures concerns calls that never happen.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define TAVIRO_INLINE [[gnu::always_inline]] inline
#define TAVIRO_LAMBDA_INLINE __attribute__((always_inline))

namespace linalg_internal {
namespace {

using Vec = double __attribute__((vector_size(32)));
using Mask = long long __attribute__((vector_size(32)));
constexpr int kLanes = 4;
constexpr int kSolveRows = kLargestUnitLowerSolve;

TAVIRO_INLINE Vec load(const double* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
TAVIRO_INLINE void store(double* p, const Vec& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
TAVIRO_INLINE Vec broadcast(double t) {
  return Vec{t, t, t, t};
}
TAVIRO_INLINE Vec negativeZero() {
  return broadcast(-0.0);
}

// The few instructions the register tiles and the packing of L depend on, for each build: a pivot-row
// entry broadcast from memory, a vector held in a register, an all-zero test. Left to itself the
// compiler sometimes builds an AVX2 broadcast from two shuffles, which compete with the products and
// sums for the same pipes; the AVX2 build asks for the single broadcasting load instead.
struct PlainIsa {
  TAVIRO_INLINE static Vec broadcastFrom(const double* p) { return broadcast(*p); }
  // Whether every lane of m is zero.
  TAVIRO_INLINE static bool allZero(const Mask& m) { return (m[0] | m[1] | m[2] | m[3]) == 0; }
  // A vector loaded once and held in a register for all its uses (here the compiler decides: the
  // four lanes span two registers).
  TAVIRO_INLINE static Vec loadToRegister(const double* p) { return load(p); }
};
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The instructions are written out, since GCC checks an inline assembly's operands only where it is
// finally compiled, that is in the AVX2 entry points.
struct Avx2Isa {
  TAVIRO_INLINE static Vec broadcastFrom(const double* p) {
    Vec v;
    asm("vbroadcastsd %1, %0" : "=x"(v) : "m"(*p));
    return v;
  }
  // Without this the compiler reads a tile's multipliers from memory again for every column they
  // multiply, and the loads, not the arithmetic, limit the tile.
  TAVIRO_INLINE static Vec loadToRegister(const double* p) {
    Vec v = load(p);
    asm("" : "+x"(v));
    return v;
  }
  TAVIRO_INLINE static bool allZero(const Mask& m) {
    bool zero;
    asm("vptest %1, %1" : "=@ccz"(zero) : "x"(m));
    return zero;
  }
};
#else
// Clang checks the operands where the helper is written, outside any AVX2 function: it gets the generic
// forms (the same bits, the compiler's own choice of instructions).
struct Avx2Isa : PlainIsa {};
#endif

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

// The full complex product y += (xr * tr - xi * ti, xi * tr + xr * ti), each product formed before
// it is combined.
TAVIRO_INLINE void addScaledComplexFullBody(double* yr, double* yi, const double* xr, const double* xi,
                                            int count, double tr, double ti) {
  const Vec vr = broadcast(tr);
  const Vec vi = broadcast(ti);
  int i = 0;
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
  addScaledComplexFullBody(yr, yi, xr, xi, count, tr, ti);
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

// The pivot search: the offset of the first entry of largest magnitude, the magnitudes compared
// strictly in increasing order as the elimination does, so that of equal magnitudes the first wins and
// a NaN never displaces the current choice (a NaN first entry stays the choice). Done as two passes,
// the largest magnitude that is not a NaN and then its first place, which selects the same entry.
// `Magnitudes` gives four magnitudes from an offset (vector(i)) and a single one (scalar(i)).
template <typename Magnitudes>
TAVIRO_INLINE int firstLargestOffset(int count, const Magnitudes& magnitudes) {
  const double first = magnitudes.scalar(0);
  if (!(first == first)) {
    return 0;  // a NaN first entry
  }
  Vec largest = broadcast(-1.0);
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const Vec m = magnitudes.vector(i);
    largest = m > largest ? m : largest;  // a NaN lane compares false and keeps `largest`
  }
  double best = -1.0;
  for (int lane = 0; lane < kLanes; ++lane) {
    best = largest[lane] > best ? largest[lane] : best;
  }
  for (; i < count; ++i) {
    const double m = magnitudes.scalar(i);
    best = m > best ? m : best;
  }
  i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const Mask found = magnitudes.vector(i) == best;
    if ((found[0] | found[1] | found[2] | found[3]) != 0) {
      int lane = 0;
      while (found[lane] == 0) {
        ++lane;
      }
      return i + lane;
    }
  }
  for (; i < count; ++i) {
    if (magnitudes.scalar(i) == best) {
      return i;
    }
  }
  return 0;
}

TAVIRO_INLINE Vec absolute(const Vec& v) {
  constexpr long long kMagnitudeBits = 0x7fffffffffffffffll;
  return (Vec)((Mask)v & kMagnitudeBits);
}
TAVIRO_INLINE double absolute(double x) {
  return x < 0.0 ? -x : x + 0.0;  // |x|; -0 + 0 = +0, and a NaN stays a NaN
}

struct RealMagnitudes {
  const double* x;
  TAVIRO_INLINE Vec vector(int i) const { return absolute(load(x + i)); }
  TAVIRO_INLINE double scalar(int i) const { return absolute(x[i]); }
};

// |re| + |im|, the magnitude of the complex pivot search.
struct ComplexMagnitudes {
  const double* xr;
  const double* xi;
  TAVIRO_INLINE Vec vector(int i) const { return absolute(load(xr + i)) + absolute(load(xi + i)); }
  TAVIRO_INLINE double scalar(int i) const { return absolute(xr[i]) + absolute(xi[i]); }
};

TAVIRO_INLINE int largestMagnitudeOffsetBody(const double* x, int count) {
  return firstLargestOffset(count, RealMagnitudes{x});
}

TAVIRO_INLINE int largestMagnitudeOffsetComplexBody(const double* xr, const double* xi, int count) {
  return firstLargestOffset(count, ComplexMagnitudes{xr, xi});
}

// ---------------------------------------------------------------------------------------------------
// Zero multipliers.
//
// Stage matrices of a discretised transport problem are sparse, and so are their multipliers. Where a
// step's multipliers are zero for all rows of a sliver, the products l(r, k) * u(k, c) are zeros, and
// adding a zero changes an entry only if the entry is -0 (-0 + +0 = +0; every other value, +0
// included, stays as it is). An entry that is not -0 never becomes -0 again, since a sum is -0 only
// when both terms are: so a tile that holds no -0 when it is loaded may leave out every step with a
// zero sliver of multipliers and still give the same bits. The argument needs finite pivot-row
// entries (0 * inf is not a zero); a group with an infinite or NaN entry takes every step.

TAVIRO_INLINE bool anyNegativeZero(const Vec* values, int count) {
  constexpr long long kSignBit = static_cast<long long>(0x8000000000000000ull);
  Mask any = {};
  for (int i = 0; i < count; ++i) {
    any |= (Mask)values[i] == kSignBit;
  }
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

// A sliver of packed multipliers and, for each step, whether they are all zero.
struct Sliver {
  const double* values;
  const bool* zero;
  bool anyZero;
};

// The eight accumulators of a register tile (two vectors for each of its four columns) as named
// members of a local value rather than the caller's arrays, so that the compiler keeps all of them in
// registers through the loop over the steps instead of storing them at every step.
struct TileAccumulators {
  Vec first0, first1, first2, first3;
  Vec second0, second1, second2, second3;

  TAVIRO_INLINE TileAccumulators(const Vec* first, const Vec* second)
      : first0(first[0]),
        first1(first[1]),
        first2(first[2]),
        first3(first[3]),
        second0(second[0]),
        second1(second[1]),
        second2(second[2]),
        second3(second[3]) {}
  TAVIRO_INLINE void storeTo(Vec* first, Vec* second) const {
    first[0] = first0, first[1] = first1, first[2] = first2, first[3] = first3;
    second[0] = second0, second[1] = second1, second[2] = second2, second[3] = second3;
  }
  // update(first, second, c) for the columns c = 0..3.
  template <typename Update>
  TAVIRO_INLINE void forEachColumn(const Update& update) {
    update(first0, second0, 0);
    update(first1, second1, 1);
    update(first2, second2, 2);
    update(first3, second3, 3);
  }
};

// ---------------------------------------------------------------------------------------------------
// Real C = C + L * U.

constexpr int kRows = 8;         // rows of a register tile: two vectors
constexpr int kCols = 4;         // columns of a register tile, and of a group of U
constexpr int kDepth = 160;      // steps per chunk
constexpr int kBlockRows = 96;   // rows of L copied at a time (a multiple of kRows)
constexpr int kPassGroups = 48;  // column groups whose step lists are made at a time
static_assert(kBlockRows % kRows == 0 && kRows == 2 * kLanes);

// The steps of one depth chunk that touch a group of kCols columns of U, in increasing order, with
// their pivot-row entries. `partial` marks a step whose entry is zero in some of the columns; when every
// step of the chunk is there and none is partial the group is `dense` and step[idx] = idx. The entries
// are kept column by column, so that the tile broadcasts each one straight from memory: a dense group
// of kCols columns reads them where they stand in U, any other group from its own copy.
struct RealGroup {
  int count;
  bool dense;
  bool finite;  // every entry finite: steps with zero multipliers may be left out
  const double* entries;
  long ld;
  int step[kDepth];
  bool partial[kDepth];
  double copy[kCols][kDepth];  // copy[c][idx] = U(step[idx], c)

  // U(step[idx], c).
  TAVIRO_INLINE const double* entry(int c, int idx) const { return entries + c * ld + idx; }
};

// How many of the colCount columns have a nonzero entry U(k, c), for k < depth, four steps at a time;
// returns whether every entry read is finite.
TAVIRO_INLINE bool countNonzeros(int* nonzeroCount, const double* U, int ldU, int depth, int colCount) {
  Mask notFinite = {};
  int k = 0;
  for (; k + kLanes <= depth; k += kLanes) {
    Mask count = {};
    for (int c = 0; c < colCount; ++c) {
      const Vec t = load(U + k + static_cast<long>(c) * ldU);
      count -= t != 0.0;          // a true lane is -1
      notFinite |= t - t != 0.0;  // inf - inf and NaN - NaN are NaN
    }
    for (int lane = 0; lane < kLanes; ++lane) {
      nonzeroCount[k + lane] = static_cast<int>(count[lane]);
    }
  }
  bool finite = (notFinite[0] | notFinite[1] | notFinite[2] | notFinite[3]) == 0;
  for (; k < depth; ++k) {
    nonzeroCount[k] = 0;
    for (int c = 0; c < colCount; ++c) {
      const double t = U[k + static_cast<long>(c) * ldU];
      nonzeroCount[k] += t != 0.0 ? 1 : 0;
      finite = finite && t - t == 0.0;
    }
  }
  return finite;
}

// Whether counts[k] == value for every k < depth.
TAVIRO_INLINE bool everyCountIs(const int* counts, int depth, int value) {
  bool all = true;
  for (int k = 0; k < depth; ++k) {
    all = all && counts[k] == value;
  }
  return all;
}

// Columns beyond colCount count as zero entries (they are never stored back). The steps left out of a
// group have only zero entries, so the group is finite exactly when the chunk of U is.
TAVIRO_INLINE void packRealGroup(RealGroup& g, const double* U, int ldU, int depth, int colCount) {
  int nonzeroCount[kDepth];
  g.finite = countNonzeros(nonzeroCount, U, ldU, depth, colCount);
  if (colCount == kCols && everyCountIs(nonzeroCount, depth, kCols)) {
    // No zero entry at all (as in a dense matrix): the tile reads U as it stands.
    g.count = depth;
    g.dense = true;
    g.entries = U;
    g.ld = ldU;
    return;
  }
  g.entries = &g.copy[0][0];
  g.ld = kDepth;
  bool everyStep = true;
  for (int k = 0; k < depth; ++k) {
    everyStep = everyStep && nonzeroCount[k] != 0;
  }
  if (everyStep) {
    // Every step touches the group: U's columns are copied whole.
    g.count = depth;
    g.dense = false;
    for (int k = 0; k < depth; ++k) {
      g.step[k] = k;
      g.partial[k] = nonzeroCount[k] != kCols;
    }
    for (int c = 0; c < kCols; ++c) {
      if (c < colCount) {
        __builtin_memcpy(g.copy[c], U + static_cast<long>(c) * ldU, sizeof(double) * depth);
      } else {
        std::fill(g.copy[c], g.copy[c] + depth, 0.0);
      }
    }
    return;
  }
  g.count = 0;
  g.dense = true;
  for (int k = 0; k < depth; ++k) {
    if (nonzeroCount[k] == 0) {
      g.dense = false;
      continue;
    }
    const int idx = g.count++;
    g.step[idx] = k;
    g.partial[idx] = nonzeroCount[k] != kCols;
    g.dense = g.dense && !g.partial[idx];
    for (int c = 0; c < kCols; ++c) {
      g.copy[c][idx] = c < colCount ? U[k + static_cast<long>(c) * ldU] : 0.0;
    }
  }
}

// Rows 0..rowCount - 1 of L over `depth` steps into slivers of kRows rows: sliver s holds, step after
// step, the kRows entries L(s * kRows + r, k); rows beyond rowCount are zero. zero[s * kDepth + k]
// tells whether the sliver's multipliers of step k are all zero, anyZero[s] whether there is such a step.
// Only the steps that some group of the pass takes (`used`) are copied; the others are never read.
template <typename Isa>
TAVIRO_INLINE void packRealRows(double* packed, bool* zero, bool* anyZero, const bool* used, const double* L,
                                int ldL, int rowCount, int depth) {
  for (int s0 = 0; s0 < rowCount; s0 += kRows) {
    const int rows = std::min(kRows, rowCount - s0);
    const int s = s0 / kRows;
    double* sliver = packed + static_cast<long>(s0) * depth;
    bool sliverHasZeroStep = false;
    for (int k = 0; k < depth; ++k) {
      if (!used[k]) {
        continue;
      }
      const double* source = L + s0 + static_cast<long>(k) * ldL;  // L(s0, k)
      double* target = sliver + k * kRows;
      Vec upper;
      Vec lower;
      if (rows == kRows) {
        upper = load(source);
        lower = load(source + kLanes);
      } else {
        for (int r = 0; r < kRows; ++r) {
          target[r] = r < rows ? source[r] : 0.0;
        }
        upper = load(target);
        lower = load(target + kLanes);
      }
      store(target, upper);
      store(target + kLanes, lower);
      const bool isZero = Isa::allZero((upper != 0.0) | (lower != 0.0));
      zero[s * kDepth + k] = isZero;
      sliverHasZeroStep = sliverHasZeroStep || isZero;
    }
    anyZero[s] = sliverHasZeroStep;
  }
}

// The register tile: C(r, c) for r < kRows, c < kCols, all of the group's steps. With allSteps the
// group is dense and the steps are taken straight; with skipZero the steps whose sliver of multipliers
// is zero are left out (see Zero multipliers).
template <typename Isa, bool allSteps, bool skipZero>
TAVIRO_INLINE void realTileSteps(const Sliver& sliver, const RealGroup& g, Vec* top, Vec* bottom) {
  TileAccumulators tile(top, bottom);
  for (int idx = 0; idx < g.count; ++idx) {
    const int k = allSteps ? idx : g.step[idx];
    if (skipZero && sliver.zero[k]) {
      continue;
    }
    const double* l = sliver.values + k * kRows;  // L(0..7, k)
    const Vec l0 = Isa::loadToRegister(l);
    const Vec l1 = Isa::loadToRegister(l + kLanes);
    const bool full = allSteps || !g.partial[idx];
    // c(r, c) = c(r, c) + l(r, k) * u(k, c); for a partial step not where u(k, c) = 0
    auto column = [&](Vec& topC, Vec& bottomC, int c) TAVIRO_LAMBDA_INLINE {
      const Vec u = Isa::broadcastFrom(g.entry(c, idx));
      const Vec p0 = l0 * u;
      const Vec p1 = l1 * u;
      if (full) {
        topC += p0;
        bottomC += p1;
      } else {
        const Mask skip = u == 0.0;
        topC += skip ? negativeZero() : p0;
        bottomC += skip ? negativeZero() : p1;
      }
    };
    tile.forEachColumn(column);
  }
  tile.storeTo(top, bottom);
}

template <typename Isa>
TAVIRO_INLINE void realTile(const Sliver& sliver, const RealGroup& g, double* C, int ldC) {
  Vec top[kCols];
  Vec bottom[kCols];
  for (int c = 0; c < kCols; ++c) {
    top[c] = load(C + c * ldC);
    bottom[c] = load(C + c * ldC + kLanes);
  }
  const bool skipZero =
      sliver.anyZero && g.finite && !anyNegativeZero(top, kCols) && !anyNegativeZero(bottom, kCols);
  if (skipZero) {
    if (g.dense) {
      realTileSteps<Isa, true, true>(sliver, g, top, bottom);
    } else {
      realTileSteps<Isa, false, true>(sliver, g, top, bottom);
    }
  } else if (g.dense) {
    realTileSteps<Isa, true, false>(sliver, g, top, bottom);
  } else {
    realTileSteps<Isa, false, false>(sliver, g, top, bottom);
  }
  for (int c = 0; c < kCols; ++c) {
    store(C + c * ldC, top[c]);
    store(C + c * ldC + kLanes, bottom[c]);
  }
}

// One edge tile (fewer than kRows rows or kCols columns) works on a copy; what lies beyond the block
// is dropped (the copy's padding is +0, which keeps the zero rule above).
template <typename Isa>
TAVIRO_INLINE void realEdgeTile(const Sliver& sliver, const RealGroup& g, double* c, int ldC, int rows,
                                int cols) {
  alignas(32) double edge[kRows * kCols];
  for (int jj = 0; jj < kCols; ++jj) {
    for (int r = 0; r < kRows; ++r) {
      edge[jj * kRows + r] = jj < cols && r < rows ? c[r + static_cast<long>(jj) * ldC] : 0.0;
    }
  }
  realTile<Isa>(sliver, g, edge, kRows);
  for (int jj = 0; jj < cols; ++jj) {
    for (int r = 0; r < rows; ++r) {
      c[r + static_cast<long>(jj) * ldC] = edge[jj * kRows + r];
    }
  }
}

// Loops, outermost first: depth chunks (so each entry takes its steps in order), passes of up to
// kPassGroups column groups whose step lists are made once, blocks of rows of L copied once per pass,
// then every group with a step over every sliver of the block.
template <typename Isa>
TAVIRO_INLINE void multiplyAddBody(int rowCount, int colCount, int depth, const double* L, int ldL,
                                   const double* U, int ldU, double* C, int ldC) {
  constexpr int kSlivers = kBlockRows / kRows;
  alignas(32) double packed[kBlockRows * kDepth];
  bool zero[kSlivers * kDepth];
  bool anyZero[kSlivers];
  RealGroup groups[kPassGroups];
  for (int k0 = 0; k0 < depth; k0 += kDepth) {
    const int chunk = std::min(kDepth, depth - k0);
    for (int p0 = 0; p0 < colCount; p0 += kPassGroups * kCols) {
      const int groupCount = std::min(kPassGroups, (colCount - p0 + kCols - 1) / kCols);
      bool anyStep = false;
      bool used[kDepth] = {};
      for (int g = 0; g < groupCount; ++g) {
        const int j0 = p0 + g * kCols;
        packRealGroup(groups[g], U + k0 + static_cast<long>(j0) * ldU, ldU, chunk,
                      std::min(kCols, colCount - j0));
        anyStep = anyStep || groups[g].count > 0;
        for (int idx = 0; idx < groups[g].count; ++idx) {
          used[groups[g].dense ? idx : groups[g].step[idx]] = true;
        }
      }
      if (!anyStep) {
        continue;
      }
      for (int i0 = 0; i0 < rowCount; i0 += kBlockRows) {
        const int blockRows = std::min(kBlockRows, rowCount - i0);
        packRealRows<Isa>(packed, zero, anyZero, used, L + i0 + static_cast<long>(k0) * ldL, ldL, blockRows,
                          chunk);
        for (int g = 0; g < groupCount; ++g) {
          if (groups[g].count == 0) {
            continue;
          }
          const int j0 = p0 + g * kCols;
          const int cols = std::min(kCols, colCount - j0);
          for (int s0 = 0; s0 < blockRows; s0 += kRows) {
            const int rows = std::min(kRows, blockRows - s0);
            const Sliver sliver{packed + static_cast<long>(s0) * chunk, zero + (s0 / kRows) * kDepth,
                                anyZero[s0 / kRows]};
            double* c = C + (i0 + s0) + static_cast<long>(j0) * ldC;  // C(i0 + s0, j0)
            if (rows == kRows && cols == kCols) {
              realTile<Isa>(sliver, groups[g], c, ldC);
            } else {
              realEdgeTile<Isa>(sliver, groups[g], c, ldC, rows, cols);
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
constexpr int kPassGroupsC = 24;
static_assert(kBlockRowsC % kRowsC == 0 && kRowsC == kLanes);

// As RealGroup; `partial` marks a step where some column's entry has a zero part (or is zero). A group
// of kColsC columns whose entries all have two nonzero parts reads them in place.
struct ComplexGroup {
  int count;
  bool dense;
  bool finite;
  const double* entriesR;
  const double* entriesI;
  long ld;
  int step[kDepthC];
  bool partial[kDepthC];
  double tr[kColsC][kDepthC];
  double ti[kColsC][kDepthC];

  TAVIRO_INLINE const double* entryR(int c, int idx) const { return entriesR + c * ld + idx; }
  TAVIRO_INLINE const double* entryI(int c, int idx) const { return entriesI + c * ld + idx; }
};

TAVIRO_INLINE void packComplexGroup(ComplexGroup& g, const double* UR, const double* UI, int ldU, int depth,
                                    int colCount) {
  int nonzeroCount[kDepthC];
  int fullCount[kDepthC];
  Mask notFinite = {};
  int k = 0;
  for (; k + kLanes <= depth; k += kLanes) {
    Mask nonzero = {};
    Mask full = {};
    for (int c = 0; c < colCount; ++c) {
      const long at = k + static_cast<long>(c) * ldU;
      const Vec re = load(UR + at);
      const Vec im = load(UI + at);
      const Mask realNonzero = re != 0.0;
      const Mask imaginaryNonzero = im != 0.0;
      nonzero -= realNonzero | imaginaryNonzero;  // a true lane is -1
      full -= realNonzero & imaginaryNonzero;
      notFinite |= (re - re != 0.0) | (im - im != 0.0);
    }
    for (int lane = 0; lane < kLanes; ++lane) {
      nonzeroCount[k + lane] = static_cast<int>(nonzero[lane]);
      fullCount[k + lane] = static_cast<int>(full[lane]);
    }
  }
  // The steps left out have only zero entries: the group is finite exactly when the chunk of U is.
  g.finite = (notFinite[0] | notFinite[1] | notFinite[2] | notFinite[3]) == 0;
  for (; k < depth; ++k) {
    nonzeroCount[k] = 0;
    fullCount[k] = 0;
    for (int c = 0; c < colCount; ++c) {
      const long at = k + static_cast<long>(c) * ldU;
      nonzeroCount[k] += UR[at] != 0.0 || UI[at] != 0.0 ? 1 : 0;
      fullCount[k] += UR[at] != 0.0 && UI[at] != 0.0 ? 1 : 0;
      g.finite = g.finite && UR[at] - UR[at] == 0.0 && UI[at] - UI[at] == 0.0;
    }
  }
  if (colCount == kColsC && everyCountIs(fullCount, depth, kColsC)) {
    g.count = depth;
    g.dense = true;
    g.entriesR = UR;
    g.entriesI = UI;
    g.ld = ldU;
    return;
  }
  g.entriesR = &g.tr[0][0];
  g.entriesI = &g.ti[0][0];
  g.ld = kDepthC;
  g.count = 0;
  g.dense = true;
  for (k = 0; k < depth; ++k) {
    if (nonzeroCount[k] == 0) {
      g.dense = false;
      continue;
    }
    const int idx = g.count++;
    g.step[idx] = k;
    g.partial[idx] = fullCount[k] != kColsC;
    g.dense = g.dense && !g.partial[idx];
    for (int c = 0; c < kColsC; ++c) {
      const long at = k + static_cast<long>(c) * ldU;
      g.tr[c][idx] = c < colCount ? UR[at] : 0.0;
      g.ti[c][idx] = c < colCount ? UI[at] : 0.0;
    }
  }
}

// As packRealRows; a step's sliver is zero when both parts of all its multipliers are.
template <typename Isa>
TAVIRO_INLINE void packComplexRows(double* packedR, double* packedI, bool* zero, bool* anyZero,
                                   const bool* used, const double* LR, const double* LI, int ldL,
                                   int rowCount, int depth) {
  for (int s0 = 0; s0 < rowCount; s0 += kRowsC) {
    const int rows = std::min(kRowsC, rowCount - s0);
    const int s = s0 / kRowsC;
    double* sliverR = packedR + static_cast<long>(s0) * depth;
    double* sliverI = packedI + static_cast<long>(s0) * depth;
    bool sliverHasZeroStep = false;
    for (int k = 0; k < depth; ++k) {
      if (!used[k]) {
        continue;
      }
      const long offset = s0 + static_cast<long>(k) * ldL;  // L(s0, k)
      double* targetR = sliverR + k * kRowsC;
      double* targetI = sliverI + k * kRowsC;
      Vec re;
      Vec im;
      if (rows == kRowsC) {
        re = load(LR + offset);
        im = load(LI + offset);
      } else {
        for (int r = 0; r < kRowsC; ++r) {
          targetR[r] = r < rows ? LR[offset + r] : 0.0;
          targetI[r] = r < rows ? LI[offset + r] : 0.0;
        }
        re = load(targetR);
        im = load(targetI);
      }
      store(targetR, re);
      store(targetI, im);
      const bool isZero = Isa::allZero((re != 0.0) | (im != 0.0));
      zero[s * kDepthC + k] = isZero;
      sliverHasZeroStep = sliverHasZeroStep || isZero;
    }
    anyZero[s] = sliverHasZeroStep;
  }
}

struct ComplexSliver {
  const double* re;
  const double* im;
  const bool* zero;
  bool anyZero;
};

// The complex register tile. For a partial step each lane takes its case from the parts of its entry
// t = U(k, c): with a1 = lr * tr, a2 = li * ti, b1 = li * tr, b2 = lr * ti the full product adds
// (a1 - a2, b1 + b2). Where ti = 0 a2 becomes +0 and b2 becomes -0, which leaves (a1, b1), the real
// case; where tr = 0 a1 and b1 become -0, which leaves (-a2, b2), the imaginary case
// ((-ti) * li = -a2 exactly); where both are zero the sums are -0 and -0, no update.
template <typename Isa, bool allSteps, bool skipZero>
TAVIRO_INLINE void complexTileSteps(const ComplexSliver& sliver, const ComplexGroup& g, Vec* re, Vec* im) {
  TileAccumulators tile(re, im);
  for (int idx = 0; idx < g.count; ++idx) {
    const int k = allSteps ? idx : g.step[idx];
    if (skipZero && sliver.zero[k]) {
      continue;
    }
    const Vec lr = Isa::loadToRegister(sliver.re + k * kRowsC);  // L(0..3, k)
    const Vec li = Isa::loadToRegister(sliver.im + k * kRowsC);
    const bool full = allSteps || !g.partial[idx];
    auto column = [&](Vec& reC, Vec& imC, int c) TAVIRO_LAMBDA_INLINE {
      const Vec ur = Isa::broadcastFrom(g.entryR(c, idx));
      const Vec ui = Isa::broadcastFrom(g.entryI(c, idx));
      if (full) {
        const Vec pr = lr * ur - li * ui;
        const Vec pi = li * ur + lr * ui;
        reC += pr;
        imC += pi;
      } else {
        const Mask realCase = ui == 0.0;
        const Mask imaginaryCase = ur == 0.0;
        const Vec a1 = imaginaryCase ? negativeZero() : lr * ur;
        const Vec a2 = realCase ? Vec{} : li * ui;
        const Vec b1 = imaginaryCase ? negativeZero() : li * ur;
        const Vec b2 = realCase ? negativeZero() : lr * ui;
        reC += a1 - a2;
        imC += b1 + b2;
      }
    };
    tile.forEachColumn(column);
  }
  tile.storeTo(re, im);
}

template <typename Isa>
TAVIRO_INLINE void complexTile(const ComplexSliver& sliver, const ComplexGroup& g, double* CR, double* CI,
                               int ldC) {
  Vec re[kColsC];
  Vec im[kColsC];
  for (int c = 0; c < kColsC; ++c) {
    re[c] = load(CR + c * ldC);
    im[c] = load(CI + c * ldC);
  }
  const bool skipZero =
      sliver.anyZero && g.finite && !anyNegativeZero(re, kColsC) && !anyNegativeZero(im, kColsC);
  if (skipZero) {
    if (g.dense) {
      complexTileSteps<Isa, true, true>(sliver, g, re, im);
    } else {
      complexTileSteps<Isa, false, true>(sliver, g, re, im);
    }
  } else if (g.dense) {
    complexTileSteps<Isa, true, false>(sliver, g, re, im);
  } else {
    complexTileSteps<Isa, false, false>(sliver, g, re, im);
  }
  for (int c = 0; c < kColsC; ++c) {
    store(CR + c * ldC, re[c]);
    store(CI + c * ldC, im[c]);
  }
}

template <typename Isa>
TAVIRO_INLINE void complexEdgeTile(const ComplexSliver& sliver, const ComplexGroup& g, double* CR, double* CI,
                                   long cOffset, int ldC, int rows, int cols) {
  alignas(32) double edgeR[kRowsC * kColsC];
  alignas(32) double edgeI[kRowsC * kColsC];
  for (int jj = 0; jj < kColsC; ++jj) {
    for (int r = 0; r < kRowsC; ++r) {
      const bool inside = jj < cols && r < rows;
      const long at = cOffset + r + static_cast<long>(jj) * ldC;
      edgeR[jj * kRowsC + r] = inside ? CR[at] : 0.0;
      edgeI[jj * kRowsC + r] = inside ? CI[at] : 0.0;
    }
  }
  complexTile<Isa>(sliver, g, edgeR, edgeI, kRowsC);
  for (int jj = 0; jj < cols; ++jj) {
    for (int r = 0; r < rows; ++r) {
      const long at = cOffset + r + static_cast<long>(jj) * ldC;
      CR[at] = edgeR[jj * kRowsC + r];
      CI[at] = edgeI[jj * kRowsC + r];
    }
  }
}

// The loops of multiplyAddBody.
template <typename Isa>
TAVIRO_INLINE void multiplyAddComplexBody(int rowCount, int colCount, int depth, const double* LR,
                                          const double* LI, int ldL, const double* UR, const double* UI,
                                          int ldU, double* CR, double* CI, int ldC) {
  constexpr int kSlivers = kBlockRowsC / kRowsC;
  alignas(32) double packedR[kBlockRowsC * kDepthC];
  alignas(32) double packedI[kBlockRowsC * kDepthC];
  bool zero[kSlivers * kDepthC];
  bool anyZero[kSlivers];
  ComplexGroup groups[kPassGroupsC];
  for (int k0 = 0; k0 < depth; k0 += kDepthC) {
    const int chunk = std::min(kDepthC, depth - k0);
    for (int p0 = 0; p0 < colCount; p0 += kPassGroupsC * kColsC) {
      const int groupCount = std::min(kPassGroupsC, (colCount - p0 + kColsC - 1) / kColsC);
      bool anyStep = false;
      bool used[kDepthC] = {};
      for (int g = 0; g < groupCount; ++g) {
        const int j0 = p0 + g * kColsC;
        const long uOffset = k0 + static_cast<long>(j0) * ldU;
        packComplexGroup(groups[g], UR + uOffset, UI + uOffset, ldU, chunk, std::min(kColsC, colCount - j0));
        anyStep = anyStep || groups[g].count > 0;
        for (int idx = 0; idx < groups[g].count; ++idx) {
          used[groups[g].dense ? idx : groups[g].step[idx]] = true;
        }
      }
      if (!anyStep) {
        continue;
      }
      for (int i0 = 0; i0 < rowCount; i0 += kBlockRowsC) {
        const int blockRows = std::min(kBlockRowsC, rowCount - i0);
        const long lOffset = i0 + static_cast<long>(k0) * ldL;
        packComplexRows<Isa>(packedR, packedI, zero, anyZero, used, LR + lOffset, LI + lOffset, ldL,
                             blockRows, chunk);
        for (int g = 0; g < groupCount; ++g) {
          if (groups[g].count == 0) {
            continue;
          }
          const int j0 = p0 + g * kColsC;
          const int cols = std::min(kColsC, colCount - j0);
          for (int s0 = 0; s0 < blockRows; s0 += kRowsC) {
            const int rows = std::min(kRowsC, blockRows - s0);
            const long sliverOffset = static_cast<long>(s0) * chunk;
            const ComplexSliver sliver{packedR + sliverOffset, packedI + sliverOffset,
                                       zero + (s0 / kRowsC) * kDepthC, anyZero[s0 / kRowsC]};
            const long cOffset = (i0 + s0) + static_cast<long>(j0) * ldC;  // C(i0 + s0, j0)
            if (rows == kRowsC && cols == kColsC) {
              complexTile<Isa>(sliver, groups[g], CR + cOffset, CI + cOffset, ldC);
            } else {
              complexEdgeTile<Isa>(sliver, groups[g], CR, CI, cOffset, ldC, rows, cols);
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Unit lower triangular solves of a few pivot rows, kLanes columns at a time: the rows of a group of
// columns are gathered into vectors across the columns, so that each product l(i, k) * x(k, c) of a
// row pair (i, k) updates four columns at once. Entry (i, c) takes its steps k < i in increasing order,
// x(k, c) being final by then; a zero x(k, c) adds -0, which changes nothing.

TAVIRO_INLINE void gatherRow(Vec& row, const double* X, long ldX, int i, int colCount) {
  for (int c = 0; c < kLanes; ++c) {
    row[c] = c < colCount ? X[i + c * ldX] : 0.0;
  }
}
TAVIRO_INLINE void scatterRow(const Vec& row, double* X, long ldX, int i, int colCount) {
  for (int c = 0; c < colCount; ++c) {
    X[i + c * ldX] = row[c];
  }
}

// The 4 x 4 block whose columns are a, b, c, d, transposed in place (its rows become the vectors).
TAVIRO_INLINE void transpose(Vec& a, Vec& b, Vec& c, Vec& d) {
  const Vec ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);  // a0 b0 a2 b2
  const Vec ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);  // a1 b1 a3 b3
  const Vec cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
  const Vec cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);  // a0 b0 c0 d0
  b = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  c = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// Rows 0..count - 1 of a group of `cols` columns into row vectors: four rows of four columns at a time
// by vector loads and a transpose, the rest entry by entry.
TAVIRO_INLINE void gatherRows(Vec* rows, const double* X, long ldX, int count, int cols) {
  int i = 0;
  if (cols == kLanes) {
    for (; i + kLanes <= count; i += kLanes) {
      Vec a = load(X + i);
      Vec b = load(X + i + ldX);
      Vec c = load(X + i + 2 * ldX);
      Vec d = load(X + i + 3 * ldX);
      transpose(a, b, c, d);
      rows[i] = a, rows[i + 1] = b, rows[i + 2] = c, rows[i + 3] = d;
    }
  }
  for (; i < count; ++i) {
    gatherRow(rows[i], X, ldX, i, cols);
  }
}

// The inverse of gatherRows for rows first..count - 1 (a block of four that starts before `first`
// writes the rows before it back unchanged).
TAVIRO_INLINE void scatterRows(const Vec* rows, double* X, long ldX, int first, int count, int cols) {
  int i = 0;
  if (cols == kLanes) {
    for (; i + kLanes <= count; i += kLanes) {
      Vec a = rows[i], b = rows[i + 1], c = rows[i + 2], d = rows[i + 3];
      transpose(a, b, c, d);
      store(X + i, a);
      store(X + i + ldX, b);
      store(X + i + 2 * ldX, c);
      store(X + i + 3 * ldX, d);
    }
  }
  for (i = std::max(i, first); i < count; ++i) {
    scatterRow(rows[i], X, ldX, i, cols);
  }
}

TAVIRO_INLINE void solveUnitLowerBody(int count, int colCount, const double* L, int ldL, double* X, int ldX) {
  Vec x[kSolveRows];
  Mask zero[kSolveRows];
  for (int c0 = 0; c0 < colCount; c0 += kLanes) {
    const int cols = std::min(kLanes, colCount - c0);
    double* block = X + static_cast<long>(c0) * ldX;
    gatherRows(x, block, ldX, count, cols);
    zero[0] = x[0] == 0.0;
    for (int i = 1; i < count; ++i) {
      Vec row = x[i];
      for (int k = 0; k < i; ++k) {
        // x(i, c) = x(i, c) + l(i, k) * x(k, c)
        const Vec p = broadcast(L[i + static_cast<long>(k) * ldL]) * x[k];
        row += zero[k] ? negativeZero() : p;
      }
      x[i] = row;
      zero[i] = row == 0.0;
    }
    scatterRows(x, block, ldX, 1, count, cols);
  }
}

// The complex version; per column the case of x(k, c) as in the complex tile.
TAVIRO_INLINE void solveUnitLowerComplexBody(int count, int colCount, const double* LR, const double* LI,
                                             int ldL, double* XR, double* XI, int ldX) {
  Vec xr[kSolveRows];
  Vec xi[kSolveRows];
  Mask realCase[kSolveRows];
  Mask imaginaryCase[kSolveRows];
  for (int c0 = 0; c0 < colCount; c0 += kLanes) {
    const int cols = std::min(kLanes, colCount - c0);
    const long offset = static_cast<long>(c0) * ldX;
    gatherRows(xr, XR + offset, ldX, count, cols);
    gatherRows(xi, XI + offset, ldX, count, cols);
    realCase[0] = xi[0] == 0.0;
    imaginaryCase[0] = xr[0] == 0.0;
    for (int i = 1; i < count; ++i) {
      Vec rowR = xr[i];
      Vec rowI = xi[i];
      for (int k = 0; k < i; ++k) {
        const long at = i + static_cast<long>(k) * ldL;
        const Vec lr = broadcast(LR[at]);
        const Vec li = broadcast(LI[at]);
        const Vec a1 = imaginaryCase[k] ? negativeZero() : lr * xr[k];
        const Vec a2 = realCase[k] ? Vec{} : li * xi[k];
        const Vec b1 = imaginaryCase[k] ? negativeZero() : li * xr[k];
        const Vec b2 = realCase[k] ? negativeZero() : lr * xi[k];
        rowR += a1 - a2;
        rowI += b1 + b2;
      }
      xr[i] = rowR;
      xi[i] = rowI;
      realCase[i] = rowI == 0.0;
      imaginaryCase[i] = rowR == 0.0;
    }
    scatterRows(xr, XR + offset, ldX, 1, count, cols);
    scatterRows(xi, XI + offset, ldX, 1, count, cols);
  }
}

// ---------------------------------------------------------------------------------------------------
// The two builds. Each entry point only forwards to its inlined body, so the body is compiled for the
// entry point's instruction set.

#define TAVIRO_TILE_ENTRY_POINTS(SUFFIX, ATTRIBUTES, ISA)                                                    \
  ATTRIBUTES void multiplyAdd##SUFFIX(int rowCount, int colCount, int depth, const double* L, int ldL,       \
                                      const double* U, int ldU, double* C, int ldC) {                        \
    multiplyAddBody<ISA>(rowCount, colCount, depth, L, ldL, U, ldU, C, ldC);                                 \
  }                                                                                                          \
  ATTRIBUTES void multiplyAddComplex##SUFFIX(int rowCount, int colCount, int depth, const double* LR,        \
                                             const double* LI, int ldL, const double* UR, const double* UI,  \
                                             int ldU, double* CR, double* CI, int ldC) {                     \
    multiplyAddComplexBody<ISA>(rowCount, colCount, depth, LR, LI, ldL, UR, UI, ldU, CR, CI, ldC);           \
  }                                                                                                          \
  ATTRIBUTES void addScaled##SUFFIX(double* y, const double* x, int count, double t) {                       \
    addScaledBody(y, x, count, t);                                                                           \
  }                                                                                                          \
  ATTRIBUTES void addScaledComplex##SUFFIX(double* yr, double* yi, const double* xr, const double* xi,       \
                                           int count, double tr, double ti) {                                \
    addScaledComplexBody(yr, yi, xr, xi, count, tr, ti);                                                     \
  }                                                                                                          \
  ATTRIBUTES void solveUnitLower##SUFFIX(int count, int colCount, const double* L, int ldL, double* X,       \
                                         int ldX) {                                                          \
    solveUnitLowerBody(count, colCount, L, ldL, X, ldX);                                                     \
  }                                                                                                          \
  ATTRIBUTES void solveUnitLowerComplex##SUFFIX(int count, int colCount, const double* LR, const double* LI, \
                                                int ldL, double* XR, double* XI, int ldX) {                  \
    solveUnitLowerComplexBody(count, colCount, LR, LI, ldL, XR, XI, ldX);                                    \
  }                                                                                                          \
  ATTRIBUTES int largestMagnitudeOffset##SUFFIX(const double* x, int count) {                                \
    return largestMagnitudeOffsetBody(x, count);                                                             \
  }                                                                                                          \
  ATTRIBUTES int largestMagnitudeOffsetComplex##SUFFIX(const double* xr, const double* xi, int count) {      \
    return largestMagnitudeOffsetComplexBody(xr, xi, count);                                                 \
  }                                                                                                          \
  ATTRIBUTES void addScaledComplexFull##SUFFIX(double* yr, double* yi, const double* xr, const double* xi,   \
                                               int count, double tr, double ti) {                            \
    addScaledComplexFullBody(yr, yi, xr, xi, count, tr, ti);                                                 \
  }                                                                                                          \
  ATTRIBUTES void scale##SUFFIX(double* x, int count, double r) {                                            \
    scaleBody(x, count, r);                                                                                  \
  }                                                                                                          \
  ATTRIBUTES void scaleComplexNegated##SUFFIX(double* xr, double* xi, int count, double rr, double ri) {     \
    scaleComplexNegatedBody(xr, xi, count, rr, ri);                                                          \
  }                                                                                                          \
  constexpr TileKernels kTileKernels##SUFFIX = {                                                             \
      .multiplyAdd = multiplyAdd##SUFFIX,                                                                    \
      .multiplyAddComplex = multiplyAddComplex##SUFFIX,                                                      \
      .solveUnitLower = solveUnitLower##SUFFIX,                                                              \
      .solveUnitLowerComplex = solveUnitLowerComplex##SUFFIX,                                                \
      .addScaled = addScaled##SUFFIX,                                                                        \
      .addScaledComplex = addScaledComplex##SUFFIX,                                                          \
      .addScaledComplexFull = addScaledComplexFull##SUFFIX,                                                  \
      .largestMagnitudeOffset = largestMagnitudeOffset##SUFFIX,                                              \
      .largestMagnitudeOffsetComplex = largestMagnitudeOffsetComplex##SUFFIX,                                \
      .scale = scale##SUFFIX,                                                                                \
      .scaleComplexNegated = scaleComplexNegated##SUFFIX};

TAVIRO_TILE_ENTRY_POINTS(Plain, , PlainIsa)

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVIRO_HAVE_AVX2_BUILD 1
TAVIRO_TILE_ENTRY_POINTS(Avx2, __attribute__((target("avx2"))), Avx2Isa)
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
