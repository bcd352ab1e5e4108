// Fit statistics against an independent least-squares fit and the closed
// forms of the information criteria.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "interface/missing_values.h"
#include "procedure/run_state.h"
#include "tables/fit_statistics.h"
#include "tests/tables/least_squares_oracle.h"

namespace kestrel::tables_test {
namespace {

// y on an intercept and x: six observations, two parameters.
const std::vector<double> kX = {1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6};
const std::vector<double> kY = {1.2, 1.9, 3.2, 3.8, 5.3, 5.9};

double CentredSumOfSquares(const std::vector<double>& y) {
  double mean = 0;
  for (double v : y) mean += v / static_cast<double>(y.size());
  double s = 0;
  for (double v : y) s += (v - mean) * (v - mean);
  return s;
}

// Fills just the inputs that ComputeFitStatistics works from. The total sum of squares is taken
// from kY, so the fit passed in must be one of kY. The 3 model columns are two regressors and the
// response, and a determinant factor of 1 adds log 1 = 0 to the likelihood term.
FitStatistics OlsStatistics(const OlsFit& fit) {
  FitStatistics stats;
  stats.sse = fit.sse;
  stats.observations = fit.n;
  stats.observations_used = fit.n;
  stats.parameter_count = fit.k;
  stats.error_df = fit.n - fit.k;
  stats.sst = CentredSumOfSquares(kY);
  stats.response_tss = stats.sst;
  stats.model_column_count = 3;
  stats.determinant_factor = 1;
  return stats;
}

TEST(FitStatistics, MatchClosedFormsOfAnIndependentFit) {
  const OlsFit fit = FitOls(kX, kY, 2);
  FitStatistics stats = OlsStatistics(fit);
  ComputeFitStatistics(stats, fit.sse);

  const double n = 6, k = 2, tss = CentredSumOfSquares(kY);
  // Minus twice the maximised normal log-likelihood. Each criterion below is this value plus its
  // own penalty.
  const double log_l = n * std::log(fit.sse / n) + n * (1 + std::log(2 * std::numbers::pi));
  EXPECT_NEAR(stats.mse, fit.sse / 4, 1e-14);
  EXPECT_NEAR(RootMse(stats.mse, stats.error_df), std::sqrt(fit.sse / 4), 1e-14);
  EXPECT_NEAR(stats.total_rsquare, 1 - fit.sse / tss, 1e-14);
  EXPECT_NEAR(stats.regression_rsquare, 1 - fit.sse / tss, 1e-14);
  EXPECT_NEAR(stats.regression_ss, tss - fit.sse, 1e-12);
  EXPECT_NEAR(stats.aic, log_l + 2 * k, 1e-12);
  EXPECT_NEAR(stats.sbc, log_l + k * std::log(n), 1e-12);
  EXPECT_NEAR(stats.hqc, log_l + 2 * k * std::log(std::log(n)), 1e-12);
  // The small-sample correction is 2 * 2 * 3 / (6 - 2 - 1) = 4, so the corrected value lies 4
  // above the AIC.
  EXPECT_NEAR(CorrectedAic(stats.aic, 2, 4), log_l + 2 * k + 2 * k * (k + 1) / (n - k - 1), 1e-12);

  double absolute = 0, percent = 0;
  for (std::size_t i = 0; i < kY.size(); ++i) {
    absolute += std::fabs(fit.residuals[i]);
    percent += std::fabs(fit.residuals[i] / kY[i]);
  }
  EXPECT_NEAR(MeanAbsoluteError(fit.residuals), absolute / n, 1e-14);
  EXPECT_NEAR(MeanAbsolutePercentError(fit.residuals, kY), 100 * percent / n, 1e-12);
}

TEST(FitStatistics, DeterminantFactorEntersTheLikelihoodTerm) {
  const OlsFit fit = FitOls(kX, kY, 2);
  FitStatistics plain = OlsStatistics(fit);
  FitStatistics ar = plain;
  ar.determinant_factor = 2.5;
  ComputeFitStatistics(plain, fit.sse);
  ComputeFitStatistics(ar, fit.sse);
  // The two fits differ only in the factor, so SSE and penalties cancel in the difference and log
  // 2.5, about 0.916, remains. It is the same for both criteria because it belongs to the
  // likelihood term, not to the penalty.
  EXPECT_NEAR(ar.aic - plain.aic, std::log(2.5), 1e-12);
  EXPECT_NEAR(ar.sbc - plain.sbc, std::log(2.5), 1e-12);
}

TEST(FitStatistics, MapeSkipsZeroResponses) {
  const std::vector<double> u = {1, -2, 3};
  const std::vector<double> y = {2, 0, -6};
  // The zero response is left out of the sum and of the count: |1/2| + |3/-6| = 1 over two terms
  // gives 50 percent. Dividing by all three would give 33.3.
  EXPECT_DOUBLE_EQ(MeanAbsolutePercentError(u, y), 100 * (0.5 + 0.5) / 2);
  // With no usable response there is no term to average, and the result is missing.
  EXPECT_TRUE(nuv::IsMissing(MeanAbsolutePercentError(u, std::vector<double>{0, 0, 0})));
}

// One row sets the SSE and the sizes, and says which statistics must then be missing. The error
// degrees of freedom are n - k.
struct EdgeCase {
  const char* name;
  double sse;
  int n, k;
  int columns;
  bool mse_missing, hqc_missing, criteria_missing, aicc_missing;
  double regression_rsquare;  // -1: not checked
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const EdgeCase& test_case, std::ostream* out) { *out << test_case.name; }

class FitStatisticsEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(FitStatisticsEdges, MissingWhereTheFormsCannotBeTaken) {
  const EdgeCase& c = GetParam();
  FitStatistics stats;
  stats.sse = c.sse;
  stats.observations = c.n;
  stats.observations_used = c.n;
  stats.parameter_count = c.k;
  stats.error_df = c.n - c.k;
  // Both totals are fixed at 10, so an expected R-square can be read straight from the case's SSE.
  stats.sst = 10;
  stats.response_tss = 10;
  stats.model_column_count = c.columns;
  ComputeFitStatistics(stats, c.sse);
  EXPECT_EQ(nuv::IsMissing(stats.mse), c.mse_missing) << c.name;
  EXPECT_EQ(nuv::IsMissing(RootMse(stats.mse, stats.error_df)), c.mse_missing) << c.name;
  EXPECT_EQ(nuv::IsMissing(stats.hqc), c.hqc_missing) << c.name;
  EXPECT_EQ(nuv::IsMissing(stats.aic), c.criteria_missing) << c.name;
  EXPECT_EQ(nuv::IsMissing(stats.sbc), c.criteria_missing) << c.name;
  // The correction divides by the error degrees of freedom less one, so the corrected AIC can be
  // missing while the AIC itself exists, as with n = 3 and k = 2.
  EXPECT_EQ(nuv::IsMissing(CorrectedAic(stats.aic, c.k, stats.error_df)), c.aicc_missing) << c.name;
  if (c.regression_rsquare >= 0) {
    EXPECT_EQ(stats.regression_rsquare, c.regression_rsquare) << c.name;
  }
}

// With no error df the MSE has no divisor. With one observation log(log 1) is log 0, so only HQC
// of the three criteria is lost. A zero SSE makes the likelihood term log 0 and takes all criteria
// with it, yet the R-square is 1 - 0/10 = 1. With two columns, a single regressor and the
// response, the regression R-square is 0, although 1 - 4/10 would be 0.6.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitStatisticsEdges,
    ::testing::Values(EdgeCase{"one error df", 2, 3, 2, 3, false, false, false, true, -1},
                      EdgeCase{"no error df", 2, 2, 2, 3, true, false, false, true, -1},
                      EdgeCase{"one observation", 2, 1, 0, 2, false, true, false, true, 0},
                      EdgeCase{"zero SSE", 0, 8, 2, 3, false, true, true, true, 1},
                      EdgeCase{"two columns", 4, 8, 1, 2, false, false, false, false, 0}),
    [](const ::testing::TestParamInfo<EdgeCase>& case_info) {
      // Test names may hold only letters, digits and underscores, so "one error df" is listed as
      // "one_error_df".
      std::string name = case_info.param.name;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

}  // namespace
}  // namespace kestrel::tables_test
