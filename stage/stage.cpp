// Stage systems of the Radau IIA integrator: assembly and factorisation of the real stage matrix
// realShift*M - J and of the complex ones (shiftRe + i shiftIm)*M - J, and the solves of the
// transformed Newton equations with those factors.
//
// One family of storage and kernels serves each kind of problem: dense, band or (for an explicit system
// with a full Jacobian) upper Hessenberg after a similarity reduction of J. With second-order structure
// (y'(i) = y(i + stride) for the leading secondOrderCount components) those components are eliminated
// from the stage system by hand: the trivial equations shift*z(i) - z(i + stride) = r(i) are solved for
// z(i) in terms of the trailing components, which leaves a system of order reducedSize whose first
// stride columns carry the eliminated Jacobian columns divided by powers of the shift.
//
// Every formula is evaluated exactly as its comment states it, term for term: the integrator's results
// are reproducible to the bit, and the three-stage single pass gives the same bits as the real and the
// complex solve one after the other.
#include <linalg/band_assembled.h>
#include <linalg/kernels.h>
#include <linalg/matrix_view.h>
#include <stage/internal/band_split.h>
#include <stage/internal/first_solve.h>
#include <stage/stage.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <iterator>

namespace taviro::stage {

using linalg::MatrixView;
using linalg::VectorView;

namespace {

// ---------------------------------------------------------------------------------------------------
// What a kind means for storage, mass matrix and structure.

enum class Storage { dense, band, hessenberg };
enum class Mass { identity, band, full };

struct KindTraits {
  bool isUnused = false;  // 6, 8, 9, 10: never produced, every routine returns at once
  Storage storage = Storage::dense;
  Mass mass = Mass::identity;
  bool isSecondOrder = false;  // 11..15
};

// The kinds 1..15 in order; any other value is handled like 1.
// clang-format off
constexpr KindTraits kKindTraits[] = {
    // isUnused storage             mass            isSecondOrder
    {false,    Storage::dense,      Mass::identity, false},  //  1 full Jacobian
    {false,    Storage::band,       Mass::identity, false},  //  2 band Jacobian
    {false,    Storage::dense,      Mass::band,     false},  //  3 full Jacobian, band mass matrix
    {false,    Storage::band,       Mass::band,     false},  //  4 band Jacobian, band mass matrix
    {false,    Storage::dense,      Mass::full,     false},  //  5 full Jacobian, full mass matrix
    {true,     Storage::dense,      Mass::identity, false},  //  6
    {false,    Storage::hessenberg, Mass::identity, false},  //  7 Hessenberg
    {true,     Storage::dense,      Mass::identity, false},  //  8
    {true,     Storage::dense,      Mass::identity, false},  //  9
    {true,     Storage::dense,      Mass::identity, false},  // 10
    {false,    Storage::dense,      Mass::identity, true},   // 11..15: 1..5 with second-order structure
    {false,    Storage::band,       Mass::identity, true},
    {false,    Storage::dense,      Mass::band,     true},
    {false,    Storage::band,       Mass::band,     true},
    {false,    Storage::dense,      Mass::full,     true},
};
// clang-format on
static_assert(std::size(kKindTraits) == 15);

KindTraits traitsOf(StageSystemKind stageKind) {
  const int kind = static_cast<int>(stageKind);
  return kKindTraits[(kind < 1 || kind > 15 ? 1 : kind) - 1];
}

// Order of the stage matrices: the eliminated second-order components have no rows of their own.
int stageOrder(const StageStructure& s, const KindTraits& kind) {
  return kind.isSecondOrder ? s.reducedSize : s.n;
}

int secondOrderBlockCount(const StageStructure& s) {
  assert(s.secondOrderStride > 0 && s.secondOrderCount % s.secondOrderStride == 0);
  return s.secondOrderCount / s.secondOrderStride;
}

// The stored rows of a Jacobian column (dense: every row; band: the jacBandRows storage rows).
MatrixView<const double> jacobianView(const StageStructure& s, const KindTraits& kind) {
  const int rowCount = kind.storage == Storage::band ? s.band.jacBandRows : s.ldJac;
  return MatrixView<const double>(s.FJAC, s.ldJac, rowCount, s.n);
}

MatrixView<const double> massView(const StageStructure& s, int order) {
  return MatrixView<const double>(s.FMAS, s.ldMas, s.ldMas, order);
}

// ---------------------------------------------------------------------------------------------------
// Assembly. A target receives the entries of one stage matrix: the real one, or the two parts of a
// complex one, where the imaginary part is shiftIm times the mass entry on every position that the real
// part takes a mass entry, and 0 on every other written position.

struct RealTarget {
  MatrixView<double> E;
  double shift;

  void setMinusJacobian(int row, int col, double jacobian) const { E(row, col) = -jacobian; }
  void addShift(int row, int col) const { E(row, col) += shift; }
  void addMass(int row, int col, double mass) const { E(row, col) += shift * mass; }
  // E = shift*M - J in one step, for a full mass matrix.
  void setShiftedMassMinusJacobian(int row, int col, double mass, double jacobian) const {
    E(row, col) = shift * mass - jacobian;
  }
  // The eliminated Jacobian columns entries(k) = J(row, j + k*stride), k = 0..blockCount-1, enter as
  // sum_k J(row, j + k*stride) / shift^(blockCount - k), accumulated from the first block on:
  // s = (s + J(row, j + k*stride)) / shift.
  template <typename Entries>
  void subtractEliminatedColumns(int row, int col, int blockCount, Entries entries) const {
    double sum = 0.0;
    for (int k = 0; k < blockCount; ++k) {
      sum = (sum + entries(k)) / shift;
    }
    E(row, col) = E(row, col) - sum;
  }
};

struct ComplexTarget {
  ComplexTarget(const MatrixView<double>& realPart, const MatrixView<double>& imagPart, double re, double im)
      : ER(realPart), EI(imagPart), shiftRe(re), shiftIm(im) {
    const double d = shiftRe * shiftRe + shiftIm * shiftIm;
    a = shiftRe / d;
    b = shiftIm / d;
  }

  MatrixView<double> ER;
  MatrixView<double> EI;
  double shiftRe;
  double shiftIm;
  double a = 0.0;  // shiftRe/d, d = shiftRe^2 + shiftIm^2: 1/(shiftRe + i shiftIm) = a - i b
  double b = 0.0;  // shiftIm/d

  void setMinusJacobian(int row, int col, double jacobian) const {
    ER(row, col) = -jacobian;
    EI(row, col) = 0.0;
  }
  void addShift(int row, int col) const {
    ER(row, col) += shiftRe;
    EI(row, col) = shiftIm;
  }
  void addMass(int row, int col, double mass) const {
    ER(row, col) += shiftRe * mass;
    EI(row, col) = shiftIm * mass;
  }
  void setShiftedMassMinusJacobian(int row, int col, double mass, double jacobian) const {
    ER(row, col) = shiftRe * mass - jacobian;
    EI(row, col) = shiftIm * mass;
  }
  // As the real case with s = (s + J entry) / (shiftRe + i shiftIm), written with a and b:
  // t = s.re + J entry; s.re = a*t + b*s.im; s.im = a*s.im - b*t.
  template <typename Entries>
  void subtractEliminatedColumns(int row, int col, int blockCount, Entries entries) const {
    double sumRe = 0.0;
    double sumIm = 0.0;
    for (int k = 0; k < blockCount; ++k) {
      const double t = sumRe + entries(k);
      sumRe = a * t + b * sumIm;
      sumIm = a * sumIm - b * t;
    }
    ER(row, col) = ER(row, col) - sumRe;
    EI(row, col) = EI(row, col) - sumIm;
  }
};

// Dense storage, kinds 1, 3, 5 and 11, 13, 15. Column j of the stage matrix takes Jacobian column
// j + colOffset (colOffset = secondOrderCount skips the eliminated components).
template <typename Target>
void assembleDense(const StageStructure& s, const KindTraits& kind, int order, const Target& target) {
  const MatrixView<const double> J = jacobianView(s, kind);
  const int colOffset = kind.isSecondOrder ? s.secondOrderCount : 0;
  for (int j = 1; j <= order; ++j) {
    const int jacCol = j + colOffset;
    if (kind.mass == Mass::full) {
      // E(i, j) = shift*M(i, j) - J(i, j)
      const MatrixView<const double> M = massView(s, order);
      for (int i = 1; i <= order; ++i) {
        target.setShiftedMassMinusJacobian(i, j, M(i, j), J(i, jacCol));
      }
      continue;
    }
    // E(i, j) = -J(i, j); then E(j, j) += shift, or E(i, j) += shift*M(i, j) inside the mass band
    for (int i = 1; i <= order; ++i) {
      target.setMinusJacobian(i, j, J(i, jacCol));
    }
    if (kind.mass == Mass::identity) {
      target.addShift(j, j);
      continue;
    }
    const MatrixView<const double> M = massView(s, order);
    const int firstRow = j - s.massUpperBandwidth > 1 ? j - s.massUpperBandwidth : 1;
    const int lastRow = j + s.massLowerBandwidth < order ? j + s.massLowerBandwidth : order;
    for (int i = firstRow; i <= lastRow; ++i) {
      target.addMass(i, j, M(i - j + s.band.masDiagRow, j));
    }
  }
}

// The Jacobian part of column j of a band stage matrix, from Jacobian column jacCol:
// E(r + lowerBandE, j) = -J(r, jacCol), r = 1..jacBandRows.
template <typename Target>
void setMinusBandJacobian(const MatrixView<const double>& J, const BandLayout& band, const Target& target,
                          int j, int jacCol) {
  for (int r = 1; r <= band.jacBandRows; ++r) {
    target.setMinusJacobian(r + band.lowerBandE, j, J(r, jacCol));
  }
}

// Column j of a band stage matrix with identity mass: the Jacobian part, then E(diagRow, j) += shift.
template <typename Target>
void assembleBandColumn(const MatrixView<const double>& J, const BandLayout& band, const Target& target,
                        int j, int jacCol) {
  setMinusBandJacobian(J, band, target, j, jacCol);
  target.addShift(band.diagRow, j);
}

// Band storage, kinds 2, 4 and 12, 14: storage row r of a Jacobian column lands in row r + lowerBandE of
// the stage matrix, below the lowerBandE rows kept free for the fill-in of the factorisation.
template <typename Target>
void assembleBand(const StageStructure& s, const KindTraits& kind, int order, const Target& target) {
  const MatrixView<const double> J = jacobianView(s, kind);
  const BandLayout& band = s.band;
  const int colOffset = kind.isSecondOrder ? s.secondOrderCount : 0;
  for (int j = 1; j <= order; ++j) {
    if (kind.mass == Mass::identity) {
      assembleBandColumn(J, band, target, j, j + colOffset);
      continue;
    }
    setMinusBandJacobian(J, band, target, j, j + colOffset);
    // Stored mass row r of column j is matrix row r + j - masDiagRow; only rows of the matrix count.
    const MatrixView<const double> M = massView(s, order);
    for (int r = 1; r <= band.masBandRows; ++r) {
      const int matrixRow = r + j - band.masDiagRow;
      if (matrixRow >= 1 && matrixRow <= order) {
        target.addMass(r + band.masRowOffset, j, M(r, j));
      }
    }
  }
}

// Kind 7: J (already reduced) is upper Hessenberg on and above its first subdiagonal; the multipliers of
// the reduction below it are not part of the matrix and are neither copied nor read.
template <typename Target>
void assembleHessenberg(const StageStructure& s, const Target& target) {
  const MatrixView<const double> J(s.FJAC, s.ldJac, s.ldJac, s.n);
  const int n = s.n;
  for (int j = 1; j <= n; ++j) {
    // E(i, j) = -H(i, j) for i = 1..min(j + 1, n); E(j, j) += shift
    for (int i = 1; i <= j; ++i) {
      target.setMinusJacobian(i, j, J(i, j));
    }
    if (j < n) {
      target.setMinusJacobian(j + 1, j, J(j + 1, j));
    }
    target.addShift(j, j);
  }
}

// Kinds 11..15: the first stride columns of the reduced matrix absorb the eliminated Jacobian columns
// q = j + k*stride (columns 1..secondOrderCount of FJAC, not shifted).
template <typename Target>
void correctForSecondOrder(const StageStructure& s, const KindTraits& kind, const Target& target) {
  const MatrixView<const double> J = jacobianView(s, kind);
  const int blockCount = secondOrderBlockCount(s);
  const int stride = s.secondOrderStride;
  const bool isBanded = kind.storage == Storage::band;
  const int rowCount = isBanded ? s.band.jacBandRows : s.reducedSize;
  const int targetRowOffset = isBanded ? s.band.lowerBandE : 0;
  for (int j = 1; j <= stride; ++j) {
    for (int row = 1; row <= rowCount; ++row) {
      target.subtractEliminatedColumns(row + targetRowOffset, j, blockCount,
                                       [&](int k) { return J(row, j + k * stride); });
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The storage of the stage matrices, visited once per routine: each family assembles its matrices and
// calls its own kernels of <linalg/kernels.h>, real and complex.

// Each family's decompose(order, ldE, E, ip, IER) and solve(order, ldE, E, x, ip) take one real matrix
// or the two parts of a complex one (and of its right-hand side).
struct DenseStorage {
  template <typename Target>
  void assemble(const StageStructure& s, const KindTraits& kind, int order, const Target& target) const {
    assembleDense(s, kind, order, target);
  }
  void decompose(int n, int ld, double* E, int* ip, int& IER) const {
    linalg::luDecompose(n, ld, E, ip, IER);
  }
  void decompose(int n, int ld, double* ER, double* EI, int* ip, int& IER) const {
    linalg::luDecomposeComplex(n, ld, ER, EI, ip, IER);
  }
  void solve(int n, int ld, const double* E, double* x, const int* ip) const {
    linalg::luSolve(n, ld, E, x, ip);
  }
  void solve(int n, int ld, const double* ER, const double* EI, double* xr, double* xi, const int* ip) const {
    linalg::luSolveComplex(n, ld, ER, EI, xr, xi, ip);
  }
};

struct BandStorage {
  int p;  // lowerBandE
  int q;  // upperBandE
  // For the split of the plain band kind (internal/band_split.h); nullptr for the band part of a
  // bordered matrix, which is always factored whole.
  const StageStructure* structure = nullptr;

  template <typename Target>
  void assemble(const StageStructure& s, const KindTraits& kind, int order, const Target& target) const {
    assembleBand(s, kind, order, target);
  }
  void decompose(int n, int ld, double* E, int* ip, int& IER) const {
    linalg::bandDecompose(n, ld, E, p, q, ip, IER);
  }
  void decompose(int n, int ld, double* ER, double* EI, int* ip, int& IER) const {
    linalg::bandDecomposeComplex(n, ld, ER, EI, p, q, ip, IER);
  }
  void solve(int n, int ld, const double* E, double* x, const int* ip) const {
    const linalg::BandPartition plan =
        structure != nullptr ? internal::stageBandPartition(*structure, ld) : linalg::BandPartition{};
    if (structure != nullptr && internal::holdsSplitFactors(plan, ip)) {
      internal::solveSplitReal(plan, E, ip, x);
      return;
    }
    linalg::bandSolve(n, ld, E, p, q, x, ip);
  }
  void solve(int n, int ld, const double* ER, const double* EI, double* xr, double* xi, const int* ip) const {
    const linalg::BandPartition plan =
        structure != nullptr ? internal::stageBandPartition(*structure, ld) : linalg::BandPartition{};
    if (structure != nullptr && internal::holdsSplitFactors(plan, ip)) {
      internal::solveSplitComplex(plan, ER, EI, ip, xr, xi);
      return;
    }
    linalg::bandSolveComplex(n, ld, ER, EI, p, q, xr, xi, ip);
  }
};

// Upper Hessenberg (kind 7): the dense kernels limited to one subdiagonal.
struct HessenbergStorage {
  template <typename Target>
  void assemble(const StageStructure& s, const KindTraits&, int, const Target& target) const {
    assembleHessenberg(s, target);
  }
  void decompose(int n, int ld, double* E, int* ip, int& IER) const {
    linalg::hessDecompose(n, ld, E, 1, ip, IER);
  }
  void decompose(int n, int ld, double* ER, double* EI, int* ip, int& IER) const {
    linalg::hessDecomposeComplex(n, ld, ER, EI, 1, ip, IER);
  }
  void solve(int n, int ld, const double* E, double* x, const int* ip) const {
    linalg::hessSolve(n, ld, E, 1, x, ip);
  }
  void solve(int n, int ld, const double* ER, const double* EI, double* xr, double* xi, const int* ip) const {
    linalg::hessSolveComplex(n, ld, ER, EI, 1, xr, xi, ip);
  }
};

// Calls visit(storage) with the storage family of the kind.
template <typename Visit>
void visitStorage(const StageStructure& s, const KindTraits& kind, Visit visit) {
  switch (kind.storage) {
    case Storage::dense:
      visit(DenseStorage{});
      return;
    case Storage::band:
      visit(BandStorage{s.band.lowerBandE, s.band.upperBandE, &s});
      return;
    case Storage::hessenberg:
      visit(HessenbergStorage{});
      return;
  }
}

// The stage matrix of the kind into target, the second-order correction included.
template <typename Storage, typename Target>
void assembleStageMatrix(const StageStructure& s, const KindTraits& kind, const Storage& storage, int order,
                         const Target& target) {
  storage.assemble(s, kind, order, target);
  if (kind.isSecondOrder) {
    correctForSecondOrder(s, kind, target);
  }
}

// ---------------------------------------------------------------------------------------------------
// Right-hand sides. Row i of the mass product P*F: the identity rows (no mass matrix, or the eliminated
// second-order rows) give F(i); the others the sum over the mass row in increasing column order.

// Row i of P*v over the given order.
double massRow(const StageStructure& s, Mass mass, int order, const double* v, int i) {
  const VectorView<const double> x(v, order);
  if (mass == Mass::identity) {
    return x(i);
  }
  const MatrixView<const double> M = massView(s, order);
  double sum = 0.0;
  if (mass == Mass::band) {
    const int firstCol = i - s.massLowerBandwidth > 1 ? i - s.massLowerBandwidth : 1;
    const int lastCol = i + s.massUpperBandwidth < order ? i + s.massUpperBandwidth : order;
    for (int j = firstCol; j <= lastCol; ++j) {
      sum = sum + M(i - j + s.band.masDiagRow, j) * x(j);
    }
    return sum;
  }
  for (int j = 1; j <= order; ++j) {
    sum = sum + M(i, j) * x(j);
  }
  return sum;
}

// (P*F)(i) for the vector F of all n components, as the right-hand side update uses it.
class MassRows {
 public:
  MassRows(const StageStructure& s, const KindTraits& kind)
      : s_(s),
        mass_(kind.mass),
        massRowOffset_(kind.isSecondOrder ? s.secondOrderCount : 0),
        massOrder_(kind.isSecondOrder ? s.reducedSize : s.n),
        diagonalBordered_(s.borderCount > 0 && s.massLowerBandwidth == 0 && s.massUpperBandwidth == 0) {}

  double operator()(const double* F, int i) const {
    if (mass_ == Mass::identity || i <= massRowOffset_) {
      return VectorView<const double>(F, s_.n)(i);
    }
    if (diagonalBordered_) {
      // A bordered band's diagonal mass matrix: M(i, i) F(i) without the loop of a band row.
      return massView(s_, s_.n)(s_.band.masDiagRow, i) * VectorView<const double>(F, s_.n)(i);
    }
    // v(j) = F(massRowOffset + j)
    return massRow(s_, mass_, massOrder_, F + massRowOffset_, i - massRowOffset_);
  }

 private:
  const StageStructure& s_;
  Mass mass_;
  int massRowOffset_;
  int massOrder_;
  bool diagonalBordered_;
};

// ---------------------------------------------------------------------------------------------------
// Hessenberg transformation of a right-hand side (kind 7). The reduction H = L^-1 J L left its
// interchanges in IPHES and the multipliers of step m in FJAC(m + 1..n, m - 1); applying the steps in
// increasing order to b gives L^-1 b, undoing them in decreasing order maps the solution back.

void hessenbergForward(const StageStructure& s, const VectorView<double>& v) {
  const MatrixView<const double> J(s.FJAC, s.ldJac, s.ldJac, s.n);
  const VectorView<const int> IPHES(s.IPHES, s.n);
  const int n = s.n;
  for (int m = 2; m <= n - 1; ++m) {
    const int p = IPHES(m);
    if (p != m) {
      const double t = v(m);
      v(m) = v(p);
      v(p) = t;
    }
    // v(i) = v(i) - FJAC(i, m - 1)*v(m), i = m + 1..n
    const double* multiplier = &J(m + 1, m - 1);
    for (int i = m + 1; i <= n; ++i) {
      v(i) = v(i) - *multiplier++ * v(m);  // FJAC(i, m - 1)
    }
  }
}

void hessenbergBackward(const StageStructure& s, const VectorView<double>& v) {
  const MatrixView<const double> J(s.FJAC, s.ldJac, s.ldJac, s.n);
  const VectorView<const int> IPHES(s.IPHES, s.n);
  const int n = s.n;
  for (int m = n - 1; m >= 2; --m) {
    // v(i) = v(i) + FJAC(i, m - 1)*v(m), i = m + 1..n
    const double* multiplier = &J(m + 1, m - 1);
    for (int i = m + 1; i <= n; ++i) {
      v(i) = v(i) + *multiplier++ * v(m);  // FJAC(i, m - 1)
    }
    const int p = IPHES(m);
    if (p != m) {
      const double t = v(m);
      v(m) = v(p);
      v(p) = t;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Second-order elimination (kinds 11..15). With the right-hand side r, the leading equations
// shift*z(q) - z(q + stride) = r(q) give, for the columns q = j + k*stride of one chain j,
// z(q) = s_k + z_tail(j)/shift^(blockCount - k) with s_k = (r(q) + s_{k+1})/shift accumulated from the
// last block down. The s_k parts move to the right-hand side of the reduced rows as +J(., q)*s_k; the
// other parts are the matrix correction of the assembly.

// Calls add(row of the reduced system, FJAC entry of column q) for the stored rows of column q, whose
// band is placed relative to the local column number j.
template <typename Add>
void forEachEliminatedColumnEntry(const StageStructure& s, const KindTraits& kind, int j, int q, Add add) {
  const MatrixView<const double> J = jacobianView(s, kind);
  if (kind.storage == Storage::band) {
    const int firstRow = j - s.jacUpperBandwidth > 1 ? j - s.jacUpperBandwidth : 1;
    const int lastRow = j + s.jacLowerBandwidth < s.reducedSize ? j + s.jacLowerBandwidth : s.reducedSize;
    const double* entry = &J(firstRow - j + s.jacUpperBandwidth + 1, q);
    for (int i = firstRow; i <= lastRow; ++i) {
      add(i, *entry++);  // FJAC(i - j + jacUpperBandwidth + 1, q)
    }
  } else {
    const double* entry = J.column(q);
    for (int i = 1; i <= s.reducedSize; ++i) {
      add(i, *entry++);  // FJAC(i, q)
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Bordered band (borderCount = b > 0, see stage.h): the band part A_E = E(1..m, 1..m) by the band
// kernels, the border by the Schur complement S = D_E - C_E A_E^-1 B_E. The border's entries of E:
// B_E = -J(1..m, m + c) (the mass matrix has no entry there), C_E = -J(m + r, 1..m) and
// D_E(r, c) = shift*M(m + r, m + r)*[r = c] - J(m + r, m + c).

struct BorderView {
  const StageStructure& s;
  int b;  // borderCount
  int m;  // n - b, order of the band part
  const double* columns;
  const double* rows;
  explicit BorderView(const StageStructure& structure)
      : s(structure),
        b(structure.borderCount),
        m(structure.n - structure.borderCount),
        columns(structure.FJAC + static_cast<std::ptrdiff_t>(structure.ldJac) * structure.n),
        rows(columns + static_cast<std::ptrdiff_t>(structure.borderCount) * structure.n) {}
  // J(i, m + c) of border column c (1..b), i = 1..n.
  double column(int c, int i) const { return columns[static_cast<std::ptrdiff_t>(c - 1) * s.n + (i - 1)]; }
  // J(m + r, j) of border row r (1..b), j = 1..n.
  double row(int r, int j) const { return rows[static_cast<std::ptrdiff_t>(r - 1) * s.n + (j - 1)]; }
  // M(m + r, m + r) of a border component.
  double massDiagonal(const KindTraits& kind, int r) const {
    return kind.mass == Mass::identity ? 1.0 : massView(s, s.n)(s.band.masDiagRow, m + r);
  }
};

// A mass matrix that is the identity or diagonal (band widths 0): column j of the band part is then
// assembled inside the decomposition, -J and shift*M(j, j) on the diagonal, as for the band kind
// without mass matrix.
bool hasDiagonalMass(const StageStructure& s, const KindTraits& kind) {
  return kind.mass == Mass::identity || (s.massLowerBandwidth == 0 && s.massUpperBandwidth == 0);
}
template <typename Target>
void assembleDiagonalMassColumn(const StageStructure& s, const KindTraits& kind, const Target& target,
                                int j) {
  setMinusBandJacobian(jacobianView(s, kind), s.band, target, j, j);
  if (kind.mass == Mass::identity)
    target.addShift(s.band.diagRow, j);
  else
    target.addMass(s.band.diagRow, j, massView(s, s.n)(s.band.masDiagRow, j));
}

// W (b columns of m) and then S (b x b) behind the band storage of a stage matrix E.
inline double* borderW(double* E, int ldE, int n) {
  return E + static_cast<std::ptrdiff_t>(ldE) * n;
}
inline const double* borderW(const double* E, int ldE, int n) {
  return E + static_cast<std::ptrdiff_t>(ldE) * n;
}

void decomposeBorderedReal(const StageStructure& s, const KindTraits& kind, double shift, double* E, int ldE,
                           int* pivots, int& IER) {
  const BorderView border(s);
  const int b = border.b;
  const int m = border.m;
  const BandStorage band{s.band.lowerBandE, s.band.upperBandE};
  const RealTarget target{MatrixView<double>(E, ldE, ldE, m), shift};
  if (hasDiagonalMass(s, kind)) {
    linalg::bandDecomposeAssembled(m, ldE, E, band.p, band.q, pivots, IER,
                                   [&](int j, double*) { assembleDiagonalMassColumn(s, kind, target, j); });
  } else {
    assembleStageMatrix(s, kind, band, m, target);
    band.decompose(m, ldE, E, pivots, IER);
  }
  if (IER != 0)
    return;
  double* const W = borderW(E, ldE, s.n);
  double* const S = W + static_cast<std::ptrdiff_t>(b) * m;
  for (int c = 1; c <= b; ++c) {
    // W(., c) = A_E^-1 B_E(., c)
    double* const w = W + static_cast<std::ptrdiff_t>(c - 1) * m;
    for (int i = 1; i <= m; ++i)
      w[i - 1] = -border.column(c, i);
    band.solve(m, ldE, E, w, pivots);
    // S(r, c) = D_E(r, c) - C_E(r, .) W(., c) = shift M [r = c] - J(m + r, m + c) + sum_i J(m + r, i) W(i, c)
    for (int r = 1; r <= b; ++r) {
      double sum = (r == c ? shift * border.massDiagonal(kind, r) : 0.0) - border.column(c, m + r);
      for (int i = 1; i <= m; ++i)
        sum += border.row(r, i) * w[i - 1];
      S[(c - 1) * b + (r - 1)] = sum;
    }
  }
  linalg::luDecompose(b, b, S, pivots + m, IER);
  if (IER != 0)
    IER += m;
}

void decomposeBorderedComplex(const StageStructure& s, const KindTraits& kind, double shiftRe, double shiftIm,
                              double* ER, double* EI, int ldE, int* pivots, int& IER) {
  const BorderView border(s);
  const int b = border.b;
  const int m = border.m;
  const BandStorage band{s.band.lowerBandE, s.band.upperBandE};
  const ComplexTarget target(MatrixView<double>(ER, ldE, ldE, m), MatrixView<double>(EI, ldE, ldE, m),
                             shiftRe, shiftIm);
  if (hasDiagonalMass(s, kind)) {
    linalg::bandDecomposeComplexAssembled(
        m, ldE, ER, EI, band.p, band.q, pivots, IER,
        [&](int j, double*, double*) { assembleDiagonalMassColumn(s, kind, target, j); });
  } else {
    assembleStageMatrix(s, kind, band, m, target);
    band.decompose(m, ldE, ER, EI, pivots, IER);
  }
  if (IER != 0)
    return;
  double* const WR = borderW(ER, ldE, s.n);
  double* const WI = borderW(EI, ldE, s.n);
  double* const SR = WR + static_cast<std::ptrdiff_t>(b) * m;
  double* const SI = WI + static_cast<std::ptrdiff_t>(b) * m;
  for (int c = 1; c <= b; ++c) {
    double* const wr = WR + static_cast<std::ptrdiff_t>(c - 1) * m;
    double* const wi = WI + static_cast<std::ptrdiff_t>(c - 1) * m;
    for (int i = 1; i <= m; ++i) {
      wr[i - 1] = -border.column(c, i);
      wi[i - 1] = 0.0;
    }
    band.solve(m, ldE, ER, EI, wr, wi, pivots);
    for (int r = 1; r <= b; ++r) {
      const double mass = r == c ? border.massDiagonal(kind, r) : 0.0;
      double sumR = shiftRe * mass - border.column(c, m + r);
      double sumI = shiftIm * mass;
      for (int i = 1; i <= m; ++i) {
        const double jac = border.row(r, i);
        sumR += jac * wr[i - 1];
        sumI += jac * wi[i - 1];
      }
      SR[(c - 1) * b + (r - 1)] = sumR;
      SI[(c - 1) * b + (r - 1)] = sumI;
    }
  }
  linalg::luDecomposeComplex(b, b, SR, SI, pivots + m, IER);
  if (IER != 0)
    IER += m;
}

// x = E^-1 z in place: y = A_E^-1 z(1..m); x(m + 1..n) = S^-1 (z(m + 1..n) - C_E y); x(1..m) = y - W x(m
// + 1..n).
// The border's part of the solve once y = A_E^-1 z(1..m) is in z(1..m).
void completeBorderedReal(const StageStructure& s, const double* E, int ldE, const VectorView<double>& z,
                          const int* pivots) {
  const BorderView border(s);
  const int b = border.b;
  const int m = border.m;
  for (int r = 1; r <= b; ++r) {
    double sum = z(m + r);
    for (int i = 1; i <= m; ++i)
      sum += border.row(r, i) * z(i);
    z(m + r) = sum;
  }
  const double* const W = borderW(E, ldE, s.n);
  linalg::luSolve(b, b, W + static_cast<std::ptrdiff_t>(b) * m, &z(m + 1), pivots + m);
  for (int c = 1; c <= b; ++c) {
    const double* const w = W + static_cast<std::ptrdiff_t>(c - 1) * m;
    const double x = z(m + c);
    for (int i = 1; i <= m; ++i)
      z(i) -= w[i - 1] * x;
  }
}

void solveBorderedReal(const StageStructure& s, const double* E, int ldE, const VectorView<double>& z,
                       const int* pivots) {
  const BandStorage band{s.band.lowerBandE, s.band.upperBandE};
  band.solve(s.n - s.borderCount, ldE, E, &z(1), pivots);
  completeBorderedReal(s, E, ldE, z, pivots);
}

void completeBorderedComplex(const StageStructure& s, const double* ER, const double* EI, int ldE,
                             const VectorView<double>& zr, const VectorView<double>& zi, const int* pivots) {
  const BorderView border(s);
  const int b = border.b;
  const int m = border.m;
  for (int r = 1; r <= b; ++r) {
    double sumR = zr(m + r);
    double sumI = zi(m + r);
    for (int i = 1; i <= m; ++i) {
      const double jac = border.row(r, i);
      sumR += jac * zr(i);
      sumI += jac * zi(i);
    }
    zr(m + r) = sumR;
    zi(m + r) = sumI;
  }
  const double* const WR = borderW(ER, ldE, s.n);
  const double* const WI = borderW(EI, ldE, s.n);
  const std::ptrdiff_t sOffset = static_cast<std::ptrdiff_t>(b) * m;
  linalg::luSolveComplex(b, b, WR + sOffset, WI + sOffset, &zr(m + 1), &zi(m + 1), pivots + m);
  for (int c = 1; c <= b; ++c) {
    const double* const wr = WR + static_cast<std::ptrdiff_t>(c - 1) * m;
    const double* const wi = WI + static_cast<std::ptrdiff_t>(c - 1) * m;
    const double xr = zr(m + c);
    const double xi = zi(m + c);
    for (int i = 1; i <= m; ++i) {
      zr(i) -= wr[i - 1] * xr - wi[i - 1] * xi;
      zi(i) -= wr[i - 1] * xi + wi[i - 1] * xr;
    }
  }
}

void solveBorderedComplex(const StageStructure& s, const double* ER, const double* EI, int ldE,
                          const VectorView<double>& zr, const VectorView<double>& zi, const int* pivots) {
  const BandStorage band{s.band.lowerBandE, s.band.upperBandE};
  band.solve(s.n - s.borderCount, ldE, ER, EI, &zr(1), &zi(1), pivots);
  completeBorderedComplex(s, ER, EI, ldE, zr, zi, pivots);
}

// ---------------------------------------------------------------------------------------------------
// The two blocks of the transformed Newton system: RealBlock is Z1 with the factors of realShift*M - J,
// ComplexBlock is Z2 + i Z3 with those of (shiftRe + i shiftIm)*M - J. Each block holds the steps of a
// solve in its own scalar (right-hand side update, kernel solve, second-order chain and
// back-substitution); the solves below run one block, or both side by side in the same loops. No step of
// one block reads a vector of the other, so each vector sees the same operations in the same order
// either way: the three-stage pass gives the bits of the real and the complex solve one after the other.

struct RealBlock {
  double shift;  // realShift
  const double* E;
  const int* pivots;
  VectorView<double> z;  // Z1
  const double* F;       // F1 of the right-hand side update (unused when only the inverse is applied)
  double sum = 0.0;      // of the current second-order chain

  // Z1(i) = Z1(i) - (P*F1)(i)*realShift
  void updateRhs(const MassRows& massRow, int i) const { z(i) = z(i) - massRow(F, i) * shift; }
  // The same for P = I, over rows 1..n in one loop.
  void updateRhsIdentity(int n) const {
    double* out = &z(1);
    for (int i = 0; i < n; ++i)
      out[i] = out[i] - F[i] * shift;
  }

  template <typename Visit>
  void forEachVector(Visit visit) const {
    visit(z);
  }

  // The factors applied to Z1(offset + 1..offset + order).
  void kernelSolve(const StageStructure& s, const KindTraits& kind, int order, int offset, int ldE) const {
    double* x = &z(offset + 1);
    visitStorage(s, kind, [&](const auto& storage) { storage.solve(order, ldE, E, x, pivots); });
  }

  // Chain j: s = (Z1(q) + s)/realShift for q = j + k*stride, k = blockCount-1 down to 0, each followed
  // by Z1(secondOrderCount + i) += FJAC(., q)*s.
  void startChain() { sum = 0.0; }
  void stepChain(int q) { sum = (z(q) + sum) / shift; }
  void addEliminatedEntry(int row, double jac) const { z(row) = z(row) + jac * sum; }

  void borderedSolve(const StageStructure& s, int ldE) const { solveBorderedReal(s, E, ldE, z, pivots); }

  // Leading component i from the solved tail: Z1(i) = (Z1(i) + Z1(i + stride))/realShift.
  void backSubstitute(int i, int stride) const { z(i) = (z(i) + z(i + stride)) / shift; }
};

struct ComplexBlock {
  double shiftRe;
  double shiftIm;
  const double* ER;  // E2R, E2I
  const double* EI;
  const int* pivots;
  VectorView<double> zr;  // Z2, Z3
  VectorView<double> zi;
  const double* FR;  // F2, F3 of the right-hand side update
  const double* FI;
  double d = shiftRe * shiftRe + shiftIm * shiftIm;
  double s2 = 0.0;  // of the current second-order chain
  double s3 = 0.0;

  // (Z2 + i Z3)(i) -= (shiftRe + i shiftIm)*(P*(F2 + i F3))(i), written with massR = -(P*F2)(i),
  // massI = -(P*F3)(i): Z2 = Z2 + massR*shiftRe - massI*shiftIm, Z3 = Z3 + massI*shiftRe + massR*shiftIm.
  void updateRhs(const MassRows& massRow, int i) const {
    const double massR = -massRow(FR, i);
    const double massI = -massRow(FI, i);
    zr(i) = zr(i) + massR * shiftRe - massI * shiftIm;
    zi(i) = zi(i) + massI * shiftRe + massR * shiftIm;
  }
  // The same for P = I, over rows 1..n in one loop.
  void updateRhsIdentity(int n) const {
    double* outR = &zr(1);
    double* outI = &zi(1);
    for (int i = 0; i < n; ++i) {
      const double massR = -FR[i];
      const double massI = -FI[i];
      outR[i] = outR[i] + massR * shiftRe - massI * shiftIm;
      outI[i] = outI[i] + massI * shiftRe + massR * shiftIm;
    }
  }

  template <typename Visit>
  void forEachVector(Visit visit) const {
    visit(zr);
    visit(zi);
  }

  void kernelSolve(const StageStructure& s, const KindTraits& kind, int order, int offset, int ldE) const {
    double* xr = &zr(offset + 1);
    double* xi = &zi(offset + 1);
    visitStorage(s, kind, [&](const auto& storage) { storage.solve(order, ldE, ER, EI, xr, xi, pivots); });
  }

  // Chain j, with d = shiftRe^2 + shiftIm^2: (s2 + i s3) = ((s2 + Z2(q)) + i (s3 + Z3(q))) /
  // (shiftRe + i shiftIm), written t = (s2 + Z2(q))/d, s3 = (s3 + Z3(q))/d, s2 = t*shiftRe + s3*shiftIm,
  // s3 = s3*shiftRe - t*shiftIm.
  void startChain() {
    s2 = 0.0;
    s3 = 0.0;
  }
  void stepChain(int q) {
    const double t = (s2 + zr(q)) / d;
    s3 = (s3 + zi(q)) / d;
    s2 = t * shiftRe + s3 * shiftIm;
    s3 = s3 * shiftRe - t * shiftIm;
  }
  void addEliminatedEntry(int row, double jac) const {
    zr(row) = zr(row) + jac * s2;
    zi(row) = zi(row) + jac * s3;
  }

  void borderedSolve(const StageStructure& s, int ldE) const {
    solveBorderedComplex(s, ER, EI, ldE, zr, zi, pivots);
  }

  // a = Z2(i) + Z2(i + stride), b = Z3(i) + Z3(i + stride); (Z2 + i Z3)(i) = (a + i b)/(shiftRe + i shiftIm).
  void backSubstitute(int i, int stride) const {
    const double a = zr(i) + zr(i + stride);
    const double b = zi(i) + zi(i + stride);
    zi(i) = (b * shiftRe - a * shiftIm) / d;
    zr(i) = (a * shiftRe + b * shiftIm) / d;
  }
};

// The right-hand sides Z - shift*P*F of the blocks, row by row (with P = I block by block: no row of
// one block reads a vector of another, so the order between them does not matter).
template <typename... Blocks>
void updateRightHandSides(const StageStructure& s, const KindTraits& kind, const Blocks&... blocks) {
  if (kind.mass == Mass::identity) {
    (blocks.updateRhsIdentity(s.n), ...);
    return;
  }
  const MassRows massRow(s, kind);
  for (int i = 1; i <= s.n; ++i) {
    (blocks.updateRhs(massRow, i), ...);
  }
}

// The inverses of the factored stage matrices applied to the blocks' vectors after the right-hand-side
// update: for kind 7 inside the Hessenberg transformation, for kinds 11..15 inside the second-order
// elimination (the chains forward, the kernel solve on the reduced rows, the leading components back from
// secondOrderCount down, so that Z(i + stride) is final when it is read).
template <typename... Blocks>
void applyStageInverses(const StageStructure& s, const KindTraits& kind, int ldE, Blocks&... blocks) {
  const int order = stageOrder(s, kind);
  if (s.borderCount > 0) {
    (blocks.borderedSolve(s, ldE), ...);
    return;
  }
  if (kind.storage == Storage::hessenberg) {
    (blocks.forEachVector([&](const VectorView<double>& v) { hessenbergForward(s, v); }), ...);
    (blocks.kernelSolve(s, kind, order, 0, ldE), ...);
    (blocks.forEachVector([&](const VectorView<double>& v) { hessenbergBackward(s, v); }), ...);
    return;
  }
  if (!kind.isSecondOrder) {
    (blocks.kernelSolve(s, kind, order, 0, ldE), ...);
    return;
  }
  const int stride = s.secondOrderStride;
  const int offset = s.secondOrderCount;
  for (int j = 1; j <= stride; ++j) {
    (blocks.startChain(), ...);
    for (int k = secondOrderBlockCount(s) - 1; k >= 0; --k) {
      const int q = j + k * stride;
      (blocks.stepChain(q), ...);
      forEachEliminatedColumnEntry(
          s, kind, j, q, [&](int i, double jac) { (blocks.addEliminatedEntry(offset + i, jac), ...); });
    }
  }
  (blocks.kernelSolve(s, kind, order, offset, ldE), ...);
  for (int i = offset; i >= 1; --i) {
    (blocks.backSubstitute(i, stride), ...);
  }
}

// A band Jacobian without mass matrix or second-order structure: the stage matrix is assembled column
// by column inside the decomposition (linalg/band_assembled.h), each column as assembleBand writes it.
bool assemblesInsideDecomposition(const KindTraits& kind) {
  return kind.storage == Storage::band && kind.mass == Mass::identity && !kind.isSecondOrder;
}

// Every other kind: the whole stage matrix assembled into target, then factored by decompose(storage)
// with the kernels of its storage. Kept out of line: the decompositions are flattened (every call in
// them inlined) so that the band decomposition that assembles inside them is compiled with all its
// elimination steps in place, whatever else this file holds (left to the inliner's budget for the
// whole file, a real band decomposition took some 20 % longer after an unrelated change elsewhere).
template <typename Target, typename Decompose>
[[gnu::noinline]] void assembleAndDecompose(const StageStructure& s, const KindTraits& kind, int order,
                                            const Target& target, Decompose decompose) {
  visitStorage(s, kind, [&](const auto& storage) {
    assembleStageMatrix(s, kind, storage, order, target);
    decompose(storage);
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

BandLayout makeBandLayout(int jacLowerBandwidth, int jacUpperBandwidth, int massLowerBandwidth,
                          int massUpperBandwidth) {
  BandLayout band;
  band.lowerBandE = jacLowerBandwidth;
  band.upperBandE = jacUpperBandwidth;
  band.jacBandRows = jacLowerBandwidth + jacUpperBandwidth + 1;
  band.masBandRows = massLowerBandwidth + massUpperBandwidth + 1;
  band.diagRow = band.lowerBandE + band.upperBandE + 1;
  band.masRowOffset = band.lowerBandE + band.upperBandE - massUpperBandwidth;
  band.masDiagRow = massUpperBandwidth + 1;
  return band;
}

[[gnu::flatten]] void decomposeRealStage(StageStructure& structure, double realShift, double* E1, int ldE,
                                         int* realPivots, int& IER, bool& hessReductionDue) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  const int order = stageOrder(structure, kind);
  if (kind.storage == Storage::hessenberg) {
    // Once per Jacobian: later decompositions with other shifts reuse the reduced form in FJAC.
    if (hessReductionDue) {
      linalg::reduceToHessenberg(structure.ldJac, structure.n, 1, structure.n, structure.FJAC,
                                 structure.IPHES);
    }
    hessReductionDue = false;
  }
  if (structure.borderCount > 0) {
    decomposeBorderedReal(structure, kind, realShift, E1, ldE, realPivots, IER);
    return;
  }
  const RealTarget target{MatrixView<double>(E1, ldE, ldE, order), realShift};
  if (assemblesInsideDecomposition(kind)) {
    const linalg::BandPartition plan = internal::stageBandPartition(structure, ldE);
    if (plan.isSplit()) {
      internal::SplitStageMatrix matrix;
      matrix.shiftRe = realShift;
      matrix.re = E1;
      matrix.pivots = realPivots;
      matrix.IER = &IER;
      internal::decomposeSplitStageMatrices(structure, plan, &matrix, 1);
      return;
    }
    internal::decomposeRealBandSequential(structure, realShift, E1, ldE, realPivots, IER);
    return;
  }
  assembleAndDecompose(structure, kind, order, target,
                       [&](const auto& storage) { storage.decompose(order, ldE, E1, realPivots, IER); });
}

[[gnu::flatten]] void decomposeComplexStage(const StageStructure& structure, double shiftRe, double shiftIm,
                                            double* E2R, double* E2I, int ldE, int* complexPivots, int& IER) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  if (structure.borderCount > 0) {
    decomposeBorderedComplex(structure, kind, shiftRe, shiftIm, E2R, E2I, ldE, complexPivots, IER);
    return;
  }
  const int order = stageOrder(structure, kind);
  const ComplexTarget target(MatrixView<double>(E2R, ldE, ldE, order),
                             MatrixView<double>(E2I, ldE, ldE, order), shiftRe, shiftIm);
  if (assemblesInsideDecomposition(kind)) {
    const linalg::BandPartition plan = internal::stageBandPartition(structure, ldE);
    if (plan.isSplit()) {
      internal::SplitStageMatrix matrix;
      matrix.isComplex = true;
      matrix.shiftRe = shiftRe;
      matrix.shiftIm = shiftIm;
      matrix.re = E2R;
      matrix.im = E2I;
      matrix.pivots = complexPivots;
      matrix.IER = &IER;
      internal::decomposeSplitStageMatrices(structure, plan, &matrix, 1);
      return;
    }
    internal::decomposeComplexBandSequential(structure, shiftRe, shiftIm, E2R, E2I, ldE, complexPivots, IER);
    return;
  }
  // Kind 7 relies on decomposeRealStage having reduced FJAC for the current Jacobian.
  assembleAndDecompose(structure, kind, order, target, [&](const auto& storage) {
    storage.decompose(order, ldE, E2R, E2I, complexPivots, IER);
  });
}

void applyRealStageInverse(const StageStructure& structure, double realShift, const double* E1, int ldE,
                           double* v, const int* realPivots) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  RealBlock real{realShift, E1, realPivots, {v, structure.n}, nullptr};
  applyStageInverses(structure, kind, ldE, real);
}

void massTimesVector(const StageStructure& structure, int order, const double* v, double* result) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  const VectorView<double> y(result, order);
  for (int i = 1; i <= order; ++i) {
    y(i) = massRow(structure, kind.mass, order, v, i);
  }
}

void solveRealStage(const StageStructure& structure, double realShift, const double* E1, int ldE, double* Z1,
                    const double* F1, const int* realPivots) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  RealBlock real{realShift, E1, realPivots, {Z1, structure.n}, F1};
  updateRightHandSides(structure, kind, real);
  applyStageInverses(structure, kind, ldE, real);
}

void solveComplexStage(const StageStructure& structure, double shiftRe, double shiftIm, const double* E2R,
                       const double* E2I, int ldE, double* Z2, double* Z3, const double* F2, const double* F3,
                       const int* complexPivots) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  ComplexBlock complex{shiftRe,           shiftIm,           E2R, E2I, complexPivots,
                       {Z2, structure.n}, {Z3, structure.n}, F2,  F3};
  updateRightHandSides(structure, kind, complex);
  applyStageInverses(structure, kind, ldE, complex);
}

// Both blocks in each loop; the band kernels without second-order structure also run the two solves in
// one pass (linalg::bandSolveRealAndComplex, the same bits as one solve after the other).
void solveThreeStage(const StageStructure& structure, double realShift, double shiftRe, double shiftIm,
                     const double* E1, const double* E2R, const double* E2I, int ldE, double* Z1, double* Z2,
                     double* Z3, const double* F1, const double* F2, const double* F3, const int* realPivots,
                     const int* complexPivots) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  RealBlock real{realShift, E1, realPivots, {Z1, structure.n}, F1};
  ComplexBlock complex{shiftRe,           shiftIm,           E2R, E2I, complexPivots,
                       {Z2, structure.n}, {Z3, structure.n}, F2,  F3};
  updateRightHandSides(structure, kind, real, complex);
  if (structure.borderCount > 0) {
    // The band parts of both in one pass, then each border.
    linalg::bandSolveRealAndComplex(structure.n - structure.borderCount, ldE, E1, E2R, E2I,
                                    structure.band.lowerBandE, structure.band.upperBandE, Z1, Z2, Z3,
                                    realPivots, complexPivots);
    completeBorderedReal(structure, E1, ldE, real.z, realPivots);
    completeBorderedComplex(structure, E2R, E2I, ldE, complex.zr, complex.zi, complexPivots);
    return;
  }
  if (kind.storage == Storage::band && !kind.isSecondOrder && structure.borderCount == 0) {
    const linalg::BandPartition plan = internal::stageBandPartition(structure, ldE);
    if (internal::holdsSplitFactors(plan, realPivots) && internal::holdsSplitFactors(plan, complexPivots)) {
      internal::solveSplitRealAndComplex(plan, E1, E2R, E2I, realPivots, complexPivots, Z1, Z2, Z3);
      return;
    }
    if (internal::holdsSplitFactors(plan, realPivots) || internal::holdsSplitFactors(plan, complexPivots)) {
      applyStageInverses(structure, kind, ldE, real, complex);
      return;
    }
    linalg::bandSolveRealAndComplex(structure.n, ldE, E1, E2R, E2I, structure.band.lowerBandE,
                                    structure.band.upperBandE, Z1, Z2, Z3, realPivots, complexPivots);
    return;
  }
  if (kind.storage == Storage::dense && !kind.isSecondOrder) {
    // Both dense solves in one pass (the same results as one after the other).
    linalg::luSolveRealAndComplex(structure.n, ldE, E1, E2R, E2I, Z1, Z2, Z3, realPivots, complexPivots);
    return;
  }
  applyStageInverses(structure, kind, ldE, real, complex);
}

namespace {

// The complex systems of a set as the side-by-side solves take them: factors, right-hand sides and
// pivots of each pair.
struct ComplexSetArrays {
  static constexpr int kMostPairs = 3;
  const double* factorsR[kMostPairs] = {};
  const double* factorsI[kMostPairs] = {};
  double* rhsR[kMostPairs] = {};
  double* rhsI[kMostPairs] = {};
  const int* pivots[kMostPairs] = {};
};

// The right-hand-side updates of a set's real block and of every pair, in that order, and the pairs'
// systems gathered for the side-by-side solves.
ComplexSetArrays updateSetRightHandSides(const StageStructure& structure, const KindTraits& kind,
                                         double realShift, const double* E1, double* Z1, const double* F1,
                                         const int* realPivots, const ComplexStageSolve* pairs,
                                         int pairCount) {
  const RealBlock real{realShift, E1, realPivots, {Z1, structure.n}, F1};
  updateRightHandSides(structure, kind, real);
  ComplexSetArrays set;
  for (int c = 0; c < pairCount; ++c) {
    const ComplexStageSolve& pair = pairs[c];
    const ComplexBlock complex{
        pair.shiftRe,           pair.shiftIm,           pair.E2R, pair.E2I, pair.pivots,
        {pair.Z2, structure.n}, {pair.Z3, structure.n}, pair.F2,  pair.F3};
    updateRightHandSides(structure, kind, complex);
    set.factorsR[c] = pair.E2R;
    set.factorsI[c] = pair.E2I;
    set.rhsR[c] = pair.Z2;
    set.rhsI[c] = pair.Z3;
    set.pivots[c] = pair.pivots;
  }
  return set;
}

// Whether no factors of a plain band set are held split (the split keeps its own solves).
bool holdsNoSplitFactors(const StageStructure& structure, int ldE, const int* realPivots,
                         const ComplexStageSolve* pairs, int pairCount) {
  const linalg::BandPartition plan = internal::stageBandPartition(structure, ldE);
  if (internal::holdsSplitFactors(plan, realPivots)) {
    return false;
  }
  for (int c = 0; c < pairCount; ++c) {
    if (internal::holdsSplitFactors(plan, pairs[c].pivots)) {
      return false;
    }
  }
  return true;
}

// The plain band kind's set: the right-hand-side updates, then the real and every complex band solve in
// one pass (linalg::bandSolveRealAndComplexSet).
void bandSolveStageSet(const StageStructure& structure, double realShift, const double* E1, int ldE,
                       double* Z1, const double* F1, const int* realPivots, const ComplexStageSolve* pairs,
                       int pairCount) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const ComplexSetArrays set =
      updateSetRightHandSides(structure, kind, realShift, E1, Z1, F1, realPivots, pairs, pairCount);
  linalg::bandSolveRealAndComplexSet(structure.n, ldE, E1, structure.band.lowerBandE,
                                     structure.band.upperBandE, Z1, realPivots, pairCount, set.factorsR,
                                     set.factorsI, set.rhsR, set.rhsI, set.pivots);
}

}  // namespace

void solveStageSet(const StageStructure& structure, double realShift, const double* E1, int ldE, double* Z1,
                   const double* F1, const int* realPivots, const ComplexStageSolve* pairs, int pairCount) {
  const KindTraits kind = traitsOf(structure.stageKind);
  if (kind.isUnused) {
    return;
  }
  if (kind.storage == Storage::band && !kind.isSecondOrder && structure.borderCount == 0 &&
      holdsNoSplitFactors(structure, ldE, realPivots, pairs, pairCount)) {
    // All the band solves side by side (the same results as one after the other).
    bandSolveStageSet(structure, realShift, E1, ldE, Z1, F1, realPivots, pairs, pairCount);
    return;
  }
  if (kind.storage != Storage::dense || kind.isSecondOrder || structure.borderCount > 0) {
    const ComplexStageSolve& first = pairs[0];
    solveThreeStage(structure, realShift, first.shiftRe, first.shiftIm, E1, first.E2R, first.E2I, ldE, Z1,
                    first.Z2, first.Z3, F1, first.F2, first.F3, realPivots, first.pivots);
    for (int c = 1; c < pairCount; ++c) {
      const ComplexStageSolve& pair = pairs[c];
      solveComplexStage(structure, pair.shiftRe, pair.shiftIm, pair.E2R, pair.E2I, ldE, pair.Z2, pair.Z3,
                        pair.F2, pair.F3, pair.pivots);
    }
    return;
  }
  const ComplexSetArrays set =
      updateSetRightHandSides(structure, kind, realShift, E1, Z1, F1, realPivots, pairs, pairCount);
  linalg::luSolveRealAndComplexSet(structure.n, ldE, E1, Z1, realPivots, pairCount, set.factorsR,
                                   set.factorsI, set.rhsR, set.rhsI, set.pivots);
}

namespace {

// Below this much storage of a set's factors they stay in the cache from the decompositions to the
// separate forward elimination, which then costs less than the same steps inside the decompositions.
// Band mode, one thread, whole runs (p = q = 4): N = 10^4 (9.4 MB) 1 % slower inside, 3*10^4 (28 MB)
// 6 % faster, 10^5 (94 MB) 4.5 % faster; a band Brusselator of order 64 3.5 % slower.
std::atomic<long long> smallestEliminatingStorage{16LL << 20};

}  // namespace

bool eliminatesInsideDecomposition(const StageStructure& structure, int ldE) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const long long storage = 3LL * ldE * stageOrder(structure, kind) * static_cast<long long>(sizeof(double));
  return !kind.isUnused && assemblesInsideDecomposition(kind) && structure.borderCount == 0 &&
         storage >= smallestEliminatingStorage.load(std::memory_order_relaxed) &&
         !internal::stageBandPartition(structure, ldE).isSplit();
}

long long internal::setSmallestEliminatingStorage(long long bytes) {
  return smallestEliminatingStorage.exchange(bytes, std::memory_order_relaxed);
}

void updateThreeStageRightHandSides(const StageStructure& structure, double realShift, double shiftRe,
                                    double shiftIm, double* Z1, double* Z2, double* Z3, const double* F1,
                                    const double* F2, const double* F3) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const RealBlock real{realShift, nullptr, nullptr, {Z1, structure.n}, F1};
  const ComplexBlock complex{shiftRe,           shiftIm,           nullptr, nullptr, nullptr,
                             {Z2, structure.n}, {Z3, structure.n}, F2,      F3};
  updateRightHandSides(structure, kind, real, complex);
}

[[gnu::flatten]] void decomposeRealStageEliminating(const StageStructure& structure, double realShift,
                                                    double* E1, int ldE, int* realPivots, int& IER,
                                                    double* Z1) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const int order = stageOrder(structure, kind);
  const RealTarget target{MatrixView<double>(E1, ldE, ldE, order), realShift};
  const MatrixView<const double> J = jacobianView(structure, kind);
  const BandLayout& band = structure.band;
  linalg::bandDecomposeAssembled(
      order, ldE, E1, band.lowerBandE, band.upperBandE, realPivots, IER,
      [&](int j, double*) { assembleBandColumn(J, band, target, j, j); },
      linalg::BandForwardElimination(order, Z1));
}

[[gnu::flatten]] void decomposeComplexStageEliminating(const StageStructure& structure, double shiftRe,
                                                       double shiftIm, double* E2R, double* E2I, int ldE,
                                                       int* complexPivots, int& IER, double* Z2, double* Z3) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const int order = stageOrder(structure, kind);
  const ComplexTarget target(MatrixView<double>(E2R, ldE, ldE, order),
                             MatrixView<double>(E2I, ldE, ldE, order), shiftRe, shiftIm);
  const MatrixView<const double> J = jacobianView(structure, kind);
  const BandLayout& band = structure.band;
  linalg::bandDecomposeComplexAssembled(
      order, ldE, E2R, E2I, band.lowerBandE, band.upperBandE, complexPivots, IER,
      [&](int j, double*, double*) { assembleBandColumn(J, band, target, j, j); },
      linalg::BandForwardEliminationComplex(order, Z2, Z3));
}

void updateRealRightHandSide(const StageStructure& structure, double realShift, double* Z1,
                             const double* F1) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const RealBlock real{realShift, nullptr, nullptr, {Z1, structure.n}, F1};
  updateRightHandSides(structure, kind, real);
}

void updateComplexRightHandSide(const StageStructure& structure, double shiftRe, double shiftIm, double* Z2,
                                double* Z3, const double* F2, const double* F3) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const ComplexBlock complex{shiftRe,           shiftIm,           nullptr, nullptr, nullptr,
                             {Z2, structure.n}, {Z3, structure.n}, F2,      F3};
  updateRightHandSides(structure, kind, complex);
}

void completeRealStageSolve(const StageStructure& structure, const double* E1, int ldE, double* Z1) {
  linalg::bandSolveUpper(structure.n, ldE, E1, structure.band.lowerBandE, structure.band.upperBandE, Z1);
}

void completeComplexStageSolve(const StageStructure& structure, const double* E2R, const double* E2I, int ldE,
                               double* Z2, double* Z3) {
  linalg::bandSolveUpperComplex(structure.n, ldE, E2R, E2I, structure.band.lowerBandE,
                                structure.band.upperBandE, Z2, Z3);
}

void completeThreeStageSolve(const StageStructure& structure, const double* E1, const double* E2R,
                             const double* E2I, int ldE, double* Z1, double* Z2, double* Z3) {
  linalg::bandSolveUpperRealAndComplex(structure.n, ldE, E1, E2R, E2I, structure.band.lowerBandE,
                                       structure.band.upperBandE, Z1, Z2, Z3);
}

namespace internal {

// The plain band kind's columns and sequential decompositions, for the split (band_split.h).
void assembleRealBandColumns(const StageStructure& structure, double realShift, double* E1, int ldE,
                             int first, int last) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const int order = stageOrder(structure, kind);
  const RealTarget target{MatrixView<double>(E1, ldE, ldE, order), realShift};
  const MatrixView<const double> J = jacobianView(structure, kind);
  for (int j = first; j <= last; ++j) {
    assembleBandColumn(J, structure.band, target, j, j);
  }
}

void assembleComplexBandColumns(const StageStructure& structure, double shiftRe, double shiftIm, double* E2R,
                                double* E2I, int ldE, int first, int last) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const int order = stageOrder(structure, kind);
  const ComplexTarget target(MatrixView<double>(E2R, ldE, ldE, order),
                             MatrixView<double>(E2I, ldE, ldE, order), shiftRe, shiftIm);
  const MatrixView<const double> J = jacobianView(structure, kind);
  for (int j = first; j <= last; ++j) {
    assembleBandColumn(J, structure.band, target, j, j);
  }
}

[[gnu::flatten]] void decomposeRealBandSequential(const StageStructure& structure, double realShift,
                                                  double* E1, int ldE, int* realPivots, int& IER) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const int order = stageOrder(structure, kind);
  const RealTarget target{MatrixView<double>(E1, ldE, ldE, order), realShift};
  const MatrixView<const double> J = jacobianView(structure, kind);
  const BandLayout& band = structure.band;
  linalg::bandDecomposeAssembled(order, ldE, E1, band.lowerBandE, band.upperBandE, realPivots, IER,
                                 [&](int j, double*) { assembleBandColumn(J, band, target, j, j); });
}

[[gnu::flatten]] void decomposeComplexBandSequential(const StageStructure& structure, double shiftRe,
                                                     double shiftIm, double* E2R, double* E2I, int ldE,
                                                     int* complexPivots, int& IER) {
  const KindTraits kind = traitsOf(structure.stageKind);
  const int order = stageOrder(structure, kind);
  const ComplexTarget target(MatrixView<double>(E2R, ldE, ldE, order),
                             MatrixView<double>(E2I, ldE, ldE, order), shiftRe, shiftIm);
  const MatrixView<const double> J = jacobianView(structure, kind);
  const BandLayout& band = structure.band;
  linalg::bandDecomposeComplexAssembled(
      order, ldE, E2R, E2I, band.lowerBandE, band.upperBandE, complexPivots, IER,
      [&](int j, double*, double*) { assembleBandColumn(J, band, target, j, j); });
}

}  // namespace internal

}  // namespace taviro::stage
