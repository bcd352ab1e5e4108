// Unconditional least squares and maximum likelihood with AR errors,
// checked against the minimiser of the exact profile objective found here
// without derivatives (tests/estimation/ar_likelihood_oracle.h).
#include "estimation/ar_gauss_newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ar_fit_fixture.h"
#include "ar_likelihood_oracle.h"
#include "ar_oracle.h"
#include "estimation/ar_errors_estimation.h"
#include "estimation/model_estimation.h"
#include "kernels/vector_kernels.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

namespace oracle = ar_likelihood_oracle;

// y = 2 + 0.7 x + v, v with usual-sign AR coefficients `ar` at `lags`;
// rows [1, x, y]; the rows listed in `missing` get a missing response.
struct Series {
  std::vector<double> rows;
  oracle::Observations observed;
};

Series MakeSeries(int n, const std::vector<int>& lags, const std::vector<double>& ar,
                  const std::vector<int>& missing, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  const std::vector<double> v = ar_oracle::SimulateArNoise(generator, normal,
                                                           static_cast<std::size_t>(n + 100), lags, ar);
  Series s;
  s.observed.p = 2;
  for (int t = 0; t < n; ++t) {
    const double x = 3.0 * std::sin(0.3 * t) + 0.05 * t + normal(generator);
    const double y = 2.0 + 0.7 * x + v[static_cast<std::size_t>(t + 100)];
    const bool gap = std::find(missing.begin(), missing.end(), t) != missing.end();
    s.rows.insert(s.rows.end(), {1.0, x, gap ? MissingValue() : y});
    if (gap) continue;
    s.observed.times.push_back(t);
    s.observed.x.insert(s.observed.x.end(), {1.0, x});
    s.observed.y.push_back(y);
  }
  return s;
}

class GaussNewtonTest : public ArFitFixture {
 protected:
  void Fit(const Series& s, const std::vector<int>& lags, ArMethod method, std::vector<double> start = {}) {
    ArErrorsPlan plan;
    plan.lags = lags;
    plan.method = method;
    plan.max_iterations = 200;
    plan.converge = 1e-10;
    plan.start_values = std::move(start);
    FitArErrors(s.rows, plan);
  }
};

struct MethodCase {
  std::string name;
  ArMethod method;
  std::vector<int> lags;
  std::vector<double> true_ar;  // usual sign
  std::vector<int> missing;
  int rows;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const MethodCase& test_case, std::ostream* out) { *out << test_case.name; }

class GaussNewtonCases : public GaussNewtonTest, public ::testing::WithParamInterface<MethodCase> {};

// The estimates are the minimiser of the exact profile objective (with the
// log-determinant for ML, without it for ULS); the regression is the GLS
// fit at those AR estimates, and ML's log-likelihood is the exact one.
TEST_P(GaussNewtonCases, MatchTheDirectMinimiser) {
  const MethodCase& c = GetParam();
  const Series s = MakeSeries(c.rows, c.lags, c.true_ar, c.missing,
                              11u + static_cast<unsigned>(c.lags.back()));
  Fit(s, c.lags, c.method);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.converged);
  const bool likelihood = c.method == ArMethod::kMaximumLikelihood;
  // Start Nelder-Mead at the truth (module sign), away from the estimate.
  std::vector<double> start;
  for (double a : c.true_ar) start.push_back(-a);
  const std::vector<double> phi = oracle::Minimise(s.observed, c.lags, likelihood, start);
  ASSERT_EQ(fit.ar_coefficients.size(), phi.size());
  for (std::size_t j = 0; j < phi.size(); ++j)
    EXPECT_NEAR(fit.ar_coefficients[j], phi[j], 2e-6) << "AR" << c.lags[j];

  const oracle::ProfileFit gls = oracle::Gls(s.observed, c.lags, fit.ar_coefficients);
  EXPECT_NEAR(fit.parameters[0], gls.beta[0], 1e-8 * std::max(1.0, std::fabs(gls.beta[0])));
  EXPECT_NEAR(fit.parameters[1], gls.beta[1], 1e-8);
  EXPECT_NEAR(fit.sse, gls.sse, 1e-8 * gls.sse);
  EXPECT_NEAR(fit.log_determinant, gls.log_det, 1e-9 * std::max(1.0, std::fabs(gls.log_det)));
  const int n = static_cast<int>(s.observed.y.size());
  EXPECT_EQ(fit.observations, n);
  EXPECT_EQ(fit.error_df, n - 2 - static_cast<int>(c.lags.size()));
  EXPECT_NEAR(fit.log_likelihood, oracle::LogLikelihood(s.observed, c.lags, fit.ar_coefficients), 1e-8 * n);
  // At the optimum no better objective lies nearby in any AR direction.
  const double best = oracle::Objective(s.observed, c.lags, fit.ar_coefficients, likelihood);
  for (std::size_t j = 0; j < phi.size(); ++j) {
    for (double h : {-1e-4, 1e-4}) {
      std::vector<double> moved = fit.ar_coefficients;
      moved[j] += h;
      EXPECT_GE(oracle::Objective(s.observed, c.lags, moved, likelihood), best);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, GaussNewtonCases,
    ::testing::Values(
        MethodCase{"MlAr1", ArMethod::kMaximumLikelihood, {1}, {0.6}, {}, 80},
        MethodCase{"MlAr2", ArMethod::kMaximumLikelihood, {1, 2}, {0.5, 0.3}, {}, 100},
        MethodCase{"UlsAr1", ArMethod::kUnconditionalLeastSquares, {1}, {0.6}, {}, 80},
        MethodCase{"UlsAr2", ArMethod::kUnconditionalLeastSquares, {1, 2}, {0.5, 0.3}, {}, 100},
        MethodCase{"MlSubsetLags1And4", ArMethod::kMaximumLikelihood, {1, 4}, {0.4, 0.3}, {}, 120},
        MethodCase{
            "MlMissingInTheMiddle", ArMethod::kMaximumLikelihood, {1, 2}, {0.5, 0.3}, {30, 31, 55}, 100},
        MethodCase{"MlNearUnitRoot", ArMethod::kMaximumLikelihood, {1}, {0.97}, {}, 60}),
    [](const ::testing::TestParamInfo<MethodCase>& test_case) { return test_case.param.name; });

// A start outside the stationary region (INITIAL= AR1 = -1.5) is refused by
// the first pass, which restarts the AR part from 0 (328/31, 328/32); the
// iterations still reach the maximum likelihood estimate. Both messages are
// handed back to the caller as findings, in that order, and nothing else.
TEST_F(GaussNewtonTest, NonStationaryStartRestartsFromZero) {
  const Series s = MakeSeries(80, {1}, {0.6}, {}, 21u);
  Findings findings;
  model.findings = &findings;
  Fit(s, {1}, ArMethod::kMaximumLikelihood, {2.0, 0.7, -1.5});
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.messages.coefficients_reset);
  std::vector<int> found;
  for (const Finding& finding : findings.Items()) found.push_back(finding.group * 1000 + finding.number);
  EXPECT_EQ(found, (std::vector<int>{328031, 328032}));
  EXPECT_TRUE(fit.converged);
  const std::vector<double> phi = oracle::Minimise(s.observed, {1}, true, {-0.6});
  EXPECT_NEAR(fit.ar_coefficients[0], phi[0], 2e-6);
}

// On a short near-unit-root series started from white noise errors, the
// first full Gauss-Newton step leaves the stationary region; it is halved
// back into it (the change tested stays that of the full step) and the
// iterations still reach the maximum likelihood estimate.
TEST_F(GaussNewtonTest, NonStationaryStepIsShrunk) {
  const Series s = MakeSeries(40, {1}, {0.99}, {}, 4u);
  Fit(s, {1}, ArMethod::kMaximumLikelihood, {0.0, 0.0, 0.0});
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_GT(fit.stationarity_halvings, 0);
  EXPECT_FALSE(fit.messages.step_not_stationary);
  EXPECT_TRUE(fit.converged);
  const std::vector<double> phi = oracle::Minimise(s.observed, {1}, true, {-0.9});
  EXPECT_NEAR(fit.ar_coefficients[0], phi[0], 2e-6);
}

// With MAXITER=0 the start is evaluated once and reported as not
// converged (328/29), which raises the worst status to 4.
TEST_F(GaussNewtonTest, NoIterationsReportsNonConvergence) {
  const Series s = MakeSeries(50, {1}, {0.5}, {}, 3u);
  source = std::make_unique<InMemoryModelRows>(s.rows, 3);
  model.raw_columns = model.design_columns = 3;
  model.largest_ar_lag = 1;
  FitOrdinaryLeastSquares(model, *source, work, ols);
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, ols), *source, work, residual_work,
                                 residuals);
  ArErrorsPlan plan;
  plan.lags = {1};
  plan.method = ArMethod::kMaximumLikelihood;
  plan.max_iterations = 0;
  Findings findings;
  model.findings = &findings;
  EstimateArErrors(model, ols, residuals, plan, *source, work, ar_work, fit);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_FALSE(fit.converged);
  EXPECT_TRUE(fit.messages.not_converged);
  ASSERT_EQ(findings.Size(), 1u);
  EXPECT_EQ(findings.Items()[0].number, 29);
  EXPECT_EQ(fit.worst_status, nuv::completion::kWarning);
  EXPECT_EQ(fit.iterations, 1);
  // Evaluated at the Yule-Walker start.
  EXPECT_NEAR(fit.ar_coefficients[0], fit.preliminary.estimates[0], 1e-15);
}

// The standard errors: the regression given the AR parameters is the GLS
// fit's sqrt(MSE (X'V^-1 X)^-1); the full ones are at least as large.
TEST_F(GaussNewtonTest, StandardErrorsGivenTheArParameters) {
  const Series s = MakeSeries(90, {1}, {0.6}, {}, 17u);
  Fit(s, {1}, ArMethod::kMaximumLikelihood);
  ASSERT_EQ(fit.step_status, 0);
  double log_det = 0;
  const auto l = ar_oracle::CovarianceCholesky({1}, fit.ar_coefficients, s.observed.times, log_det);
  std::vector<double> c0, c1;
  for (std::size_t r = 0; r < s.observed.y.size(); ++r) {
    c0.push_back(1.0);
    c1.push_back(s.observed.x[2 * r + 1]);
  }
  const auto w0 = ar_oracle::ForwardSolve(l, c0), w1 = ar_oracle::ForwardSolve(l, c1);
  double a = 0, b = 0, d = 0;
  for (std::size_t r = 0; r < w0.size(); ++r) a += w0[r] * w0[r], b += w0[r] * w1[r], d += w1[r] * w1[r];
  const double det = a * d - b * b;
  const double mse = fit.sse / fit.error_df;
  EXPECT_NEAR(fit.given_ar_standard_errors[0], std::sqrt(mse * d / det), 1e-7);
  EXPECT_NEAR(fit.given_ar_standard_errors[1], std::sqrt(mse * a / det), 1e-7);
  EXPECT_GE(fit.standard_errors[0], fit.given_ar_standard_errors[0]);
  EXPECT_GT(fit.ar_standard_errors[0], 0.0);
  // AR(1): the asymptotic standard error sqrt((1 - phi^2) / n) is close.
  const double phi = fit.ar_coefficients[0];
  EXPECT_NEAR(fit.ar_standard_errors[0], std::sqrt((1 - phi * phi) / 90.0), 0.02);
}

// The final pass: Durbin-Watson of the innovations u_t = e_t + phi e_(t-1)
// (0 before the first row); MAE and MAPE of the exactly whitened residuals
// of the last iteration's pass.
TEST_F(GaussNewtonTest, FinalStatisticsOfTheInnovations) {
  const Series s = MakeSeries(60, {1}, {0.5}, {}, 13u);
  Fit(s, {1}, ArMethod::kUnconditionalLeastSquares);
  ASSERT_EQ(fit.step_status, 0);
  const double phi = fit.ar_coefficients[0];
  std::vector<double> e;
  for (std::size_t r = 0; r < s.observed.y.size(); ++r) {
    e.push_back(s.observed.y[r] - fit.parameters[0] - fit.parameters[1] * s.observed.x[2 * r + 1]);
  }
  double numerator = 0, denominator = 0, previous_u = 0;
  for (std::size_t t = 0; t < e.size(); ++t) {
    const double u = e[t] + (t > 0 ? phi * e[t - 1] : 0.0);
    if (t > 0) numerator += (u - previous_u) * (u - previous_u);
    denominator += u * u;
    previous_u = u;
  }
  ASSERT_EQ(fit.durbin_watson.size(), 1u);
  EXPECT_NEAR(fit.durbin_watson[0], numerator / denominator, 1e-6);
  double log_det = 0;
  const auto whitened = ar_oracle::ForwardSolve(
      ar_oracle::CovarianceCholesky({1}, {phi}, s.observed.times, log_det), e);
  double absolute = 0, percentage = 0;
  for (std::size_t t = 0; t < whitened.size(); ++t) {
    absolute += std::fabs(whitened[t]);
    percentage += std::fabs(whitened[t]) / std::fabs(s.observed.y[t]);
  }
  const double n = static_cast<double>(whitened.size());
  // The last pass ran at parameters within the convergence tolerance.
  EXPECT_NEAR(fit.mae, absolute / n, 1e-6);
  EXPECT_NEAR(fit.mape, 100.0 * percentage / n, 1e-4);
}

// NOINT: the slope alone, the intercept column never swept and reported 0.
TEST_F(GaussNewtonTest, NoInterceptFitsTheSlopeAlone) {
  const Series s = MakeSeries(80, {1}, {0.6}, {}, 19u);
  model.no_intercept = true;
  Fit(s, {1}, ArMethod::kMaximumLikelihood);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_EQ(fit.parameters[0], 0.0);
  oracle::Observations slope_only = s.observed;
  slope_only.p = 1;
  slope_only.x.clear();
  for (std::size_t r = 0; r < s.observed.y.size(); ++r) slope_only.x.push_back(s.observed.x[2 * r + 1]);
  const std::vector<double> phi = oracle::Minimise(slope_only, {1}, true, {-0.6});
  EXPECT_NEAR(fit.ar_coefficients[0], phi[0], 2e-6);
  const oracle::ProfileFit gls = oracle::Gls(slope_only, {1}, fit.ar_coefficients);
  EXPECT_NEAR(fit.parameters[1], gls.beta[0], 1e-8);
  EXPECT_EQ(fit.error_df, 80 - 1 - 1);
}

// Through the driver's AR hook: the covariance kept for OUTPUT has the
// layout of a regression fit, its regressor block the full Gauss-Newton
// inverse times the final MSE.
TEST(GaussNewtonHook, DriverKeepsTheRegressionBlockOfTheFullInverse) {
  testing_support::TestHost host;
  const Series s = MakeSeries(70, {1}, {0.6}, {}, 8u);
  InMemoryModelRows rows(s.rows, 3);
  ArErrorsPlan ar_plan;
  ar_plan.lags = {1};
  ar_plan.method = ArMethod::kMaximumLikelihood;
  ArErrorsFit fit;
  const ModelEstimation out = EstimateThroughDriver(rows, ar_plan, fit);
  ASSERT_EQ(out.step_status, 0);
  ASSERT_TRUE(fit.gauss_newton);
  EXPECT_NEAR(out.mse, fit.sse / (70 - 3), 1e-12 * fit.sse);
  ASSERT_EQ(out.covariance.size(), 6u);
  EXPECT_NEAR(out.covariance[0], fit.standard_errors[0] * fit.standard_errors[0], 1e-12);
  EXPECT_NEAR(out.covariance[2], fit.standard_errors[1] * fit.standard_errors[1], 1e-12);
  EXPECT_NEAR(out.covariance[4], fit.parameters[1] * out.mse, 1e-12);  // the estimates row
}

}  // namespace
}  // namespace kestrel
