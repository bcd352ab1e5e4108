#pragma once
// The fit statistics of one fit: MSE, the R-squares and the information
// criteria, from the sums the estimation leaves in the fit's record.
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// The sums and counts of one fit, and the statistics derived from them. The
// estimation fills the first part; ComputeFitStatistics writes the rest.
struct FitStatistics {
  double sse = 0, sst = 0, mse = 0, root_mse = 0;
  std::int32_t observations_used = 0;
  std::int32_t error_df = 0;
  std::int32_t parameter_count = 0;
  // Filled by the estimation for the result tables (sst is the total sum of
  // squares of the regression R-square).
  double observations = 0;              // n as a double
  std::int32_t row_count = 0;           // rows of the model in the row store
  std::int32_t model_column_count = 0;  // regressors with the intercept, and the response
  double response_tss = 0;              // total sum of squares of the total R-square
  double determinant_factor = 1;        // 1 for ordinary least squares
  std::int32_t no_criteria = 0;         // nonzero: no information criteria
  double mae = 0, mape = 0;
  double skewness = 0, kurtosis = 0;
  double log_likelihood = 0;
  double unconditional_variance = 0;
  double hetero_statistic = 0, hetero_pvalue = 0;
  double uncentered_rsquare = 0, uncorrected_tss = 0;
  // The Durbin-Watson statistics of the fit's residuals (durbin_watson_order
  // values, none when the fit has none), owned here so that they outlive the
  // estimation's reused work.
  std::vector<double> durbin_watson;
  // Written by ComputeFitStatistics.
  double regression_ss = 0;
  double regression_rsquare = 0, total_rsquare = 0;
  double sbc = 0, aic = 0, hqc = 0;
};

// 1 + ln(2 pi), the constant of the normal log likelihood per observation.
inline constexpr double kOnePlusLogTwoPi = 2.8378770664093453;

// Writes regression_ss, mse, regression_rsquare, total_rsquare, sbc, aic
// and hqc of `fit`. `sse_for_rsquare` is the SSE the regression R-square
// is taken from (that of the transformed regression for AR fits).
void ComputeFitStatistics(FitStatistics& fit, double sse_for_rsquare);

// Mean absolute residual over the non-missing residuals; missing when none.
double MeanAbsoluteError(std::span<const double> residuals);
// 100 times the mean of |u / y| over the pairs with y nonzero and both
// present; missing when there are none.
double MeanAbsolutePercentError(std::span<const double> residuals, std::span<const double> response);

// AICC = AIC + 2k(k + 1)/(dfe - 1); missing when dfe <= 1 or AIC is missing.
double CorrectedAic(double aic, std::int32_t parameter_count, std::int32_t error_df);

// Square root of MSE; missing when dfe <= 0 or MSE is missing or negative.
double RootMse(double mse, std::int32_t error_df);

}  // namespace kestrel
