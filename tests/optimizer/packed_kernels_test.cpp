// Packed kernels, permutations, the reverse-triangular solve and the reduced
// products, checked against explicit matrices computed by hand in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/permutation.h"
#include "optimizer/numerics/reduced_products.h"
#include "optimizer/numerics/reverse_triangular.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using test::Pos;

// 3 x 3 packed with element (i, j) = 10 i + j + 1 below the diagonal.
std::vector<double> Sample3() { return {1, 11, 12, 21, 22, 23}; }

// An empty index list selects the whole matrix, so the result must equal the plain product of the
// full symmetric matrix with x. The tolerance allows for a different order of summation.
TEST(MultiplyPackedSymmetric, FullMatrixMatchesExplicitProduct) {
  const std::vector<double> a = test::RandomSpdPacked(5, 3);
  const std::vector<double> x = test::RandomVector(5, 4);
  std::vector<double> y(5, 99.0);  // whatever y held is discarded
  MultiplyPackedSymmetric(5, {}, a, x, y);
  const std::vector<double> expected = test::Multiply(a, 5, x);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(y[i], expected[i], 1e-13);
}

// x and y are indexed by position in the list, not by matrix row. With list {2, 0}, x[0] goes with
// row 2 and x[1] with row 0, so y[0] = 46 + 63 = 109 and y[1] = 42 + 3 = 45. Element A(0,2) is not
// stored and is taken from A(2,0) = 21.
TEST(MultiplyPackedSymmetric, ListSelectsSubmatrixInListOrder) {
  const std::vector<double> a = Sample3();
  const std::int32_t list[] = {2, 0};
  const double x[] = {2.0, 3.0};
  double y[] = {-1.0, -1.0};
  MultiplyPackedSymmetric(2, list, a, x, y);
  EXPECT_DOUBLE_EQ(y[0], 23.0 * 2.0 + 21.0 * 3.0);  // A(2,2) x0 + A(2,0) x1
  EXPECT_DOUBLE_EQ(y[1], 21.0 * 2.0 + 1.0 * 3.0);
}

// Order 0 must write nothing at all, not even a zero, although the output span has room for one
// value.
TEST(MultiplyPackedSymmetric, EmptyLeavesOutputUntouched) {
  double y = 7.0;
  MultiplyPackedSymmetric(0, {}, {}, {}, std::span<double>(&y, 1));
  EXPECT_EQ(y, 7.0);
}

// The index is zero-based. Deleting 1 drops 11 and 12 (row 1) and 22 (column 1 of row 2), and the
// rest closes up to {1, 21, 23}. The vector keeps its six entries, so only the leading three, the
// packed 2 x 2 result, are compared.
TEST(EditPackedMatrix, DeleteRemovesRowAndColumn) {
  std::vector<double> a = Sample3();
  EditPackedMatrix(kEditDelete, 3, 1, {}, a);
  EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 3), (std::vector<double>{1, 21, 23}));
  std::vector<double> b = Sample3();
  EditPackedMatrix(kEditDelete, 3, 0, {}, b);
  EXPECT_EQ(std::vector<double>(b.begin(), b.begin() + 3), (std::vector<double>{12, 22, 23}));
}

// A zero flag keeps the index and a nonzero flag drops its row and column, so {0, 1, 0} gives the
// same result as deleting index 1. With no flag set the matrix must come back unchanged.
TEST(EditPackedMatrix, CompressKeepsFlaggedZeroIndexes) {
  std::vector<double> a = Sample3();
  const std::int32_t flags[] = {0, 1, 0};
  EditPackedMatrix(kEditCompress, 3, 0, flags, a);
  EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 3), (std::vector<double>{1, 21, 23}));
  std::vector<double> same = Sample3();
  const std::int32_t none[] = {0, 0, 0};
  EditPackedMatrix(kEditCompress, 3, 0, none, same);
  EXPECT_EQ(same, Sample3());
}

// The output follows the order of the list: for {2, 0} it holds A(2,2) = 23, A(0,2) = 21 and
// A(0,0) = 1. The third list entry lies past the two free ones and takes no part. With a separate
// output both work spans may be empty.
TEST(GatherFreeSubmatrix, SeparateOutputTakesListedRows) {
  std::vector<double> h = Sample3();
  std::int32_t list[] = {2, 0, 1};
  std::vector<double> out(3, 0.0);
  EXPECT_EQ(GatherFreeSubmatrix(0, 3, 2, list, h, out, {}, {}), 0);
  EXPECT_EQ(out, (std::vector<double>{23, 21, 1}));
}

// Passing h as input and output asks for the in-place variant, which gets two work arrays of
// length n. Values are only moved, never recomputed, so the leading 4 x 4 block is compared
// exactly. The list must survive the call because it still describes which parameters are free.
TEST(GatherFreeSubmatrix, InPlaceLeadingBlockIsFreeSubmatrixAndListRestored) {
  const int n = 6;
  const std::vector<double> original = test::RandomSpdPacked(n, 11);
  std::vector<double> h = original;
  std::int32_t list[] = {0, 2, 3, 5, 1, 4};  // free {0, 2, 3, 5} first
  std::vector<double> w1(n), w2(n);
  ASSERT_EQ(GatherFreeSubmatrix(0, n, 4, list, h, h, w1, w2), 0);
  const std::int32_t expected_list[] = {0, 2, 3, 5, 1, 4};
  for (int k = 0; k < n; ++k) EXPECT_EQ(list[k], expected_list[k]);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_EQ(h[Pos(i, j)], original[Pos(expected_list[i], expected_list[j])]) << i << "," << j;
    }
  }
}

// For order 3 the valid entries are 0 to 2, so the 3 must be detected before anything moves: h is
// expected back bit for bit.
TEST(GatherFreeSubmatrix, InPlaceRejectsEntryOutsideRange) {
  std::vector<double> h = Sample3();
  std::int32_t list[] = {0, 3, 1};
  double w1[3], w2[3];
  EXPECT_EQ(GatherFreeSubmatrix(0, 3, 2, list, h, h, w1, w2), kInconsistent);
  EXPECT_EQ(h, Sample3());
}

// In mode 2 the input is a bare diagonal, here 5, 6, 7, while the output is still a packed
// triangle. List {2, 0} gives 7 and 5 on the diagonal at positions 0 and 2, and the old 6 at
// position 1 must be replaced by the zero off-diagonal element.
TEST(GatherFreeSubmatrix, DiagonalModeInPlace) {
  double h[] = {5.0, 6.0, 7.0, 0.0, 0.0, 0.0};
  std::int32_t list[] = {2, 0, 1};
  double work[3];
  ASSERT_EQ(GatherFreeSubmatrix(2, 3, 2, list, h, h, work, {}), 0);
  EXPECT_EQ(h[0], 7.0);
  EXPECT_EQ(h[1], 0.0);
  EXPECT_EQ(h[2], 5.0);
}

// Gathering means gathered[i] = v[list[i]], scattering means scattered[list[i]] = v[i]. For list
// {1, 2, 0} and v = {10, 20, 30} the first gives {20, 30, 10} and the second {30, 10, 20}.
struct PermutationCase {
  const char* name;
  std::vector<std::int32_t> list;
  std::vector<double> v;
  std::vector<double> gathered;
  std::vector<double> scattered;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const PermutationCase& test_case, std::ostream* out) { *out << test_case.name; }

class PermutationTable : public ::testing::TestWithParam<PermutationCase> {};

TEST_P(PermutationTable, GatherAndScatterMoveAlongTheList) {
  const PermutationCase& c = GetParam();
  std::vector<std::int32_t> list = c.list;
  std::vector<double> g = c.v;
  ASSERT_EQ(PermuteByIndexList(kGather, list, g), 0);
  EXPECT_EQ(g, c.gathered);
  // The list is passed as mutable storage and serves the two calls below, so it has to come back
  // as it was.
  EXPECT_EQ(list, c.list);
  std::vector<double> s = c.v;
  ASSERT_EQ(PermuteInPlace(0, list, s), 0);
  EXPECT_EQ(s, c.scattered);
  ASSERT_EQ(PermuteByIndexList(kScatter, list, g), 0);
  EXPECT_EQ(g, c.v);  // scatter undoes gather
}

// TwoSwaps and Identity are their own inverses, so they cannot tell gather from scatter; the two
// cases with a cycle of length three can. FixedPointAndCycle also leaves index 0 in place beside
// the cycle.
INSTANTIATE_TEST_SUITE_P(
    Lists, PermutationTable,
    ::testing::Values(PermutationCase{"ThreeCycle", {1, 2, 0}, {10, 20, 30}, {20, 30, 10}, {30, 10, 20}},
                      PermutationCase{"TwoSwaps", {1, 0, 3, 2}, {1, 2, 3, 4}, {2, 1, 4, 3}, {2, 1, 4, 3}},
                      PermutationCase{"Identity", {0, 1, 2}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
                      PermutationCase{
                          "FixedPointAndCycle", {0, 3, 1, 2}, {1, 2, 3, 4}, {1, 4, 2, 3}, {1, 3, 4, 2}}),
    [](const ::testing::TestParamInfo<PermutationCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(Permutation, EntryOutsideRangeIsInconsistentAndMovesNothing) {
  std::int32_t list[] = {0, 3, 1};
  double v[] = {1, 2, 3};
  EXPECT_EQ(PermuteByIndexList(kGather, list, v), kInconsistent);
  EXPECT_EQ(v[1], 2.0);
  std::int32_t single[] = {7};
  EXPECT_EQ(PermuteByIndexList(kGather, single, std::span<double>(v, 1)), 0);  // n < 2 checks nothing
}

// Mode 1 solves T x = b from the top row: x[1] = 6 / 2 = 3, then x[0] = (11 - 1 * 3) / 4 = 2. Mode
// 2 solves with the transpose: x[1] = 8 / 4 = 2, then x[0] = (7 - 1 * 2) / 2 = 2.5.
TEST(SolvePackedTriangular, HandExample) {
  const double t[] = {2, 4, 1};  // T(0,1)=2, T(1,0)=4, T(1,1)=1
  const double b1[] = {6, 11};
  double x[2];
  ASSERT_EQ(SolvePackedTriangular(1, 2, DBL_MIN, t, b1, x), 0);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 3.0);
  const double b2[] = {8, 7};
  ASSERT_EQ(SolvePackedTriangular(2, 2, DBL_MIN, t, b2, x), 0);
  EXPECT_DOUBLE_EQ(x[0], 2.5);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
}

// The solution is filled from its last entry down, so the -7 presets show how far each solve came
// before the zero pivot. Entries computed earlier stay in place.
TEST(SolvePackedTriangular, ZeroPivotStopsWithRow) {
  const double t[] = {1, 0, 5, 2, 3, 4};  // row 1 pivot 0
  const double b[] = {1, 1, 1};
  double x[] = {-7, -7, -7};
  EXPECT_EQ(SolvePackedTriangular(1, 3, DBL_MIN, t, b, x), 1);
  EXPECT_DOUBLE_EQ(x[2], 1.0);
  EXPECT_EQ(x[1], -7.0);
  double y[] = {-7, -7, -7};
  EXPECT_EQ(SolvePackedTriangular(2, 3, DBL_MIN, t, b, y), 2);
  EXPECT_DOUBLE_EQ(y[2], 0.5);  // row 2 pivot 2: x[2] = b[0] / 2
}

TEST(ProjectHessianToNullSpace, MatchesExplicitZtHZWithAndWithoutRowWork) {
  const int n = 5;
  const std::vector<double> h = test::RandomSpdPacked(n, 21);
  const std::int32_t list[] = {4, 1, 3};  // nf = 3 free parameters
  const int nz = 2;
  // Z is stored by rows with stride n = 5, though only nz = 2 columns are used. Its row k belongs
  // to parameter list[k], not to parameter k.
  const std::vector<double> z = test::RandomVector(3 * n, 22);  // ldz = n
  std::vector<double> expected;
  for (int i = 0; i < nz; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) s += z[k * n + i] * h[Pos(list[k], list[l])] * z[l * n + j];
      }
      expected.push_back(s);
    }
  }
  std::vector<double> out(3), work(3), row(n);
  ProjectHessianToNullSpace(0, n, 3, nz, n, list, h, z, out, work, {});
  for (int p = 0; p < 3; ++p) EXPECT_NEAR(out[p], expected[p], 1e-12);
  // Supplying the row work array may change how the product is formed, but not its value.
  ProjectHessianToNullSpace(0, n, 3, nz, n, list, h, z, out, work, row);
  for (int p = 0; p < 3; ++p) EXPECT_NEAR(out[p], expected[p], 1e-12);
}

// Mode 2 reads h as a diagonal of three values. With Z the identity the result is that diagonal in
// packed form, with explicit zeros between.
TEST(ProjectHessianToNullSpace, IdentityBasisCopiesDiagonal) {
  const double h[] = {2, 3, 4};
  const double z[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::int32_t list[] = {0, 1, 2};
  double out[6], work[3];
  ProjectHessianToNullSpace(2, 3, 3, 3, 3, list, h, z, out, work, {});
  const double expected[] = {2, 0, 3, 0, 0, 4};
  for (int p = 0; p < 6; ++p) EXPECT_EQ(out[p], expected[p]);
}

// The weights come from the diagonal of p, picked by the list (2 and 5), and the result overwrites
// the same storage. The 9s off the diagonal must not enter. The expected values are 47, -11 and
// 13; the last number in each row of z is only padding up to the stride.
TEST(FormWeightedCrossProduct, WritesZtDZOverTheMatrix) {
  std::vector<double> p = {2, 9, 3, 9, 9, 5};  // diagonal 2, 3, 5
  const std::int32_t list[] = {0, 2};
  const double z[] = {1, 2, 0, 3, -1, 0};  // 2 rows, 2 columns, ldz 3
  double d[2];
  FormWeightedCrossProduct(2, 2, 3, list, p, z, d);
  // rows: (1, 2) weight 2, (3, -1) weight 5
  EXPECT_DOUBLE_EQ(p[0], 2 * 1 * 1 + 5 * 3 * 3);
  EXPECT_DOUBLE_EQ(p[1], 2 * 2 * 1 + 5 * (-1) * 3);
  EXPECT_DOUBLE_EQ(p[2], 2 * 2 * 2 + 5 * 1);
}

}  // namespace
}  // namespace kestrel::optimizer
