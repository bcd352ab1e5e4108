/*
 * Checks regression fits with autoregressive errors against slower reference computations on
 * simulated series. MakeSeries builds the rows, the fixture's Fit runs the estimator, and the
 * tests then recompute the result: DirectYuleWalker turns residuals into AR coefficients, and
 * DirectGls turns those coefficients into regression estimates and an SSE. Coefficients passed
 * between the two carry the module's sign, the negative of the sign used to simulate the noise.
 * Later tests call the transformed pass, the Yule-Walker step and the driver hook directly, so
 * that failures and edge cases can be set up by hand.
 */
#include "estimation/ar_errors_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ar_fit_fixture.h"
#include "ar_oracle.h"
#include "kernels/vector_kernels.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

// A regression y = 2 + 0.7 x + v with AR errors (usual-sign coefficients
// `ar` at `true_lags`), rows [1, x, y]; rows listed in `missing` get a
// missing x.
struct Series {
  // Row by row, three values each: row t starts at 3 * t, with x at offset 1 and y at offset 2.
  std::vector<double> rows;
  // Ascending, and the gaps stay visible: with row 17 missing, 16 is followed by 18, so lags are
  // still measured in time and not in positions.
  std::vector<int> used;  // times of the complete rows
};

// The noise is drawn in full before any x, so the same seed, length and AR model give the same
// series whatever `missing` holds. The 50 extra noise values are a run-in: row t takes v[t + 50],
// which leaves the start-up of the recursion out of the data.
Series MakeSeries(int n, const std::vector<int>& true_lags, const std::vector<double>& ar,
                  const std::vector<int>& missing, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  const std::vector<double> v = ar_oracle::SimulateArNoise(generator, normal,
                                                           static_cast<std::size_t>(n + 50), true_lags, ar);
  Series s;
  for (int t = 0; t < n; ++t) {
    const double x = 3.0 * std::sin(0.3 * t) + 0.05 * t + normal(generator);
    const double y = 2.0 + 0.7 * x + v[static_cast<std::size_t>(t + 50)];
    bool gap = false;
    for (int m : missing) gap = gap || m == t;
    // Only x goes missing; y keeps its value. The draw for x has already been made, so a gap does
    // not shift the random numbers of later rows.
    s.rows.insert(s.rows.end(), {1.0, gap ? MissingValue() : x, y});
    if (!gap) s.used.push_back(t);
  }
  return s;
}

// Yule-Walker by solving the Toeplitz system of the residual
// autocorrelations directly; returns the module-sign estimates and sets the
// innovation variance.
std::vector<double> DirectYuleWalker(const Series& s, const std::vector<double>& beta,
                                     const std::vector<int>& lags, double& innovation_variance) {
  const int n = static_cast<int>(s.rows.size() / 3);
  // Residuals of incomplete rows stay 0, so they drop out of every product sum below; `ok` keeps
  // them out of the pair counts as well.
  std::vector<double> e(static_cast<std::size_t>(n), 0.0);
  std::vector<bool> ok(static_cast<std::size_t>(n), false);
  for (int t : s.used) {
    const double* r = &s.rows[static_cast<std::size_t>(3 * t)];
    e[static_cast<std::size_t>(t)] = r[2] - beta[0] - beta[1] * r[1];
    ok[static_cast<std::size_t>(t)] = true;
  }
  // Takes the last lag as the largest, so `lags` must be ascending and not empty.
  const int p = lags.back();
  const double count = static_cast<double>(s.used.size());
  std::vector<double> r(static_cast<std::size_t>(p + 1), 0.0);
  double gamma0 = 0.0;
  for (int t = 0; t < n; ++t) gamma0 += e[static_cast<std::size_t>(t)] * e[static_cast<std::size_t>(t)];
  gamma0 /= count;
  for (int k = 0; k <= p; ++k) {
    double sum = 0.0;
    int pairs = 0;
    for (int t = k; t < n; ++t) {
      sum += e[static_cast<std::size_t>(t)] * e[static_cast<std::size_t>(t - k)];
      if (ok[static_cast<std::size_t>(t)] && ok[static_cast<std::size_t>(t - k)]) ++pairs;
    }
    // The divisor is the number of complete pairs plus k. Without gaps that is n at every lag. For
    // n = 80 with rows 17, 18 and 40 missing, lag 1 loses 5 of its 79 pairs, so the divisor is 74
    // + 1 = 75, while gamma0 is divided by 77.
    r[static_cast<std::size_t>(k)] = sum / (pairs + k) / gamma0;
  }
  const int c = static_cast<int>(lags.size());
  std::vector<double> m(static_cast<std::size_t>(c * c)), rho(static_cast<std::size_t>(c));
  for (int i = 0; i < c; ++i) {
    rho[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(lags[static_cast<std::size_t>(i)])];
    for (int j = 0; j < c; ++j) {
      // Entry (i, j) is the autocorrelation at the distance between the two lags. For lags 1 and 4
      // the off-diagonal entries are r[3] and the right side is r[1], r[4]. The matrix is
      // symmetric, so LAPACK's column order makes no difference.
      m[static_cast<std::size_t>(j * c + i)] = r[static_cast<std::size_t>(
          std::abs(lags[static_cast<std::size_t>(i)] - lags[static_cast<std::size_t>(j)]))];
    }
  }
  // dgesv_ overwrites its right side with the solution, and rho is still needed for the variance,
  // so the solve works on a copy.
  std::vector<double> a = rho;
  std::vector<int> pivots(static_cast<std::size_t>(c));
  int info = 0, one = 1;
  dgesv_(&c, &one, m.data(), &c, pivots.data(), a.data(), &c, &info);
  double quad = 0.0;
  for (int i = 0; i < c; ++i) quad += rho[static_cast<std::size_t>(i)] * a[static_cast<std::size_t>(i)];
  innovation_variance = gamma0 * (1.0 - quad);
  // The flip to the module's sign comes after the variance, which needs the usual sign: with r[1]
  // = 0.6 the quadratic term is 0.36 and the returned coefficient is -0.6.
  for (double& x : a) x = -x;
  return a;
}

// GLS of y on [1, x] with the exact AR covariance of the complete rows.
std::vector<double> DirectGls(const Series& s, const std::vector<int>& lags, const std::vector<double>& phi,
                              double& sse) {
  double log_det = 0.0;
  // Built from the times in s.used, so the covariance between neighbouring complete rows reflects
  // the real time distance across a gap.
  const auto l = ar_oracle::CovarianceCholesky(lags, phi, s.used, log_det);
  std::vector<double> c0, c1, y;
  for (int t : s.used) {
    const double* r = &s.rows[static_cast<std::size_t>(3 * t)];
    c0.push_back(1.0);
    c1.push_back(r[1]);
    y.push_back(r[2]);
  }
  // Solving with the same factor for both design columns and y whitens the errors, which turns GLS
  // into ordinary least squares on the transformed data.
  const auto w0 = ar_oracle::ForwardSolve(l, c0), w1 = ar_oracle::ForwardSolve(l, c1),
             wy = ar_oracle::ForwardSolve(l, y);
  std::vector<double> x;
  for (std::size_t k = 0; k < w0.size(); ++k) x.insert(x.end(), {w0[k], w1[k]});
  return ar_oracle::LeastSquares(x, wy, 2, sse);
}

class ArErrorsTest : public ArFitFixture {
 protected:
  // Runs the whole estimator on the rows of `s`. Options on the inherited `model`, such as
  // no_intercept, have to be set before this call; the tests read the outcome from `ols` and
  // `fit`.
  void Fit(const Series& s, const std::vector<int>& lags, ArMethod method, bool backstep = false,
           int max_iterations = 50) {
    ArErrorsPlan plan;
    plan.lags = lags;
    plan.method = method;
    plan.backstep = backstep;
    plan.max_iterations = max_iterations;
    plan.on_iteration = [this](std::int32_t, double) { ++reported_iterations; };
    FitArErrors(s.rows, plan);
  }

  // Adds up over all Fit calls of one test; googletest builds a new fixture for each test, so it
  // starts at 0.
  int reported_iterations = 0;
};

// `true_ar` runs parallel to `lags` in the usual sign, and `missing` lists row times.
struct GlsCase {
  const char* name;
  std::vector<int> lags;
  std::vector<double> true_ar;
  std::vector<int> missing;
};

TEST_F(ArErrorsTest, YuleWalkerThenExactGls) {
  const std::vector<GlsCase> cases = {
      {"AR(1), Prais-Winsten", {1}, {0.6}, {}},
      {"AR(2)", {1, 2}, {0.5, 0.3}, {}},
      {"subset lags 1 and 4", {1, 4}, {0.4, 0.3}, {}},
      {"AR(2) with missing rows", {1, 2}, {0.5, 0.3}, {17, 18, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Series s = MakeSeries(80, c.lags, c.true_ar, c.missing, 11);
    Fit(s, c.lags, ArMethod::kYuleWalker);
    ASSERT_EQ(fit.step_status, 0);
    double innovation = 0.0;
    // Uses the OLS coefficients, not the final ones: without iteration the AR estimates come from
    // the OLS residuals, and the GLS step follows them.
    const auto yw = DirectYuleWalker(s, ols.parameters, c.lags, innovation);
    ASSERT_EQ(fit.ar_coefficients.size(), yw.size());
    for (std::size_t k = 0; k < yw.size(); ++k) EXPECT_NEAR(fit.ar_coefficients[k], yw[k], 1e-10);
    EXPECT_NEAR(fit.preliminary.innovation_variance, innovation, 1e-10 * innovation);
    double sse = 0.0;
    const auto beta = DirectGls(s, c.lags, yw, sse);
    EXPECT_NEAR(fit.parameters[0], beta[0], 1e-9);
    EXPECT_NEAR(fit.parameters[1], beta[1], 1e-9);
    EXPECT_NEAR(fit.sse, sse, 1e-9 * sse);
    // Complete rows minus two regression coefficients minus one per lag; the case with gaps gives
    // 77 - 2 - 2 = 73.
    const int dfe = static_cast<int>(s.used.size()) - 2 - static_cast<int>(c.lags.size());
    EXPECT_EQ(fit.error_df, dfe);
    EXPECT_NEAR(fit.mse, sse / dfe, 1e-9 * sse);
    EXPECT_EQ(fit.iterations, 1);
  }
}

TEST_F(ArErrorsTest, IteratedYuleWalkerReachesItsFixedPoint) {
  const Series s = MakeSeries(120, {1, 2}, {0.6, 0.2}, {}, 5);
  Fit(s, {1, 2}, ArMethod::kIteratedYuleWalker);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.converged);
  EXPECT_GT(fit.iterations, 1);
  EXPECT_EQ(fit.history.size(), static_cast<std::size_t>(fit.iterations));
  EXPECT_EQ(reported_iterations, fit.iterations);
  // At convergence the AR estimates are the Yule-Walker estimates of the
  // residuals of the final GLS coefficients, and those coefficients are the
  // GLS estimates given the AR estimates.
  double innovation = 0.0;
  const auto yw = DirectYuleWalker(s, fit.parameters, {1, 2}, innovation);
  for (std::size_t k = 0; k < yw.size(); ++k) EXPECT_NEAR(fit.ar_coefficients[k], yw[k], 5e-3);
  double sse = 0.0;
  const auto beta = DirectGls(s, {1, 2}, fit.ar_coefficients, sse);
  // The final coefficients come from the pass before the last AR update.
  EXPECT_NEAR(fit.parameters[1], beta[1], 5e-3);
}

TEST_F(ArErrorsTest, IteratedYuleWalkerWithoutIterationsReportsNonConvergence) {
  const Series s = MakeSeries(60, {1}, {0.6}, {}, 3);
  // A limit of 0 still lets one pass run, so there are estimates and step_status is 0; the missing
  // convergence shows only as a warning.
  Fit(s, {1}, ArMethod::kIteratedYuleWalker, false, 0);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_EQ(fit.iterations, 1);
  EXPECT_FALSE(fit.converged);
  EXPECT_TRUE(fit.messages.not_converged);
  EXPECT_EQ(fit.worst_status, nuv::completion::kWarning);
}

TEST_F(ArErrorsTest, BackwardEliminationDropsInsignificantLags) {
  const Series s = MakeSeries(200, {1}, {0.7}, {}, 21);
  Fit(s, {1, 2, 3}, ArMethod::kYuleWalker, true);
  ASSERT_EQ(fit.step_status, 0);
  // Without this check the p-value loop below would pass on an empty list.
  ASSERT_FALSE(fit.preliminary.removed.empty());
  for (const auto& row : fit.preliminary.removed) EXPECT_GT(row.p_value, 0.05);
  ASSERT_EQ(fit.lags, std::vector<int>{1});
  // With lags 2 and 3 swept out the system is that of lag 1 alone: the
  // estimate is minus the first autocorrelation.
  double innovation = 0.0;
  const auto yw = DirectYuleWalker(s, ols.parameters, {1}, innovation);
  EXPECT_NEAR(fit.ar_coefficients[0], yw[0], 1e-10);
  EXPECT_EQ(fit.error_df, 200 - 2 - 1);
}

TEST_F(ArErrorsTest, NonStationaryStartFailsThePass) {
  const Series s = MakeSeries(30, {1}, {0.5}, {}, 4);
  source = std::make_unique<InMemoryModelRows>(s.rows, 3);
  // This test bypasses Fit, so the model is set up by hand. OLS must run before the transformed
  // pass, which takes its starting coefficients and row count from `ols`.
  model.raw_columns = model.design_columns = 3;
  model.largest_ar_lag = 1;
  FitOrdinaryLeastSquares(model, *source, work, ols);
  ArRowTransform ar;
  // In the usual sign this is an AR(1) coefficient of 1.5; its size is above 1, so the process has
  // no stationary covariance to whiten with.
  ar.Configure(std::vector<int>{1}, std::vector<double>{-1.5}, 3);
  TransformedPassInput input;
  input.coefficients = ols.parameters;
  input.row_count = ols.span;
  TransformedPassWork pass;
  TransformedPassResult result;
  AccumulateTransformedData(model, input, ar, false, *source, work, pass, result);
  EXPECT_EQ(result.step_status, kArFitFailed);
  EXPECT_TRUE(result.non_stationary);
  EXPECT_TRUE(IsMissingValue(result.objective));
}

// A unit first autocorrelation makes the Yule-Walker system singular; the
// retry tapers it by the shrink factor (0.96875 by hand, see the step-down
// tests), so the estimate is -0.96875.
TEST(YuleWalkerStep, UnitAutocorrelationIsShrunkOnce) {
  const std::vector<double> sums = {10.0, 10.0};  // r_1 = (10 / (9 + 1)) / 1 = 1
  // Index 0 is lag 0: 10 observations give 10 pairs there and 9 at lag 1.
  const std::vector<std::int32_t> pairs = {10, 9};
  YuleWalkerInput input;
  input.lag_sums = sums;
  input.pair_counts = pairs;
  input.observations = 10;
  input.regression_parameters = 1;
  input.error_df = 9;
  std::vector<int> lags = {1};
  std::vector<double> coefficients = {0.0};
  YuleWalkerResult out;
  YuleWalkerStep(input, lags, coefficients, out);
  EXPECT_EQ(out.step_status, 0);
  EXPECT_TRUE(out.shrunk);
  EXPECT_DOUBLE_EQ(out.shrink_factor, 0.96875);
  EXPECT_DOUBLE_EQ(coefficients[0], -0.96875);
  // The variance uses the shrunk coefficient: 0.96875 squared is 0.9384765625, leaving
  // 0.0615234375. The unshrunk value of 1 would leave 0.
  EXPECT_NEAR(out.innovation_variance, 1.0 * (1.0 - 0.96875 * 0.96875), 1e-15);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Through the driver's AR hook: the covariance kept for OUTPUT is the GLS
// inverse times the AR fit's MSE.
TEST(ArErrorsHook, DriverKeepsTheGlsCovariance) {
  testing_support::TestHost host;
  const Series s = MakeSeries(60, {1}, {0.6}, {}, 8);
  InMemoryModelRows rows(s.rows, 3);
  ArErrorsPlan ar_plan;
  ar_plan.lags = {1};
  ArErrorsFit fit;
  const ModelEstimation out = EstimateThroughDriver(rows, ar_plan, fit);
  ASSERT_EQ(out.step_status, 0);
  double sse = 0.0;
  const auto beta = DirectGls(s, {1}, fit.ar_coefficients, sse);
  EXPECT_NEAR(fit.parameters[1], beta[1], 1e-9);
  // The divisor is 57: 60 rows less two regression coefficients and one AR coefficient.
  EXPECT_NEAR(out.mse, sse / (60 - 3), 1e-9 * sse);
  // Six values are the packed triangle of a symmetric 3 by 3 matrix, stored as (0,0), (1,0), (1,1)
  // and so on, so index 2 is the variance of the slope.
  ASSERT_EQ(out.covariance.size(), 6u);
  EXPECT_NEAR(out.covariance[2], fit.standard_errors[1] * fit.standard_errors[1], 1e-12);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The final pass: Durbin-Watson of the innovations u_t = e_t + phi e_(t-1)
// (u_0 = e_0), MAE and MAPE of the exactly whitened residuals.
TEST_F(ArErrorsTest, FinalPassStatistics) {
  const Series s = MakeSeries(50, {1}, {0.5}, {}, 9);
  Fit(s, {1}, ArMethod::kYuleWalker);
  ASSERT_EQ(fit.step_status, 0);
  const double phi = fit.ar_coefficients[0];
  std::vector<double> e, y;
  for (int t : s.used) {
    const double* r = &s.rows[static_cast<std::size_t>(3 * t)];
    e.push_back(r[2] - fit.parameters[0] - fit.parameters[1] * r[1]);
    y.push_back(r[2]);
  }
  double numerator = 0.0, denominator = 0.0, previous_u = 0.0;
  for (std::size_t t = 0; t < e.size(); ++t) {
    const double u = e[t] + (t > 0 ? phi * e[t - 1] : 0.0);
    // The first innovation has no predecessor, so it enters the denominator only.
    if (t > 0) numerator += (u - previous_u) * (u - previous_u);
    denominator += u * u;
    previous_u = u;
  }
  ASSERT_EQ(fit.durbin_watson.size(), 1u);
  EXPECT_NEAR(fit.durbin_watson[0], numerator / denominator, 1e-12);
  double log_det = 0.0;
  const auto l = ar_oracle::CovarianceCholesky({1}, {phi}, s.used, log_det);
  // Unlike u, which takes e_0 as it stands, these residuals are whitened by the full covariance,
  // first row included.
  const auto w = ar_oracle::ForwardSolve(l, e);
  double mae = 0.0, mape = 0.0;
  for (std::size_t t = 0; t < w.size(); ++t) {
    mae += std::fabs(w[t]);
    // Relative to the observed y, not a whitened one; the factor 100 below makes it a percentage.
    mape += std::fabs(w[t]) / std::fabs(y[t]);
  }
  EXPECT_NEAR(fit.mae, mae / static_cast<double>(w.size()), 1e-12);
  EXPECT_NEAR(fit.mape, 100.0 * mape / static_cast<double>(w.size()), 1e-9);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// NOINT: the intercept column stays out of the sweep and its coefficient is
// 0; the slope is the exact GLS slope of y on x alone.
TEST_F(ArErrorsTest, NoInterceptFitsTheSlopeAlone) {
  Series s = MakeSeries(60, {1}, {0.5}, {}, 13);
  for (std::size_t t = 0; t < 60; ++t) s.rows[3 * t + 2] -= 2.0;  // no intercept in the data
  model.no_intercept = true;
  Fit(s, {1}, ArMethod::kYuleWalker);
  ASSERT_EQ(fit.step_status, 0);
  // Exact equality holds because the coefficient is set to 0 and not estimated.
  EXPECT_EQ(fit.parameters[0], 0.0);
  double log_det = 0.0;
  const auto l = ar_oracle::CovarianceCholesky({1}, fit.ar_coefficients, s.used, log_det);
  std::vector<double> x, y;
  for (int t : s.used) {
    x.push_back(s.rows[static_cast<std::size_t>(3 * t + 1)]);
    y.push_back(s.rows[static_cast<std::size_t>(3 * t + 2)]);
  }
  double sse = 0.0;
  // A single whitened column, so beta[0] is the slope, to be compared with parameters[1].
  const auto beta = ar_oracle::LeastSquares(ar_oracle::ForwardSolve(l, x), ar_oracle::ForwardSolve(l, y), 1,
                                            sse);
  EXPECT_NEAR(fit.parameters[1], beta[0], 1e-9);
  EXPECT_NEAR(fit.sse, sse, 1e-9 * sse);
}

}  // namespace
}  // namespace kestrel
