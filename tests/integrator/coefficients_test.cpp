// The Radau IIA constants checked against the identities they come from: nodes as Radau points,
// T_s as the eigenvector basis of A^-1 with the eigenvalues of the method, DD as the error weights.
// A is built here from the nodes in long double, independently of the tabulated values.
#include <integrator/internal/coefficients.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace {

using namespace taviro::radau::internal;

using Real = long double;

// Receives what setStageCoefficients writes, sized for seven stages: 8 nodes with C(0), 7 weights,
// 3 complex pairs. C is indexed by its own number, so node i is C[i], while DD, ALPH and BETA
// start at 0, so DD(i) is DD[i - 1]. The zeros stay wherever a count writes nothing.
struct StageSet {
  std::array<double, 8> C{};
  std::array<double, 7> DD{};
  double realEigenvalue = 0.0;
  std::array<double, 3> ALPH{};
  std::array<double, 3> BETA{};
};

// For three stages DD comes back as zeros, because setStageCoefficients leaves it unwritten there;
// a test of those weights has to take them from ThreeStage.
StageSet stageSetFor(int stageCount) {
  StageSet set;
  setStageCoefficients(stageCount, set.C.data(), set.DD.data(), set.realEigenvalue, set.ALPH.data(),
                       set.BETA.data());
  return set;
}

// s x s matrices, entry (row, col) counted from 1.
struct SmallMatrix {
  int size;
  // Stored by columns with a fixed stride of 7 for every size, so (3, 2) sits at 2 + 7 = 9 whether
  // s is 3 or 7. The zero fill matters: inverse() sets only the diagonal of its identity.
  std::array<Real, 49> entries{};
  explicit SmallMatrix(int s) : size(s) {}
  Real& operator()(int row, int col) { return entries[(row - 1) + (col - 1) * 7]; }
  Real operator()(int row, int col) const { return entries[(row - 1) + (col - 1) * 7]; }
};

// Both factors must have the same size, as the loops take theirs from a. The result is a separate
// matrix, so the factors stay unchanged.
SmallMatrix product(const SmallMatrix& a, const SmallMatrix& b) {
  SmallMatrix c(a.size);
  for (int i = 1; i <= a.size; ++i) {
    for (int j = 1; j <= a.size; ++j) {
      Real sum = 0;
      for (int k = 1; k <= a.size; ++k) {
        sum += a(i, k) * b(k, j);
      }
      c(i, j) = sum;
    }
  }
  return c;
}

// The largest entry in magnitude, the measure by which the tests below scale their residuals.
Real maxAbs(const SmallMatrix& a) {
  Real m = 0;
  for (int i = 1; i <= a.size; ++i) {
    for (int j = 1; j <= a.size; ++j) {
      m = std::max(m, std::fabs(a(i, j)));
    }
  }
  return m;
}

// a_ij = integral from 0 to C(i) of the Lagrange polynomial l_j of the nodes C(1..s).
SmallMatrix collocationMatrix(const StageSet& set, int s) {
  SmallMatrix a(s);
  for (int j = 1; j <= s; ++j) {
    // Monomial coefficients of l_j, lowest degree first.
    std::array<Real, 8> coeff{};
    // Starts from the constant 1 and multiplies in (x - C(m)) / (C(j) - C(m)) for every m other
    // than j. With nodes 1/3 and 1, l_1 becomes 1.5 - 1.5 x, and its integral up to 1/3 is 0.5 -
    // 0.75/9 = 5/12.
    coeff[0] = 1;
    int degree = 0;
    for (int m = 1; m <= s; ++m) {
      if (m == j) {
        continue;
      }
      const Real denom = static_cast<Real>(set.C[j]) - static_cast<Real>(set.C[m]);
      const Real root = static_cast<Real>(set.C[m]);
      // Runs downwards because coeff[p] needs the old coeff[p - 1]; going upwards would read a
      // value already replaced. The top coefficient, at degree + 1, is still 0 on entry.
      for (int p = degree + 1; p >= 0; --p) {
        const Real shifted = p > 0 ? coeff[p - 1] : 0;
        coeff[p] = (shifted - root * coeff[p]) / denom;
      }
      ++degree;
    }
    for (int i = 1; i <= s; ++i) {
      const Real x = set.C[i];
      Real integral = 0;
      // Holds x^(p+1) at the top of each pass, which with the division by p + 1 integrates the
      // monomial x^p from 0 to x.
      Real power = x;
      for (int p = 0; p <= degree; ++p) {
        integral += coeff[p] * power / (p + 1);
        power *= x;
      }
      a(i, j) = integral;
    }
  }
  return a;
}

// Gauss-Jordan elimination with partial pivoting: the row operations that turn a into the identity
// turn inv from the identity into the inverse. The argument is taken by value because it serves as
// workspace. It must be nonsingular, as the pivot is divided by without a test.
SmallMatrix inverse(SmallMatrix a) {
  const int s = a.size;
  SmallMatrix inv(s);
  for (int i = 1; i <= s; ++i) {
    inv(i, i) = 1;
  }
  for (int k = 1; k <= s; ++k) {
    int pivot = k;
    for (int i = k + 1; i <= s; ++i) {
      if (std::fabs(a(i, k)) > std::fabs(a(pivot, k))) {
        pivot = i;
      }
    }
    for (int j = 1; j <= s; ++j) {
      std::swap(a(k, j), a(pivot, j));
      std::swap(inv(k, j), inv(pivot, j));
    }
    // Copied first, since the loop overwrites a(k, k) with 1 at j = k and the later columns still
    // need the old pivot.
    const Real d = a(k, k);
    for (int j = 1; j <= s; ++j) {
      a(k, j) /= d;
      inv(k, j) /= d;
    }
    for (int i = 1; i <= s; ++i) {
      if (i == k) {
        continue;
      }
      // Copied for the same reason: the pass at j = k sets a(i, k) to 0 before the row is
      // finished.
      const Real f = a(i, k);
      for (int j = 1; j <= s; ++j) {
        a(i, j) -= f * a(k, j);
        inv(i, j) -= f * inv(k, j);
      }
    }
  }
  return inv;
}

// Copies the table entries to long double, so that the products are formed in that type and not in
// the type of the table.
SmallMatrix loadT(const TransformPair& pair, int s) {
  SmallMatrix t(s);
  for (int i = 1; i <= s; ++i) {
    for (int j = 1; j <= s; ++j) {
      t(i, j) = pair.t(i, j);
    }
  }
  return t;
}

SmallMatrix loadTI(const TransformPair& pair, int s) {
  SmallMatrix t(s);
  for (int i = 1; i <= s; ++i) {
    for (int j = 1; j <= s; ++j) {
      t(i, j) = pair.ti(i, j);
    }
  }
  return t;
}

// Legendre polynomial P_k(x) by the three-term recurrence.
Real legendre(int k, Real x) {
  // Covers the low orders without the recurrence: k = 0 returns 1, and for k = 1 the loop does not
  // run and x comes back. For k = 2 the single pass gives (3 x^2 - 1) / 2.
  Real previous = 1;
  Real current = x;
  if (k == 0) {
    return previous;
  }
  for (int m = 1; m < k; ++m) {
    const Real next = ((2 * m + 1) * x * current - m * previous) / (m + 1);
    previous = current;
    current = next;
  }
  return current;
}

// P_s - P_(s-1) moved from [-1, 1] to [0, 1]; its zeros are the Radau points with the right end
// included. The end is a zero for every s because P_k(1) = 1. For s = 2 the zeros are 1/3 and 1.
Real radauPolynomial(int s, Real x) {
  return legendre(s, 2 * x - 1) - legendre(s - 1, 2 * x - 1);
}

// One stage is left out: its A is a single number, so there is nothing to transform. The node and
// weight tests below do include it.
constexpr int kMultiStageCounts[] = {3, 5, 7};

TEST(TransformMatrices, InverseTimesTransformIsIdentity) {
  for (const int s : kMultiStageCounts) {
    const TransformPair& pair = transformMatrices.forStages(s);
    const SmallMatrix t = loadT(pair, s);
    const SmallMatrix ti = loadTI(pair, s);
    SmallMatrix residual = product(ti, t);
    for (int i = 1; i <= s; ++i) {
      residual(i, i) -= 1;
    }
    // The identity arises from sums whose terms can be as large as |TI| |T|, and their rounding
    // grows with them. Dividing by that product gives a bound that holds for all three sizes.
    const Real relative = maxAbs(residual) / (maxAbs(ti) * maxAbs(t));
    SCOPED_TRACE(::testing::Message()
                 << "s = " << s << ", |TI*T - I| / (|TI| |T|) = " << static_cast<double>(relative));
    EXPECT_LT(relative, 1e-15);
  }
}

// T_s^-1 A^-1 T_s = diag(realEigenvalue, ((ALPH(1), -BETA(1)), (BETA(1), ALPH(1))), ...): this checks
// the eigenvalues of the method, their order by decreasing BETA, and the eigenvector basis together.
TEST(TransformMatrices, TransformBlockDiagonalisesInverseCollocationMatrix) {
  for (const int s : kMultiStageCounts) {
    const StageSet set = stageSetFor(s);
    const SmallMatrix aInverse = inverse(collocationMatrix(set, s));
    const TransformPair& pair = transformMatrices.forStages(s);
    const SmallMatrix t = loadT(pair, s);
    const SmallMatrix ti = loadTI(pair, s);
    SmallMatrix residual = product(ti, product(aInverse, t));
    residual(1, 1) -= set.realEigenvalue;
    // Pair k occupies rows and columns 2k and 2k + 1, after the real eigenvalue at (1, 1). Seven
    // stages give 2/3, 4/5 and 6/7.
    for (int k = 1; k <= (s - 1) / 2; ++k) {
      const int re = 2 * k;
      const int im = 2 * k + 1;
      residual(re, re) -= set.ALPH[k - 1];
      // The expected entry here is -BETA, so subtracting it adds BETA; the mirrored entry below is
      // +BETA. A swapped sign convention or a swapped pair of columns leaves a residual of the
      // size of BETA.
      residual(re, im) += set.BETA[k - 1];
      residual(im, re) -= set.BETA[k - 1];
      residual(im, im) -= set.ALPH[k - 1];
    }
    const Real scale = maxAbs(ti) * maxAbs(aInverse) * maxAbs(t);
    const Real relative = maxAbs(residual) / scale;
    SCOPED_TRACE(::testing::Message()
                 << "s = " << s << ", relative residual " << static_cast<double>(relative));
    EXPECT_LT(relative, 1e-15);
    // Strict decrease between neighbouring pairs: no comparison for s = 3, one for s = 5, two for
    // s = 7.
    for (int k = 1; k < (s - 1) / 2; ++k) {
      EXPECT_GT(set.BETA[k - 1], set.BETA[k]) << "s = " << s << ", k = " << k;
    }
  }
}

// The tabulated A^-1 of the seven-stage method (residual form of the Newton iteration) against A
// from the nodes: A^-1 A = I to the rounding of the table (entries up to 34, each rounded once).
TEST(TransformMatrices, SevenStageInverseInvertsCollocationMatrix) {
  const SmallMatrix a = collocationMatrix(stageSetFor(7), 7);
  SmallMatrix table(7);
  for (int i = 1; i <= 7; ++i) {
    for (int j = 1; j <= 7; ++j) {
      table(i, j) = sevenStageInverse[i - 1][j - 1];
    }
  }
  SmallMatrix residual = product(table, a);
  for (int i = 1; i <= 7; ++i) {
    residual(i, i) -= 1;
  }
  // Not divided by the norms, unlike the tests above. An entry near 34 rounded to double is off by
  // up to about 3.6e-15, so 1e-14 leaves little room beyond the rounding of the table.
  const Real relative = maxAbs(residual);
  SCOPED_TRACE(::testing::Message() << "|Ainv*A - I| = " << static_cast<double>(relative));
  EXPECT_LT(relative, 1e-14);
}

TEST(TransformMatrices, LastRowOfTransformHasFixedForm) {
  for (const int s : kMultiStageCounts) {
    const TransformPair& pair = transformMatrices.forStages(s);
    // Even columns are the first of a pair and end in 1, odd ones the second and end in 0: for s =
    // 5, columns 2 to 5 read 1, 0, 1, 0. Column 1, of the real eigenvalue, is not constrained
    // here.
    for (int col = 2; col <= s; ++col) {
      EXPECT_EQ(pair.t(s, col), col % 2 == 0 ? 1.0 : 0.0) << "s = " << s << ", col = " << col;
    }
  }
}

TEST(StageCoefficients, NodesAreRadauPointsInIncreasingOrder) {
  for (const int s : {1, 3, 5, 7}) {
    const StageSet set = stageSetFor(s);
    EXPECT_EQ(set.C[0], 0.0);
    EXPECT_EQ(set.C[s], 1.0);
    for (int i = 1; i <= s; ++i) {
      // Distance to the true zero, to first order: p(c) / p'(c).
      const Real c = set.C[i];
      // A central difference is enough for the slope, as it only scales the tiny value p(c) to a
      // distance; its error is of order h^2. At c = 1 it evaluates the polynomial slightly beyond
      // the interval, which is harmless.
      const Real h = 1e-7L;
      const Real slope = (radauPolynomial(s, c + h) - radauPolynomial(s, c - h)) / (2 * h);
      const Real distance = std::fabs(radauPolynomial(s, c) / slope);
      EXPECT_LT(distance, 2e-16) << "s = " << s << ", C(" << i << ") = " << set.C[i];
      if (i > 1) {
        EXPECT_LT(set.C[i - 1], set.C[i]) << "s = " << s << ", i = " << i;
      }
    }
  }
}

TEST(StageCoefficients, ErrorWeightsAnnihilateMonomials) {
  struct Case {
    int s;
    std::array<double, 8> C;
    std::array<double, 7> DD;
  };
  // The three-stage weights are the step loop's constants, with the three-stage nodes.
  const StageSet three = stageSetFor(3);
  // Exact equality, because the weights from ThreeStage are paired below with the nodes from
  // setStageCoefficients, and both must belong to the same set.
  EXPECT_EQ(three.C[1], ThreeStage::C1);
  EXPECT_EQ(three.C[2], ThreeStage::C2);
  const Case cases[] = {
      {1, stageSetFor(1).C, stageSetFor(1).DD},
      {3, three.C, {ThreeStage::errCoeff1, ThreeStage::errCoeff2, ThreeStage::errCoeff3}},
      {5, stageSetFor(5).C, stageSetFor(5).DD},
      {7, stageSetFor(7).C, stageSetFor(7).DD},
  };
  for (const Case& c : cases) {
    Real weightSum = 0;
    for (int i = 1; i <= c.s; ++i) {
      weightSum += c.DD[i - 1];
    }
    // The product is (-s) s, so -9 for s = 3. This and the last weight -1/s follow from the moment
    // conditions below, which already fix all s weights because the nodes are distinct and
    // nonzero.
    EXPECT_NEAR(static_cast<double>(weightSum), -c.s * c.s, 1e-13) << "s = " << c.s;
    EXPECT_DOUBLE_EQ(c.DD[c.s - 1], -1.0 / c.s) << "s = " << c.s;
    // The sum of DD(i) C(i)^k must be -1 for k = 1 and 0 for k = 2 to s. For one stage, DD = -1
    // and C = 1 give -1.
    for (int k = 1; k <= c.s; ++k) {
      Real sum = 0;
      Real magnitude = 0;
      for (int i = 1; i <= c.s; ++i) {
        const Real term = c.DD[i - 1] * std::pow(static_cast<Real>(c.C[i]), k);
        sum += term;
        // For k above 1 the expected sum is 0, reached by cancellation, so the error is measured
        // against the sum of the absolute terms.
        magnitude += std::fabs(term);
      }
      const Real expected = k == 1 ? -1 : 0;
      EXPECT_LT(std::fabs(sum - expected) / magnitude, 1e-15)
          << "s = " << c.s << ", k = " << k << ", sum = " << static_cast<double>(sum);
    }
  }
}

// Every count writes exactly its own entries: C(0) and C(count) always; the rest only for 1, 3, 5, 7,
// and DD not for 3. Whatever else the arrays hold (for instance a larger method's values) stays.
TEST(StageCoefficients, EachCountWritesOnlyItsOwnEntries) {
  // Must differ from every coefficient: a written entry that equalled it would count as untouched.
  constexpr double kSentinel = -777.0;
  for (int count = 1; count <= 7; ++count) {
    SCOPED_TRACE(::testing::Message() << "stageCount = " << count);
    StageSet set;
    set.C.fill(kSentinel);
    set.DD.fill(kSentinel);
    set.ALPH.fill(kSentinel);
    set.BETA.fill(kSentinel);
    set.realEigenvalue = kSentinel;
    setStageCoefficients(count, set.C.data(), set.DD.data(), set.realEigenvalue, set.ALPH.data(),
                         set.BETA.data());
    const bool isMethod = count % 2 == 1;
    // An even count still writes both ends: 4 gives {0, 4}, whereas 5 gives 0 to 5.
    std::set<int> cWritten = {0, count};
    if (isMethod) {
      for (int k = 1; k < count; ++k) {
        cWritten.insert(k);
      }
    }
    for (int k = 0; k <= 7; ++k) {
      EXPECT_EQ(set.C[k] != kSentinel, cWritten.count(k) == 1) << "C(" << k << ")";
    }
    const int ddCount = isMethod && count != 3 ? count : 0;
    for (int k = 1; k <= 7; ++k) {
      EXPECT_EQ(set.DD[k - 1] != kSentinel, k <= ddCount) << "DD(" << k << ")";
    }
    // Counts 1, 3, 5 and 7 have 0, 1, 2 and 3 complex pairs; the real eigenvalue is written for
    // all four.
    const int pairCount = isMethod ? (count - 1) / 2 : 0;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(set.ALPH[k - 1] != kSentinel, k <= pairCount) << "ALPH(" << k << ")";
      EXPECT_EQ(set.BETA[k - 1] != kSentinel, k <= pairCount) << "BETA(" << k << ")";
    }
    EXPECT_EQ(set.realEigenvalue != kSentinel, isMethod);
  }
}

TEST(StageCoefficients, FiveAfterSevenKeepsTheSevenStageTail) {
  StageSet set;
  setStageCoefficients(7, set.C.data(), set.DD.data(), set.realEigenvalue, set.ALPH.data(), set.BETA.data());
  // A copy taken before the second call, which writes into the same arrays without a reset.
  const StageSet seven = set;
  setStageCoefficients(5, set.C.data(), set.DD.data(), set.realEigenvalue, set.ALPH.data(), set.BETA.data());
  // Node 5 now ends the five-stage step, which shows that the second call took effect; the entries
  // checked after it lie beyond five stages and two pairs.
  EXPECT_EQ(set.C[5], 1.0);
  EXPECT_EQ(set.C[6], seven.C[6]);
  EXPECT_EQ(set.C[7], seven.C[7]);
  EXPECT_EQ(set.DD[5], seven.DD[5]);
  EXPECT_EQ(set.DD[6], seven.DD[6]);
  EXPECT_EQ(set.ALPH[2], seven.ALPH[2]);
  EXPECT_EQ(set.BETA[2], seven.BETA[2]);
}

}  // namespace
