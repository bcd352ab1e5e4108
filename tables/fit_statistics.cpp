/*
 * Turns the sums an estimation leaves in a FitStatistics record into mean square error, R-squares
 * and information criteria, with separate helpers for error means, AICC and root MSE. Where a
 * ratio has no usable divisor, the result is the ordinary missing value. ComputeFitStatistics
 * reads its inputs from the record it writes, so the sums and counts must be filled first;
 * CorrectedAic and RootMse then work from an AIC and an MSE.
 */
#include "tables/fit_statistics.h"

#include <cmath>

#include "interface/missing_values.h"

namespace kestrel {

void ComputeFitStatistics(FitStatistics& fit, double sse_for_rsquare) {
  const double sse = fit.sse;
  const bool tss_missing = nuv::IsMissing(fit.sst);

  fit.regression_ss = tss_missing ? nuv::kOrdinaryMissing : fit.sst - sse;
  fit.mse = fit.error_df > 0 ? sse / fit.error_df : nuv::kOrdinaryMissing;

  // A model of one regressor and the response has nothing to explain beyond
  // its only column.
  constexpr std::int32_t kSingleColumnModel = 2;
  if (fit.model_column_count == kSingleColumnModel) {
    fit.regression_rsquare = 0;
  } else if (tss_missing || !(fit.sst > 0) || fit.sst < sse_for_rsquare) {
    fit.regression_rsquare = nuv::kOrdinaryMissing;
  } else {
    // An SST of 200 with an SSE of 50 gives 0.75.
    fit.regression_rsquare = 1 - sse_for_rsquare / fit.sst;
  }

  fit.total_rsquare = fit.response_tss > 0 ? 1 - sse / fit.response_tss : nuv::kOrdinaryMissing;

  if (sse > 0 && fit.no_criteria == 0) {
    const double n = fit.observations;
    const double k = fit.parameter_count;
    // With a determinant factor of 1 this is minus twice the normal log likelihood at variance sse
    // / n; sse = n = 10 gives 28.379.
    const double log_likelihood_term = std::log(fit.determinant_factor) +
                                       n * (std::log(sse / n) + kOnePlusLogTwoPi);
    fit.sbc = k * std::log(n) + log_likelihood_term;
    // At n = 1 the inner log is 0, which has no finite log.
    fit.hqc = n > 1 ? 2 * k * std::log(std::log(n)) + log_likelihood_term : nuv::kOrdinaryMissing;
    fit.aic = 2 * k + log_likelihood_term;
  } else {
    fit.sbc = fit.aic = fit.hqc = nuv::kOrdinaryMissing;
  }
}

double MeanAbsoluteError(std::span<const double> residuals) {
  double sum = 0;
  std::size_t count = 0;
  for (const double u : residuals) {
    if (nuv::IsMissing(u)) continue;
    sum += std::fabs(u);
    ++count;
  }
  return count == 0 ? nuv::kOrdinaryMissing : sum / static_cast<double>(count);
}

double MeanAbsolutePercentError(std::span<const double> residuals, std::span<const double> response) {
  constexpr double kPercent = 100;
  double sum = 0;
  std::size_t count = 0;
  const std::size_t n = residuals.size() < response.size() ? residuals.size() : response.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double u = residuals[i];
    const double y = response[i];
    // Residuals 1 and -3 against responses 4 and 6 give 37.5; a skipped pair leaves the divisor
    // too.
    if (nuv::IsMissing(u) || nuv::IsMissing(y) || y == 0) continue;
    sum += std::fabs(u / y);
    ++count;
  }
  return count == 0 ? nuv::kOrdinaryMissing : kPercent * sum / static_cast<double>(count);
}

double CorrectedAic(double aic, std::int32_t parameter_count, std::int32_t error_df) {
  // At error_df 1 the divisor below would be 0. With k = 3 and error_df 13 the correction is 24 /
  // 12 = 2.
  if (error_df <= 1 || nuv::IsMissing(aic)) return nuv::kOrdinaryMissing;
  const double k = parameter_count;
  return aic + 2 * k * (k + 1) / (error_df - 1);
}

double RootMse(double mse, std::int32_t error_df) {
  if (error_df <= 0 || nuv::IsMissing(mse) || mse < 0) return nuv::kOrdinaryMissing;
  return std::sqrt(mse);
}

}  // namespace kestrel
