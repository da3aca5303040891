// The leaf operations of the tiled dense decompositions (internal/tile_kernels.h), written once with
// the compiler's vector types (internal/tile_kernel_bodies.h) and built twice: for any x86-64
// processor (where a four-double vector becomes two SSE2 registers) and, with the target attribute on
// every function of the build, for AVX2. Each build is compiled whole for its instruction set, by g++
// and by clang alike; both compute the same bits, since a vector lane rounds exactly like the scalar
// operation it replaces.
//
// The product C = C + L * U is blocked as usual for the cache (the sizes in kTileBlocking): a depth
// chunk of the steps at a time, a block of rows of L packed into contiguous slivers of tileRows rows,
// and for each group of tileCols columns the list of the steps whose pivot-row entries are not all
// zero in that group. A register tile of tileRows x tileCols entries of C then takes those steps in
// increasing order, one product and one sum each. A step with a zero entry in some of the group's
// columns is applied to those columns as a sum with -0, which leaves every value (a -0, a NaN) exactly
// as it was: the skipped update stays skipped. Real and complex entries share this one body; a tile
// holds two vectors per column either way (rows 0..3 and 4..7 of a real C, the real and the imaginary
// parts of rows 0..3 of a complex one), and only the terms of a step differ.
//
// A few instructions are chosen for the AVX2 build by hand (its Isa below, by intrinsics): a single
// broadcasting load, a one-instruction zero test. Left to itself the compiler sometimes builds an AVX2
// broadcast from two shuffles, which compete with the products and sums for the same pipes.
//
// Zero multipliers. Stage matrices of a discretised transport problem are sparse, and so are their
// multipliers. Where a step's multipliers are zero for all rows of a sliver, the products
// l(r, k) * u(k, c) are zeros, and adding a zero changes an entry only if the entry is -0
// (-0 + +0 = +0; every other value, +0 included, stays as it is). An entry that is not -0 never becomes
// -0 again, since a sum is -0 only when both terms are: so a tile that holds no -0 when it is loaded may
// leave out every step with a zero sliver of multipliers and still give the same bits. The argument
// needs finite pivot-row entries (0 * inf is not a zero); a group with an infinite or NaN entry takes
// every step.
//
// The packed copies of the product (about 0.4 MB for the real product and 0.3 MB for the complex one)
// live in one workspace per thread and kind, allocated at the thread's first product of that kind and
// kept until the thread ends: nothing is allocated per call, and nothing large lies on the stack of a
// worker thread.
#include <linalg/internal/column_ops.h>
#include <linalg/internal/tile_kernels.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <memory>

// The vector helpers below pass four-double vectors by value between functions that are always
// inlined; the ABI note that the compilers give for such signatures concerns calls that never happen.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace taviro::linalg::internal {
namespace {

using Vec = double __attribute__((vector_size(32)));
using Mask = long long __attribute__((vector_size(32)));
constexpr int kLanes = 4;
constexpr int kStepValues = 2 * kLanes;  // packed multipliers of one step of a sliver: two vectors
constexpr int kSolveRows = kTileBlocking.solveWidth;

// ---------------------------------------------------------------------------------------------------
// The shapes of the product and its workspace, shared by both builds.

// The arrays of an operand (one for real entries; real and imaginary parts for complex ones) with their
// leading dimension. The two vectors of a tile column at `offset`: first() and second().
template <typename T, int kPartCount>
struct Parts {
  T* part[kPartCount];
  long ld;

  T* first(long offset) const { return part[0] + offset; }
  T* second(long offset) const { return kPartCount == 1 ? part[0] + offset + kLanes : part[1] + offset; }
  Parts shifted(long offset) const {
    Parts result = *this;
    for (T*& p : result.part) {
      p += offset;
    }
    return result;
  }
};

struct RealShape {
  static constexpr int kParts = 1;
  static constexpr ProductBlocking kSizes = kTileBlocking.real;
};
struct ComplexShape {
  static constexpr int kParts = 2;
  static constexpr ProductBlocking kSizes = kTileBlocking.complex;
};
static_assert(RealShape::kSizes.tileRows * RealShape::kParts == kStepValues &&
              ComplexShape::kSizes.tileRows * ComplexShape::kParts == kStepValues);
static_assert(RealShape::kSizes.blockRows % RealShape::kSizes.tileRows == 0 &&
              ComplexShape::kSizes.blockRows % ComplexShape::kSizes.tileRows == 0);

// The steps of one depth chunk that touch a group of tileCols columns of U, in increasing order, with
// their pivot-row entries. `partial` marks a step whose entry is zero (or has a zero part) in some of
// the columns; when every step of the chunk is there and none is partial the group is `dense` and
// step[idx] = idx. The entries are kept column by column, so that the tile broadcasts each one straight
// from memory: a dense group of tileCols columns reads them where they stand in U, any other group from
// its own copy.
template <typename Shape>
struct ProductGroup {
  static constexpr int kDepth = Shape::kSizes.depth;
  // Where the entries are: part p of U(step[idx], c) at part[p] + c * ld + idx.
  struct Entries {
    const double* part[Shape::kParts];
    long ld;
    const double* at(int p, int c, int idx) const { return part[p] + c * ld + idx; }
  };
  int count;
  bool dense;
  bool finite;  // every entry finite: steps with zero multipliers may be left out
  Entries entries;
  int step[kDepth];
  bool partial[kDepth];
  double copy[Shape::kParts][Shape::kSizes.tileCols][kDepth];  // copy[p][c][idx] = part p of U(step[idx], c)
};

// A sliver of packed multipliers and, for each step, whether they are all zero.
struct Sliver {
  const double* values;
  const bool* zero;
  bool anyZero;
};

// Everything one product packs: a block of rows of L in slivers, the zero flags of its steps, and the
// step lists of a pass of column groups.
template <typename Shape>
struct ProductWorkspace {
  static constexpr ProductBlocking kSizes = Shape::kSizes;
  static constexpr int kSlivers = kSizes.blockRows / kSizes.tileRows;
  alignas(32) double packed[kSizes.blockRows * Shape::kParts * kSizes.depth];
  bool zero[kSlivers * kSizes.depth];
  bool anyZero[kSlivers];
  ProductGroup<Shape> groups[kSizes.passGroups];
};

// The calling thread's workspace of a kind, made at its first use on that thread.
template <typename Shape>
ProductWorkspace<Shape>& threadWorkspace() {
  thread_local const std::unique_ptr<ProductWorkspace<Shape>> workspace(new ProductWorkspace<Shape>);
  return *workspace;
}

// ---------------------------------------------------------------------------------------------------
// The two builds.

// Any x86-64 processor: the generic forms, the compiler's choice of instructions.
namespace plain {

#define TAVIRO_KERNEL [[gnu::always_inline]] inline
#define TAVIRO_ENTRY

struct Isa {
  TAVIRO_KERNEL static Vec broadcastFrom(const double* p) { return Vec{*p, *p, *p, *p}; }
  // Whether every lane of m is zero.
  TAVIRO_KERNEL static bool allZero(const Mask& m) { return (m[0] | m[1] | m[2] | m[3]) == 0; }
  // A vector of four doubles loaded from p.
  TAVIRO_KERNEL static Vec loadToRegister(const double* p) {
    Vec v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
};

#include <linalg/internal/tile_kernel_bodies.h>

#undef TAVIRO_KERNEL
#undef TAVIRO_ENTRY

}  // namespace plain

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVIRO_HAVE_AVX2_BUILD 1

// Processors with AVX2.
namespace avx2 {

#define TAVIRO_KERNEL [[gnu::always_inline]] inline __attribute__((target("avx2")))
#define TAVIRO_ENTRY __attribute__((target("avx2")))

struct Isa {
  // vbroadcastsd from memory.
  TAVIRO_KERNEL static Vec broadcastFrom(const double* p) { return _mm256_broadcast_sd(p); }
  // vptest.
  TAVIRO_KERNEL static bool allZero(const Mask& m) { return _mm256_testz_si256(m, m) != 0; }
  TAVIRO_KERNEL static Vec loadToRegister(const double* p) { return _mm256_loadu_pd(p); }
};

#include <linalg/internal/tile_kernel_bodies.h>

#undef TAVIRO_KERNEL
#undef TAVIRO_ENTRY

}  // namespace avx2
#endif

}  // namespace

const TileKernels& plainTileKernels() {
  return plain::kTable;
}

const TileKernels& tileKernels() {
#ifdef TAVIRO_HAVE_AVX2_BUILD
  static const TileKernels& chosen = __builtin_cpu_supports("avx2") ? avx2::kTable : plain::kTable;
  return chosen;
#else
  return plain::kTable;
#endif
}

}  // namespace taviro::linalg::internal
