#include "estimation/sweep_cross_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

using estimation_test::Design;

std::size_t At(int i, int j) { return static_cast<std::size_t>(PackedIndex(i, j)); }

// Packed cross products of [X y] (order columns + 1).
std::vector<double> CrossProducts(const Design& d) {
  const int order = d.columns + 1;
  std::vector<double> packed(PackedSize(order), 0.0);
  std::vector<double> row(static_cast<std::size_t>(order));
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < d.columns; ++c) row[static_cast<std::size_t>(c)] = d.At(r, c);
    row.back() = d.y[static_cast<std::size_t>(r)];
    PackedRankOneUpdate(row, 1.0, packed);
  }
  return packed;
}

Design RandomDesign(int rows, int columns, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Design d;
  d.rows = rows;
  d.columns = columns;
  for (int r = 0; r < rows; ++r) {
    d.x.push_back(1.0);
    for (int c = 1; c < columns; ++c) d.x.push_back(normal(generator) + c);
    d.y.push_back(2.0 + normal(generator));
  }
  return d;
}

class SweepCrossProductsTest : public ::testing::Test {
 protected:
  testing_support::TestHost host;
  SweepScratch scratch;
};

TEST_F(SweepCrossProductsTest, PlainSweepGivesLeastSquaresInverseAndResidualSum) {
  const Design d = RandomDesign(30, 4, 11);
  std::vector<double> packed = CrossProducts(d);
  std::string status(5, 'x');
  const int rank = SweepCrossProducts(packed, 4, 5, status, 1e-12, scratch);
  const auto oracle = estimation_test::SolveLeastSquares(d);
  EXPECT_EQ(rank, 4);
  EXPECT_EQ(status.substr(0, 4), "1111");
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(packed[At(4, j)], oracle.b[static_cast<std::size_t>(j)], 1e-10);
    for (int i = 0; i <= j; ++i) {
      EXPECT_NEAR(packed[At(j, i)], oracle.inverse[static_cast<std::size_t>(j * 4 + i)], 1e-10);
    }
  }
  EXPECT_NEAR(packed[At(4, 4)], oracle.sse, 1e-9);
}

// Columns in wildly different units: regressor 1 times c, regressor 2
// times 1/c and the response times c too. Least squares answers in those
// units: b_j times the response scale over the column's scale, inverse
// elements divided by both column scales, SSE times the response scale
// squared; the oracle is LAPACK on the unit-scale data.
struct ColumnScaleCase {
  const char* name;
  double scale;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ColumnScaleCase& test_case, std::ostream* out) { *out << test_case.name; }

class SweepColumnScales : public SweepCrossProductsTest,
                          public ::testing::WithParamInterface<ColumnScaleCase> {};

TEST_P(SweepColumnScales, AnswersInTheColumnsUnits) {
  const double c = GetParam().scale;
  const Design d = RandomDesign(30, 3, 19);
  const auto oracle = estimation_test::SolveLeastSquares(d);
  const double column_scale[] = {1.0, c, 1.0 / c};
  const double response_scale = c;
  Design scaled = d;
  for (int r = 0; r < d.rows; ++r) {
    for (int j = 0; j < 3; ++j) scaled.x[static_cast<std::size_t>(r * 3 + j)] *= column_scale[j];
    scaled.y[static_cast<std::size_t>(r)] *= response_scale;
  }
  std::vector<double> packed = CrossProducts(scaled);
  std::string status(4, 'x');
  EXPECT_EQ(SweepCrossProducts(packed, 3, 4, status, 1e-12, scratch), 3);
  for (int j = 0; j < 3; ++j) {
    const double b = oracle.b[static_cast<std::size_t>(j)] * response_scale / column_scale[j];
    EXPECT_NEAR(packed[At(3, j)], b, 1e-10 * std::fabs(b)) << j;
    for (int i = 0; i <= j; ++i) {
      const double inverse = oracle.inverse[static_cast<std::size_t>(j * 3 + i)] /
                             (column_scale[i] * column_scale[j]);
      EXPECT_NEAR(packed[At(j, i)], inverse, 1e-10 * std::fabs(inverse)) << j << "," << i;
    }
  }
  const double sse = oracle.sse * response_scale * response_scale;
  EXPECT_NEAR(packed[At(3, 3)], sse, 1e-10 * sse);
}

INSTANTIATE_TEST_SUITE_P(Scales, SweepColumnScales,
                         ::testing::Values(ColumnScaleCase{"Unit", 1.0}, ColumnScaleCase{"Large", 1e100},
                                           ColumnScaleCase{"Small", 1e-100}, ColumnScaleCase{"Times1e8", 1e8},
                                           ColumnScaleCase{"Times1e_minus8", 1e-8}),
                         [](const ::testing::TestParamInfo<ColumnScaleCase>& scale) {
                           return scale.param.name;
                         });

// The bordered form answers in the columns' units too: with the regressors
// (intercept, x1, x2) times (1, 1/c, c), the response times c and the
// restriction x1 = 0 written on the scaled x1, the coefficients, their
// inverse cross products, the residual sum and the multiplier and its
// variance factor are the unscaled ones, each in its units, and every
// column is swept. Checked against lambda = (R V R')^-1 R b, V = (X'X)^-1.
TEST_P(SweepColumnScales, BorderedFormAnswersInTheColumnsUnits) {
  const double c = GetParam().scale;
  const Design d = RandomDesign(30, 3, 23);
  const auto oracle = estimation_test::SolveLeastSquares(d);
  const double column_scale[] = {1.0, 1.0 / c, c};
  Design scaled = d;
  for (int r = 0; r < d.rows; ++r) {
    for (int j = 0; j < 3; ++j) scaled.x[static_cast<std::size_t>(r * 3 + j)] *= column_scale[j];
    scaled.y[static_cast<std::size_t>(r)] *= c;
  }
  std::vector<double> xy = CrossProducts(scaled);
  std::vector<double> packed(PackedSize(5), 0.0);
  std::copy(xy.begin(), xy.end(), packed.begin());
  packed[At(4, 1)] = 1.0;  // b1 = 0 on the scaled x1
  std::string status(5, 'x');
  EXPECT_EQ(SweepCrossProducts(packed, 3, 5, status, 1e-12, scratch), 2);
  EXPECT_EQ(status, "11101");
  // Unscaled: b_r = b - V e1 lambda, lambda = b1 / V11, and the inverse
  // block V - V e1 e1' V / V11.
  const auto v = [&](int i, int j) { return oracle.inverse[static_cast<std::size_t>(i * 3 + j)]; };
  const double lambda = oracle.b[1] / v(1, 1);
  for (int j = 0; j < 3; ++j) {
    const double b = (oracle.b[static_cast<std::size_t>(j)] - v(j, 1) * lambda) * c / column_scale[j];
    if (j == 1) {
      EXPECT_EQ(packed[At(3, j)], 0.0);
    } else {
      EXPECT_NEAR(packed[At(3, j)], b, 1e-9 * std::fabs(b)) << j;
    }
    for (int i = 0; i <= j; ++i) {
      if (i == 1 || j == 1) continue;
      const double inverse = (v(j, i) - v(j, 1) * v(i, 1) / v(1, 1)) / (column_scale[i] * column_scale[j]);
      EXPECT_NEAR(packed[At(j, i)], inverse, 1e-9 * std::fabs(inverse)) << j << "," << i;
    }
  }
  const double sse = (oracle.sse + oracle.b[1] * lambda) * c * c;
  EXPECT_NEAR(packed[At(3, 3)], sse, 1e-9 * sse);
  // On the scaled columns b1 is c^2 times and V11 c^2 times the unscaled:
  // the multiplier b1 / V11 is lambda, its variance factor 1 / (c^2 V11).
  EXPECT_NEAR(-packed[At(4, 3)], lambda, 1e-9 * std::fabs(lambda));
  const double variance = 1 / (c * c * v(1, 1));
  EXPECT_NEAR(-packed[At(4, 4)], variance, 1e-9 * variance);
}

TEST_F(SweepCrossProductsTest, LaterOfTwoIdenticalColumnsIsLeftOutWithZeroCoefficient) {
  Design d = RandomDesign(25, 3, 5);
  Design wide = d;
  wide.columns = 4;
  wide.x.clear();
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < 3; ++c) wide.x.push_back(d.At(r, c));
    wide.x.push_back(d.At(r, 1));  // a copy of column 1
  }
  std::vector<double> packed = CrossProducts(wide);
  std::string status(5, 'x');
  EXPECT_EQ(SweepCrossProducts(packed, 4, 5, status, 1e-12, scratch), 3);
  EXPECT_EQ(status.substr(0, 4), "1110");
  EXPECT_EQ(packed[At(4, 3)], 0.0);
  const auto oracle = estimation_test::SolveLeastSquares(d);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(packed[At(4, j)], oracle.b[static_cast<std::size_t>(j)], 1e-9);
}

TEST_F(SweepCrossProductsTest, FullInverseOfPositiveDefiniteMatrix) {
  const std::vector<double> full = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
  std::vector<double> packed = {4, 1, 3, 0.5, 0.2, 2};
  std::string status(3, 'x');
  EXPECT_EQ(SweepCrossProducts(packed, 3, 3, status, 1e-12, scratch), 3);
  EXPECT_EQ(status, "111");
  std::vector<double> a = full, b = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int n = 3, info = 0;
  std::vector<int> piv(3);
  dgesv_(&n, &n, a.data(), &n, piv.data(), b.data(), &n, &info);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(packed[At(i, j)], b[static_cast<std::size_t>(i * 3 + j)], 1e-12);
}

// Restricted regression: b minimises |y - Xb|^2 subject to C b = r. The
// answer is checked against the hand reduction b = b0 + N g (b0 a particular
// solution, N the null space of C).
TEST_F(SweepCrossProductsTest, BorderedSweepSolvesEqualityRestrictedLeastSquares) {
  const Design d = RandomDesign(40, 3, 21);
  // Restriction b1 + b2 = 1: b = (b0, 1 - b2, b2) -> y - x1 = b0 + b2 (x2 - x1).
  Design reduced;
  reduced.rows = d.rows;
  reduced.columns = 2;
  for (int r = 0; r < d.rows; ++r) {
    reduced.x.push_back(1.0);
    reduced.x.push_back(d.At(r, 2) - d.At(r, 1));
    reduced.y.push_back(d.y[static_cast<std::size_t>(r)] - d.At(r, 1));
  }
  const auto oracle = estimation_test::SolveLeastSquares(reduced);
  std::vector<double> xy = CrossProducts(d);  // order 4
  std::vector<double> packed(PackedSize(5), 0.0);
  std::copy(xy.begin(), xy.end(), packed.begin());
  packed[At(4, 1)] = 1.0;
  packed[At(4, 2)] = 1.0;
  packed[At(4, 3)] = 1.0;  // right-hand side in the response column
  std::string status(5, 'x');
  const int rank = SweepCrossProducts(packed, 3, 5, status, 1e-12, scratch);
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(status, "11101");
  EXPECT_NEAR(packed[At(3, 0)], oracle.b[0], 1e-9);
  EXPECT_NEAR(packed[At(3, 1)], 1.0 - oracle.b[1], 1e-9);
  EXPECT_NEAR(packed[At(3, 2)], oracle.b[1], 1e-9);
  EXPECT_NEAR(packed[At(3, 3)], oracle.sse, 1e-8);
}

TEST_F(SweepCrossProductsTest, ZeroColumnFixedByRestrictionTakesTheRightHandSide) {
  Design d = RandomDesign(20, 3, 8);
  for (int r = 0; r < d.rows; ++r) d.x[static_cast<std::size_t>(r * 3 + 2)] = 0.0;
  std::vector<double> xy = CrossProducts(d);
  std::vector<double> packed(PackedSize(5), 0.0);
  std::copy(xy.begin(), xy.end(), packed.begin());
  packed[At(4, 2)] = 1.0;
  packed[At(4, 3)] = 2.5;  // b2 = 2.5
  std::string status(5, 'x');
  EXPECT_GE(SweepCrossProducts(packed, 3, 5, status, 1e-12, scratch), 0);
  Design kept = d;
  kept.columns = 2;
  kept.x.clear();
  for (int r = 0; r < d.rows; ++r) {
    kept.x.push_back(d.At(r, 0));
    kept.x.push_back(d.At(r, 1));
  }
  const auto oracle = estimation_test::SolveLeastSquares(kept);
  EXPECT_NEAR(packed[At(3, 2)], 2.5, 1e-10);
  EXPECT_NEAR(packed[At(3, 0)], oracle.b[0], 1e-9);
  EXPECT_NEAR(packed[At(3, 1)], oracle.b[1], 1e-9);
}

TEST_F(SweepCrossProductsTest, RepeatedRestrictionIsNotSweptAndLowersTheRankOnce) {
  const Design d = RandomDesign(30, 3, 3);
  std::vector<double> xy = CrossProducts(d);
  std::vector<double> packed(PackedSize(6), 0.0);
  std::copy(xy.begin(), xy.end(), packed.begin());
  for (int row : {4, 5}) {
    packed[At(row, 1)] = 1.0;
    packed[At(row, 2)] = -1.0;  // b1 = b2, twice
  }
  std::string status(6, 'x');
  EXPECT_EQ(SweepCrossProducts(packed, 3, 6, status, 1e-9, scratch), 2);
  EXPECT_EQ(status, "111010");
  EXPECT_NEAR(packed[At(3, 1)], packed[At(3, 2)], 1e-10);
}

// The bordered sweep keeps its storage between calls: a second, smaller
// problem reuses it and still gets the right answer.
TEST_F(SweepCrossProductsTest, BorderedSweepReusesItsStorage) {
  const Design d = RandomDesign(30, 3, 4);
  std::vector<double> xy = CrossProducts(d);
  std::vector<double> first(PackedSize(5), 0.0), second;
  std::copy(xy.begin(), xy.end(), first.begin());
  first[At(4, 1)] = 1.0;
  second = first;
  std::string status(5, 'x');
  const int first_rank = SweepCrossProducts(first, 3, 5, status, 1e-12, scratch);
  const double* storage = scratch.Cells(25).data();
  EXPECT_EQ(SweepCrossProducts(second, 3, 5, status, 1e-12, scratch), first_rank);
  EXPECT_EQ(scratch.Cells(16).data(), storage);
  for (std::size_t k = 0; k < first.size(); ++k) EXPECT_EQ(first[k], second[k]);
  EXPECT_EQ(first[At(3, 1)], 0.0);
}

// A restriction row written times c: the multiplier (the response-row entry
// of the restriction) and its variance factor (the restriction's diagonal)
// come out divided by c and c^2, everything else as with c = 1, whether c
// lies far below or far above the tolerance. The unscaled answer is checked
// against the closed form lambda = (R V R')^-1 (R b - r), V = (X'X)^-1.
struct RowScaleCase {
  const char* name;
  double scale;
  bool zero_column;  // the restriction fixes a regressor that is all zero
};

void PrintTo(const RowScaleCase& c, std::ostream* out) { *out << c.name; }

class BorderedSweepRowScale : public SweepCrossProductsTest,
                              public ::testing::WithParamInterface<RowScaleCase> {
 protected:
  // [X y] cross products of order 4 bordered by c (b1 - b2) = c r, or for
  // the zero column c b2 = c r.
  std::vector<double> Bordered(const Design& d, double c, bool zero_column) {
    std::vector<double> xy = CrossProducts(d);
    std::vector<double> packed(PackedSize(5), 0.0);
    std::copy(xy.begin(), xy.end(), packed.begin());
    if (zero_column) {
      packed[At(4, 2)] = c;
    } else {
      packed[At(4, 1)] = c;
      packed[At(4, 2)] = -c;
    }
    packed[At(4, 3)] = c * 0.25;
    return packed;
  }
};

TEST_P(BorderedSweepRowScale, MultiplierAndItsVarianceScaleInversely) {
  const RowScaleCase& c = GetParam();
  Design d = RandomDesign(40, 3, 17);
  if (c.zero_column) {
    for (int r = 0; r < d.rows; ++r) d.x[static_cast<std::size_t>(r * 3 + 2)] = 0.0;
  }
  std::vector<double> unscaled = Bordered(d, 1.0, c.zero_column);
  std::vector<double> scaled = Bordered(d, c.scale, c.zero_column);
  std::string plain_status(5, 'x'), status(5, 'x');
  const int rank = SweepCrossProducts(unscaled, 3, 5, plain_status, 1e-12, scratch);
  EXPECT_EQ(SweepCrossProducts(scaled, 3, 5, status, 1e-12, scratch), rank);
  EXPECT_EQ(status, plain_status);
  EXPECT_EQ(status[4], '1');
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i <= j; ++i) {
      EXPECT_NEAR(scaled[At(j, i)], unscaled[At(j, i)], 1e-9 * std::fabs(unscaled[At(j, i)]))
          << j << "," << i;
    }
  }
  const double multiplier = unscaled[At(4, 3)];
  const double variance = unscaled[At(4, 4)];
  EXPECT_NEAR(scaled[At(4, 3)] * c.scale, multiplier, 1e-9 * std::fabs(multiplier));
  EXPECT_NEAR(scaled[At(4, 4)] * c.scale * c.scale, variance, 1e-9 * std::fabs(variance));
  if (c.zero_column) {
    // The fit does not depend on a column of zeros: the restriction that
    // fixes its coefficient costs nothing.
    EXPECT_NEAR(scaled[At(3, 2)], 0.25, 1e-12);
    EXPECT_EQ(multiplier, 0.0);
    return;
  }
  const auto oracle = estimation_test::SolveLeastSquares(d);
  const double v11 = oracle.inverse[4], v12 = oracle.inverse[5], v22 = oracle.inverse[8];
  const double rvr = v11 - 2 * v12 + v22;
  const double lambda = (oracle.b[1] - oracle.b[2] - 0.25) / rvr;
  // The sweep leaves -lambda / c and -1 / (c^2 R V R').
  EXPECT_NEAR(-scaled[At(4, 3)] * c.scale, lambda, 1e-9 * std::fabs(lambda));
  EXPECT_NEAR(-scaled[At(4, 4)] * c.scale * c.scale, 1 / rvr, 1e-9 / rvr);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, BorderedSweepRowScale,
    ::testing::Values(RowScaleCase{"times_1e20", 1e20, false}, RowScaleCase{"times_1e_minus20", 1e-20, false},
                      RowScaleCase{"times_6e23", 6e23, false}, RowScaleCase{"times_3", 3.0, false},
                      RowScaleCase{"zero_column_times_1e20", 1e20, true},
                      RowScaleCase{"zero_column_times_1e_minus20", 1e-20, true}),
    [](const ::testing::TestParamInfo<RowScaleCase>& row_case) { return std::string(row_case.param.name); });

// A huge negative pivot-row value is an overflow as much as a positive one.
// The cross product is 1e160 times the root of the diagonals' product, so
// the pivot column overflows whatever units the columns are taken in.
TEST_F(SweepCrossProductsTest, BorderedSweepRefusesOverflowOfEitherSign) {
  for (const double sign : {1.0, -1.0}) {
    std::vector<double> packed(PackedSize(4), 0.0);
    packed[At(0, 0)] = 1.0;
    packed[At(1, 0)] = sign * 1e160;
    packed[At(1, 1)] = 1.0;
    packed[At(3, 1)] = 1.0;
    std::string status(4, 'x');
    const int rank = SweepCrossProducts(packed, 1, 4, status, 1e-200, scratch);
    EXPECT_EQ(rank, kSweepOverflowed) << sign;
    // The routine itself says nothing; its caller notes 328/99 from the
    // result.
    Findings findings;
    NoteSweepOverflow(&findings, rank);
    ASSERT_EQ(findings.Size(), 1u) << sign;
    EXPECT_EQ(findings.Items()[0].group * 1000 + findings.Items()[0].number, 328099) << sign;
  }
  Findings findings;
  NoteSweepOverflow(&findings, -1);
  EXPECT_TRUE(findings.Empty());
  NoteSweepOverflow(nullptr, kSweepOverflowed);  // no list: not wanted
}

std::vector<double> Packed(const std::vector<double>& full, int n) {
  std::vector<double> packed(PackedSize(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed[At(i, j)] = full[static_cast<std::size_t>(i * n + j)];
  return packed;
}

TEST_F(SweepCrossProductsTest, EigenInverseOfSemidefiniteMatrixIsMoorePenrose) {
  // A = B B' with B 5 x 3: rank 3.
  const int n = 5;
  std::mt19937 generator(2);
  std::normal_distribution<double> normal;
  std::vector<double> b(15), full(25, 0.0);
  for (double& v : b) v = normal(generator);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < 3; ++k) full[static_cast<std::size_t>(i * n + j)] += b[i * 3 + k] * b[j * 3 + k];
  std::vector<double> packed = Packed(full, n);
  std::vector<double> values(n), vectors(n * n), scratch_vector(n);
  EXPECT_EQ(EigenGeneralizedInverse(n, 0, 1e-8, packed, values, vectors, scratch_vector), 2);
  std::vector<double> w, v;
  estimation_test::SymmetricEigenOracle(n, full, w, v);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double expected = 0;
      for (int k = 0; k < n; ++k) {
        if (w[k] > 1e-8) expected += v[k * n + i] * v[k * n + j] / w[k];
      }
      EXPECT_NEAR(packed[At(i, j)], expected, 1e-9);
    }
  }
}

TEST_F(SweepCrossProductsTest, EigenInverseWithCountDropsTheSmallestAndItsNeighbour) {
  const int n = 4;
  const std::vector<double> full = {5, 1, 0, 0.5, 1, 4, 0.3, 0, 0, 0.3, 3, 0.2, 0.5, 0, 0.2, 2};
  std::vector<double> packed = Packed(full, n);
  std::vector<double> values(n), vectors(n * n), scratch_vector(n);
  EXPECT_EQ(EigenGeneralizedInverse(n, 2, MissingValue(), packed, values, vectors, scratch_vector), 2);
  std::vector<double> w, v;
  estimation_test::SymmetricEigenOracle(n, full, w, v);  // ascending: drop w[0], w[1]
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double expected = v[2 * n + i] * v[2 * n + j] / w[2] + v[3 * n + i] * v[3 * n + j] / w[3];
      EXPECT_NEAR(packed[At(i, j)], expected, 1e-12);
    }
  }
}

}  // namespace
}  // namespace kestrel
