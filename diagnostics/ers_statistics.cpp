/*
 * Computes two families of unit-root statistics on a series detrended by DetrendByGls. Both entry
 * points set their outputs to missing, detrend, fit one regression per candidate lag in a shared
 * UnitRootWorkspace and pick the lag through SmallestCriterionPosition. They then refit at that
 * lag and scale the statistics by a long-run variance built from the lagged-difference
 * coefficients. The workspace exposes only its latest fit, so values are read from it before the
 * next run.
 */
#include "diagnostics/ers_statistics.h"

#include <cmath>
#include <vector>

#include "diagnostics/gls_detrending.h"
#include "diagnostics/series_test_request.h"
#include "diagnostics/unit_root_regression.h"
#include "interface/missing_values.h"
#include "kernels/trees.h"

namespace kestrel {

namespace {

constexpr int kErsSmallestLag = 3;

// Sum of the lagged-difference coefficients of the last regression.
double LaggedDifferenceSum(const UnitRootFit& fit) {
  // Coefficients are ordered deterministic terms, lagged level, lagged differences, so the
  // differences start one past index deterministic_columns. With lag 0 the sum is 0.
  double b = 0.0;
  for (int j = 1; j <= fit.lag; ++j)
    b += fit.coefficients[static_cast<std::size_t>(fit.deterministic_columns + j)].estimate;
  return b;
}

}  // namespace

int SmallestCriterionPosition(std::span<const double> criteria) {
  const int count = static_cast<int>(criteria.size());
  if (count == 0) return -1;
  std::vector<int> order(criteria.size());
  // A count short of the full input means that not every criterion could be ordered, so no lag is
  // chosen at all.
  if (IndexShellSort(criteria.data(), count, order.data(), 1) != count) return -1;
  return order.front();
}

std::int32_t ComputeErsStatistics(std::span<const double> y, int deterministic_type, int max_lag,
                                  double tolerance, ErsResult& result) {
  const double missing = nuv::kOrdinaryMissing;
  result = {missing, missing, missing, 0};
  const int big_t = static_cast<int>(y.size());
  if (big_t - max_lag <= 1 || max_lag < kErsSmallestLag) return series_test_status::kNotComputable;
  GlsDetrending gls;
  if (DetrendByGls(y, deterministic_type, tolerance, gls) != series_test_status::kSuccess)
    return series_test_status::kNotComputable;

  // Lag by N ln s^2 + p ln N on the intercept regression of y itself.
  UnitRootWorkspace workspace(max_lag, big_t);
  std::vector<double> criteria;
  criteria.reserve(static_cast<std::size_t>(max_lag - kErsSmallestLag + 1));
  for (int j = kErsSmallestLag; j <= max_lag; ++j) {
    if (workspace.RunRegression(y, kSingleMeanCase, j) != NumericStatus::kSuccess)
      return series_test_status::kNotComputable;
    const UnitRootFit& fit = workspace.fit();
    // Rows used by this fit, which shrink as j grows, so each criterion is computed with its own
    // n.
    const int n = fit.error_df + fit.columns;
    if (fit.error_variance <= 0.0 || n <= 0) return series_test_status::kNotComputable;
    criteria.push_back(n * std::log(fit.error_variance) + fit.columns * std::log(static_cast<double>(n)));
  }
  const int smallest = SmallestCriterionPosition(criteria);
  if (smallest < 0) return series_test_status::kNotComputable;
  // Position 0 stands for lag 3, so position 2 gives lag 5.
  result.lag = kErsSmallestLag + smallest;

  if (workspace.RunRegression(gls.detrended, kZeroMeanCase, result.lag) != NumericStatus::kSuccess) {
    return series_test_status::kNotComputable;
  }
  result.dfgls = workspace.fit().result.tau;

  // The workspace now holds the detrended fit, so y is fitted again at the chosen lag to get its
  // error variance and difference coefficients.
  if (workspace.RunRegression(y, kSingleMeanCase, result.lag) != NumericStatus::kSuccess)
    return series_test_status::kNotComputable;
  const double b = LaggedDifferenceSum(workspace.fit());
  if (b == 1.0) return series_test_status::kNotComputable;
  // With error variance 2 and b = 0.5 this is 2 / 0.25 = 8. The b == 1 test above keeps the
  // divisor from being zero.
  const double omega2 = workspace.fit().error_variance / ((1.0 - b) * (1.0 - b));
  // Stored ahead of the sign test, so a failing return can still leave dfgls and variance filled
  // while pt stays missing.
  result.variance = omega2;
  if (!(omega2 > 0.0)) return series_test_status::kNotComputable;
  result.pt = (gls.sse_at_alpha - gls.alpha_bar * gls.sse_at_one) / omega2;
  return series_test_status::kSuccess;
}

std::int32_t ComputeNgPerronStatistics(std::span<const double> y, int deterministic_type, int max_lag,
                                       double tolerance, NgPerronResult& result) {
  const double missing = nuv::kOrdinaryMissing;
  result.statistics.fill(missing);
  result.variance = missing;
  result.residual_sd = missing;
  result.lag = 0;
  const int big_t = static_cast<int>(y.size());
  if (max_lag < 0 || big_t - max_lag <= 1) return series_test_status::kNotComputable;
  GlsDetrending gls;
  if (DetrendByGls(y, deterministic_type, tolerance, gls) != series_test_status::kSuccess)
    return series_test_status::kNotComputable;
  const std::vector<double>& yd = gls.detrended;

  // Modified AIC over k = 0 .. L, every k on the dependent values
  // t = L + 2 .. T (1-based): the regression of k runs on yd(L - k + 1 .. T).
  const int m = big_t - max_lag - 1;
  if (m < 1) return series_test_status::kNotComputable;
  double level_squares = 0.0;  // sum of yd(t-1)^2 over t = L + 2 .. T
  // Element t - 2 counted from 0 is yd(t-1) counted from 1. With T = 10 and L = 2 the sum takes
  // yd(3) to yd(9), seven terms, which equals m.
  for (int t = max_lag + 2; t <= big_t; ++t)
    level_squares += yd[static_cast<std::size_t>(t - 2)] * yd[static_cast<std::size_t>(t - 2)];
  UnitRootWorkspace workspace(max_lag, big_t);
  std::vector<double> criteria;
  criteria.reserve(static_cast<std::size_t>(max_lag + 1));
  for (int k = 0; k <= max_lag; ++k) {
    // Dropping the first L - k values offsets the k + 1 rows that lagging and differencing use up.
    // With T = 10, L = 2 and k = 1, nine values remain and give 9 - 1 - 1 = 7 rows, the same m as
    // for every other k.
    const std::span<const double> segment = std::span<const double>(yd).subspan(
        static_cast<std::size_t>(max_lag - k));
    if (workspace.RunRegression(segment, kZeroMeanCase, k) != NumericStatus::kSuccess)
      return series_test_status::kNotComputable;
    const UnitRootFit& fit = workspace.fit();
    // The criteria are comparable only on a common sample, so a fit with another row count ends
    // the computation.
    if (fit.error_df + fit.columns != m) return series_test_status::kNotComputable;
    const double sigma2 = fit.sse / m;
    // sigma2 is both a divisor and the argument of the logarithm below.
    if (sigma2 == 0.0) return series_test_status::kNotComputable;
    const double b0 = fit.coefficients[0].estimate;
    // The penalty grows with the level coefficient as well as with k. For m = 100, k = 2, b0 =
    // -0.1, level_squares = 5000 and sigma2 = 1 it is 2 (2 + 50) / 100 = 1.04.
    criteria.push_back(std::log(sigma2) + 2.0 * (k + b0 * b0 * level_squares / sigma2) / m);
  }
  const int smallest = SmallestCriterionPosition(criteria);
  if (smallest < 0) return series_test_status::kNotComputable;
  result.lag = smallest;

  // The final fit uses the whole detrended series, so its row count rises from m to T - lag - 1
  // whenever the chosen lag is below L.
  if (workspace.RunRegression(yd, kZeroMeanCase, result.lag) != NumericStatus::kSuccess)
    return series_test_status::kNotComputable;
  const UnitRootFit& fit = workspace.fit();
  // Filled before the remaining checks, so it can be present even when the function returns
  // kNotComputable.
  result.statistics[5] = fit.result.tau;
  const int m_star = big_t - result.lag - 1;
  if (m_star <= 0 || m_star != fit.error_df + fit.columns) return series_test_status::kNotComputable;
  const double sigma2 = fit.sse / m_star;
  const double b = LaggedDifferenceSum(fit);
  if (b == 1.0) return series_test_status::kNotComputable;
  const double s2_ar = sigma2 / ((1.0 - b) * (1.0 - b));

  const double t1 = big_t - 1.0;
  double s1 = 0.0;  // sum of yd(t-1)^2 over t = 2 .. T
  for (int t = 2; t <= big_t; ++t)
    s1 += yd[static_cast<std::size_t>(t - 2)] * yd[static_cast<std::size_t>(t - 2)];
  const double y_last = yd.back();
  if (!(s2_ar > 0.0) || !(s1 > 0.0)) return series_test_status::kNotComputable;
  const double msb = std::sqrt(s1 / s2_ar) / t1;
  // With y_last = 10, t1 = 100, s2_ar = 4 and s1 = 5000 the numerator is 1 - 4 = -3 and the
  // denominator 1, so mza is -3. msb is then sqrt(1250) / 100, about 0.354, and their product
  // about -1.06.
  const double mza = (y_last * y_last / t1 - s2_ar) / (2.0 * s1 / (t1 * t1));
  result.statistics[0] = mza;
  result.statistics[1] = msb;
  result.statistics[2] = msb * mza;
  result.variance = s2_ar;
  result.residual_sd = sigma2 >= 0.0 ? std::sqrt(sigma2) : missing;

  // The same numerator as pt in ComputeErsStatistics, but divided by the variance from the
  // detrended regression.
  result.statistics[3] = (gls.sse_at_alpha - gls.alpha_bar * gls.sse_at_one) / s2_ar;
  const double c = gls.c_bar;
  const double lead = c * c * s1 / (t1 * t1);
  const double tail = y_last * y_last / t1;
  // c is negative, so both forms add a positive multiple of tail: 7 for the mean case (c = -7) and
  // 14.5 for the trend case (c = -13.5).
  result.statistics[4] = (deterministic_type == 1 ? lead - c * tail : lead + (1.0 - c) * tail) / s2_ar;
  return series_test_status::kSuccess;
}

}  // namespace kestrel
