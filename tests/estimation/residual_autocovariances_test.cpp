/*
 * Checks the second pass over the model's rows, which turns a finished least-squares fit into
 * Durbin-Watson statistics, lagged residual products and Durbin's h or t. Each test builds rows in
 * memory, runs FitOrdinaryLeastSquares, then hands the fit through ResidualPassAfterOls to
 * ComputeResidualAutocovariances with the same source and work area, so the fit has to come first.
 * Expected values come from an independent least-squares solution of the same data, from
 * hand-worked numbers, or from the flags and missing values set in degenerate cases.
 */
#include "estimation/residual_autocovariances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

using estimation_test::Design;

class ResidualPassTest : public ::testing::Test {
 protected:
  testing_support::TestHost host;
  OlsWork work;
  OlsFit fit;
  // Kept apart from the fit's work area and, like out, may be handed to more than one residual
  // pass within a test.
  ResidualPassWork pass;
  ResidualAutocovariances out;
};

// Durbin-Watson statistics of orders 1 to 4 by their formula
// sum_t (e_t - e_{t-j})^2 / sum_t e_t^2 over the complete rows, a missing
// row joining its neighbours; the lagged-product sums treat it as a zero at
// its place.
TEST_F(ResidualPassTest, DurbinWatsonOrdersOneToFourAndLaggedProducts) {
  std::mt19937 generator(5);
  std::normal_distribution<double> normal;
  const int n = 30;
  const int missing_row = 10;
  std::vector<double> rows;
  // Holds the complete rows only, so its residuals are closed up: with row 10 missing, e[9]
  // belongs to row 9 and e[10] to row 11.
  Design d;
  d.columns = 2;
  double previous_error = 0;
  for (int t = 0; t < n; ++t) {
    const double x = normal(generator) * 2.0;
    // The error is advanced before the missing row is skipped, so the series runs on through the
    // gap and row 10 still has a y; only its x is missing.
    previous_error = 0.6 * previous_error + normal(generator);
    const double y = 1.0 + 0.8 * x + previous_error;
    rows.insert(rows.end(), {1.0, t == missing_row ? MissingValue() : x, y});
    if (t == missing_row) continue;
    d.x.insert(d.x.end(), {1.0, x});
    d.y.push_back(y);
    ++d.rows;
  }
  InMemoryModelRows source(rows, 3);
  OlsModel model;
  model.raw_columns = model.design_columns = 3;
  model.largest_ar_lag = 3;
  // One more than the largest autoregressive lag, so the two orders are exercised at different
  // lengths in one pass.
  model.durbin_watson_order = 4;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, fit), source, work, pass, out);

  const auto oracle = estimation_test::SolveLeastSquares(d);
  const std::vector<double>& e = oracle.residuals;
  // Stops the test here on a wrong size, since the loop below indexes four entries.
  ASSERT_EQ(out.durbin_watson.size(), 4u);
  for (int j = 1; j <= 4; ++j) {
    double numerator = 0;
    for (std::size_t t = static_cast<std::size_t>(j); t < e.size(); ++t) {
      numerator += (e[t] - e[t - static_cast<std::size_t>(j)]) * (e[t] - e[t - static_cast<std::size_t>(j)]);
    }
    EXPECT_NEAR(out.durbin_watson[static_cast<std::size_t>(j - 1)], numerator / oracle.sse, 1e-10) << j;
  }
  // Residuals at their row positions, zero at the missing row.
  std::vector<double> placed;
  // k moves on only at complete rows, because k++ is evaluated in that branch alone. At lag 1 the
  // pairs (9,10) and (10,11) therefore add nothing, and rows 9 and 11 meet at lag 2, whereas the
  // Durbin-Watson sums pair them at order 1.
  for (int t = 0, k = 0; t < n; ++t)
    placed.push_back(t == missing_row ? 0.0 : e[static_cast<std::size_t>(k++)]);
  for (int lag = 0; lag <= 3; ++lag) {
    double sum = 0;
    for (int t = lag; t < n; ++t)
      sum += placed[static_cast<std::size_t>(t)] * placed[static_cast<std::size_t>(t - lag)];
    EXPECT_NEAR(out.lagged_products[static_cast<std::size_t>(lag)], sum, 1e-10) << lag;
  }
}

TEST_F(ResidualPassTest, FitWithZeroSseLeavesDurbinWatsonMissing) {
  std::vector<double> rows;
  // The t % 2 term keeps the points off a straight line, so the first pass has a nonzero error sum
  // of squares and a statistic to form.
  for (int t = 0; t < 8; ++t) rows.insert(rows.end(), {1.0, double(t), 2.0 + 3.0 * t + (t % 2)});
  InMemoryModelRows source(rows, 3);
  OlsModel model;
  model.raw_columns = model.design_columns = 3;
  model.durbin_watson_order = 2;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ResidualPassInput input = ResidualPassAfterOls(model, fit);
  ComputeResidualAutocovariances(model, input, source, work, pass, out);
  EXPECT_FALSE(IsMissingValue(out.durbin_watson[0]));
  // Zero is set directly because fitting exact data could leave a tiny rounding remainder instead.
  // The second pass reuses out, so it must also replace the values left by the first.
  input.sse = 0.0;
  ComputeResidualAutocovariances(model, input, source, work, pass, out);
  EXPECT_TRUE(IsMissingValue(out.durbin_watson[0]));
  EXPECT_TRUE(IsMissingValue(out.durbin_watson[1]));
}

// A regression with a lagged dependent variable: y_t = 1 + 0.5 x_t + 0.4
// y_{t-1} + u_t with autocorrelated u.
struct LaggedData {
  std::vector<double> rows;  // [1, x, ylag, y]
  Design design;
};

// The lag starts at 2.0 rather than missing, so all n rows are usable. Each row stores y_previous
// before it is replaced by the new y, and the same values go to data.rows and to the design, where
// y is held separately.
LaggedData SimulateLagged(int n, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  LaggedData data;
  data.design.columns = 3;
  double y_previous = 2.0, u = 0;
  for (int t = 0; t < n; ++t) {
    const double x = 3.0 * normal(generator);
    u = 0.3 * u + normal(generator);
    const double y = 1.0 + 0.5 * x + 0.4 * y_previous + u;
    data.rows.insert(data.rows.end(), {1.0, x, y_previous, y});
    data.design.x.insert(data.design.x.end(), {1.0, x, y_previous});
    data.design.y.push_back(y);
    ++data.design.rows;
    y_previous = y;
  }
  return data;
}

// The given name decides which Durbin statistic results: one that matches a column name leads to
// h, one that matches none leads to t.
OlsModel LaggedModel(const char* lagdep) {
  OlsModel model;
  model.raw_columns = model.design_columns = 4;
  model.lagged_dependent = true;
  model.lagdep_name = lagdep;
  model.column_names = {"Intercept", "x", "ylag", "y"};
  return model;
}

// h = r sqrt(n / (1 - n V)), r the first-order residual correlation
// sum e_t e_{t-1} / sum e_t^2 and V the variance of ylag's coefficient.
TEST_F(ResidualPassTest, DurbinHMatchesItsClosedForm) {
  const LaggedData data = SimulateLagged(200, 7);
  InMemoryModelRows source(data.rows, 4);
  // The upper case and trailing blank are deliberate: the name must still find "ylag", column 2.
  const OlsModel model = LaggedModel("YLAG ");
  FitOrdinaryLeastSquares(model, source, work, fit);
  EXPECT_EQ(fit.lagdep_column, 2);
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, fit), source, work, pass, out);

  const auto oracle = estimation_test::SolveLeastSquares(data.design);
  const std::vector<double>& e = oracle.residuals;
  double consecutive = 0, squares = 0;
  for (std::size_t t = 0; t < e.size(); ++t) {
    squares += e[t] * e[t];
    if (t > 0) consecutive += e[t] * e[t - 1];
  }
  const double n = 200;
  // The inverse is a 3 by 3 matrix stored in full, so index 8 is the diagonal element of ylag, the
  // third regressor.
  const double v = oracle.mse * oracle.inverse[2 * 3 + 2];
  // h has a real square root only while nV is below 1; the seed and length must keep it so, or the
  // closed form below would not exist.
  ASSERT_GT(1.0 - n * v, 0.0);
  const double h = consecutive / squares * std::sqrt(n / (1.0 - n * v));
  EXPECT_FALSE(out.durbin_is_t);
  EXPECT_NEAR(out.durbin_statistic, h, 1e-9);
}

// Without the lagged variable among the regressors, Durbin's t: the t value
// of e_{t-1} in the regression of e_t on the regressors and e_{t-1}.
TEST_F(ResidualPassTest, DurbinTMatchesTheAuxiliaryRegression) {
  const LaggedData data = SimulateLagged(60, 8);
  InMemoryModelRows source(data.rows, 4);
  const OlsModel model = LaggedModel("notthere");
  FitOrdinaryLeastSquares(model, source, work, fit);
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, fit), source, work, pass, out);

  const auto oracle = estimation_test::SolveLeastSquares(data.design);
  Design auxiliary;
  auxiliary.columns = 4;
  // Starts at 1 because the first row has no previous residual, which leaves 59 rows for four
  // coefficients. The lagged residual is added last, so its estimate and standard error are at
  // index 3.
  for (int t = 1; t < data.design.rows; ++t) {
    for (int c = 0; c < 3; ++c) auxiliary.x.push_back(data.design.At(t, c));
    auxiliary.x.push_back(oracle.residuals[static_cast<std::size_t>(t - 1)]);
    auxiliary.y.push_back(oracle.residuals[static_cast<std::size_t>(t)]);
    ++auxiliary.rows;
  }
  const auto second = estimation_test::SolveLeastSquares(auxiliary);
  EXPECT_TRUE(out.durbin_is_t);
  EXPECT_NEAR(out.durbin_statistic, second.b[3] / second.standard_errors[3], 1e-8);
}

TEST_F(ResidualPassTest, DurbinTWithoutDegreesOfFreedomIsNotFormed) {
  // Five rows suffice for the three-parameter fit, but the auxiliary regression loses one row and
  // gains one regressor: 4 rows less 4 coefficients leaves no degrees of freedom.
  const LaggedData data = SimulateLagged(5, 9);
  InMemoryModelRows source(data.rows, 4);
  const OlsModel model = LaggedModel("notthere");
  FitOrdinaryLeastSquares(model, source, work, fit);
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, fit), source, work, pass, out);
  EXPECT_TRUE(out.too_few_df_for_t);
  EXPECT_TRUE(IsMissingValue(out.durbin_statistic));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(ResidualPassRows, FewerRowsThanTheLargestLagStillFormTheSums) {
  testing_support::TestHost host;
  const std::vector<double> rows = {1, 0, 1.0, 1, 1, 2.5, 1, 2, 2.0};
  InMemoryModelRows source(rows, 3);
  OlsModel model;
  model.raw_columns = model.design_columns = 3;
  // Lag 4 exceeds the three rows, yet the result still has five entries, for lags 0 to 4.
  model.largest_ar_lag = 4;
  OlsWork work;
  OlsFit fit;
  ResidualPassWork pass;
  ResidualAutocovariances out;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, fit), source, work, pass, out);
  EXPECT_TRUE(out.few_rows_for_lags);
  ASSERT_EQ(out.lagged_products.size(), 5u);
  EXPECT_NEAR(out.lagged_products[0], fit.sse, 1e-12);
  // y = 4/3 + x/2 through (0,1), (1,2.5), (2,2) leaves -1/3, 2/3, -1/3.
  EXPECT_NEAR(out.lagged_products[1], -4.0 / 9.0, 1e-12);
  // Only the first and last residuals are two rows apart: (-1/3)(-1/3) = 1/9.
  EXPECT_NEAR(out.lagged_products[2], 1.0 / 9.0, 1e-12);
  // No two rows are three apart, so nothing is added and the sum is compared with zero exactly,
  // without a tolerance.
  EXPECT_EQ(out.lagged_products[3], 0.0);
}

}  // namespace
}  // namespace kestrel
