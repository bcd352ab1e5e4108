// Householder QR with column pivoting and the use of its reflections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/householder_qr.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// The factor of an m x n matrix in a buffer with row stride `stride`.
struct Factored {
  int m;
  int n;
  // At least max(m, n), so that the m x m Q can later be formed in the same buffer even when m >
  // n.
  int stride;
  Matrix a;  // the factor
  // The diagonal of R, kept apart from a; ExtractR takes only the entries above the diagonal from
  // a.
  std::vector<double> d;
  // Holds the column classes on entry and the column order on return: pivot[e] is the original
  // column now at position e. Empty when Factor ran without classes.
  std::vector<int> pivot;
  // 0 for full rank, otherwise the number of deficient columns, or a negative value when the
  // classes are inconsistent.
  int result;
};

Factored Factor(const Matrix& dense, int m, int n, double tol, const std::vector<int>* classes = nullptr,
                int extraColumns = 0) {
  Factored f{m,  n, std::max(m, n) + extraColumns, {}, std::vector<double>(static_cast<std::size_t>(n)),
             {}, 0};
  f.a.assign(static_cast<std::size_t>(m * f.stride), 0.0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) f.a[Index(i, j, f.stride)] = dense[Index(i, j, n)];
  }
  std::vector<double> w(static_cast<std::size_t>(n));
  // The routine overwrites the classes with the column order, so it works on a copy and the
  // caller's vector stays reusable.
  if (classes != nullptr) f.pivot = *classes;
  f.result = PivotedHouseholderQR(m, n, 0, f.stride, 0, classes != nullptr ? f.pivot.data() : nullptr, tol,
                                  f.a.data(), nullptr, f.d.data(), w.data());
  return f;
}

// R (k x n, row-major) from the factor.
Matrix ExtractR(const Factored& f) {
  // A wide matrix gets only m reflections, so R has min(m, n) rows. Entries below its diagonal
  // stay at the zero fill, because a holds reflection data there.
  const int k = std::min(f.m, f.n);
  Matrix r(static_cast<std::size_t>(k * f.n), 0.0);
  for (int e = 0; e < k; ++e) {
    r[Index(e, e, f.n)] = f.d[e];
    for (int j = e + 1; j < f.n; ++j) r[Index(e, j, f.n)] = f.a[Index(e, j, f.stride)];
  }
  return r;
}

// The full m x m Q formed by mode 2.
Matrix FullQ(const Factored& f, int* skipped = nullptr) {
  // Forming Q overwrites the factor, so it is done on a copy; ExtractR and later calls still need
  // f.a intact.
  Matrix work = f.a;
  std::vector<double> w(static_cast<std::size_t>(f.m));
  const int count = HouseholderApply(kHouseholderFormFullQ, f.m, f.n, 0, f.stride, 0, work.data(), nullptr,
                                     w.data());
  if (skipped != nullptr) *skipped = count;
  Matrix q(static_cast<std::size_t>(f.m * f.m));
  for (int i = 0; i < f.m; ++i) {
    for (int j = 0; j < f.m; ++j) q[Index(i, j, f.m)] = work[Index(i, j, f.stride)];
  }
  return q;
}

// A with its columns in pivot order.
Matrix Permuted(const Matrix& a, int m, int n, const std::vector<int>& pivot) {
  Matrix p(a.size());
  for (int i = 0; i < m; ++i) {
    // With pivot {4, 1, 3, 2, 0}, column 0 of the result is column 4 of A.
    for (int e = 0; e < n; ++e) p[Index(i, e, n)] = a[Index(i, pivot[e], n)];
  }
  return p;
}

// Checks Q R against target and Q'Q against the identity. For a pivoted factor the caller must
// pass the columns already permuted, since nothing here applies f.pivot.
void ExpectReconstructs(const Factored& f, const Matrix& target, double tolerance, const char* name) {
  const int k = std::min(f.m, f.n);
  const Matrix q = FullQ(f);
  // Q (first k columns) R = A P.
  Matrix qk(static_cast<std::size_t>(f.m * k));
  for (int i = 0; i < f.m; ++i) {
    for (int e = 0; e < k; ++e) qk[Index(i, e, k)] = q[Index(i, e, f.m)];
  }
  const Matrix product = decomposition_test::MatMul(qk, ExtractR(f), f.m, k, f.n);
  // Dividing by at least 1 makes the error relative for large targets and absolute for small ones,
  // and avoids dividing by zero for a zero matrix.
  EXPECT_LT(decomposition_test::MaxAbsDifference(product, target) /
                std::max(1.0, decomposition_test::MaxAbs(target)),
            tolerance)
      << name;
  const Matrix qtq = decomposition_test::MatMul(decomposition_test::Transpose(q, f.m, f.m), q, f.m, f.m, f.m);
  EXPECT_LT(decomposition_test::MaxAbsDifference(qtq, decomposition_test::Identity(f.m)), 1e-13) << name;
}

TEST(PivotedHouseholderQRTest, FullRankWithoutPivotingSignsAndReconstruction) {
  // The first pivot element is 0: R(0, 0) = -|column 0|. Column 1's pivot
  // element after the first reflection decides its own sign.
  const int m = 4;
  const int n = 3;
  const Matrix a{0, 1, 2, 3, -1, 0, 4, 2, 1, 0, 5, -3};
  const Factored f = Factor(a, m, n, 0.0);
  EXPECT_EQ(f.result, 0);
  // Column 0 is (0, 3, 4, 0) with norm 5. The diagonal of R takes the sign opposite to the pivot
  // element, which avoids cancellation when the reflection is built; a zero element counts as
  // positive.
  EXPECT_DOUBLE_EQ(f.d[0], -5.0);
  ExpectReconstructs(f, a, 1e-14, "full rank");

  const Matrix negativeFirst{-3, 1, 4, 2};  // column 0 = (-3, 4): R(0,0) = +5
  const Factored g = Factor(negativeFirst, 2, 2, 0.0);
  EXPECT_DOUBLE_EQ(g.d[0], 5.0);
  ExpectReconstructs(g, negativeFirst, 1e-14, "negative pivot element");
}

TEST(PivotedHouseholderQRTest, ZeroColumnIsDeficientAndGivesAUnitColumnOfQ) {
  const int m = 3;
  const int n = 2;
  const Matrix a{0, 1, 0, 2, 0, 2};
  const Factored f = Factor(a, m, n, 0.0);
  EXPECT_EQ(f.result, 1);
  // HouseholderApply is not given d, so it has to recognise the skipped reflection from a alone.
  EXPECT_EQ(f.a[Index(0, 0, f.stride)], 0.0);
  EXPECT_EQ(f.d[0], 0.0);
  int skipped = -1;
  const Matrix q = FullQ(f, &skipped);
  EXPECT_EQ(skipped, 1);
  // With the first reflection skipped, the later one acts on rows 1 and 2 only, so column 0 of Q
  // is exactly the first unit vector.
  EXPECT_EQ(q[Index(0, 0, m)], 1.0);
  EXPECT_EQ(q[Index(1, 0, m)], 0.0);
  EXPECT_EQ(q[Index(2, 0, m)], 0.0);
  ExpectReconstructs(f, a, 1e-14, "zero column");

  Matrix thin = f.a;
  std::vector<double> w(m);
  EXPECT_EQ(HouseholderApply(kHouseholderFormThinQ, m, n, 0, f.stride, 0, thin.data(), nullptr, w.data()), 1);
  EXPECT_EQ(thin[Index(0, 0, f.stride)], 1.0);
  EXPECT_EQ(thin[Index(1, 0, f.stride)], 0.0);
}

TEST(PivotedHouseholderQRTest, WideMatrixMakesOnlyMReflections) {
  const int m = 2;
  const int n = 4;
  const Matrix a{1, 2, 3, 4, 2, 1, 0, -1};
  const Factored f = Factor(a, m, n, 0.0);
  EXPECT_EQ(f.result, 0);
  ExpectReconstructs(f, a, 1e-14, "wide");
  Matrix thin = f.a;
  std::vector<double> w(m);
  EXPECT_EQ(HouseholderApply(kHouseholderFormThinQ, m, n, 0, f.stride, 0, thin.data(), nullptr, w.data()), 0);
  for (int i = 0; i < m; ++i) {
    // Thin Q has only min(m, n) = 2 real columns here; the remaining columns of the n-wide result
    // must be cleared of factor data.
    for (int j = m; j < n; ++j) EXPECT_EQ(thin[Index(i, j, f.stride)], 0.0);
  }
}

TEST(PivotedHouseholderQRTest, RowStrideTooSmallForTheFormedQ) {
  Matrix a(6, 1.0);
  std::vector<double> w(3);
  // Thin Q needs n = 2 entries per row and full Q needs m = 3, so strides of 1 and 2 are each one
  // short and give -1. The two calls after these form no Q and return 0 with a stride of 2.
  EXPECT_EQ(HouseholderApply(kHouseholderFormThinQ, 3, 2, 0, 1, 0, a.data(), nullptr, w.data()), -1);
  EXPECT_EQ(HouseholderApply(kHouseholderFormFullQ, 3, 2, 0, 2, 0, a.data(), nullptr, w.data()), -1);
  EXPECT_EQ(HouseholderApply(7, 3, 2, 1, 2, 1, a.data(), a.data(), w.data()), 0);
  EXPECT_EQ(HouseholderApply(kHouseholderApplyQtColumns, 3, 2, 0, 2, 1, a.data(), a.data(), w.data()), 0);
}

TEST(PivotedHouseholderQRTest, NoRowsTouchesNoColumnData) {
  Matrix a(4, 9.0);
  std::vector<double> d(2, -1.0);
  std::vector<double> w(2);
  // An empty matrix reports no deficient columns here, unlike GramSchmidtQR, which counts all of
  // them when there are no rows.
  EXPECT_EQ(PivotedHouseholderQR(0, 2, 0, 2, 0, nullptr, 0.0, a.data(), nullptr, d.data(), w.data()), 0);
  EXPECT_EQ(a, Matrix(4, 9.0));
}

struct PivotCase {
  const char* name;
  // A positive class p asks for position p counted from 1, a negative class -p for final position
  // p, and 0 leaves the column free to be chosen by norm.
  std::vector<int> classes;
  int expectedResult;
  std::vector<int> expectedPivot;  // empty: not checked
};

TEST(PivotedHouseholderQRTest, ColumnClasses) {
  // Columns with distinct norms 1, 4, 2, 3, 5 (orthogonal, so the remaining
  // norms stay as they are).
  const int m = 5;
  const int n = 5;
  Matrix a(static_cast<std::size_t>(m * n), 0.0);
  const double norms[] = {1, 4, 2, 3, 5};
  for (int j = 0; j < n; ++j) a[Index(j, j, n)] = norms[j];
  // In the second case column 3 takes position 1, column 1 position 2 and column 2 position 5. The
  // free columns 4 and 0, with norms 5 and 1, fill the middle in that order, which gives {3, 1, 4,
  // 0, 2}.
  const PivotCase cases[] = {
      {"free columns by decreasing norm", {0, 0, 0, 0, 0}, 0, {4, 1, 3, 2, 0}},
      {"initial and final classes", {0, 2, -5, 1, 0}, 0, {3, 1, 4, 0, 2}},
      {"initial positions must be 1..P", {2, 0, 0, 0, 0}, -1, {}},
      {"final positions must be the last F", {0, 0, -3, 0, 0}, -5, {}},
  };
  for (const PivotCase& c : cases) {
    const Factored f = Factor(a, m, n, 0.0, &c.classes);
    EXPECT_EQ(f.result, c.expectedResult) << c.name;
    // Rejected classes leave no factor to reconstruct, so those cases stop at the result code.
    if (!c.expectedPivot.empty()) {
      EXPECT_EQ(f.pivot, c.expectedPivot) << c.name;
      ExpectReconstructs(f, Permuted(a, m, n, f.pivot), 1e-14, c.name);
    }
  }
}

TEST(PivotedHouseholderQRTest, EqualNormsChooseTheLaterColumn) {
  const Matrix a{1, 0, 0, 1};
  const std::vector<int> free(2, 0);
  const Factored f = Factor(a, 2, 2, 0.0, &free);
  // A search that kept the first of two equal norms would give {0, 1}, so this pins how ties are
  // broken.
  EXPECT_EQ(f.pivot, (std::vector<int>{1, 0}));
}

TEST(PivotedHouseholderQRTest, DeficientColumnsMoveBehindTheOthers) {
  // Column 0 is zero, column 2 is column 1 up to 1e-14: with pivoting the
  // zero column goes to the back, then the dependent one is counted in place
  // (only moved columns remain behind it).
  const int m = 4;
  const int n = 3;
  const Matrix a{0, 1, 1, 0, 2, 2, 0, 0, 1e-14, 0, 1, 1};
  const std::vector<int> initial{1, 0, 0};  // column 0 must be tried first
  // The tolerance must exceed the 1e-14 by which column 2 differs from column 1; the zero column
  // and this one then make the count 2.
  const Factored f = Factor(a, m, n, 1e-12, &initial);
  EXPECT_EQ(f.result, 2);
  EXPECT_EQ(f.pivot[0], 1);
  EXPECT_EQ(f.pivot[2], 0);
  ExpectReconstructs(f, Permuted(a, m, n, f.pivot), 1e-13, "moved");
}

TEST(PivotedHouseholderQRTest, RightHandSidesDuringAndAfterTheFactorisation) {
  std::mt19937_64 rng(8);
  const int m = 7;
  const int n = 4;
  const int r = 3;
  const Matrix a = decomposition_test::RandomMatrix(rng, m, n);
  const Matrix b = decomposition_test::RandomMatrix(rng, m, r);
  // Q'B made on the way; the factor's row stride leaves room for the full Q.
  const int sa = m;
  Matrix factor(static_cast<std::size_t>(m * sa), 0.0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) factor[Index(i, j, sa)] = a[Index(i, j, n)];
  }
  Matrix onTheWay = b;
  std::vector<double> d(n), w(n);
  ASSERT_EQ(
      PivotedHouseholderQR(m, n, r, sa, r, nullptr, 0.0, factor.data(), onTheWay.data(), d.data(), w.data()),
      0);
  // Wrapping the factor by hand allows FullQ to be used. FullQ works on its own copy, so factor
  // remains valid for the apply calls below.
  const Factored f{m, n, sa, factor, d, {}, 0};
  const Matrix q = FullQ(f);
  const Matrix qt = decomposition_test::Transpose(q, m, m);
  const Matrix qtb = decomposition_test::MatMul(qt, b, m, m, r);
  EXPECT_LT(decomposition_test::MaxAbsDifference(onTheWay, qtb), 1e-13);

  // Mode 3 (columns) and mode 5 (vectors) give Q'B again.
  Matrix columns = b;
  EXPECT_EQ(
      HouseholderApply(kHouseholderApplyQtColumns, m, n, r, sa, r, factor.data(), columns.data(), nullptr),
      0);
  EXPECT_LT(decomposition_test::MaxAbsDifference(columns, qtb), 1e-13);
  const int vectorStride = m + 2;
  // Each right-hand side is a contiguous vector followed by two spare entries. The 42 in them
  // shows whether the routine writes past the m entries of a vector.
  Matrix vectors(static_cast<std::size_t>(r * vectorStride), 42.0);
  for (int c = 0; c < r; ++c) {
    for (int i = 0; i < m; ++i) vectors[static_cast<std::size_t>(c * vectorStride + i)] = b[Index(i, c, r)];
  }
  EXPECT_EQ(HouseholderApply(kHouseholderApplyQtVectors, m, n, r, sa, vectorStride, factor.data(),
                             vectors.data(), nullptr),
            0);
  for (int c = 0; c < r; ++c) {
    for (int i = 0; i < m; ++i)
      EXPECT_NEAR(vectors[static_cast<std::size_t>(c * vectorStride + i)], qtb[Index(i, c, r)], 1e-13);
    EXPECT_EQ(vectors[static_cast<std::size_t>(c * vectorStride + m)], 42.0);
  }

  // Modes 4 and 6: Q [B(0..k-1); 0], the trailing rows cleared first.
  Matrix leading = b;
  for (int i = n; i < m; ++i) {
    for (int c = 0; c < r; ++c) leading[Index(i, c, r)] = 0.0;
  }
  const Matrix qLeading = decomposition_test::MatMul(q, leading, m, m, r);
  // The input keeps its nonzero trailing rows on purpose: matching qLeading proves that the
  // routine itself clears rows 4 to 6 before applying Q.
  Matrix mode4 = b;
  EXPECT_EQ(HouseholderApply(kHouseholderApplyQColumns, m, n, r, sa, r, factor.data(), mode4.data(), nullptr),
            0);
  EXPECT_LT(decomposition_test::MaxAbsDifference(mode4, qLeading), 1e-13);
  Matrix mode6(static_cast<std::size_t>(r * m));
  for (int c = 0; c < r; ++c) {
    for (int i = 0; i < m; ++i) mode6[static_cast<std::size_t>(c * m + i)] = b[Index(i, c, r)];
  }
  EXPECT_EQ(HouseholderApply(kHouseholderApplyQVectors, m, n, r, sa, m, factor.data(), mode6.data(), nullptr),
            0);
  for (int c = 0; c < r; ++c) {
    for (int i = 0; i < m; ++i)
      EXPECT_NEAR(mode6[static_cast<std::size_t>(c * m + i)], qLeading[Index(i, c, r)], 1e-13);
  }
}

struct RandomCase {
  const char* name;
  int m;
  int n;
  int rank;
  double conditionSpan;
  bool pivoting;
};

TEST(PivotedHouseholderQRTest, RandomReconstructionsAndRank) {
  std::mt19937_64 rng(4242);
  const RandomCase cases[] = {
      {"well conditioned", 15, 8, 8, 1.0, false},
      {"ill conditioned", 15, 8, 8, 10.0, false},
      {"ill conditioned pivoted", 20, 10, 10, 7.0, true},
      {"rank deficient pivoted", 18, 10, 6, 1.0, true},
      {"square", 9, 9, 9, 2.0, true},
  };
  for (const RandomCase& c : cases) {
    // Only rank singular values are supplied, so the case with 6 values for 10 columns is rank
    // deficient by construction.
    std::vector<double> values(static_cast<std::size_t>(c.rank));
    for (int i = 0; i < c.rank; ++i)
      values[i] = std::pow(10.0, -c.conditionSpan * i / std::max(c.rank - 1, 1));
    const Matrix a = decomposition_test::MatrixWithSingularValues(rng, c.m, c.n, values);
    const std::vector<int> free(static_cast<std::size_t>(c.n), 0);
    // In the pivoted cases the smallest nonzero singular value is 1e-7, above both this tolerance
    // and the oracle's 1e-8, while the deficient directions hold only rounding noise. Moving
    // either threshold past 1e-7 could make the two ranks disagree.
    const double tol = 1e-10;
    // Three extra columns make the stride differ from both m and n, so mixing up stride and
    // dimension would show.
    const Factored f = Factor(a, c.m, c.n, tol, c.pivoting ? &free : nullptr, 3);
    if (c.pivoting) {
      EXPECT_EQ(c.n - f.result, decomposition_test::OracleRank(a, c.m, c.n, 1e-8)) << c.name;
      // The product gives the columns in pivot order, so A is permuted first; without pivoting
      // f.pivot is empty and A is compared directly.
      ExpectReconstructs(f, Permuted(a, c.m, c.n, f.pivot), 1e-13, c.name);
    } else {
      EXPECT_EQ(f.result, 0) << c.name;
      ExpectReconstructs(f, a, 1e-13, c.name);
    }
  }
}

}  // namespace
}  // namespace kestrel
