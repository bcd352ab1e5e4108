#pragma once
// The fit statistics of one fit: MSE, the R-squares and the information
// criteria, from the sums the estimation leaves in the run state.
#include <cstdint>
#include <span>

namespace kestrel {

struct RunState;
struct FitStatistics;

// 1 + ln(2 pi), the constant of the normal log likelihood per observation.
inline constexpr double kOnePlusLogTwoPi = 2.8378770664093453;

// Writes regression_ss, mse, regression_rsquare, total_rsquare, sbc, aic
// and hqc of run.fit. `sse_for_rsquare` is the SSE the regression R-square
// is taken from (that of the transformed regression for AR fits).
void ComputeFitStatistics(RunState& run, double sse_for_rsquare);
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
