// Least squares on rows in memory through the block-update factor: simple
// regression against its closed form, the residual sum of squares on the
// leading columns, the inverse cross-product element, and the singularity
// test judged against each column's own scale.
#include "diagnostics/row_least_squares.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>

namespace kestrel::diagnostics_test {
namespace {

// Rows [1, x, y] of a small line fit with noise.
constexpr std::array<double, 6> kX = {1.0, 2.0, 4.0, 5.0, 7.0, 8.0};
constexpr std::array<double, 6> kY = {2.1, 3.9, 8.2, 9.8, 14.1, 16.3};

struct SimpleRegression {
  double slope, intercept, sse, sxx, total_squares;
};

// Textbook formulas: b = Sxy / Sxx, a = ybar - b xbar, SSE = Syy - b Sxy.
SimpleRegression ClosedForm() {
  const double n = kX.size();
  double xbar = 0, ybar = 0;
  for (std::size_t i = 0; i < kX.size(); ++i) {
    xbar += kX[i] / n;
    ybar += kY[i] / n;
  }
  double sxx = 0, sxy = 0, syy = 0, yy = 0;
  for (std::size_t i = 0; i < kX.size(); ++i) {
    sxx += (kX[i] - xbar) * (kX[i] - xbar);
    sxy += (kX[i] - xbar) * (kY[i] - ybar);
    syy += (kY[i] - ybar) * (kY[i] - ybar);
    yy += kY[i] * kY[i];
  }
  const double b = sxy / sxx;
  return {b, ybar - b * xbar, syy - b * sxy, sxx, yy};
}

TEST(RowLeastSquares, MatchesTheClosedFormLineFit) {
  // Columns: x, 1, y (the slope first, as the unit-root regressions place
  // the lagged level).
  RowLeastSquares fit(3);
  fit.Reset();
  for (std::size_t i = 0; i < kX.size(); ++i) fit.AddRow(std::array<double, 3>{kX[i], 1.0, kY[i]});
  const SimpleRegression oracle = ClosedForm();
  std::array<double, 2> beta{};
  ASSERT_EQ(fit.Solve(2, beta, kTestRegressionTolerance), 0);
  EXPECT_NEAR(beta[0], oracle.slope, 1e-12);
  EXPECT_NEAR(beta[1], oracle.intercept, 1e-12);
  EXPECT_NEAR(fit.ResidualSquareSum(2), oracle.sse, 1e-11);
  EXPECT_EQ(fit.rows(), static_cast<int>(kX.size()));
  // With the intercept, [(X'X)^-1](0,0) of the slope is 1 / Sxx.
  EXPECT_NEAR(fit.InverseLeadingElement(2, kTestRegressionTolerance), 1.0 / oracle.sxx, 1e-14);
  // On no column at all the residual sum of squares is y'y.
  EXPECT_NEAR(fit.ResidualSquareSum(0), oracle.total_squares, 1e-10);
  EXPECT_FALSE(fit.ExactFit(kTestRegressionTolerance));
}

TEST(RowLeastSquares, ResetForgetsEarlierRows) {
  RowLeastSquares fit(3);
  fit.Reset();
  fit.AddRow(std::array<double, 3>{100.0, 1.0, -50.0});
  fit.AddRow(std::array<double, 3>{-3.0, 1.0, 70.0});
  fit.Reset();
  for (std::size_t i = 0; i < kX.size(); ++i) fit.AddRow(std::array<double, 3>{kX[i], 1.0, kY[i]});
  std::array<double, 2> beta{};
  ASSERT_EQ(fit.Solve(2, beta, kTestRegressionTolerance), 0);
  EXPECT_NEAR(beta[0], ClosedForm().slope, 1e-12);
  EXPECT_EQ(fit.rows(), static_cast<int>(kX.size()));
}

// A column that is a multiple of another is singular however large its
// scale; the same data at that scale but independent is not.
struct ScaleCase {
  const char* name;
  double scale;
  bool collinear;
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

class RowLeastSquaresScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(RowLeastSquaresScale, SingularityIsJudgedAgainstTheColumnsScale) {
  const ScaleCase& c = GetParam();
  RowLeastSquares fit(3);
  fit.Reset();
  for (std::size_t i = 0; i < kX.size(); ++i) {
    const double second = c.collinear ? 3.0 * kX[i] : kX[i] * kX[i];
    fit.AddRow(std::array<double, 3>{c.scale * kX[i], c.scale * second, kY[i]});
  }
  std::array<double, 2> beta{};
  EXPECT_EQ(fit.Solve(2, beta, kTestRegressionTolerance), c.collinear ? 1 : 0);
  EXPECT_EQ(fit.InverseLeadingElement(2, kTestRegressionTolerance) == 0.0, c.collinear);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowLeastSquaresScale,
    ::testing::Values(ScaleCase{"UnitCollinear", 1.0, true}, ScaleCase{"LargeCollinear", 1e9, true},
                      ScaleCase{"TinyCollinear", 1e-9, true}, ScaleCase{"LargeIndependent", 1e9, false},
                      ScaleCase{"TinyIndependent", 1e-9, false}),
    [](const ::testing::TestParamInfo<ScaleCase>& case_info) { return case_info.param.name; });

// Rows enough for several blocks of the factor and a remainder: the line
// fit is the textbook one, and its residuals are orthogonal to both columns
// (the normal equations, the optimality of least squares).
TEST(RowLeastSquares, ManyRowsGiveTheClosedFormLineFitAndOrthogonalResiduals) {
  constexpr int kRows = 1000;
  RowLeastSquares fit(3);
  fit.Reset();
  std::array<double, kRows> x{}, y{};
  double xbar = 0, ybar = 0;
  for (int i = 0; i < kRows; ++i) {
    const auto at = static_cast<std::size_t>(i);
    x[at] = std::sin(0.37 * i) * 3.0 + 0.01 * i;
    y[at] = 1.5 * x[at] - 2.0 + std::cos(1.3 * i);
    xbar += x[at] / kRows;
    ybar += y[at] / kRows;
    fit.AddRow(std::array<double, 3>{x[at], 1.0, y[at]});
  }
  double sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - xbar) * (x[i] - xbar);
    sxy += (x[i] - xbar) * (y[i] - ybar);
    syy += (y[i] - ybar) * (y[i] - ybar);
  }
  std::array<double, 2> beta{};
  ASSERT_EQ(fit.Solve(2, beta, kTestRegressionTolerance), 0);
  EXPECT_NEAR(beta[0], sxy / sxx, 1e-12);
  EXPECT_NEAR(beta[1], ybar - sxy / sxx * xbar, 1e-12);
  EXPECT_NEAR(fit.ResidualSquareSum(2), syy - sxy / sxx * sxy, 1e-9);
  double against_x = 0, against_one = 0, scale = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double e = y[i] - beta[0] * x[i] - beta[1];
    against_x += e * x[i];
    against_one += e;
    scale += std::fabs(y[i] * x[i]);
  }
  EXPECT_LT(std::fabs(against_x), 1e-12 * scale);
  EXPECT_LT(std::fabs(against_one), 1e-12 * scale);
  EXPECT_EQ(fit.rows(), kRows);
}

TEST(RowLeastSquares, AnExactFitIsSeen) {
  RowLeastSquares fit(3);
  fit.Reset();
  for (double x : kX) fit.AddRow(std::array<double, 3>{x, 1.0, 2.5 * x - 1.0});
  EXPECT_TRUE(fit.ExactFit(kTestRegressionTolerance));
  std::array<double, 2> beta{};
  ASSERT_EQ(fit.Solve(2, beta, kTestRegressionTolerance), 0);
  EXPECT_NEAR(beta[0], 2.5, 1e-12);
  EXPECT_NEAR(beta[1], -1.0, 1e-12);
}

}  // namespace
}  // namespace kestrel::diagnostics_test
