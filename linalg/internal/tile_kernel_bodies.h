// The bodies of the leaf kernels, compiled once for each instruction set: tile_kernels.cpp includes
// this file inside the namespace of each build, after defining there
//   TAVIRO_KERNEL  always inlined, with the build's target attribute,
//   TAVIRO_ENTRY   the build's target attribute (the entry points of the table),
//   Isa            the few instructions chosen for the build (see tile_kernels.cpp),
// and, before the namespace, the vector types, the shapes of the product and its workspace. Every
// function here carries the build's target, so that each build is compiled whole for its instruction
// set by either compiler. No include guard: it is included once per build, on purpose.

TAVIRO_KERNEL Vec load(const double* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
TAVIRO_KERNEL void store(double* p, const Vec& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
// Two lanes, for the last entries of a column operation (SSE2 on every x86-64 processor).
using Pair = double __attribute__((vector_size(16)));
TAVIRO_KERNEL Pair loadPair(const double* p) {
  Pair v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
TAVIRO_KERNEL void storePair(double* p, const Pair& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
TAVIRO_KERNEL Vec broadcast(double t) {
  return Vec{t, t, t, t};
}
TAVIRO_KERNEL Vec negativeZero() {
  return broadcast(-0.0);
}
TAVIRO_KERNEL bool anyLane(const Mask& m) {
  return (m[0] | m[1] | m[2] | m[3]) != 0;
}

// ---------------------------------------------------------------------------------------------------
// Column operations of the panel factorisation.

// Each column operation below runs four entries at a time and then the rest one by one; with kPairs,
// two of the rest after at least one whole vector as one SSE2 pair (the same operation on each entry,
// so the same bits). The pairs pay on matrices of a few tens of rows, whose columns mostly end so; on
// the smallest ones, whose operations are all rest, the plain form is faster.

// y(i) = y(i) + x(i) * t
template <bool kPairs = false>
TAVIRO_KERNEL void addScaledBody(double* y, const double* x, int count, double t) {
  const Vec tv = broadcast(t);
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    store(y + i, load(y + i) + load(x + i) * tv);  // y(i..i+3), x(i..i+3)
  }
  if (kPairs && i >= kLanes && i + 2 <= count) {
    const Pair tp = {t, t};
    storePair(y + i, loadPair(y + i) + loadPair(x + i) * tp);
    i += 2;
  }
  for (; i < count; ++i) {
    y[i] += x[i] * t;
  }
}

// The complex product p = x * (vr + i vi) of four entries (Vec) or one (double), each product formed
// before it is combined: pr = xr * vr - xi * vi, pi = xi * vr + xr * vi.
template <typename T>
TAVIRO_KERNEL void complexProduct(T& pr, T& pi, const T& xr, const T& xi, const T& vr, const T& vi) {
  pr = xr * vr - xi * vi;
  pi = xi * vr + xr * vi;
}

// The products p(i) = x(i) * (tr + i ti), i < count, four at a time and then one by one, each handed to
// put.vector(i, pr, pi) or put.scalar(i, pr, pi).
template <bool kPairs = false, typename Put>
TAVIRO_KERNEL void forEachComplexProduct(const double* xr, const double* xi, int count, double tr, double ti,
                                         const Put& put) {
  const Vec vr = broadcast(tr);
  const Vec vi = broadcast(ti);
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Vec pr;
    Vec pi;
    complexProduct(pr, pi, load(xr + i), load(xi + i), vr, vi);
    put.vector(i, pr, pi);
  }
  if (kPairs && i >= kLanes && i + 2 <= count) {
    const Pair pvr = {tr, tr};
    const Pair pvi = {ti, ti};
    Pair pr;
    Pair pi;
    complexProduct(pr, pi, loadPair(xr + i), loadPair(xi + i), pvr, pvi);
    put.pair(i, pr, pi);
    i += 2;
  }
  for (; i < count; ++i) {
    double pr;
    double pi;
    complexProduct(pr, pi, xr[i], xi[i], tr, ti);
    put.scalar(i, pr, pi);
  }
}

// y(i) = y(i) + p(i).
struct AddProducts {
  double* yr;
  double* yi;
  TAVIRO_KERNEL void vector(int i, const Vec& pr, const Vec& pi) const {
    store(yr + i, load(yr + i) + pr);
    store(yi + i, load(yi + i) + pi);
  }
  TAVIRO_KERNEL void pair(int i, const Pair& pr, const Pair& pi) const {
    storePair(yr + i, loadPair(yr + i) + pr);
    storePair(yi + i, loadPair(yi + i) + pi);
  }
  TAVIRO_KERNEL void scalar(int i, double pr, double pi) const {
    yr[i] += pr;
    yi[i] += pi;
  }
};

// x(i) = -p(i).
struct StoreNegatedProducts {
  double* xr;
  double* xi;
  TAVIRO_KERNEL void vector(int i, const Vec& pr, const Vec& pi) const {
    store(xr + i, -pr);
    store(xi + i, -pi);
  }
  TAVIRO_KERNEL void pair(int i, const Pair& pr, const Pair& pi) const {
    storePair(xr + i, -pr);
    storePair(xi + i, -pi);
  }
  TAVIRO_KERNEL void scalar(int i, double pr, double pi) const {
    xr[i] = -pr;
    xi[i] = -pi;
  }
};

// The full complex product y += (xr * tr - xi * ti, xi * tr + xr * ti), each product formed before
// it is combined.
template <bool kPairs = false>
TAVIRO_KERNEL void addScaledComplexFullBody(double* yr, double* yi, const double* xr, const double* xi,
                                            int count, double tr, double ti) {
  forEachComplexProduct<kPairs>(xr, xi, count, tr, ti, AddProducts{yr, yi});
}

// The complex column update, the case chosen once for the column in the order of the decomposition:
// t = 0 adds nothing; ti = 0: y += (xr * tr, xi * tr); tr = 0: y += ((-ti) * xi, ti * xr); otherwise
// the full product (xr * tr - xi * ti, xi * tr + xr * ti).
template <bool kPairs = false>
TAVIRO_KERNEL void addScaledComplexBody(double* yr, double* yi, const double* xr, const double* xi, int count,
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
    if (kPairs && i >= kLanes && i + 2 <= count) {
      const Pair tp = {tr, tr};
      storePair(yr + i, loadPair(yr + i) + loadPair(xr + i) * tp);
      storePair(yi + i, loadPair(yi + i) + loadPair(xi + i) * tp);
      i += 2;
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
    if (kPairs && i >= kLanes && i + 2 <= count) {
      const Pair mp = {minusTi, minusTi};
      const Pair tp = {ti, ti};
      storePair(yr + i, loadPair(yr + i) + mp * loadPair(xi + i));
      storePair(yi + i, loadPair(yi + i) + tp * loadPair(xr + i));
      i += 2;
    }
    for (; i < count; ++i) {
      yr[i] += minusTi * xi[i];
      yi[i] += ti * xr[i];
    }
    return;
  }
  addScaledComplexFullBody<kPairs>(yr, yi, xr, xi, count, tr, ti);
}

TAVIRO_KERNEL void scaleBody(double* x, int count, double r) {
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
template <bool kPairs = false>
TAVIRO_KERNEL void scaleComplexNegatedBody(double* xr, double* xi, int count, double rr, double ri) {
  forEachComplexProduct<kPairs>(xr, xi, count, rr, ri, StoreNegatedProducts{xr, xi});
}

// The pivot search: the offset of the first entry of largest magnitude, the magnitudes compared
// strictly in increasing order as the elimination does, so that of equal magnitudes the first wins and
// a NaN never displaces the current choice (a NaN first entry stays the choice). Done as two passes,
// the largest magnitude that is not a NaN and then its first place, which selects the same entry.
// `Magnitudes` gives four magnitudes from an offset (vector(i)) and a single one (scalar(i)).
template <typename Magnitudes>
TAVIRO_KERNEL int firstLargestOffset(int count, const Magnitudes& magnitudes) {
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
    if (anyLane(found)) {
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

TAVIRO_KERNEL Vec absolute(const Vec& v) {
  constexpr long long kMagnitudeBits = 0x7fffffffffffffffll;
  return (Vec)((Mask)v & kMagnitudeBits);
}
TAVIRO_KERNEL double absolute(double x) {
  return x < 0.0 ? -x : x + 0.0;  // |x|; -0 + 0 = +0, and a NaN stays a NaN
}

struct RealMagnitudes {
  const double* x;
  TAVIRO_KERNEL Vec vector(int i) const { return absolute(load(x + i)); }
  TAVIRO_KERNEL double scalar(int i) const { return absolute(x[i]); }
};

// |re| + |im|, the magnitude of the complex pivot search.
struct ComplexMagnitudes {
  const double* xr;
  const double* xi;
  TAVIRO_KERNEL Vec vector(int i) const { return absolute(load(xr + i)) + absolute(load(xi + i)); }
  TAVIRO_KERNEL double scalar(int i) const { return absolute(xr[i]) + absolute(xi[i]); }
};

// ---------------------------------------------------------------------------------------------------
// The product C = C + L * U, one body for real and complex entries (see tile_kernels.cpp); the kinds
// differ only in the terms of a step (RealTerms, ComplexTerms below).

// Whether a tile of C holds a -0 anywhere (see Zero multipliers in tile_kernels.cpp).
TAVIRO_KERNEL bool anyNegativeZero(const Vec* values, int count) {
  constexpr long long kSignBit = static_cast<long long>(0x8000000000000000ull);
  Mask any = {};
  for (int i = 0; i < count; ++i) {
    any |= (Mask)values[i] == kSignBit;
  }
  return anyLane(any);
}

// The eight accumulators of a register tile (two vectors for each of its four columns) as named
// members of a local value rather than the caller's arrays, so that the compiler keeps all of them in
// registers through the loop over the steps instead of storing them at every step.
struct TileAccumulators {
  Vec first0, first1, first2, first3;
  Vec second0, second1, second2, second3;

  TAVIRO_KERNEL TileAccumulators(const Vec* first, const Vec* second)
      : first0(first[0]),
        first1(first[1]),
        first2(first[2]),
        first3(first[3]),
        second0(second[0]),
        second1(second[1]),
        second2(second[2]),
        second3(second[3]) {}
  TAVIRO_KERNEL void storeTo(Vec* first, Vec* second) const {
    first[0] = first0, first[1] = first1, first[2] = first2, first[3] = first3;
    second[0] = second0, second[1] = second1, second[2] = second2, second[3] = second3;
  }
};
static_assert(kTileBlocking.real.tileCols == 4 && kTileBlocking.complex.tileCols == 4);

// For each step k < depth of a group of U, how many of its colCount columns have a nonzero entry U(k, c)
// (some part nonzero) and how many a full one (every part nonzero; for real entries the same count),
// four steps at a time; returns whether every entry read is finite.
template <typename Shape>
TAVIRO_KERNEL bool countEntries(int* nonzeroCount, int* fullCount,
                                const Parts<const double, Shape::kParts>& U, int depth, int colCount) {
  constexpr int kParts = Shape::kParts;
  Mask notFinite = {};
  int k = 0;
  for (; k + kLanes <= depth; k += kLanes) {
    Mask nonzero = {};
    Mask full = {};
    for (int c = 0; c < colCount; ++c) {
      Mask anyPart = {};
      Mask everyPart = ~Mask{};
      for (int p = 0; p < kParts; ++p) {
        const Vec t = load(U.part[p] + k + static_cast<long>(c) * U.ld);
        const Mask partNonzero = t != 0.0;
        anyPart |= partNonzero;
        everyPart &= partNonzero;
        notFinite |= t - t != 0.0;  // inf - inf and NaN - NaN are NaN
      }
      nonzero -= anyPart;  // a true lane is -1
      full -= everyPart;
    }
    for (int lane = 0; lane < kLanes; ++lane) {
      nonzeroCount[k + lane] = static_cast<int>(nonzero[lane]);
      fullCount[k + lane] = static_cast<int>(full[lane]);
    }
  }
  bool finite = !anyLane(notFinite);
  for (; k < depth; ++k) {
    nonzeroCount[k] = 0;
    fullCount[k] = 0;
    for (int c = 0; c < colCount; ++c) {
      bool anyPart = false;
      bool everyPart = true;
      for (int p = 0; p < kParts; ++p) {
        const double t = U.part[p][k + static_cast<long>(c) * U.ld];
        anyPart = anyPart || t != 0.0;
        everyPart = everyPart && t != 0.0;
        finite = finite && t - t == 0.0;
      }
      nonzeroCount[k] += anyPart ? 1 : 0;
      fullCount[k] += everyPart ? 1 : 0;
    }
  }
  return finite;
}

// Whether counts[k] == value for every k < depth.
TAVIRO_KERNEL bool everyCountIs(const int* counts, int depth, int value) {
  bool all = true;
  for (int k = 0; k < depth; ++k) {
    all = all && counts[k] == value;
  }
  return all;
}

// The step list of a group of up to tileCols columns of U over one depth chunk (ProductGroup). Columns
// beyond colCount count as zero entries (they are never stored back). The steps left out of a group
// have only zero entries, so the group is finite exactly when the chunk of U is.
template <typename Shape>
TAVIRO_KERNEL void packGroup(ProductGroup<Shape>& g, const Parts<const double, Shape::kParts>& U, int depth,
                             int colCount) {
  constexpr int kParts = Shape::kParts;
  constexpr int kCols = Shape::kSizes.tileCols;
  constexpr int kDepth = Shape::kSizes.depth;
  int nonzeroCount[kDepth];
  int fullCount[kDepth];
  g.finite = countEntries<Shape>(nonzeroCount, fullCount, U, depth, colCount);
  if (colCount == kCols && everyCountIs(fullCount, depth, kCols)) {
    // No zero entry and no zero part at all (as in a dense matrix): the tile reads U as it stands.
    g.count = depth;
    g.dense = true;
    for (int p = 0; p < kParts; ++p) {
      g.entries.part[p] = U.part[p];
    }
    g.entries.ld = U.ld;
    return;
  }
  for (int p = 0; p < kParts; ++p) {
    g.entries.part[p] = &g.copy[p][0][0];
  }
  g.entries.ld = kDepth;
  g.count = 0;
  g.dense = true;
  for (int k = 0; k < depth; ++k) {
    if (nonzeroCount[k] == 0) {
      g.dense = false;
      continue;
    }
    const int idx = g.count++;
    g.step[idx] = k;
    g.partial[idx] = fullCount[k] != kCols;
    g.dense = g.dense && !g.partial[idx];
    for (int c = 0; c < kCols; ++c) {
      for (int p = 0; p < kParts; ++p) {
        g.copy[p][c][idx] = c < colCount ? U.part[p][k + static_cast<long>(c) * U.ld] : 0.0;
      }
    }
  }
}

// Rows 0..rowCount - 1 of L over `depth` steps into slivers of tileRows rows: sliver s holds, step after
// step, the two vectors of the tile's multipliers of step k (Parts::first and Parts::second); rows
// beyond rowCount are zero. zero[s * depth chunk + k] tells whether the sliver's multipliers of step k
// are all zero, anyZero[s] whether there is such a step. Only the steps that some group of the pass
// takes (`used`) are copied; the others are never read.
template <typename Shape>
TAVIRO_KERNEL void packRows(ProductWorkspace<Shape>& w, const bool* used,
                            const Parts<const double, Shape::kParts>& L, int rowCount, int depth) {
  constexpr int kParts = Shape::kParts;
  constexpr int kTileRows = Shape::kSizes.tileRows;
  for (int s0 = 0; s0 < rowCount; s0 += kTileRows) {
    const int rows = std::min(kTileRows, rowCount - s0);
    const int s = s0 / kTileRows;
    double* sliver = w.packed + static_cast<long>(s0) * kParts * depth;
    bool sliverHasZeroStep = false;
    for (int k = 0; k < depth; ++k) {
      if (!used[k]) {
        continue;
      }
      const long offset = s0 + static_cast<long>(k) * L.ld;  // L(s0, k)
      double* target = sliver + k * kStepValues;
      Vec first;
      Vec second;
      if (rows == kTileRows) {
        first = load(L.first(offset));
        second = load(L.second(offset));
      } else {
        for (int p = 0; p < kParts; ++p) {
          for (int r = 0; r < kTileRows; ++r) {
            target[p * kTileRows + r] = r < rows ? L.part[p][offset + r] : 0.0;
          }
        }
        first = load(target);
        second = load(target + kLanes);
      }
      store(target, first);
      store(target + kLanes, second);
      const bool isZero = Isa::allZero((first != 0.0) | (second != 0.0));
      w.zero[s * Shape::kSizes.depth + k] = isZero;
      sliverHasZeroStep = sliverHasZeroStep || isZero;
    }
    w.anyZero[s] = sliverHasZeroStep;
  }
}

// The terms of one step in one column of a real register tile: c(r, c) = c(r, c) + l(r, k) * u(k, c)
// for the two vectors of rows; for a partial step not where u(k, c) = 0.
struct RealTerms {
  using Shape = RealShape;
  TAVIRO_KERNEL static void step(Vec& top, Vec& bottom, const Vec& l0, const Vec& l1,
                                 const typename ProductGroup<Shape>::Entries& entries, int c, int idx,
                                 bool full) {
    const Vec u = Isa::broadcastFrom(entries.at(0, c, idx));
    const Vec p0 = l0 * u;
    const Vec p1 = l1 * u;
    if (full) {
      top += p0;
      bottom += p1;
    } else {
      const Mask skip = u == 0.0;
      top += skip ? negativeZero() : p0;
      bottom += skip ? negativeZero() : p1;
    }
  }
  // x(i, c) = x(i, c) + l(i, k) * x(k, c) in the unit lower solve, l = L(i, k) at `at`; not where
  // x(k, c) = 0.
  TAVIRO_KERNEL static void solveTerm(Vec* row, const Vec (*x)[kSolveRows], const Mask (*zero)[kSolveRows],
                                      int k, const Parts<const double, 1>& L, long at) {
    const Vec p = broadcast(L.part[0][at]) * x[0][k];
    row[0] += zero[0][k] ? negativeZero() : p;
  }
};

// The terms of a complex register tile. For a partial step each lane takes its case from the parts of
// its entry t = U(k, c): with a1 = lr * tr, a2 = li * ti, b1 = li * tr, b2 = lr * ti the full product
// adds (a1 - a2, b1 + b2). Where ti = 0 a2 becomes +0 and b2 becomes -0, which leaves (a1, b1), the
// real case; where tr = 0 a1 and b1 become -0, which leaves (-a2, b2), the imaginary case
// ((-ti) * li = -a2 exactly); where both are zero the sums are -0 and -0, no update.
struct ComplexTerms {
  using Shape = ComplexShape;
  TAVIRO_KERNEL static void byCase(Vec& re, Vec& im, const Vec& lr, const Vec& li, const Vec& ur,
                                   const Vec& ui) {
    const Mask realCase = ui == 0.0;
    const Mask imaginaryCase = ur == 0.0;
    const Vec a1 = imaginaryCase ? negativeZero() : lr * ur;
    const Vec a2 = realCase ? Vec{} : li * ui;
    const Vec b1 = imaginaryCase ? negativeZero() : li * ur;
    const Vec b2 = realCase ? negativeZero() : lr * ui;
    re += a1 - a2;
    im += b1 + b2;
  }
  TAVIRO_KERNEL static void step(Vec& re, Vec& im, const Vec& lr, const Vec& li,
                                 const typename ProductGroup<Shape>::Entries& entries, int c, int idx,
                                 bool full) {
    const Vec ur = Isa::broadcastFrom(entries.at(0, c, idx));
    const Vec ui = Isa::broadcastFrom(entries.at(1, c, idx));
    if (full) {
      Vec pr;
      Vec pi;
      complexProduct(pr, pi, lr, li, ur, ui);
      re += pr;
      im += pi;
    } else {
      byCase(re, im, lr, li, ur, ui);
    }
  }
  // The unit lower solve's term, the case taken per column from the parts of x(k, c).
  TAVIRO_KERNEL static void solveTerm(Vec* row, const Vec (*x)[kSolveRows], const Mask (*)[kSolveRows], int k,
                                      const Parts<const double, 2>& L, long at) {
    byCase(row[0], row[1], broadcast(L.part[0][at]), broadcast(L.part[1][at]), x[0][k], x[1][k]);
  }
};

// The register tile: the tileRows x tileCols entries of C at C, all of the group's steps. With allSteps
// the group is dense and the steps are taken straight; with skipZero the steps whose sliver of
// multipliers is zero are left out (see Zero multipliers).
template <typename Terms, bool allSteps, bool skipZero>
TAVIRO_KERNEL void tileSteps(const Sliver& sliver, const ProductGroup<typename Terms::Shape>& g, Vec* first,
                             Vec* second) {
  TileAccumulators tile(first, second);
  // The group's header in locals: the loop then reads only the entries and the multipliers.
  const int count = g.count;
  const typename ProductGroup<typename Terms::Shape>::Entries entries = g.entries;
  for (int idx = 0; idx < count; ++idx) {
    const int k = allSteps ? idx : g.step[idx];
    if (skipZero && sliver.zero[k]) {
      continue;
    }
    const double* l = sliver.values + k * kStepValues;  // the tile's multipliers of step k
    const Vec l0 = Isa::loadToRegister(l);
    const Vec l1 = Isa::loadToRegister(l + kLanes);
    const bool full = allSteps || !g.partial[idx];
    Terms::step(tile.first0, tile.second0, l0, l1, entries, 0, idx, full);
    Terms::step(tile.first1, tile.second1, l0, l1, entries, 1, idx, full);
    Terms::step(tile.first2, tile.second2, l0, l1, entries, 2, idx, full);
    Terms::step(tile.first3, tile.second3, l0, l1, entries, 3, idx, full);
  }
  tile.storeTo(first, second);
}

template <typename Terms>
TAVIRO_KERNEL void registerTile(const Sliver& sliver, const ProductGroup<typename Terms::Shape>& g,
                                const Parts<double, Terms::Shape::kParts>& C) {
  constexpr int kCols = Terms::Shape::kSizes.tileCols;
  Vec first[kCols];
  Vec second[kCols];
  for (int c = 0; c < kCols; ++c) {
    first[c] = load(C.first(c * C.ld));
    second[c] = load(C.second(c * C.ld));
  }
  const bool skipZero =
      sliver.anyZero && g.finite && !anyNegativeZero(first, kCols) && !anyNegativeZero(second, kCols);
  if (skipZero) {
    if (g.dense) {
      tileSteps<Terms, true, true>(sliver, g, first, second);
    } else {
      tileSteps<Terms, false, true>(sliver, g, first, second);
    }
  } else if (g.dense) {
    tileSteps<Terms, true, false>(sliver, g, first, second);
  } else {
    tileSteps<Terms, false, false>(sliver, g, first, second);
  }
  for (int c = 0; c < kCols; ++c) {
    store(C.first(c * C.ld), first[c]);
    store(C.second(c * C.ld), second[c]);
  }
}

// One edge tile (fewer than tileRows rows or tileCols columns) works on a copy; what lies beyond the
// block is dropped (the copy's padding is +0, which keeps the zero rule).
template <typename Terms>
TAVIRO_KERNEL void edgeTile(const Sliver& sliver, const ProductGroup<typename Terms::Shape>& g,
                            const Parts<double, Terms::Shape::kParts>& C, int rows, int cols) {
  constexpr int kParts = Terms::Shape::kParts;
  constexpr int kTileRows = Terms::Shape::kSizes.tileRows;
  constexpr int kCols = Terms::Shape::kSizes.tileCols;
  alignas(32) double edge[kParts][kTileRows * kCols];
  Parts<double, kParts> copy{};
  copy.ld = kTileRows;
  for (int p = 0; p < kParts; ++p) {
    copy.part[p] = edge[p];
    for (int jj = 0; jj < kCols; ++jj) {
      for (int r = 0; r < kTileRows; ++r) {
        edge[p][jj * kTileRows + r] =
            jj < cols && r < rows ? C.part[p][r + static_cast<long>(jj) * C.ld] : 0.0;
      }
    }
  }
  registerTile<Terms>(sliver, g, copy);
  for (int p = 0; p < kParts; ++p) {
    for (int jj = 0; jj < cols; ++jj) {
      for (int r = 0; r < rows; ++r) {
        C.part[p][r + static_cast<long>(jj) * C.ld] = edge[p][jj * kTileRows + r];
      }
    }
  }
}

// Loops, outermost first: depth chunks (so each entry takes its steps in order), passes of up to
// passGroups column groups whose step lists are made once, blocks of rows of L packed once per pass,
// then every group with a step over every sliver of the block.
template <typename Terms>
TAVIRO_KERNEL void multiplyAddBody(ProductWorkspace<typename Terms::Shape>& w, int rowCount, int colCount,
                                   int depth, const Parts<const double, Terms::Shape::kParts>& L,
                                   const Parts<const double, Terms::Shape::kParts>& U,
                                   const Parts<double, Terms::Shape::kParts>& C) {
  using Shape = typename Terms::Shape;
  constexpr ProductBlocking kSizes = Shape::kSizes;
  for (int k0 = 0; k0 < depth; k0 += kSizes.depth) {
    const int chunk = std::min(kSizes.depth, depth - k0);
    for (int p0 = 0; p0 < colCount; p0 += kSizes.passGroups * kSizes.tileCols) {
      const int groupCount =
          std::min(kSizes.passGroups, (colCount - p0 + kSizes.tileCols - 1) / kSizes.tileCols);
      bool anyStep = false;
      bool used[kSizes.depth] = {};
      for (int g = 0; g < groupCount; ++g) {
        const int j0 = p0 + g * kSizes.tileCols;
        ProductGroup<Shape>& group = w.groups[g];
        packGroup<Shape>(group, U.shifted(k0 + static_cast<long>(j0) * U.ld), chunk,
                         std::min(kSizes.tileCols, colCount - j0));
        anyStep = anyStep || group.count > 0;
        for (int idx = 0; idx < group.count; ++idx) {
          used[group.dense ? idx : group.step[idx]] = true;
        }
      }
      if (!anyStep) {
        continue;
      }
      for (int i0 = 0; i0 < rowCount; i0 += kSizes.blockRows) {
        const int blockRows = std::min(kSizes.blockRows, rowCount - i0);
        packRows<Shape>(w, used, L.shifted(i0 + static_cast<long>(k0) * L.ld), blockRows, chunk);
        for (int g = 0; g < groupCount; ++g) {
          if (w.groups[g].count == 0) {
            continue;
          }
          const int j0 = p0 + g * kSizes.tileCols;
          const int cols = std::min(kSizes.tileCols, colCount - j0);
          for (int s0 = 0; s0 < blockRows; s0 += kSizes.tileRows) {
            const int rows = std::min(kSizes.tileRows, blockRows - s0);
            const int s = s0 / kSizes.tileRows;
            const Sliver sliver{w.packed + static_cast<long>(s0) * Shape::kParts * chunk,
                                w.zero + s * kSizes.depth, w.anyZero[s]};
            const Parts<double, Shape::kParts> tileOfC = C.shifted((i0 + s0) + static_cast<long>(j0) * C.ld);
            if (rows == kSizes.tileRows && cols == kSizes.tileCols) {
              registerTile<Terms>(sliver, w.groups[g], tileOfC);
            } else {
              edgeTile<Terms>(sliver, w.groups[g], tileOfC, rows, cols);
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

TAVIRO_KERNEL void gatherRow(Vec& row, const double* X, long ldX, int i, int colCount) {
  for (int c = 0; c < kLanes; ++c) {
    row[c] = c < colCount ? X[i + c * ldX] : 0.0;
  }
}
TAVIRO_KERNEL void scatterRow(const Vec& row, double* X, long ldX, int i, int colCount) {
  for (int c = 0; c < colCount; ++c) {
    X[i + c * ldX] = row[c];
  }
}

// The 4 x 4 block whose columns are a, b, c, d, transposed in place (its rows become the vectors).
TAVIRO_KERNEL void transpose(Vec& a, Vec& b, Vec& c, Vec& d) {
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
TAVIRO_KERNEL void gatherRows(Vec* rows, const double* X, long ldX, int count, int cols) {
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
TAVIRO_KERNEL void scatterRows(const Vec* rows, double* X, long ldX, int first, int count, int cols) {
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

// X(i, j) = X(i, j) + L(i, k) * X(k, j) for the `count` pivot rows, with the terms of the kind of entry.
template <typename Terms>
TAVIRO_KERNEL void solveUnitLowerBody(int count, int colCount,
                                      const Parts<const double, Terms::Shape::kParts>& L,
                                      const Parts<double, Terms::Shape::kParts>& X) {
  constexpr int kParts = Terms::Shape::kParts;
  Vec x[kParts][kSolveRows];
  Mask zero[kParts][kSolveRows];  // zero[p][k]: where part p of x(k, c) is zero
  for (int c0 = 0; c0 < colCount; c0 += kLanes) {
    const int cols = std::min(kLanes, colCount - c0);
    const long offset = static_cast<long>(c0) * X.ld;
    for (int p = 0; p < kParts; ++p) {
      gatherRows(x[p], X.part[p] + offset, X.ld, count, cols);
      zero[p][0] = x[p][0] == 0.0;
    }
    for (int i = 1; i < count; ++i) {
      Vec row[kParts];
      for (int p = 0; p < kParts; ++p) {
        row[p] = x[p][i];
      }
      for (int k = 0; k < i; ++k) {
        Terms::solveTerm(row, x, zero, k, L, i + static_cast<long>(k) * L.ld);
      }
      for (int p = 0; p < kParts; ++p) {
        x[p][i] = row[p];
        zero[p][i] = row[p] == 0.0;
      }
    }
    for (int p = 0; p < kParts; ++p) {
      scatterRows(x[p], X.part[p] + offset, X.ld, 1, count, cols);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The real and one, two or three complex dense solves side by side. Each is a chain of dependent steps (a
// step's exchange reads what the last step's update wrote, the back substitution's division
// likewise); independent chains in one loop let the processor overlap them. Each step is that of the
// column-by-column solve, so each result is that solve's, bit for bit. Complex system c has the factors
// (AR[c], AI[c]), the pivots IPC[c] and the right-hand side (BR[c], BI[c]).

template <int ComplexCount, bool kPairs>
TAVIRO_KERNEL void luSolveRealAndComplexBody(int n, long ld, const double* A, double* B, const int* IP,
                                             const double* const* AR, const double* const* AI,
                                             double* const* BR, double* const* BI, const int* const* IPC) {
  for (int k = 0; k < n - 1; ++k) {
    // b(i) = b(i) + a(i, k) * t, i > k, after the exchange of b(k) and b(IP(k))
    const long below = k + 1 + k * ld;
    const int m = IP[k] - 1;
    const double t = B[m];
    B[m] = B[k];
    B[k] = t;
    addScaledBody<kPairs>(B + k + 1, A + below, n - k - 1, t);
    for (int c = 0; c < ComplexCount; ++c) {
      const int mc = IPC[c][k] - 1;
      const double tr = BR[c][mc];
      const double ti = BI[c][mc];
      BR[c][mc] = BR[c][k];
      BI[c][mc] = BI[c][k];
      BR[c][k] = tr;
      BI[c][k] = ti;
      addScaledComplexFullBody<kPairs>(BR[c] + k + 1, BI[c] + k + 1, AR[c] + below, AI[c] + below, n - k - 1,
                                       tr, ti);
    }
  }
  for (int k = n - 1; k >= 1; --k) {
    // b(i) = b(i) + a(i, k) * (-b(k)), i < k, after the division by the pivot
    const long diagonal = k + k * ld;
    B[k] = B[k] / A[diagonal];
    addScaledBody<kPairs>(B, A + k * ld, k, -B[k]);
    for (int c = 0; c < ComplexCount; ++c) {
      divideComplex(BR[c][k], BI[c][k], AR[c][diagonal], AI[c][diagonal]);
      addScaledComplexFullBody<kPairs>(BR[c], BI[c], AR[c] + k * ld, AI[c] + k * ld, k, -BR[c][k], -BI[c][k]);
    }
  }
  B[0] = B[0] / A[0];
  for (int c = 0; c < ComplexCount; ++c) {
    divideComplex(BR[c][0], BI[c][0], AR[c][0], AI[c][0]);
  }
}

// ---------------------------------------------------------------------------------------------------
// The column-by-column elimination of a whole small matrix (dense_lu_tiled.cpp's panel over all n
// columns) in one body, its column updates inlined rather than called one by one through the table:
// step k searches column k for the pivot, exchanges rows k and m in column k, stops at an exactly zero
// pivot (returning k + 1), forms the negated multipliers, then exchanges rows k and m in each column
// j > k and updates it unless its pivot-row entry is zero. IP and the running sign as there.

TAVIRO_KERNEL void exchangeEntries(double* column, int k, int m) {
  const double t = column[k];
  column[k] = column[m];
  column[m] = t;
}

TAVIRO_KERNEL int eliminateSmallBody(int n, long ld, double* A, int* IP, int& sign) {
  for (int k = 0; k < n - 1; ++k) {
    double* const pivotColumn = A + k * ld;
    const int m = k + firstLargestOffset(n - k, RealMagnitudes{pivotColumn + k});
    IP[k] = m + 1;
    if (m != k) {
      sign = -sign;
      exchangeEntries(pivotColumn, k, m);
    }
    if (pivotColumn[k] == 0.0) {
      return k + 1;
    }
    // l(i, k) = a(i, k) * (-(1/pivot)), i > k
    const int below = n - k - 1;
    double* const multipliers = pivotColumn + k + 1;
    scaleBody(multipliers, below, -(1.0 / pivotColumn[k]));
    for (int j = k + 1; j < n; ++j) {
      double* const column = A + j * ld;
      if (m != k) {
        exchangeEntries(column, k, m);
      }
      const double t = column[k];
      if (t != 0.0) {
        addScaledBody<true>(column + k + 1, multipliers, below, t);
      }
    }
  }
  return 0;
}

TAVIRO_KERNEL int eliminateSmallComplexBody(int n, long ld, double* AR, double* AI, int* IP, int& sign) {
  for (int k = 0; k < n - 1; ++k) {
    double* const pivotR = AR + k * ld;
    double* const pivotI = AI + k * ld;
    const int m = k + firstLargestOffset(n - k, ComplexMagnitudes{pivotR + k, pivotI + k});
    IP[k] = m + 1;
    if (m != k) {
      sign = -sign;
      exchangeEntries(pivotR, k, m);
      exchangeEntries(pivotI, k, m);
    }
    const double tr = pivotR[k];
    const double ti = pivotI[k];
    if (absolute(tr) + absolute(ti) == 0.0) {
      return k + 1;
    }
    // l(i, k) = -(a(i, k) * (rr + i ri)), the unscaled reciprocal of the pivot
    const double den = tr * tr + ti * ti;
    const double rr = tr / den;
    const double ri = -ti / den;
    const int below = n - k - 1;
    double* const multipliersR = pivotR + k + 1;
    double* const multipliersI = pivotI + k + 1;
    scaleComplexNegatedBody<true>(multipliersR, multipliersI, below, rr, ri);
    for (int j = k + 1; j < n; ++j) {
      double* const columnR = AR + j * ld;
      double* const columnI = AI + j * ld;
      if (m != k) {
        exchangeEntries(columnR, k, m);
        exchangeEntries(columnI, k, m);
      }
      const double ur = columnR[k];
      const double ui = columnI[k];
      if (ur != 0.0 || ui != 0.0) {
        addScaledComplexBody<true>(columnR + k + 1, columnI + k + 1, multipliersR, multipliersI, below, ur,
                                   ui);
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The entry points of this build and its table.

TAVIRO_ENTRY void multiplyAdd(int rowCount, int colCount, int depth, const double* L, int ldL,
                              const double* U, int ldU, double* C, int ldC) {
  multiplyAddBody<RealTerms>(threadWorkspace<RealShape>(), rowCount, colCount, depth, {{L}, ldL}, {{U}, ldU},
                             {{C}, ldC});
}
TAVIRO_ENTRY void multiplyAddComplex(int rowCount, int colCount, int depth, const double* LR,
                                     const double* LI, int ldL, const double* UR, const double* UI, int ldU,
                                     double* CR, double* CI, int ldC) {
  multiplyAddBody<ComplexTerms>(threadWorkspace<ComplexShape>(), rowCount, colCount, depth, {{LR, LI}, ldL},
                                {{UR, UI}, ldU}, {{CR, CI}, ldC});
}
TAVIRO_ENTRY void solveUnitLower(int count, int colCount, const double* L, int ldL, double* X, int ldX) {
  solveUnitLowerBody<RealTerms>(count, colCount, {{L}, ldL}, {{X}, ldX});
}
TAVIRO_ENTRY void solveUnitLowerComplex(int count, int colCount, const double* LR, const double* LI, int ldL,
                                        double* XR, double* XI, int ldX) {
  solveUnitLowerBody<ComplexTerms>(count, colCount, {{LR, LI}, ldL}, {{XR, XI}, ldX});
}
TAVIRO_ENTRY void addScaled(double* y, const double* x, int count, double t) {
  addScaledBody(y, x, count, t);
}
TAVIRO_ENTRY void addScaledComplex(double* yr, double* yi, const double* xr, const double* xi, int count,
                                   double tr, double ti) {
  addScaledComplexBody(yr, yi, xr, xi, count, tr, ti);
}
TAVIRO_ENTRY void addScaledComplexFull(double* yr, double* yi, const double* xr, const double* xi, int count,
                                       double tr, double ti) {
  addScaledComplexFullBody(yr, yi, xr, xi, count, tr, ti);
}
TAVIRO_ENTRY int largestMagnitudeOffset(const double* x, int count) {
  return firstLargestOffset(count, RealMagnitudes{x});
}
TAVIRO_ENTRY int largestMagnitudeOffsetComplex(const double* xr, const double* xi, int count) {
  return firstLargestOffset(count, ComplexMagnitudes{xr, xi});
}
TAVIRO_ENTRY void scale(double* x, int count, double r) {
  scaleBody(x, count, r);
}
TAVIRO_ENTRY void scaleComplexNegated(double* xr, double* xi, int count, double rr, double ri) {
  scaleComplexNegatedBody(xr, xi, count, rr, ri);
}
// The solves with pairs, out of line so that the smallest systems run the plain code as it was.
template <int ComplexCount>
[[gnu::noinline]] TAVIRO_ENTRY void luSolveRealAndComplexWithPairs(int n, long ld, const double* A, double* B,
                                                                   const int* IP, const double* const* AR,
                                                                   const double* const* AI, double* const* BR,
                                                                   double* const* BI, const int* const* IPC) {
  luSolveRealAndComplexBody<ComplexCount, true>(n, ld, A, B, IP, AR, AI, BR, BI, IPC);
}
TAVIRO_ENTRY void luSolveRealAndComplex(int n, long ld, const double* A, const double* AR, const double* AI,
                                        double* B, double* BR, double* BI, const int* IP, const int* IPC) {
  const double* const ar[1] = {AR};
  const double* const ai[1] = {AI};
  double* const br[1] = {BR};
  double* const bi[1] = {BI};
  const int* const ipc[1] = {IPC};
  if (n > kTileBlocking.panelWidth) {
    luSolveRealAndComplexWithPairs<1>(n, ld, A, B, IP, ar, ai, br, bi, ipc);
    return;
  }
  luSolveRealAndComplexBody<1, false>(n, ld, A, B, IP, ar, ai, br, bi, ipc);
}
TAVIRO_ENTRY void luSolveRealAndComplexSet(int n, long ld, const double* A, double* B, const int* IP,
                                           int complexCount, const double* const* AR, const double* const* AI,
                                           double* const* BR, double* const* BI, const int* const* IPC) {
  if (n > kTileBlocking.panelWidth) {
    if (complexCount == 3) {
      luSolveRealAndComplexWithPairs<3>(n, ld, A, B, IP, AR, AI, BR, BI, IPC);
    } else {
      luSolveRealAndComplexWithPairs<2>(n, ld, A, B, IP, AR, AI, BR, BI, IPC);
    }
    return;
  }
  if (complexCount == 3) {
    luSolveRealAndComplexBody<3, false>(n, ld, A, B, IP, AR, AI, BR, BI, IPC);
  } else {
    luSolveRealAndComplexBody<2, false>(n, ld, A, B, IP, AR, AI, BR, BI, IPC);
  }
}

TAVIRO_ENTRY int eliminateSmall(int n, long ld, double* A, int* IP, int& sign) {
  return eliminateSmallBody(n, ld, A, IP, sign);
}
TAVIRO_ENTRY int eliminateSmallComplex(int n, long ld, double* AR, double* AI, int* IP, int& sign) {
  return eliminateSmallComplexBody(n, ld, AR, AI, IP, sign);
}

constexpr TileKernels kTable = {.multiplyAdd = multiplyAdd,
                                .multiplyAddComplex = multiplyAddComplex,
                                .solveUnitLower = solveUnitLower,
                                .solveUnitLowerComplex = solveUnitLowerComplex,
                                .addScaled = addScaled,
                                .addScaledComplex = addScaledComplex,
                                .addScaledComplexFull = addScaledComplexFull,
                                .largestMagnitudeOffset = largestMagnitudeOffset,
                                .largestMagnitudeOffsetComplex = largestMagnitudeOffsetComplex,
                                .scale = scale,
                                .scaleComplexNegated = scaleComplexNegated,
                                .luSolveRealAndComplex = luSolveRealAndComplex,
                                .luSolveRealAndComplexSet = luSolveRealAndComplexSet,
                                .eliminateSmall = eliminateSmall,
                                .eliminateSmallComplex = eliminateSmallComplex};
