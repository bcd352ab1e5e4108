#include "kernels/packed_storage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/floating_point_error.h"
#include "tests/kernels/dense_oracle.h"

namespace kestrel {
namespace {

using test::At;
using test::Multiply;
using test::Pack;
using test::RandomVector;
using test::Unpack;

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> RandomPacked(std::mt19937_64& rng, int n) { return RandomVector(rng, PackedSize(n)); }

TEST(PackedIndex, EitherOrderOfIndices) {
  struct Case {
    int i, j, expected;
  };
  const Case cases[] = {{3, 1, 7}, {1, 3, 7}, {0, 0, 0}, {2, 2, 5}, {4, 0, 10}, {46339, 46339, 1073720969}};
  for (const Case& c : cases) EXPECT_EQ(PackedIndex(c.i, c.j), c.expected) << c.i << "," << c.j;
  EXPECT_EQ(PackedSize(4), 10u);
  EXPECT_EQ(PackedSize(0), 0u);
}

TEST(PackedRowDot, MatchesTheFullMatrixForBothLoopWidths) {
  std::mt19937_64 rng(11);
  for (int n : {1, 2, 3, 5, 8, 13}) {
    const auto packed = RandomPacked(rng, n);
    const auto full = Unpack(packed, n);
    const auto x = RandomVector(rng, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      double expected = 0.0;
      for (int j = 0; j < n; ++j) expected += full[static_cast<std::size_t>(i) * n + j] * x[j];
      for (int width : {2, 4}) {
        EXPECT_NEAR(PackedRowDotWithWidth(packed, i, x, width), expected, 1e-14)
            << "n=" << n << " row=" << i << " width=" << width;
      }
      EXPECT_NEAR(PackedRowDot(packed, i, x), expected, 1e-14);
    }
  }
  const std::vector<double> one{3.0};
  const std::vector<double> x{2.0};
  EXPECT_EQ(PackedRowDot(one, 0, x), 6.0);
  EXPECT_EQ(PackedRowDot(one, 0, {}), 0.0);
}

TEST(PackedRowRowDot, IsTheProductOfTwoFullRows) {
  std::mt19937_64 rng(12);
  const int n = 7;
  const auto a = RandomPacked(rng, n);
  const auto b = RandomPacked(rng, n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < n; ++k) {
      double expected = 0.0;
      for (int m = 0; m < n; ++m) expected += At(a, i, m) * At(b, k, m);
      EXPECT_NEAR(PackedRowRowDot(a, i, b, k, n), expected, 1e-14);
    }
  }
  EXPECT_EQ(PackedRowRowDot(a, 0, b, 0, 0), 0.0);
}

TEST(PackedRankOneUpdate, RefusesMissingValuesAndZeroWeight) {
  const std::vector<double> original{1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    std::vector<double> x;
    double a;
  };
  const Case cases[] = {
      {"zero weight", {1, 2, 3}, 0.0},
      {"missing component", {1, MissingValue(), 3}, 1.0},
      {"missing weight", {1, 2, 3}, MissingValue()},
  };
  for (const Case& c : cases) {
    std::vector<double> p = original;
    EXPECT_FALSE(PackedRankOneUpdate(c.x, c.a, p)) << c.name;
    EXPECT_TRUE(SameBits(p, original)) << c.name;
  }
}

TEST(PackedRankOneUpdate, SkipsRowsOfZeroComponents) {
  // Row 0 holds a NaN sentinel: touching it at all would be visible.
  std::vector<double> p{std::numeric_limits<double>::quiet_NaN(), 10, 20};
  const std::vector<double> x{0, 2};
  EXPECT_TRUE(PackedRankOneUpdate(x, 1.0, p));
  EXPECT_TRUE(std::isnan(p[0]));
  EXPECT_EQ(p[1], 10.0);
  EXPECT_EQ(p[2], 24.0);
}

TEST(PackedRankOneUpdate, AddsTheWeightedOuterProduct) {
  std::mt19937_64 rng(13);
  const int n = 9;
  auto p = RandomPacked(rng, n);
  const auto before = p;
  const auto x = RandomVector(rng, n);
  EXPECT_TRUE(PackedRankOneUpdate(x, -0.75, p));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_NEAR(At(p, i, j), At(before, i, j) - 0.75 * x[i] * x[j], 1e-15);
    }
  }
}

TEST(PackedRankOneUpdate, OverflowIsRaised) {
  std::vector<double> p(3, 0.0);
  const std::vector<double> x{1e200, 1e200};
  EXPECT_THROW(PackedRankOneUpdate(x, 1.0, p), FloatingPointException);
}

// A block of rows added at once against the same rows added one at a time:
// every element must come out with the same bits, so the rows mix zeros
// (skipped components), signs and magnitudes far apart, where any change in
// the order of additions shows in the last bits.
// The `count` rows added to a random packed matrix as one block and one at
// a time: success when every element has the same bits both ways.
::testing::AssertionResult BlockMatchesRowByRow(const std::vector<double>& rows, int order, int count,
                                                std::mt19937_64& rng) {
  const auto n = static_cast<std::size_t>(order);
  std::vector<double> blocked = RandomPacked(rng, order);
  std::vector<double> one_by_one = blocked;
  for (int r = 0; r < count; ++r) {
    if (!PackedRankOneUpdate({rows.data() + static_cast<std::size_t>(r) * n, n}, 1.0, one_by_one)) {
      return ::testing::AssertionFailure() << "row " << r << " was refused";
    }
  }
  PackedRankRowsUpdate(rows, n, static_cast<std::size_t>(count), blocked);
  if (!SameBits(blocked, one_by_one)) return ::testing::AssertionFailure() << "the bits differ";
  return ::testing::AssertionSuccess();
}

struct RankRowsCase {
  const char* name;
  int order;
  int rows;
  bool zeros;  // with zeros the rows skip components; without, every row adds everywhere
};

void PrintTo(const RankRowsCase& test_case, std::ostream* out) { *out << test_case.name; }

class PackedRankRowsUpdateTest : public ::testing::TestWithParam<RankRowsCase> {};

TEST_P(PackedRankRowsUpdateTest, MatchesRowByRowUpdatesBitForBit) {
  const RankRowsCase& c = GetParam();
  std::mt19937_64 rng(static_cast<unsigned>(c.order * 100 + c.rows));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(c.zeros ? 0 : 1, 5);
  const auto n = static_cast<std::size_t>(c.order);
  std::vector<double> rows(n * static_cast<std::size_t>(c.rows));
  for (double& v : rows) {
    switch (pick(rng)) {
      case 0:
        v = 0.0;
        break;
      case 1:
        v = uniform(rng) * 1e150;
        break;
      case 2:
        v = uniform(rng) * 1e-150;
        break;
      default:
        v = uniform(rng) * 1e3;
        break;
    }
  }
  EXPECT_TRUE(BlockMatchesRowByRow(rows, c.order, c.rows, rng));
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedRankRowsUpdateTest,
                         ::testing::Values(RankRowsCase{"order1_rows3", 1, 3, true},
                                           RankRowsCase{"order3_rows1", 3, 1, true},
                                           RankRowsCase{"order4_rows16", 4, 16, true},
                                           RankRowsCase{"order5_rows7", 5, 7, true},
                                           RankRowsCase{"order11_rows16", 11, 16, true},
                                           RankRowsCase{"order13_rows40", 13, 40, true},
                                           RankRowsCase{"dense_order1_rows3", 1, 3, false},
                                           RankRowsCase{"dense_order3_rows1", 3, 1, false},
                                           RankRowsCase{"dense_order4_rows16", 4, 16, false},
                                           RankRowsCase{"dense_order5_rows7", 5, 7, false},
                                           RankRowsCase{"dense_order11_rows16", 11, 16, false},
                                           RankRowsCase{"dense_order17_rows9", 17, 9, false},
                                           RankRowsCase{"dense_order23_rows16", 23, 16, false}),
                         [](const ::testing::TestParamInfo<RankRowsCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Rows shaped like CLASS design rows: a few dense columns, then one nonzero
// per effect among many level columns, and the response last; most values
// are 0, which takes the update at the nonzero pairs only. `wide_row` puts
// one row with more nonzeros than the kernel lists on the stack into the
// block (still sparse as a whole).
struct ClassRowsCase {
  const char* name;
  int dense_columns;
  int levels;
  int effects;
  int rows;
  bool wide_row;
};

void PrintTo(const ClassRowsCase& test_case, std::ostream* out) { *out << test_case.name; }

class PackedRankRowsClassTest : public ::testing::TestWithParam<ClassRowsCase> {};

TEST_P(PackedRankRowsClassTest, MatchesRowByRowUpdatesBitForBit) {
  const ClassRowsCase& c = GetParam();
  std::mt19937_64 rng(static_cast<unsigned>(c.levels * 1000 + c.rows));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> level(0, c.levels - 1);
  const int order = c.dense_columns + c.effects * c.levels + 1;
  const auto n = static_cast<std::size_t>(order);
  std::vector<double> rows(n * static_cast<std::size_t>(c.rows), 0.0);
  for (int r = 0; r < c.rows; ++r) {
    double* x = rows.data() + static_cast<std::size_t>(r) * n;
    for (int j = 0; j < c.dense_columns; ++j) x[j] = uniform(rng) * (j % 2 == 0 ? 1e3 : 1e-3);
    for (int e = 0; e < c.effects; ++e) x[c.dense_columns + e * c.levels + level(rng)] = 1.0;
    x[n - 1] = uniform(rng) * 1e2;
    if (c.wide_row && r == c.rows / 2) {
      for (std::size_t j = 0; j < 300 && j < n; ++j) x[j] = uniform(rng) + 2.0;
    }
  }
  EXPECT_TRUE(BlockMatchesRowByRow(rows, order, c.rows, rng));
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedRankRowsClassTest,
                         ::testing::Values(ClassRowsCase{"one_effect_200_levels", 11, 200, 1, 16, false},
                                           ClassRowsCase{"two_effects_30_levels", 3, 30, 2, 16, false},
                                           ClassRowsCase{"no_dense_column", 0, 12, 1, 5, false},
                                           ClassRowsCase{"one_row_of_300_nonzeros", 2, 1500, 1, 16, true}),
                         [](const ::testing::TestParamInfo<ClassRowsCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(PackedRankRowsUpdate, NoRowsLeaveTheMatrixAlone) {
  std::vector<double> p{1.0, 2.0, 3.0};
  const std::vector<double> before = p;
  PackedRankRowsUpdate({}, 2, 0, p);
  EXPECT_TRUE(SameBits(p, before));
}

// An infinite value keeps the block off the vector path whose unused lanes
// would multiply it by 0: the flags raised are those of row-by-row updates.
TEST(PackedRankRowsUpdate, InfiniteValueRaisesWhatRowByRowRaises) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> rows{1.0, 2.0, 3.0, inf, 1.0, 2.0, 3.0, 4.0, 5.0};
  std::vector<double> blocked(PackedSize(3), 0.0);
  std::vector<double> one_by_one = blocked;
  bool row_by_row_threw = false;
  try {
    for (std::size_t r = 0; r < 3; ++r) PackedRankOneUpdate({rows.data() + 3 * r, 3}, 1.0, one_by_one);
  } catch (const FloatingPointException&) {
    row_by_row_threw = true;
  }
  bool blocked_threw = false;
  try {
    PackedRankRowsUpdate(rows, 3, 3, blocked);
  } catch (const FloatingPointException&) {
    blocked_threw = true;
  }
  EXPECT_EQ(blocked_threw, row_by_row_threw);
  if (!row_by_row_threw) {
    EXPECT_TRUE(SameBits(blocked, one_by_one));
  }
}

TEST(PackedRankRowsUpdate, OverflowIsRaised) {
  std::vector<double> p(3, 0.0);
  const std::vector<double> rows{1.0, 2.0, 1e200, 1e200};
  EXPECT_THROW(PackedRankRowsUpdate(rows, 2, 2, p), FloatingPointException);
}

// The listed update against the one-row update written out in full
// storage: every element (i, j), j <= i, takes x_j x_i, zero products
// included, row after row. Both make the same single product and addition
// for every pair of nonzero values, in the rows' order, and a zero product
// leaves an element as it is, so the packed result must carry the very bits
// of the full one. The rows are CLASS-shaped (continuous values side by
// side, one 1 per effect among many level columns, the response last) or
// dense, with magnitudes far apart so that any other order shows.
struct ListedRowsCase {
  const char* name;
  int width;
  std::vector<std::vector<double>> rows;
};

void PrintTo(const ListedRowsCase& test_case, std::ostream* out) { *out << test_case.name; }

// `count` rows of `width` values: `continuous` values after the intercept,
// then one 1 for each effect at the level `level_of(r, e)` among its
// `levels` columns (a level past them leaves the effect's columns zero),
// the response last.
template <class LevelOf>
std::vector<std::vector<double>> ClassShapedRows(int count, int continuous, int levels, int effects,
                                                 LevelOf level_of) {
  std::mt19937_64 rng(static_cast<unsigned>(count * 7 + levels));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const int width = 1 + continuous + levels * effects + 1;
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < count; ++r) {
    std::vector<double> x(static_cast<std::size_t>(width), 0.0);
    x[0] = 1.0;
    for (int j = 1; j <= continuous; ++j)
      x[static_cast<std::size_t>(j)] = uniform(rng) * (j % 2 == 0 ? 1e5 : 1e-4);
    for (int e = 0; e < effects; ++e) {
      const int level = level_of(r, e);
      if (level < levels) x[static_cast<std::size_t>(1 + continuous + e * levels + level)] = 1.0;
    }
    x.back() = uniform(rng) * 1e3;
    rows.push_back(x);
  }
  return rows;
}

std::vector<std::vector<double>> DenseRows(int count, int width) {
  std::mt19937_64 rng(static_cast<unsigned>(count + 31 * width));
  std::uniform_real_distribution<double> uniform(0.5, 2.0);
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < count; ++r) {
    std::vector<double> x;
    for (int j = 0; j < width; ++j) x.push_back(uniform(rng) * (j % 3 == 0 ? -1e150 : 1e-150));
    rows.push_back(x);
  }
  return rows;
}

ListedRowsCase ClassCase(const char* name, int count, int continuous, int levels, int effects,
                         int (*level_of)(int, int)) {
  ListedRowsCase c{name, 1 + continuous + levels * effects + 1,
                   ClassShapedRows(count, continuous, levels, effects, level_of)};
  return c;
}

class PackedRankListedUpdateTest : public ::testing::TestWithParam<ListedRowsCase> {};

TEST_P(PackedRankListedUpdateTest, MatchesTheFullUpdateEntryByEntry) {
  const ListedRowsCase& c = GetParam();
  const int n = c.width;
  const auto order = static_cast<std::size_t>(n);
  std::mt19937_64 rng(static_cast<unsigned>(n));
  // A start without -0, as the sums of cross products never hold one.
  std::vector<double> packed = RandomPacked(rng, n);
  std::vector<double> full = Unpack(packed, n);
  std::vector<std::uint32_t> positions;
  for (const std::vector<double>& x : c.rows) {
    ASSERT_EQ(x.size(), order);
    for (std::size_t i = 0; i < order; ++i) {
      for (std::size_t j = 0; j <= i; ++j) full[i * order + j] = x[j] * x[i] + full[i * order + j];
    }
    positions.clear();
    for (std::size_t j = 0; j < order; ++j) {
      if (x[j] != 0.0) positions.push_back(static_cast<std::uint32_t>(j));
    }
    PackedRankListedUpdate(x, positions, packed);
  }
  int differing = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double expected = full[static_cast<std::size_t>(i) * order + static_cast<std::size_t>(j)];
      const double got = At(packed, i, j);
      if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected) && ++differing <= 5) {
        ADD_FAILURE() << "(" << i << ", " << j << "): " << got << " vs " << expected;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedRankListedUpdateTest,
    ::testing::Values(
        // The scale model's rows: intercept, 10 continuous, 201 levels, response.
        ClassCase("ten_continuous_201_levels", 40, 10, 201, 1, [](int r, int) { return (r * 37) % 201; }),
        ClassCase("class_part_all_zero", 9, 10, 201, 1, [](int, int) { return 999; }),
        ClassCase("some_rows_without_a_level", 24, 10, 201, 1,
                  [](int r, int) { return r % 3 == 0 ? 999 : (r * 11) % 201; }),
        // Levels in the continuous values' last window, and in the window
        // of the response.
        ClassCase("level_beside_the_continuous_values", 8, 10, 201, 1, [](int r, int) { return r % 2; }),
        ClassCase("level_beside_the_response", 8, 10, 201, 1, [](int r, int) { return 198 + r % 3; }),
        // Widths that are not a multiple of four.
        ClassCase("width_7", 12, 1, 4, 1, [](int r, int) { return r % 4; }),
        ClassCase("width_18", 12, 2, 7, 2, [](int r, int e) { return (r + 3 * e) % 7; }),
        ClassCase("no_continuous_value", 12, 0, 12, 1, [](int r, int) { return r % 12; }),
        ClassCase("two_effects_30_levels", 20, 3, 30, 2, [](int r, int e) { return (r * (e + 5)) % 30; }),
        ListedRowsCase{"dense_width_13", 13, DenseRows(6, 13)},
        ListedRowsCase{"dense_width_3", 3, DenseRows(5, 3)},
        // More nonzero values than a row lists on the stack.
        ListedRowsCase{"dense_width_300", 300, DenseRows(3, 300)}),
    [](const ::testing::TestParamInfo<ListedRowsCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(PackedRankListedUpdate, NoPositionsLeaveTheMatrixAlone) {
  std::vector<double> p{1.0, 2.0, 3.0};
  const std::vector<double> before = p;
  const std::vector<double> x{0.0, 0.0};
  PackedRankListedUpdate(x, {}, p);
  EXPECT_TRUE(SameBits(p, before));
}

TEST(PackedRankListedUpdate, OverflowIsRaised) {
  std::vector<double> p(PackedSize(20), 0.0);
  std::vector<double> x(20, 0.0);
  x[3] = 1e200;
  x[17] = 2.0;
  const std::vector<std::uint32_t> positions{3, 17};
  EXPECT_THROW(PackedRankListedUpdate(x, positions, p), FloatingPointException);
}

TEST(PackedQuadraticForm, SingleVectorAndEmptyOrder) {
  std::mt19937_64 rng(14);
  const int n = 6;
  const auto a = RandomPacked(rng, n);
  const auto full = Unpack(a, n);
  const auto x = RandomVector(rng, n);
  const auto ax = Multiply(full, x, n, n, 1);
  double expected = 0.0;
  for (int i = 0; i < n; ++i) expected += x[i] * ax[i];
  double out[1] = {100.0};
  PackedQuadraticForm(a, n, x, 1, out, {}, false);
  EXPECT_NEAR(out[0], expected, 1e-14);
  PackedQuadraticForm(a, n, x, 1, out, {}, true);
  EXPECT_NEAR(out[0], 2 * expected, 1e-14);

  out[0] = 5.0;
  PackedQuadraticForm({}, 0, {}, 1, out, {}, false);
  EXPECT_EQ(out[0], 0.0);
  out[0] = 5.0;
  PackedQuadraticForm({}, 0, {}, 1, out, {}, true);
  EXPECT_EQ(out[0], 5.0);
}

TEST(PackedQuadraticForm, CongruenceProductWritesOnlyItsTriangle) {
  std::mt19937_64 rng(15);
  const int n = 5;
  const auto a = RandomPacked(rng, n);
  const auto full = Unpack(a, n);
  const auto vectors = RandomVector(rng, 2 * n);  // two vectors of length n
  std::vector<double> work(n);
  std::vector<double> out(4, -1.0);  // one sentinel past the 3 results
  PackedQuadraticForm(a, n, vectors, 2, out, work, false);
  for (int c = 0; c < 2; ++c) {
    for (int d = 0; d <= c; ++d) {
      double expected = 0.0;
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          expected += vectors[c * n + i] * full[i * n + j] * vectors[d * n + j];
        }
      }
      EXPECT_NEAR(out[PackedIndex(c, d)], expected, 1e-13);
    }
  }
  EXPECT_EQ(out[3], -1.0);
}

TEST(MultiplyPackedTriple, IsABA) {
  std::mt19937_64 rng(16);
  const int n = 6;
  const auto a = RandomPacked(rng, n);
  const auto b = RandomPacked(rng, n);
  const auto fa = Unpack(a, n);
  const auto expected = Pack(Multiply(Multiply(fa, Unpack(b, n), n, n, n), fa, n, n, n), n);
  std::vector<double> t(PackedSize(n)), work(n);
  MultiplyPackedTriple(n, a, b, t, work);
  EXPECT_LT(test::MaxAbsDifference(t, expected), 1e-13);
}

TEST(PackedCrossProductRows, ZeroesThenAccumulatesXtX) {
  std::mt19937_64 rng(17);
  const int p = 4, m = 11;
  auto x = RandomVector(rng, static_cast<std::size_t>(p) * m);
  x[5] = 0.0;  // a zero element is skipped without changing the result
  std::vector<double> packed(PackedSize(p), 99.0);
  PackedCrossProductRows(packed, x, x, p, m);
  EXPECT_LT(test::MaxAbsDifference(packed, Pack(test::CrossProduct(x, m, p), p)), 1e-14);
}

TEST(CholeskyAppendRow, FirstRowCases) {
  struct Case {
    double a00;
    double expected_factor;
    double expected_result;
  };
  const Case cases[] = {{4.0, 2.0, 4.0}, {1e-9, 0.0, 1e-9}, {1e-8, 0.0, 1e-8}, {-1.0, 0.0, -1.0}};
  for (const Case& c : cases) {
    std::vector<double> l{c.a00};
    EXPECT_EQ(CholeskyAppendRow(0, l, 1e-8), c.expected_result) << c.a00;
    EXPECT_EQ(l[0], c.expected_factor) << c.a00;
  }
  std::vector<double> untouched{4.0};
  EXPECT_EQ(CholeskyAppendRow(-1, untouched, 1e-8), 0.0);
  EXPECT_EQ(untouched[0], 4.0);
}

TEST(CholeskyAppendRow, ZeroDiagonalLeavesItsColumnEmpty) {
  // Rows 0 and 1 of a factor whose diagonal element 0 is exactly zero, then
  // row 2 of the matrix.
  std::vector<double> l{0.0, 0.0, 2.0, 5.0, 4.0, 29.0};
  const double d = CholeskyAppendRow(2, l, 1e-12);
  EXPECT_EQ(l[3], 0.0);  // no division by the zero pivot
  EXPECT_EQ(l[4], 2.0);  // 4 / 2
  EXPECT_EQ(d, 25.0);    // 29 - 2^2
  EXPECT_EQ(l[5], 5.0);
}

TEST(CholeskyAppendRow, FactorsAPositiveDefiniteMatrixLikeLapack) {
  std::mt19937_64 rng(18);
  const int n = 8;
  const auto x = RandomVector(rng, 20 * n);
  auto full = test::CrossProduct(x, 20, n);
  auto l = Pack(full, n);
  for (int k = 0; k < n; ++k) CholeskyAppendRow(k, l, 1e-12);
  // LAPACK's upper factor of the column-major matrix is our lower factor.
  int info = 0;
  const char upper = 'U';
  dpotrf_(&upper, &n, full.data(), &n, &info);
  ASSERT_EQ(info, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(At(l, i, j), full[i * n + j], 1e-12) << i << "," << j;
  }
}

TEST(BackTransformVectors, AppliesStoredReflections) {
  // One reflection: u = (3), h = 2; g = 3 v0 / (-2) / 2, v0 += 3 g.
  const std::vector<double> h{9.0, 3.0, 2.0};
  std::vector<double> v{2.0, 7.0, 4.0, -1.0};
  BackTransformVectors(2, 2, h, v);
  EXPECT_EQ(v, (std::vector<double>{-2.5, 7.0, -5.0, -1.0}));

  // Reflections below the threshold change nothing.
  const std::vector<double> tiny{1.0, 5.0, 1e-155, 5.0, 5.0, -1.4e-154};
  std::vector<double> w{1, 2, 3};
  BackTransformVectors(3, 1, tiny, w);
  EXPECT_EQ(w, (std::vector<double>{1, 2, 3}));
}

TEST(MatrixProduct, DenseProductAndEmptyInnerDimension) {
  std::mt19937_64 rng(19);
  const auto a = RandomVector(rng, 3 * 4);
  const auto b = RandomVector(rng, 4 * 5);
  std::vector<double> y(15);
  MatrixProduct(y, a, b, 3, 4, 5);
  EXPECT_LT(test::MaxAbsDifference(y, Multiply(a, b, 3, 4, 5)), 1e-15);
  std::vector<double> z(6, 3.0);
  MatrixProduct(z, {}, {}, 2, 0, 3);
  EXPECT_EQ(z, std::vector<double>(6, 0.0));
}

TEST(MatrixProductTransposed, ShapesAndScalars) {
  // A is (len+1) x (q+1) = 3 x 2, B is 3 x 1: Y = A'B.
  const std::vector<double> a{1, 2, 3, 4, 5, 6};
  const std::vector<double> b{1, 10, 100};
  std::vector<double> y(2, -1.0);
  MatrixProductTransposed(y.data(), false, {a.data(), 3, 2, true}, {b.data(), 3, 1, false});
  EXPECT_EQ(y, (std::vector<double>{531, 642}));
  MatrixProductTransposed(y.data(), true, {a.data(), 3, 2, true}, {b.data(), 3, 1, false});
  EXPECT_EQ(y, (std::vector<double>{1062, 1284}));

  // op(A) 1 x 1 and op(B) 3 x 2 (B stored 2 x 3, transposed).
  const double scalar = 2.0;
  const std::vector<double> bt{1, 2, 3, 4, 5, 6};
  std::vector<double> scaled(6);
  MatrixProductTransposed(scaled.data(), false, {&scalar, 1, 1, false}, {bt.data(), 2, 3, true});
  EXPECT_EQ(scaled, (std::vector<double>{2, 8, 4, 10, 6, 12}));

  // op(B) 1 x 1 scales op(A).
  std::vector<double> scaled_a(6);
  MatrixProductTransposed(scaled_a.data(), false, {a.data(), 3, 2, false}, {&scalar, 1, 1, false});
  EXPECT_EQ(scaled_a, (std::vector<double>{2, 4, 6, 8, 10, 12}));

  // Shapes that neither conform nor involve a scalar leave Y alone.
  std::vector<double> untouched(6, 7.0);
  MatrixProductTransposed(untouched.data(), false, {a.data(), 3, 2, false}, {a.data(), 3, 2, false});
  EXPECT_EQ(untouched, std::vector<double>(6, 7.0));

  // General product with both operands transposed against the oracle.
  std::mt19937_64 rng(20);
  const auto p = RandomVector(rng, 4 * 3);  // stored 4 x 3, op = 3 x 4
  const auto q = RandomVector(rng, 5 * 4);  // stored 5 x 4, op = 4 x 5
  std::vector<double> pt(12), qt(20);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) pt[c * 4 + r] = p[r * 3 + c];
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) qt[c * 5 + r] = q[r * 4 + c];
  std::vector<double> out(15);
  MatrixProductTransposed(out.data(), false, {p.data(), 4, 3, true}, {q.data(), 5, 4, true});
  EXPECT_LT(test::MaxAbsDifference(out, Multiply(pt, qt, 3, 4, 5)), 1e-15);
}

}  // namespace
}  // namespace kestrel
