// Recursive residuals, CUSUM and CUSUM of squares: the intercept-only
// example worked by hand, an independent recursive least squares that refits
// every prefix of the rows by LAPACK's dgels, and the bounds of Brown,
// Durbin and Evans (1975) by their formula.
#include "diagnostics/recursive_residuals.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/vector_kernels.h"
#include "tests/tables/least_squares_oracle.h"

namespace kestrel::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The series of one pass with room for every row.
struct Pass {
  std::vector<double> rows;
  std::int32_t k;
  std::vector<double> w, h, sum, squares, upper, lower, sq_upper, sq_lower;
  RecursiveResidualWork work;
  RecursiveResidualSummary summary;

  Pass(std::vector<double> data, std::int32_t regressors)
      : rows(std::move(data)), k(regressors), work(regressors) {
    const std::size_t n = rows.size() / static_cast<std::size_t>(k + 1);
    for (auto* v : {&w, &h, &sum, &squares, &upper, &lower, &sq_upper, &sq_lower}) v->assign(n, -7.0);
  }
  RecursiveResidualSummary Run(double tolerance = 1e-9) {
    RecursiveResidualProblem problem{rows, k, tolerance};
    summary = ComputeRecursiveResiduals(problem, work, {w, h, sum, squares});
    return summary;
  }
  std::int32_t Cusum(StabilityLevel level) { return ScaleCusum(summary, k, level, {sum, upper, lower}); }
  void CusumSquares(StabilityLevel level) {
    ScaleCusumSquares(summary, k, level, {squares, sq_upper, sq_lower});
  }
};

// Intercept only, y = 1, 2, 4, 7: b(t-1) is the mean of the rows before t,
// h(t) = 1 + 1/(t - 1), so w(2) = (2 - 1)/sqrt(2), w(3) = (4 - 1.5)/sqrt(1.5)
// and w(4) = (7 - 7/3)/sqrt(4/3).
TEST(RecursiveResiduals, InterceptOnlyExampleByHand) {
  Pass pass({1, 1, 1, 2, 1, 4, 1, 7}, 1);
  const RecursiveResidualSummary summary = pass.Run();
  ASSERT_EQ(summary.status, 0);
  EXPECT_EQ(summary.complete_rows, 4);
  EXPECT_EQ(summary.residual_count, 3);
  EXPECT_TRUE(IsMissingValue(pass.w[0]) && IsMissingValue(pass.h[0]) && IsMissingValue(pass.sum[0]));
  const double w2 = 1 / std::sqrt(2.0), w3 = 2.5 / std::sqrt(1.5), w4 = (14.0 / 3) / std::sqrt(4.0 / 3);
  EXPECT_NEAR(pass.w[1], w2, 1e-14);
  EXPECT_NEAR(pass.w[2], w3, 1e-14);
  EXPECT_NEAR(pass.w[3], w4, 1e-14);
  EXPECT_NEAR(pass.h[1], 2.0, 1e-14);
  EXPECT_NEAR(pass.h[2], 1.5, 1e-14);
  EXPECT_NEAR(pass.h[3], 4.0 / 3, 1e-14);
  // Four-place values of the worked example.
  EXPECT_NEAR(pass.w[1], 0.7071, 5e-5);
  EXPECT_NEAR(pass.w[2], 2.0412, 5e-5);
  EXPECT_NEAR(pass.w[3], 4.0415, 5e-5);

  ASSERT_EQ(pass.Cusum(StabilityLevel::kFivePercent), 0);
  const double mean = (w2 + w3 + w4) / 3;
  const double sd = std::sqrt(
      ((w2 - mean) * (w2 - mean) + (w3 - mean) * (w3 - mean) + (w4 - mean) * (w4 - mean)) / 2);
  EXPECT_NEAR(sd, 1.6782, 5e-5);
  EXPECT_NEAR(pass.sum[1], w2 / sd, 1e-12);
  EXPECT_NEAR(pass.sum[2], (w2 + w3) / sd, 1e-12);
  EXPECT_NEAR(pass.sum[3], (w2 + w3 + w4) / sd, 1e-12);
  const double expected_cusum[] = {0.4213, 1.6377, 4.0458};
  const double expected_bound[] = {2.7366, 3.8313, 4.9260};
  for (int r = 1; r < 4; ++r) {
    EXPECT_NEAR(pass.sum[static_cast<std::size_t>(r)], expected_cusum[r - 1], 5e-5) << "row " << r + 1;
    EXPECT_NEAR(pass.upper[static_cast<std::size_t>(r)], expected_bound[r - 1], 5e-5) << "row " << r + 1;
    EXPECT_EQ(pass.lower[static_cast<std::size_t>(r)], -pass.upper[static_cast<std::size_t>(r)]);
  }
  EXPECT_EQ(pass.upper[0], -7.0) << "a row without residual is left alone";

  pass.CusumSquares(StabilityLevel::kFivePercent);
  const double total = w2 * w2 + w3 * w3 + w4 * w4;
  EXPECT_NEAR(total, 21.0, 1e-12) << "the squares of the recursive residuals add up to the SSE";
  EXPECT_NEAR(pass.squares[1], 0.5 / 21, 1e-12);
  EXPECT_NEAR(pass.squares[2], (0.5 + w3 * w3) / 21, 1e-12);
  EXPECT_NEAR(pass.squares[3], 1.0, 1e-12);
  // m = 3/2 - 1 = 0 reads the entry of m = 1: c0 = 0.475 at 5%.
  for (int r = 1; r < 4; ++r) {
    EXPECT_NEAR(pass.sq_upper[static_cast<std::size_t>(r)], r / 3.0 + 0.475, 1e-12);
    EXPECT_NEAR(pass.sq_lower[static_cast<std::size_t>(r)], r / 3.0 - 0.475, 1e-12);
  }
}

// The independent recursive least squares: for every complete row t after
// the first k, the fit of the complete rows before t by dgels.
struct Reference {
  std::vector<double> w, h;  // per row, NaN without residual
};
Reference RefitEveryPrefix(const std::vector<double>& rows, int k) {
  const std::size_t width = static_cast<std::size_t>(k + 1);
  const std::size_t n = rows.size() / width;
  Reference ref{std::vector<double>(n, kNaN), std::vector<double>(n, kNaN)};
  std::vector<double> x, y;
  for (std::size_t t = 0; t < n; ++t) {
    const double* row = &rows[t * width];
    bool complete = true;
    for (std::size_t j = 0; j < width; ++j) complete = complete && !std::isnan(row[j]);
    if (!complete) continue;
    if (y.size() >= static_cast<std::size_t>(k)) {
      const tables_test::OlsFit fit = tables_test::FitOls(x, y, k);
      double f = 0, q = 0;
      for (int i = 0; i < k; ++i) {
        f += row[i] * fit.coefficients[static_cast<std::size_t>(i)];
        for (int l = 0; l < k; ++l) q += row[i] * fit.Inverse(i, l) * row[l];
      }
      ref.h[t] = 1 + q;
      ref.w[t] = (row[k] - f) / std::sqrt(1 + q);
    }
    x.insert(x.end(), row, row + k);
    y.push_back(row[k]);
  }
  return ref;
}

// y = 1 + 0.5 x1 - 2 x2 + 0.3 x3 + noise, with trending and oscillating
// regressors and a few rows that lack a value.
std::vector<double> RegressionRows(int n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) {
    const double x1 = 0.1 * t, x2 = std::sin(0.7 * t) + 0.2 * noise(generator), x3 = noise(generator);
    double y = 1 + 0.5 * x1 - 2 * x2 + 0.3 * x3 + noise(generator);
    double a1 = x1;
    if (t == 9) y = kNaN;
    if (t == 23) a1 = kNaN;
    rows.insert(rows.end(), {1.0, a1, x2, x3, y});
  }
  return rows;
}

TEST(RecursiveResiduals, AgreeWithRefitOfEveryPrefix) {
  const int k = 4, n = 60;
  Pass pass(RegressionRows(n, 17), k);
  const RecursiveResidualSummary summary = pass.Run();
  ASSERT_EQ(summary.status, 0);
  EXPECT_EQ(summary.complete_rows, n - 2);
  EXPECT_EQ(summary.residual_count, n - 2 - k);
  const Reference ref = RefitEveryPrefix(pass.rows, k);
  double sum = 0, squares = 0;
  for (std::size_t t = 0; t < static_cast<std::size_t>(n); ++t) {
    if (std::isnan(ref.w[t])) {
      EXPECT_TRUE(IsMissingValue(pass.w[t])) << "row " << t + 1;
      EXPECT_TRUE(IsMissingValue(pass.sum[t])) << "row " << t + 1;
      continue;
    }
    sum += ref.w[t];
    squares += ref.w[t] * ref.w[t];
    EXPECT_NEAR(pass.w[t], ref.w[t], 1e-9 * (1 + std::abs(ref.w[t]))) << "row " << t + 1;
    EXPECT_NEAR(pass.h[t], ref.h[t], 1e-9 * ref.h[t]) << "row " << t + 1;
    EXPECT_NEAR(pass.sum[t], sum, 1e-8) << "row " << t + 1;
    EXPECT_NEAR(pass.squares[t], squares, 1e-8 * squares) << "row " << t + 1;
  }
  // The squares of the recursive residuals sum to the SSE of the full fit.
  std::vector<double> x, y;
  for (std::size_t t = 0; t < static_cast<std::size_t>(n); ++t) {
    const double* row = &pass.rows[t * (k + 1)];
    if (std::isnan(row[1]) || std::isnan(row[k])) continue;
    x.insert(x.end(), row, row + k);
    y.push_back(row[k]);
  }
  EXPECT_NEAR(summary.sum_of_squares, tables_test::FitOls(x, y, k).sse, 1e-9 * summary.sum_of_squares);
}

// The bounds a(sqrt(n_r) + 2(r - k)/sqrt(n_r)) are the lines of Brown,
// Durbin and Evans (1975, JRSS B 37, section 2.3) through a sqrt(n_r) at
// r = k and 3a sqrt(n_r) at the last row, with a = 0.850, 0.948 and 1.143
// at 10%, 5% and 1%.
struct LevelCase {
  std::string name;
  double alpha;
  double a;
  StabilityLevel level;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class CusumBounds : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CusumBounds, FollowTheLinesOfBrownDurbinEvans) {
  const LevelCase& c = GetParam();
  EXPECT_EQ(StabilityLevelOf(c.alpha), c.level);
  const int k = 4, n = 60;
  std::vector<double> rows = RegressionRows(n, 5);
  // No missing rows here: the last row number is k + n_r.
  rows[9 * (k + 1) + k] = 1.0;
  rows[23 * (k + 1) + 1] = 2.3;
  Pass pass(rows, k);
  ASSERT_EQ(pass.Run().status, 0);
  const Reference ref = RefitEveryPrefix(pass.rows, k);
  ASSERT_EQ(pass.Cusum(c.level), 0);
  const int nr = n - k;
  double mean = 0;
  for (int t = k; t < n; ++t) mean += ref.w[static_cast<std::size_t>(t)] / nr;
  double variance = 0;
  for (int t = k; t < n; ++t) variance += std::pow(ref.w[static_cast<std::size_t>(t)] - mean, 2) / (nr - 1);
  const double root = std::sqrt(static_cast<double>(nr));
  double running = 0;
  for (int t = k; t < n; ++t) {
    const std::size_t at = static_cast<std::size_t>(t);
    running += ref.w[at];
    EXPECT_NEAR(pass.sum[at], running / std::sqrt(variance), 1e-8) << "row " << t + 1;
    // The straight line from (k, a sqrt(n_r)) to (n, 3 a sqrt(n_r)).
    const double line = c.a * root + (t + 1 - k) * (2 * c.a * root) / nr;
    EXPECT_NEAR(pass.upper[at], line, 1e-12) << "row " << t + 1;
    EXPECT_NEAR(pass.lower[at], -line, 1e-12) << "row " << t + 1;
  }
  EXPECT_NEAR(pass.upper[static_cast<std::size_t>(n - 1)], 3 * c.a * root, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, CusumBounds,
    ::testing::Values(LevelCase{"TenPercent", 0.1, 0.850, StabilityLevel::kTenPercent},
                      LevelCase{"FivePercent", 0.05, 0.948, StabilityLevel::kFivePercent},
                      LevelCase{"OnePercent", 0.01, 1.143, StabilityLevel::kOnePercent},
                      LevelCase{"OtherLevelIsFive", 0.2, 0.948, StabilityLevel::kFivePercent}),
    [](const ::testing::TestParamInfo<LevelCase>& level_case) { return level_case.param.name; });

TEST(RecursiveResiduals, MissingRowsCountInTheRowNumberOfTheBounds) {
  // Intercept only; the third row lacks its response.
  Pass pass({1, 1, 1, 2, 1, kNaN, 1, 4, 1, 7}, 1);
  ASSERT_EQ(pass.Run().status, 0);
  EXPECT_EQ(pass.summary.residual_count, 3);
  ASSERT_EQ(pass.Cusum(StabilityLevel::kFivePercent), 0);
  pass.CusumSquares(StabilityLevel::kFivePercent);
  EXPECT_TRUE(IsMissingValue(pass.w[2]));
  EXPECT_EQ(pass.upper[2], -7.0);
  EXPECT_NEAR(pass.w[3], 2.5 / std::sqrt(1.5), 1e-14);
  const double root3 = std::sqrt(3.0);
  // Row 4 has r - k = 3 although it holds the second recursive residual.
  EXPECT_NEAR(pass.upper[3], 0.948 * (root3 + 2 * 3 / root3), 1e-12);
  EXPECT_NEAR(pass.sq_upper[4], 4.0 / 3 + 0.475, 1e-12);
}

TEST(RecursiveResiduals, CusumSquaresBoundsUseTheCriticalValueOfHalfTheResiduals) {
  // n_r = 21 residuals: m = 21/2 - 1 = 9, c0 = 0.35277 at 5%.
  const int k = 1, n = 22;
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) rows.insert(rows.end(), {1.0, std::cos(1.3 * t) + 0.01 * t * t});
  Pass pass(rows, k);
  ASSERT_EQ(pass.Run().status, 0);
  ASSERT_EQ(pass.summary.residual_count, 21);
  pass.CusumSquares(StabilityLevel::kFivePercent);
  const Reference ref = RefitEveryPrefix(rows, k);
  double total = 0;
  for (int t = 1; t < n; ++t)
    total += ref.w[static_cast<std::size_t>(t)] * ref.w[static_cast<std::size_t>(t)];
  double running = 0;
  for (int t = 1; t < n; ++t) {
    const std::size_t at = static_cast<std::size_t>(t);
    running += ref.w[at] * ref.w[at];
    EXPECT_NEAR(pass.squares[at], running / total, 1e-10);
    EXPECT_NEAR(pass.sq_upper[at], t / 21.0 + 0.35277, 1e-12);
    EXPECT_NEAR(pass.sq_lower[at], t / 21.0 - 0.35277, 1e-12);
  }
  EXPECT_NEAR(pass.squares[static_cast<std::size_t>(n - 1)], 1.0, 1e-12);
}

TEST(RecursiveResiduals, CollinearBaseRowsEndWithStatus9) {
  // k = 2 and the first two rows identical: the base has rank 1.
  Pass pass({1, 2, 3, 1, 2, 4, 1, 5, 6, 1, 7, 9}, 2);
  EXPECT_EQ(pass.Run().status, 9);
}

TEST(RecursiveResiduals, ACopiedColumnEndsWithStatus9AtTheKthCompleteRow) {
  // The third regressor repeats the second: the first three complete rows
  // cannot be fitted, and a row with a missing value before them changes
  // nothing.
  Pass pass({1, 1, 1, 5, 1, kNaN, 4, 1, 1, 2, 2, 6, 1, 3, 3, 8, 1, 4, 5, 9}, 3);
  EXPECT_EQ(pass.Run().status, 9);
  EXPECT_EQ(pass.summary.complete_rows, 3);
  EXPECT_TRUE(IsMissingValue(pass.w[3]));
  EXPECT_EQ(pass.w[4], -7.0) << "the rows after the failure are not written";
}

TEST(RecursiveResiduals, TooFewRowsGiveStatus3) {
  Pass short_pass({1, 2, 3}, 2);  // one row, k = 2 >= nobs: nothing written
  EXPECT_EQ(short_pass.Run().status, 3);
  EXPECT_EQ(short_pass.w[0], -7.0);
  // Exactly k complete rows: no recursive residual.
  Pass exact({1, 1, 1, kNaN, kNaN, 2}, 1);
  EXPECT_EQ(exact.Run().status, 3);
  EXPECT_TRUE(IsMissingValue(exact.w[0]) && IsMissingValue(exact.w[2]));
  // One recursive residual: the first pass succeeds, CUSUM cannot scale it.
  Pass one({1, 1, 1, 3}, 1);
  ASSERT_EQ(one.Run().status, 0);
  EXPECT_NEAR(one.w[1], 2 / std::sqrt(2.0), 1e-14);
  EXPECT_EQ(one.Cusum(StabilityLevel::kFivePercent), 3);
  EXPECT_EQ(one.upper[1], -7.0);
}

TEST(RecursiveResiduals, ZeroSpreadLeavesTheStatisticsMissingButWritesBounds) {
  // Three recursive residuals, all 0: s(w) = 0 and the total of squares 0.
  RecursiveResidualSummary summary;
  summary.complete_rows = 4;
  summary.residual_count = 3;
  std::vector<double> sums = {MissingValue(), 0, 0, 0}, upper(4, -7.0), lower(4, -7.0);
  ASSERT_EQ(ScaleCusum(summary, 1, StabilityLevel::kOnePercent, {sums, upper, lower}), 0);
  std::vector<double> squares = {MissingValue(), 0, 0, 0}, sq_upper(4, -7.0), sq_lower(4, -7.0);
  ScaleCusumSquares(summary, 1, StabilityLevel::kOnePercent, {squares, sq_upper, sq_lower});
  EXPECT_EQ(upper[0], -7.0);
  for (std::size_t t = 1; t < 4; ++t) {
    EXPECT_TRUE(IsMissingValue(sums[t]));
    EXPECT_TRUE(IsMissingValue(squares[t]));
    EXPECT_NEAR(upper[t], 1.143 * (std::sqrt(3.0) + 2.0 * static_cast<double>(t) / std::sqrt(3.0)), 1e-12);
    EXPECT_NEAR(sq_upper[t], static_cast<double>(t) / 3 + 0.495, 1e-12);
  }
}

}  // namespace
}  // namespace kestrel::testing
