// Bunch-Kaufman factorisation and solve, the inverse from its factors, and
// the scaled inverse with log-determinant.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/bunch_kaufman.h"
#include "kernels/bunch_kaufman_inverse.h"
#include "kernels/scaled_symmetric_inverse.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// The absolute tolerance goes to PackedSymmetricInverse ahead of the relative one. Both are
// doubles, so calls with the two exchanged would still compile.
constexpr double kAbsTol = 1.491668147e-154;
constexpr double kRelTol = 1e-12;

// Everything one factorisation yields. A count of 0 means every pivot was accepted; otherwise it
// is the number of rows skipped as negligible.
struct Factorisation {
  int count;
  Matrix factors;
  std::vector<int> pivot;
  DeterminantInertia det;
};

Factorisation Factor(const Matrix& packed, int n, double tol) {
  // The kernel overwrites its matrix, so it works on a copy of the packed input. Pivots start at
  // -99, which is no valid entry for the small orders used here, so one left unset shows up in the
  // comparisons.
  Factorisation f{0, packed, std::vector<int>(static_cast<std::size_t>(n), -99), {}};
  f.count = SymmetricIndefiniteFactor(n, tol, &f.det, f.factors, f.pivot);
  return f;
}

// U D U' rebuilt from the factors as the storage is documented: U is the
// product, in elimination order (last column first), of the interchange of
// step k and a unit upper triangular matrix whose column k (and k-1 for a
// 2x2 block) above the block holds the negated stored multipliers; D holds
// the 1x1 and 2x2 pivot blocks.
Matrix RebuildFromFactors(const Factorisation& f, int n) {
  Matrix u = decomposition_test::Identity(n);
  Matrix d(static_cast<std::size_t>(n * n), 0.0);
  auto stored = [&](int i, int j) { return decomposition_test::PackedAt(f.factors, i, j); };
  int k = n - 1;
  while (k >= 0) {
    // A negative pivot entry marks a 2x2 block, and its partner row is stored as the bitwise
    // complement, so that row 0 can be marked too: ~0 is -1. A 1x1 pivot stores the partner row
    // itself.
    const bool block = f.pivot[k] < 0;
    const int size = block ? 2 : 1;
    const int first = k - size + 1;
    const int swapWith = block ? ~f.pivot[k] : f.pivot[k];
    // Step matrix: P_k U_k.
    Matrix step = decomposition_test::Identity(n);
    for (int c = first; c <= k; ++c) {
      // For A = [[5, 3], [3, 1]] the factors are -0.8, -0.6, 5: rows 1 and 0 change places, 5
      // becomes the pivot, and the stored -0.6 turns into the multiplier 3/5 here.
      for (int j = 0; j < first; ++j) step[Index(j, c, n)] = -stored(c, j);
    }
    Matrix interchange = decomposition_test::Identity(n);
    // In a 2x2 block only its upper row, k-1, is exchanged with the partner; row k stays in place.
    // When the partner is the row itself, the interchange remains the identity.
    const int swapped = block ? k - 1 : k;
    if (swapWith != swapped) {
      interchange[Index(swapped, swapped, n)] = 0.0;
      interchange[Index(swapWith, swapWith, n)] = 0.0;
      interchange[Index(swapped, swapWith, n)] = 1.0;
      interchange[Index(swapWith, swapped, n)] = 1.0;
    }
    // New steps are multiplied on the right, in the order of elimination, with each interchange
    // ahead of its own multipliers. Another order gives a different U and the product no longer
    // matches A.
    u = decomposition_test::MatMul(u, decomposition_test::MatMul(interchange, step, n, n, n), n, n, n);
    for (int r = first; r <= k; ++r) {
      // Only the lower triangle is stored, so the upper corner of a 2x2 block is read from its
      // mirror place by putting the larger index first.
      for (int c = first; c <= k; ++c) d[Index(r, c, n)] = stored(std::max(r, c), std::min(r, c));
    }
    // Moves on by the size of the block, so the second row of a 2x2 block is never taken for a
    // pivot of its own.
    k -= size;
  }
  const Matrix ud = decomposition_test::MatMul(u, d, n, n, n);
  return decomposition_test::MatMul(ud, decomposition_test::Transpose(u, n, n), n, n, n);
}

// The determinant is mantissa times a power of ten, followed by the counts of positive, negative
// and zero pivots: -250 is expected as -2.5, 2, then 0, 1, 0.
struct FactorCase {
  const char* name;
  int n;
  Matrix packed;
  double tol;
  int expectedCount;
  Matrix expectedFactors;  // empty: not checked
  std::vector<int> expectedPivot;
  DeterminantInertia expectedDet;
};

TEST(BunchKaufmanTest, WorkedCases) {
  // The last case can be followed by hand: 1 is small beside 3, so 5 is brought down as the pivot,
  // leaving 1 - 9/5 = -0.8. The determinant is 5 * -0.8 = -4, with one positive and one negative
  // pivot. In the second case 1e-9 is within the tolerance 1e-8, so it counts as a zero pivot and
  // stays in the matrix unchanged.
  const FactorCase cases[] = {
      {"order 1", 1, {-250.0}, 0.0, 0, {-250.0}, {0}, {-2.5, 2.0, 0, 1, 0}},
      {"order 1 within tolerance", 1, {1e-9}, 1e-8, 1, {1e-9}, {0}, {0.0, 0.0, 0, 0, 1}},
      {"diagonal positive definite",
       3,
       {2, 0, 4, 0, 0, 5},
       0.0,
       0,
       {2, 0, 4, 0, 0, 5},
       {0, 1, 2},
       {4.0, 1.0, 3, 0, 0}},
      // One 2x2 block without interchange: pivot values -1 and 1.
      {"anti-diagonal", 2, {0, 1, 0}, 0.0, 0, {0, 1, 0}, {-1, -1}, {-1.0, 0.0, 1, 1, 0}},
      // 1x1 pivot with interchange of rows 1 and 0.
      {"5 3 1", 2, {5, 3, 1}, 0.0, 0, {-0.8, -0.6, 5.0}, {0, 0}, {-4.0, 0.0, 1, 1, 0}},
  };
  for (const FactorCase& c : cases) {
    const Factorisation f = Factor(c.packed, c.n, c.tol);
    EXPECT_EQ(f.count, c.expectedCount) << c.name;
    for (std::size_t i = 0; i < c.expectedFactors.size(); ++i) {
      EXPECT_NEAR(f.factors[i], c.expectedFactors[i], 1e-15) << c.name << " " << i;
    }
    EXPECT_EQ(f.pivot, c.expectedPivot) << c.name;
    EXPECT_NEAR(f.det.mantissa, c.expectedDet.mantissa, 1e-14) << c.name;
    EXPECT_EQ(f.det.exponent, c.expectedDet.exponent) << c.name;
    EXPECT_EQ(f.det.positiveCount, c.expectedDet.positiveCount) << c.name;
    EXPECT_EQ(f.det.negativeCount, c.expectedDet.negativeCount) << c.name;
    EXPECT_EQ(f.det.zeroCount, c.expectedDet.zeroCount) << c.name;
  }
}

// Determinants beyond the largest double stay finite in mantissa form.
TEST(BunchKaufmanTest, DeterminantBeyondTheDoubleRange) {
  // The product 9 * 1e308 is above the largest double, about 1.8e308, so the determinant can only
  // be held as 9 with exponent 308.
  const Factorisation f = Factor({9.0, 0.0, 1e308}, 2, 0.0);
  ASSERT_EQ(f.count, 0);
  EXPECT_NEAR(f.det.mantissa, 9.0, 1e-12);
  EXPECT_EQ(f.det.exponent, 308.0);

  Matrix diagonal{5e307, 5e307};
  DeterminantInertia det;
  std::vector<double> s(2), tol(2);
  std::vector<int> pivot(2);
  // The same holds for diagonal storage: 5e307 squared is 25e614, normalised to 2.5 with exponent
  // 615.
  EXPECT_EQ(PackedSymmetricInverse(1, SymmetricStorage::kDiagonal, 2, kAbsTol, kRelTol, 1e-7, diagonal, det,
                                   s, tol, pivot),
            kScaledInverseUnscaled);
  EXPECT_NEAR(det.mantissa, 2.5, 1e-12);
  EXPECT_EQ(det.exponent, 615.0);
}

TEST(BunchKaufmanTest, OrderZero) {
  // The sevens must all be replaced: the determinant of an empty matrix is 1 and its counts are 0.
  // PackedSymmetricInverse differs, as it leaves the structure untouched for order 0.
  DeterminantInertia det{7, 7, 7, 7, 7};
  std::vector<double> empty;
  std::vector<int> pivot;
  EXPECT_EQ(SymmetricIndefiniteFactor(0, 0.0, &det, empty, pivot), 0);
  EXPECT_EQ(det.mantissa, 1.0);
  EXPECT_EQ(det.exponent, 0.0);
  EXPECT_EQ(det.positiveCount + det.negativeCount + det.zeroCount, 0.0);
}

TEST(BunchKaufmanTest, ColumnMaximumTiesTakeTheFirstRow) {
  // Row 3 = (5, 5, 1, 0.1): the largest off-diagonal magnitude is shared by
  // columns 0 and 1; the first one is the interchange partner.
  const Matrix packed{9, 0, 9, 0, 0, 9, 5, 5, 1, 0.1};
  const Factorisation f = Factor(packed, 4, 0.0);
  EXPECT_EQ(f.count, 0);
  // The diagonal 0.1 is too small beside 5, while the partner's own diagonal 9 is large enough, so
  // a 1x1 pivot with interchange follows. Its entry is the plain partner row: 0 for the first of
  // the tied columns, where taking the last would give 1.
  EXPECT_EQ(f.pivot[3], 0);
}

TEST(BunchKaufmanTest, NegligibleColumnsAreSkippedWithTheirBlockSize) {
  // Column 2 is all within the tolerance: a 1x1 skip.
  const Factorisation one = Factor({4, 1, 3, 1e-9, 1e-9, 1e-9}, 3, 1e-6);
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.pivot[2], 2);
  // One skipped column makes the whole determinant 0 with exponent 0, although the remaining block
  // [[4, 1], [1, 3]] is regular.
  EXPECT_EQ(one.det.mantissa, 0.0);
  EXPECT_EQ(one.det.exponent, 0.0);
  // A column that chooses a 2x2 block and is negligible: both rows skipped.
  const Factorisation two = Factor({1e-9, 2e-9, 1e-12}, 2, 1e-6);
  EXPECT_EQ(two.count, 2);
  // Skipped rows are recorded as 1x1 pivots without interchange, even when a 2x2 block had been
  // chosen, so neither entry carries the negative mark of a block.
  EXPECT_EQ(two.pivot, (std::vector<int>{0, 1}));
}

// Per-column tolerances travel with the interchange.
TEST(BunchKaufmanTest, ColumnTolerancesAreInterchanged) {
  Matrix packed{5, 3, 1};
  std::vector<double> tol{0.1, 0.2};
  std::vector<int> pivot(2);
  DeterminantInertia det;
  EXPECT_EQ(BunchKaufmanPacked(2, tol, &det, packed, pivot), 0);
  // This matrix brings row 0 down to row 1, and the two tolerances change places with the rows.
  // The caller's vector is altered, so it must be set again before another factorisation.
  EXPECT_EQ(tol, (std::vector<double>{0.2, 0.1}));
}

TEST(BunchKaufmanTest, SolveLeavesColumnsBeyondTheRightHandSidesAlone) {
  const Factorisation f = Factor({5, 3, 1}, 2, 0.0);
  // A = [[5, 3], [3, 1]]; solutions (1, 0), (0, 1), (1, -1) for r = 3.
  Matrix b{5, 3, 2, 99, 3, 1, 2, 99};
  // The right-hand sides are stored by rows with a row length of 4, of which the first 3 columns
  // are solved. The third is A (1, -1) = (5 - 3, 3 - 1) = (2, 2). The 99s must survive, and the
  // result is the number of columns solved.
  EXPECT_EQ(SymmetricIndefiniteSolve(2, 3, 4, f.factors, b, f.pivot), 3);
  const Matrix expected{1, 0, 1, 99, 0, 1, -1, 99};
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i], expected[i], 1e-15) << i;
  EXPECT_EQ(SymmetricIndefiniteSolve(2, 0, 4, f.factors, b, f.pivot), 0);
}

// Matrices are described by their eigenvalues, so sign counts and singularity are known in
// advance; regular is false where some eigenvalue is 0.
struct RandomCase {
  const char* name;
  std::vector<double> eigenvalues;
  bool regular;
};

TEST(BunchKaufmanTest, RandomFactorisationsSolvesAndInverses) {
  // A fixed seed gives the same matrices in each run with the same library, so a failure can be
  // repeated.
  std::mt19937_64 rng(515);
  std::vector<double> spread(10);
  // The eigenvalues run 1, -0.1, 0.01 and so on to -1e-9. The smallest is still above the
  // tolerance of 1e-10 times the largest element, so the matrix is meant to pass as regular.
  for (int i = 0; i < 10; ++i) spread[i] = (i % 2 ? -1.0 : 1.0) * std::pow(10.0, -i);
  std::vector<double> larger(30);
  for (int i = 0; i < 30; ++i) larger[i] = std::cos(0.7 * i) * 5.0;
  const RandomCase cases[] = {
      {"positive definite", {1, 2, 3, 4, 5, 6}, true}, {"indefinite", {3, -1, 2, -4, 0.5, -0.25, 6}, true},
      {"ill conditioned indefinite", spread, true},    {"larger", larger, true},
      {"singular", {2, -1, 0, 3, 0}, false},
  };
  for (const RandomCase& c : cases) {
    const int n = static_cast<int>(c.eigenvalues.size());
    const Matrix a = decomposition_test::SymmetricWithEigenvalues(rng, c.eigenvalues);
    const double scale = decomposition_test::MaxAbs(a);
    const Factorisation f = Factor(decomposition_test::PackLower(a, n), n, 1e-10 * scale);
    if (!c.regular) {
      // Rounding can leave a tiny value where an exact zero pivot belongs, so the test asks for at
      // least one skipped row and not for the exact number of zero eigenvalues.
      EXPECT_GT(f.count, 0) << c.name;
      EXPECT_EQ(f.det.mantissa, 0.0) << c.name;
      continue;
    }
    ASSERT_EQ(f.count, 0) << c.name;
    // ||U D U' - A||: the factors reproduce the matrix.
    EXPECT_LT(decomposition_test::MaxAbsDifference(RebuildFromFactors(f, n), a) / scale, 1e-13 * n) << c.name;
    // Inertia and determinant against LAPACK's eigenvalues.
    double positive = 0;
    double negative = 0;
    double log10Det = 0.0;
    double sign = 1.0;
    for (const double w : decomposition_test::OracleEigenvalues(a, n)) {
      (w > 0 ? positive : negative) += 1;
      log10Det += std::log10(std::fabs(w));
      if (w < 0) sign = -sign;
    }
    // The pivots are not the eigenvalues, but by Sylvester's law of inertia U D U' has as many
    // positive and negative ones as D, so the counts can be compared exactly.
    EXPECT_EQ(f.det.positiveCount, positive) << c.name;
    EXPECT_EQ(f.det.negativeCount, negative) << c.name;
    EXPECT_EQ(f.det.zeroCount, 0) << c.name;
    EXPECT_EQ(f.det.mantissa > 0 ? 1.0 : -1.0, sign) << c.name;
    // Logarithms are compared because the determinant may span many decades. An eigenvalue of 1e-9
    // beside 1 is itself known only to about seven digits, which is why the tolerance is as wide
    // as 1e-6.
    EXPECT_NEAR(std::log10(std::fabs(f.det.mantissa)) + f.det.exponent, log10Det, 1e-6) << c.name;

    // Solve A X = I, then the inverse from the factors.
    Matrix x = decomposition_test::Identity(n);
    EXPECT_EQ(SymmetricIndefiniteSolve(n, n, n, f.factors, x, f.pivot), n);
    const double xScale = decomposition_test::MaxAbs(x) * scale * n;
    EXPECT_LT(decomposition_test::MaxAbsDifference(decomposition_test::MatMul(a, x, n, n, n),
                                                   decomposition_test::Identity(n)) /
                  xScale,
              1e-14)
        << c.name;
    // The inverse replaces the factors in place, so it works on a copy. The pivots must be those
    // of the same factorisation, since they say where the blocks and interchanges are.
    Matrix inverse = f.factors;
    std::vector<double> work(static_cast<std::size_t>(n));
    SymmetricIndefiniteInverse(n, inverse, f.pivot, work);
    const Matrix full = decomposition_test::UnpackSymmetric(inverse, n);
    EXPECT_LT(decomposition_test::MaxAbsDifference(decomposition_test::MatMul(a, full, n, n, n),
                                                   decomposition_test::Identity(n)) /
                  xScale,
              1e-14)
        << c.name;
  }
}

// ---- the inverse from the factors ----

struct InverseCase {
  // The factors are written out by hand, so a failure here lies in the inversion and not in the
  // factorisation before it.
  const char* name;
  Matrix factors;
  std::vector<int> pivot;
  Matrix expected;
};

TEST(SymmetricIndefiniteInverseTest, WorkedCases) {
  // In the first case the last pivot is 2, the multiplier 1/2 is stored negated, and 2 - 1/2 = 1.5
  // remains. The last case has an interchange: with determinant -4 the inverse of [[5, 3], [3, 1]]
  // is [[1, -3], [-3, 5]] / -4.
  const InverseCase cases[] = {
      {"[[2, 1], [1, 2]]", {1.5, -0.5, 2.0}, {0, 1}, {2.0 / 3, -1.0 / 3, 2.0 / 3}},
      {"diag(2, 4)", {2.0, 0.0, 4.0}, {0, 1}, {0.5, 0.0, 0.25}},
      {"anti-diagonal", {0.0, 1.0, 0.0}, {-1, -1}, {0.0, 1.0, 0.0}},
      {"order 1", {-8.0}, {0}, {-0.125}},
      {"[[5, 3], [3, 1]]", {-0.8, -0.6, 5.0}, {0, 0}, {-0.25, 0.75, -1.25}},
  };
  for (const InverseCase& c : cases) {
    Matrix f = c.factors;
    std::vector<double> work(c.pivot.size());
    SymmetricIndefiniteInverse(static_cast<int>(c.pivot.size()), f, c.pivot, work);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(f[i], c.expected[i], 1e-15) << c.name << " " << i;
  }
}

// ---- the scaled inverse ----

TEST(PackedSymmetricInverseTest, WorkedCases) {
  struct Case {
    const char* name;
    SymmetricStorage storage;
    Matrix a;
    int n;
    int expectedResult;
    Matrix expectedA;
    DeterminantInertia expectedDet;
  };
  // In the scaled result the mantissa is only the determinant of the scaled matrix, and the
  // scaling goes into the exponent, which need not be whole: for diag(4, 9) it is 1 and log10(36)
  // = 1.5563. A singular diagonal matrix comes back unchanged, 5 and -2 not inverted. An empty
  // expected matrix means its content is not checked.
  const Case cases[] = {
      {"packed diag(4, 9)",
       SymmetricStorage::kPacked,
       {4, 0, 9},
       2,
       kScaledInverseScaled,
       {0.25, 0, 1.0 / 9},
       {1.0, 1.5563025007672873, 2, 0, 0}},
      // Column 1's tolerance in scaled units is relTol * 1e6 / 1e-7 = 10.
      {"packed diag(1e6, 1e-7)",
       SymmetricStorage::kPacked,
       {1e6, 0, 1e-7},
       2,
       kScaledInverseSingular,
       {},
       {0.0, 0.0, 1, 0, 1}},
      {"packed anti-diagonal: unscaled",
       SymmetricStorage::kPacked,
       {0, 1, 0},
       2,
       kScaledInverseUnscaled,
       {0, 1, 0},
       {-1.0, 0.0, 1, 1, 0}},
      {"diagonal kind (5, -2, 0)",
       SymmetricStorage::kDiagonal,
       {5, -2, 0},
       3,
       kScaledInverseSingular,
       {5, -2, 0},
       {0.0, 0.0, 1, 1, 1}},
      {"diagonal kind (2, -4)",
       SymmetricStorage::kDiagonal,
       {2, -4},
       2,
       kScaledInverseUnscaled,
       {0.5, -0.25},
       {-8.0, 0.0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    // The matrix is overwritten, so each case runs on a copy. Diagonal storage holds n values,
    // packed storage n(n+1)/2.
    Matrix a = c.a;
    DeterminantInertia det;
    std::vector<double> s(c.n), tol(c.n);
    std::vector<int> pivot(c.n);
    EXPECT_EQ(PackedSymmetricInverse(0, c.storage, c.n, kAbsTol, kRelTol, 1e-7, a, det, s, tol, pivot),
              c.expectedResult)
        << c.name;
    for (std::size_t i = 0; i < c.expectedA.size(); ++i)
      EXPECT_NEAR(a[i], c.expectedA[i], 1e-15) << c.name << " " << i;
    EXPECT_NEAR(det.mantissa, c.expectedDet.mantissa, 1e-14) << c.name;
    EXPECT_NEAR(det.exponent, c.expectedDet.exponent, 1e-15) << c.name;
    EXPECT_EQ(det.positiveCount, c.expectedDet.positiveCount) << c.name;
    EXPECT_EQ(det.negativeCount, c.expectedDet.negativeCount) << c.name;
    EXPECT_EQ(det.zeroCount, c.expectedDet.zeroCount) << c.name;
  }
}

TEST(PackedSymmetricInverseTest, OrderZeroLeavesTheDeterminantAlone) {
  DeterminantInertia det{7, 7, 7, 7, 7};
  std::vector<double> none;
  std::vector<int> pivots;
  EXPECT_EQ(PackedSymmetricInverse(0, SymmetricStorage::kPacked, 0, kAbsTol, kRelTol, 1e-7, none, det, none,
                                   none, pivots),
            kScaledInverseUnscaled);
  // With order 0 the call reports the unscaled result but does not write the determinant, so a
  // caller has to set it beforehand.
  EXPECT_EQ(det.mantissa, 7.0);
}

TEST(PackedSymmetricInverseTest, FactorOnlyKeepsTheScaledFactors) {
  Matrix a{4, 0, 9};
  DeterminantInertia det;
  std::vector<double> s(2), tol(2);
  std::vector<int> pivot(2);
  // The first argument 1 stops after the factorisation, so the matrix holds the factors of the
  // scaled matrix and not the inverse; 0 goes on to invert it.
  EXPECT_EQ(
      PackedSymmetricInverse(1, SymmetricStorage::kPacked, 2, kAbsTol, kRelTol, 1e-7, a, det, s, tol, pivot),
      kScaledInverseScaled);
  EXPECT_EQ(a, (Matrix{1, 0, 1}));  // the scaled matrix is the identity
  // The determinant is nevertheless that of the matrix as given, 4 * 9 = 36, not that of the
  // scaled identity.
  EXPECT_NEAR(det.exponent, std::log10(36.0), 1e-15);
}

// Badly scaled and indefinite matrices: A A^-1 = I and the log-determinant
// from LAPACK's eigenvalues.
TEST(PackedSymmetricInverseTest, RandomBadlyScaledMatrices) {
  std::mt19937_64 rng(616);
  for (const int n : {4, 9, 16}) {
    std::vector<double> values(static_cast<std::size_t>(n));
    // Every third eigenvalue, from the first on, is negative: -1, 2, 3, -4 for order 4. Their
    // sizes lie between 1 and n, so M itself is well conditioned and any difficulty comes from D.
    for (int i = 0; i < n; ++i) values[i] = (i % 3 == 0 ? -1.0 : 1.0) * (1.0 + i);
    const Matrix m = decomposition_test::SymmetricWithEigenvalues(rng, values);
    // A = D M D with D spanning three decades: the diagonal spans six, well
    // inside the relative tolerance of 1e-12 times the largest diagonal.
    std::vector<double> d(static_cast<std::size_t>(n));
    // The exponents run evenly from -1.5 to 1.5; for order 4 they are -1.5, -0.5, 0.5 and 1.5. The
    // division by n - 1 needs an order of at least 2.
    for (int i = 0; i < n; ++i) d[i] = std::pow(10.0, 3.0 * i / (n - 1) - 1.5);
    Matrix a = m;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a[Index(i, j, n)] *= d[i] * d[j];
    }
    Matrix packed = decomposition_test::PackLower(a, n);
    DeterminantInertia det;
    std::vector<double> s(n), tol(n);
    std::vector<int> pivot(n);
    ASSERT_EQ(PackedSymmetricInverse(0, SymmetricStorage::kPacked, n, kAbsTol, kRelTol, 1e-12, packed, det, s,
                                     tol, pivot),
              kScaledInverseScaled)
        << n;
    // A^-1 = D^-1 M^-1 D^-1, so M (D A^-1 D) = I whatever the scaling.
    Matrix rescaled = decomposition_test::UnpackSymmetric(packed, n);
    for (int i = 0; i < n; ++i) {
      // Multiplying by d[i] * d[j] again, not dividing, is right here: the inverse carries 1/d on
      // both sides, so this leaves the inverse of M. The residual can then be held to a plain
      // 1e-12.
      for (int j = 0; j < n; ++j) rescaled[Index(i, j, n)] *= d[i] * d[j];
    }
    const Matrix product = decomposition_test::MatMul(m, rescaled, n, n, n);
    EXPECT_LT(decomposition_test::MaxAbsDifference(product, decomposition_test::Identity(n)), 1e-12) << n;
    double log10Det = 0.0;
    double negative = 0;
    for (const double w : decomposition_test::OracleEigenvalues(a, n)) {
      log10Det += std::log10(std::fabs(w));
      negative += w < 0 ? 1 : 0;
    }
    EXPECT_NEAR(std::log10(std::fabs(det.mantissa)) + det.exponent, log10Det, 1e-8) << n;
    // Scaling by a positive diagonal on both sides does not change the signs of the eigenvalues,
    // so the counts from the scaled factors must agree with those of A.
    EXPECT_EQ(det.negativeCount, negative) << n;
    EXPECT_EQ(det.positiveCount, n - negative) << n;
  }
}

}  // namespace
}  // namespace kestrel
