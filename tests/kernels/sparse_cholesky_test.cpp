// Sparse symmetric storage: assembly, Cholesky factorisation, solves and
// products.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/sparse_cholesky.h"
#include "kernels/sparse_solve.h"
#include "module/floating_point_error.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// Row-indexed storage built from per-row (column, value) lists.
struct SparseMatrix {
  // For order n, index[0..n] hold row starts and the column numbers follow from n + 1 on; row i
  // occupies index[i] up to but not including index[i + 1]. An empty row has equal starts.
  std::vector<int> index;
  // Runs parallel to index: values[k] belongs to column index[k] for k > n. The first n elements
  // are the diagonal and values[n] is a filler that keeps the two arrays aligned.
  std::vector<double> values;

  // Needs one list in rows for each diagonal element, empty lists included. Columns are stored in
  // the order given, neither sorted nor checked for duplicates. For diagonal {4, 3} with 2 at (1,
  // 0), index becomes {3, 3, 4, 0} and values {4, 3, 0, 2}.
  static SparseMatrix Build(const std::vector<double>& diagonal,
                            const std::vector<std::vector<std::pair<int, double>>>& rows) {
    const int n = static_cast<int>(diagonal.size());
    SparseMatrix m;
    m.index.assign(static_cast<std::size_t>(n + 1), 0);
    m.values.assign(static_cast<std::size_t>(n + 1), 0.0);
    std::copy(diagonal.begin(), diagonal.end(), m.values.begin());
    // The first entry goes right behind the n + 1 row starts, so index[0] is n + 1 even for a
    // diagonal matrix.
    int next = n + 1;
    for (int i = 0; i < n; ++i) {
      m.index[i] = next;
      for (const auto& [column, value] : rows[i]) {
        m.index.push_back(column);
        m.values.push_back(value);
        ++next;
      }
    }
    // The closing start marks the end of the last row, so that row can be read like the others.
    m.index[n] = next;
    return m;
  }

  // A factor pattern: the listed columns of each row, values 0.
  static SparseMatrix Pattern(int n, const std::vector<std::vector<int>>& columns) {
    // Explicit zeros reserve a place for each listed column; the factorisation fills the places in
    // but the pattern itself is fixed here.
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      for (const int c : columns[i]) rows[i].push_back({c, 0.0});
    }
    return Build(std::vector<double>(static_cast<std::size_t>(n), 0.0), rows);
  }
};

// A = [[4, 2], [2, 3]] with its entry (1, 0) in row 1; the factor pattern
// holds column 0 in row 1.
SparseMatrix SmallA() { return SparseMatrix::Build({4, 3}, {{}, {{0, 2.0}}}); }
SparseMatrix SmallPattern() { return SparseMatrix::Pattern(2, {{}, {0}}); }

// The factor of [[4, 2], [2, 3]] is [[2, 0], [1, sqrt(2)]]. The solve and product cases start from
// it, so a failure here shows up in them too.
SparseMatrix FactorSmall() {
  const SparseMatrix a = SmallA();
  SparseMatrix l = SmallPattern();
  const std::vector<int> identity{0, 1};
  EXPECT_EQ(SparseCholeskyFactor(1, 0, 2, 0.0, a.index, l.index, identity, a.values, l.values), 0);
  return l;
}

TEST(SparseCholeskyTest, SmallFactor) {
  const SparseMatrix l = FactorSmall();
  // The diagonal is stored as reciprocals: 1 / 2 for the pivot 2. Off-diagonal entries are stored
  // as they are, the first at values[3] because n + 1 = 3.
  EXPECT_DOUBLE_EQ(l.values[0], 0.5);
  EXPECT_DOUBLE_EQ(l.values[1], 1.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(l.values[3], 1.0);
}

TEST(SparseCholeskyTest, PermutedFactorIsTheFactorOfThePermutedMatrix) {
  const SparseMatrix a = SmallA();
  SparseMatrix l = SmallPattern();
  // Variable 0 moves to factor position 1 and variable 1 to position 0, so the matrix factored is
  // [[3, 2], [2, 4]]. The stored entry (1, 0) lands above the diagonal and has to be used as its
  // mirror image, (1, 0) of the permuted matrix.
  const std::vector<int> swap{1, 0};
  EXPECT_EQ(SparseCholeskyFactor(1, 0, 2, 0.0, a.index, l.index, swap, a.values, l.values), 0);
  EXPECT_DOUBLE_EQ(l.values[0], 1.0 / std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(l.values[3], 2.0 / std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(l.values[1], 1.0 / std::sqrt(4.0 - 4.0 / 3.0));
}

struct StatusCase {
  const char* name;
  std::vector<double> diagonal;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<std::vector<int>> pattern;
  // Pivots too small against this tolerance are refused: 1e-20 is with 1e-10, and an exact 0 is
  // even with tolerance 0.
  double tol;
  // Zero means every pivot was accepted. A small pivot at position k gives k + 1, a negative one
  // gives ~k, which is below zero even for k = 0.
  int expectedStatus;
  std::vector<double> expectedDiagonal;  // reciprocal pivots
};

TEST(SparseCholeskyTest, PivotStatus) {
  // In the negative case the second pivot is 1 - 2 * 2 = -3, so the status is ~1 = -2. Refused
  // pivots store 0 as their reciprocal, and the factorisation goes on to the rows after them.
  const StatusCase cases[] = {
      {"diagonal", {4, 9, 0.25}, {{}, {}, {}}, {{}, {}, {}}, 0.0, 0, {0.5, 1.0 / 3, 2.0}},
      {"zero pivots: the last one is reported", {0, 1, 0}, {{}, {}, {}}, {{}, {}, {}}, 0.0, 3, {0, 1, 0}},
      {"negative pivot", {1, 1}, {{}, {{0, 2.0}}}, {{}, {0}}, 1e-10, ~1, {1, 0}},
      // A later small positive pivot does not replace the negative status.
      {"negative, then small", {1, 1, 1e-20}, {{}, {{0, 2.0}}, {}}, {{}, {0}, {}}, 1e-10, ~1, {1, 0, 0}},
  };
  for (const StatusCase& c : cases) {
    const SparseMatrix a = SparseMatrix::Build(c.diagonal, c.rows);
    SparseMatrix l = SparseMatrix::Pattern(static_cast<int>(c.diagonal.size()), c.pattern);
    std::vector<int> identity(c.diagonal.size());
    std::iota(identity.begin(), identity.end(), 0);
    const int n = static_cast<int>(c.diagonal.size());
    EXPECT_EQ(SparseCholeskyFactor(1, 0, n, c.tol, a.index, l.index, identity, a.values, l.values),
              c.expectedStatus)
        << c.name;
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(l.values[i], c.expectedDiagonal[i]) << c.name << " " << i;
  }
}

TEST(SparseCholeskyTest, EntryOutsideThePatternIsReportedAndDropped) {
  // Entry (2, 0) of A, but row 2 of the factor holds only column 1.
  const SparseMatrix a = SparseMatrix::Build({4, 4, 4}, {{}, {}, {{0, 1.0}, {1, 2.0}}});
  // Row 2 reserves no place for column 0, so the 1.0 at (2, 0) has nowhere to go, while the 2.0 at
  // (2, 1) does.
  SparseMatrix l = SparseMatrix::Pattern(3, {{}, {}, {1}});
  const std::vector<int> identity{0, 1, 2};
  EXPECT_THROW(SparseSymmetricScatter({}, {}, 0, 3, a.index, l.index, identity, a.values, l.values),
               FloatingPointException);
  // The rest was assembled all the same.
  EXPECT_EQ(l.values[0], 4.0);
  // Still 4, not a reciprocal root: the scatter only assembles the matrix and does not factor it.
  EXPECT_EQ(l.values[2], 4.0);
  EXPECT_EQ(l.values[l.index[2]], 2.0);
}

TEST(SparseCholeskyTest, MaskedFactorisationLeavesDroppedRowsOut) {
  // [[4, 1, 2], [1, 5, 1], [2, 1, 3]] with variable 1 dropped: the factor of
  // [[4, 2], [2, 3]] in rows 0 and 2.
  const SparseMatrix a = SparseMatrix::Build({4, 5, 3}, {{}, {{0, 1.0}}, {{0, 2.0}, {1, 1.0}}});
  SparseMatrix l = SparseMatrix::Pattern(3, {{}, {0}, {0, 1}});
  const std::vector<int> identity{0, 1, 2};
  // A negative element drops the variable; the others give each kept variable its place in the
  // compressed vector, so variable 2 becomes element 1.
  const std::vector<int> mask{0, -1, 1};
  // An output, indexed by factor position. The filler 77 would show an element left unset, and
  // with the identity permutation the result must equal mask.
  std::vector<int> maskF(3, 77);
  EXPECT_EQ(
      SparseCholeskyFactorMasked(1, mask, maskF, 0, 3, 0.0, a.index, l.index, identity, a.values, l.values),
      0);
  EXPECT_EQ(maskF, mask);
  EXPECT_DOUBLE_EQ(l.values[0], 0.5);
  EXPECT_EQ(l.values[1], 0.0);  // row 1 stays as assembled (cleared)
  EXPECT_DOUBLE_EQ(l.values[2], 1.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(l.values[l.index[2]], 1.0);  // L(2, 0)
  // The masked solve works on the compressed vector of the kept variables.
  std::vector<double> b{8, 7};
  // The order passed is the full 3, though b has only 2 elements: the mask translates rows to
  // elements. The system is [[4, 2], [2, 3]] x = (8, 7), and x = (1.25, 1.5) gives 5 + 3 = 8 and
  // 2.5 + 4.5 = 7.
  SparseCholeskySolveMasked(3, maskF, l.index, l.values, b);
  EXPECT_DOUBLE_EQ(b[0], 1.25);
  EXPECT_DOUBLE_EQ(b[1], 1.5);
}

// ---- solves and products on the small factor ----

TEST(SparseSolveTest, SmallWorkedCases) {
  const SparseMatrix l = FactorSmall();
  const SparseMatrix a = SmallA();
  std::vector<double> b{8, 7};
  // An empty permutation means that the vector is already in factor order.
  SparseCholeskySolve(2, {}, l.index, l.values, b);
  EXPECT_DOUBLE_EQ(b[0], 1.25);
  EXPECT_DOUBLE_EQ(b[1], 1.5);

  std::vector<int> perm{0, 1};
  b = {8, 7};
  SparseCholeskySolve(2, perm, l.index, l.values, b);
  EXPECT_DOUBLE_EQ(b[0], 1.25);
  EXPECT_DOUBLE_EQ(b[1], 1.5);
  // The permutation is passed as a mutable vector, but the caller must get it back unchanged,
  // since the same one serves later solves.
  EXPECT_EQ(perm, (std::vector<int>{0, 1}));

  std::vector<double> y(2, -1.0);
  // Each off-diagonal pair is stored once and has to act twice: the 2 at (1, 0) contributes to
  // both elements, giving 4 + 2 = 6 and 2 + 3 = 5.
  SparseSymmetricProduct({}, 2, a.index, a.values, std::vector<double>{1, 1}, y);
  EXPECT_EQ(y, (std::vector<double>{6, 5}));

  std::vector<double> x{1, 1};
  // The vector is overwritten in place, yet element 1 needs the old element 0: 1 * 1 + sqrt(2) *
  // 1. Using the new value 2 would give 2 + sqrt(2).
  SparseFactorProduct(0, 2, {}, l.index, l.values, x);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0 + std::sqrt(2.0));
  x = {1, 1};
  // Here element 0 takes from element 1: 2 * 1 + 1 * 1 = 3. The last element has only its own
  // diagonal, sqrt(2).
  SparseFactorTransposeProduct(0, 2, {}, l.index, l.values, x);
  EXPECT_DOUBLE_EQ(x[0], 3.0);
  EXPECT_DOUBLE_EQ(x[1], std::sqrt(2.0));

  b = {2, 2};
  // Forward gives 2 / 2 = 1 and then (2 - 1 * 1) / sqrt(2).
  SparseForwardSolve(0, 2, {}, l.index, l.values, b);
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 1.0 / std::sqrt(2.0));
  // Continues from the forward result, so the two halves make one full solve: x = (0.25, 0.5), and
  // A x = (1 + 1, 0.5 + 1.5) gives back (2, 2).
  SparseBackwardSolve(0, 2, {}, l.index, l.values, b);
  EXPECT_DOUBLE_EQ(b[0], 0.25);
  EXPECT_DOUBLE_EQ(b[1], 0.5);
}

// With a diagonal factor the moves into and out of factor order show in the
// result: element j meets the diagonal of the factor position it was moved to.
TEST(SparseSolveTest, PermutationMovesFollowTheirCycles) {
  // These are stored diagonals, so solving multiplies by 2, 3 and 5 instead of dividing.
  const SparseMatrix l = SparseMatrix::Build({2.0, 3.0, 5.0}, {{}, {}, {}});
  // A cycle of three differs from its inverse, so applying the permutation in the wrong direction
  // changes the result. A swap could not show that.
  std::vector<int> perm{1, 2, 0};
  // Full solve: b_f[perm[i]] = b[i], x = L^-T L^-1 b_f = b_f * d^2.
  std::vector<double> b{1, 1, 1};
  SparseCholeskySolve(3, perm, l.index, l.values, b);
  // Element i returns multiplied by the square of the diagonal at perm[i]: element 0 visits
  // position 1 and gives 3 * 3 = 9, element 1 gives 25 and element 2 gives 4.
  EXPECT_EQ(b, (std::vector<double>{9.0, 25.0, 4.0}));
  EXPECT_EQ(perm, (std::vector<int>{1, 2, 0}));
  // Half solve: b_f[f] = b[perm[f]], then back by b[perm[f]] = x_f[f].
  b = {1, 1, 1};
  SparseForwardSolve(0, 3, perm, l.index, l.values, b);
  // The half solve reads the permutation the other way round: position f takes element perm[f].
  // Position 0 handles element 1 and leaves 2 there, position 1 leaves 3 in element 2, and
  // position 2 leaves 5 in element 0.
  EXPECT_EQ(b, (std::vector<double>{5.0, 2.0, 3.0}));
  EXPECT_EQ(perm, (std::vector<int>{1, 2, 0}));
  // Order one: no move at all.
  std::vector<int> single{0};
  std::vector<double> one{3.0};
  // The matrix has order 3, but only its first row is used: 3 * 2 = 6.
  SparseForwardSolve(0, 1, single, l.index, l.values, one);
  EXPECT_EQ(one[0], 6.0);
}

TEST(SparseSolveTest, BrokenPermutationIsReported) {
  const SparseMatrix l = SparseMatrix::Build({1.0, 1.0, 1.0}, {{}, {}, {}});
  // The first holds 3, outside 0..2; the second holds 1 twice and never 2. Following the cycles of
  // either one cannot return each element to a place of its own.
  for (std::vector<int> perm : {std::vector<int>{0, 3, 1}, std::vector<int>{1, 1, 0}}) {
    const std::vector<int> original = perm;
    std::vector<double> b{1, 2, 3};
    EXPECT_THROW(SparseCholeskySolve(3, perm, l.index, l.values, b), FloatingPointException);
    EXPECT_EQ(perm, original);  // restored before the report
  }
}

TEST(SparseSolveTest, MaskFormLeavesDroppedRowsOut) {
  // L = the factor of [[4, 2, 0], [2, 3, 0], [0, 0, 9]] in rows 0 and 2, row 1
  // dropped: with maskF = (0, -1, 1) rows 0 and 2 work on elements 0 and 1.
  const SparseMatrix l = SparseMatrix::Build({0.5, 7.0, 1.0 / 3}, {{}, {{0, 5.0}}, {{0, 1.0}, {1, 4.0}}});
  // The 7, 5 and 4 in the matrix above belong to row or column 1, which is dropped, so none of
  // them may influence a result.
  std::vector<int> maskF{0, -1, 1};
  std::vector<double> b{2, 5};
  // The first argument is 1 where the integer vector is a mask, and 0 where it is a permutation or
  // empty. Element 0 becomes 2 * 0.5 = 1, and element 1 becomes (5 - 1 * 1) / 3.
  SparseForwardSolve(1, 3, maskF, l.index, l.values, b);
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], (5.0 - 1.0) / 3);
  std::vector<double> x{1, 1};
  // Element 1 is row 2 of the factor: its entry 1 in column 0 plus its true diagonal 3, the
  // inverse of the stored 1 / 3.
  SparseFactorProduct(1, 3, maskF, l.index, l.values, x);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 3.0 + 1.0);
  std::vector<double> y(2);
  // Both off-diagonal entries touch variable 1, which the mask drops, so the product reduces to
  // the diagonal values 4 and 9.
  const SparseMatrix a = SparseMatrix::Build({4, 3, 9}, {{}, {{0, 2.0}}, {{1, 1.0}}});
  SparseSymmetricProduct(std::vector<int>{0, -1, 1}, 3, a.index, a.values, std::vector<double>{1, 1}, y);
  EXPECT_EQ(y, (std::vector<double>{4, 9}));
}

// ---- random sparse matrices against dense algebra ----

// A random symmetric positive definite sparse matrix, its permutation and the
// fill pattern of its factor (symbolic elimination in factor order).
struct RandomProblem {
  int n;
  Matrix dense;
  SparseMatrix a;
  SparseMatrix l;
  // perm[i] is the factor position of variable i. The arrays a and dense are in variable order, l
  // is in factor order.
  std::vector<int> perm;
};

RandomProblem MakeProblem(std::mt19937_64& rng, int n, double density) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::bernoulli_distribution present(density);
  std::bernoulli_distribution upper(0.5);
  RandomProblem p{n, Matrix(static_cast<std::size_t>(n * n), 0.0), {}, {}, std::vector<int>(n)};
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      if (!present(rng)) continue;
      const double v = uniform(rng);
      // Both triangles of the dense copy are set, so it can serve as the reference whichever
      // triangle the sparse form stores the pair in.
      p.dense[Index(i, j, n)] = p.dense[Index(j, i, n)] = v;
      // Each pair once, in the row of either index.
      if (upper(rng)) {
        rows[j].push_back({i, v});
      } else {
        rows[i].push_back({j, v});
      }
    }
  }
  std::vector<double> diagonal(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The diagonal element is still 0 while its row is summed. The new diagonal exceeds the sum of
    // the other magnitudes by at least 0.5, and that strict dominance makes the symmetric matrix
    // positive definite, so the factorisation must report status 0.
    double rowSum = 0.0;
    for (int j = 0; j < n; ++j) rowSum += std::fabs(p.dense[Index(i, j, n)]);
    diagonal[i] = p.dense[Index(i, i, n)] = rowSum + 0.5 + std::fabs(uniform(rng));
  }
  p.a = SparseMatrix::Build(diagonal, rows);
  std::iota(p.perm.begin(), p.perm.end(), 0);
  std::shuffle(p.perm.begin(), p.perm.end(), rng);
  // Symbolic factorisation of P A P'.
  std::vector<std::vector<bool>> filled(static_cast<std::size_t>(n),
                                        std::vector<bool>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Positions are translated to factor order before elimination, because the fill depends on
      // the order of the variables.
      if (i != j && p.dense[Index(i, j, n)] != 0.0) filled[p.perm[i]][p.perm[j]] = true;
    }
  }
  // Columns must be eliminated in ascending order, since fill made by column k can cause more fill
  // in later ones. If rows 2 and 3 both have an entry in column 0, then (3, 2) becomes filled and
  // counts again when k reaches 2.
  for (int k = 0; k < n; ++k) {
    for (int i = k + 1; i < n; ++i) {
      if (!filled[i][k]) continue;
      for (int j = k + 1; j < i; ++j) {
        // Both triangles are marked so that the pattern stays symmetric for the steps that follow.
        if (filled[j][k]) filled[i][j] = filled[j][i] = true;
      }
    }
  }
  std::vector<std::vector<int>> columns(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      // Only the strict lower triangle is listed, in ascending columns; the diagonal has its own
      // place in the storage.
      if (filled[i][j]) columns[i].push_back(j);
    }
  }
  p.l = SparseMatrix::Pattern(n, columns);
  return p;
}

// The dense lower factor in factor order (true diagonal 1 / stored value).
Matrix DenseFactor(const SparseMatrix& l, int n) {
  Matrix dense(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    // Undoes the stored reciprocal. An accepted pivot is nonzero, and the test asserts status 0
    // before it calls this.
    dense[Index(i, i, n)] = 1.0 / l.values[i];
    for (int k = l.index[i]; k < l.index[i + 1]; ++k) dense[Index(i, l.index[k], n)] = l.values[k];
  }
  return dense;
}

TEST(SparseCholeskyTest, RandomMatricesAgainstDenseAlgebra) {
  std::mt19937_64 rng(808);
  // From few entries to a full matrix. At density 1.0 every pair is present and the factor's lower
  // triangle is completely filled.
  for (const double density : {0.15, 0.4, 1.0}) {
    const int n = 14;
    RandomProblem p = MakeProblem(rng, n, density);
    ASSERT_EQ(SparseCholeskyFactor(1, 0, n, 1e-12, p.a.index, p.l.index, p.perm, p.a.values, p.l.values), 0);
    // L L' = P A P'.
    const Matrix l = DenseFactor(p.l, n);
    const Matrix llt = decomposition_test::MatMul(l, decomposition_test::Transpose(l, n, n), n, n, n);
    Matrix pap(static_cast<std::size_t>(n * n));
    for (int i = 0; i < n; ++i) {
      // Moves entry (i, j) to (perm[i], perm[j]), the order in which L is built, so that the two
      // products can be compared element by element.
      for (int j = 0; j < n; ++j) pap[Index(p.perm[i], p.perm[j], n)] = p.dense[Index(i, j, n)];
    }
    // Relative to the largest entry, because the diagonal grows with the number of entries in a
    // row.
    EXPECT_LT(decomposition_test::MaxAbsDifference(llt, pap) / decomposition_test::MaxAbs(pap), 1e-14)
        << density;

    // A x = b through the factor.
    const std::vector<double> x0 = decomposition_test::RandomMatrix(rng, n, 1);
    std::vector<double> b(static_cast<std::size_t>(n));
    SparseSymmetricProduct({}, n, p.a.index, p.a.values, x0, b);
    const Matrix expectedB = decomposition_test::MatMul(p.dense, x0, n, n, 1);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], expectedB[i], 1e-13) << density;
    // b holds A x0 from the sparse product and is overwritten by the solution, so a correct pair
    // of routines brings x0 back. The product is checked against dense algebra first, which keeps
    // matching errors in both from cancelling.
    SparseCholeskySolve(n, p.perm, p.l.index, p.l.values, b);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x0[i], 1e-12) << density;

    // Half solves and products in factor order against the dense factor.
    std::vector<double> v(x0.begin(), x0.end());
    SparseFactorProduct(0, n, {}, p.l.index, p.l.values, v);
    const Matrix lv = decomposition_test::MatMul(l, x0, n, n, 1);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(v[i], lv[i], 1e-12);
    // Applied to the product just formed, so the solve must undo it and return x0. The empty
    // vector keeps everything in factor order, as the dense factor is.
    SparseForwardSolve(0, n, {}, p.l.index, p.l.values, v);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(v[i], x0[i], 1e-12);
    std::vector<double> w(x0.begin(), x0.end());
    SparseFactorTransposeProduct(0, n, {}, p.l.index, p.l.values, w);
    const Matrix ltw = decomposition_test::MatMul(decomposition_test::Transpose(l, n, n), x0, n, n, 1);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], ltw[i], 1e-12);
    // The same round trip for the transpose: the backward solve inverts L', not L.
    SparseBackwardSolve(0, n, {}, p.l.index, p.l.values, w);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], x0[i], 1e-12);
  }
}

}  // namespace
}  // namespace kestrel
