#pragma once
// The statistics the fit-diagnostics graph templates draw, computed from
// the graph data: studentized residuals, Cook's D, normal quantiles for the
// Q-Q plot, histogram bins with the normal density, the autocorrelation
// functions of the residuals and the white-noise test probabilities.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "host/core/normal_cdf.h"
#include "host/datasets/column_values.h"

namespace nuvhost::graphs {

// Missing values are NaN here (any NaN payload, the module's missing values
// included); an infinity is not drawn either. Inline: the templates ask it of
// every row of every series they draw.
inline bool IsAbsent(double value) { return !std::isfinite(value); }

// The statistics below have a value per row and are made afresh for each
// graph cell: kept like a data set's columns (host/datasets/column_values.h),
// in huge pages when large, a million-row series takes a few page faults
// instead of two thousand.
using RowStatistic = ColumnValues;

// r = e / sqrt(mse (1 - h)); NaN where e or h is missing or h >= 1.
RowStatistic StudentizedResiduals(std::span<const double> residual, std::span<const double> leverage,
                                  double mse);
// D = r^2 h / (p (1 - h)) with r the studentized residual and p the
// regression columns.
RowStatistic CooksDistance(std::span<const double> residual, std::span<const double> leverage, double mse,
                           double parameters);
// e / sqrt(v) with v the model's variance of the row's error (h_t of a
// GARCH model, the HETERO variance, the error mean square of the others);
// NaN where v is missing or not positive. Data without the variances
// (an empty span) are standardized by mse.
RowStatistic StandardizedResiduals(std::span<const double> residual, std::span<const double> error_variance,
                                   double mse);

// The standard normal distribution function (host/core/normal_cdf.h), its
// density and its inverse (Boost.Math's quantile; 0 and 1 give the
// infinities, anything outside [0, 1] NaN).
using nuvhost::NormalCdf;
double NormalDensity(double x);
double NormalQuantile(double p);
// P(chi-square(df) > x) (Boost.Math's complement of the distribution
// function); 1 for x <= 0, NaN for a missing x or df <= 0.
double ChiSquareUpperTail(double x, double df);

// The values that are not missing, in order.
std::vector<double> Present(std::span<const double> values);

// The Q-Q plot: the sorted values against the normal quantiles at the
// plotting positions (i - 0.375) / (n + 0.25) (Blom).
struct QuantilePairs {
  std::vector<double> normal;
  std::vector<double> sorted;
  double mean = 0;
  double sd = 0;  // n - 1 divisor
};
QuantilePairs NormalQuantilePairs(std::span<const double> values);

// Equal-width bins from the smallest to the largest value; the count is
// Sturges' ceil(log2 n) + 1, kept between 5 and 50. Percent = 100 count / n.
struct Histogram {
  double start = 0;
  double width = 0;
  std::vector<std::int64_t> counts;
  std::vector<double> percents;
  double mean = 0;
  double sd = 0;
};
Histogram BinValues(std::span<const double> values);
int HistogramBinCount(std::size_t n);
// The normal density with the values' mean and sd, in percent per bin.
double NormalPercentCurve(const Histogram& histogram, double x);

// r_k = c_k / c_0 for k = 0..lags, c_k = sum (e_t - mean)(e_t+k - mean) / n.
std::vector<double> Autocorrelations(std::span<const double> series, int lags);
// Partial autocorrelations at lags 1..(size - 1) of the autocorrelations
// (Durbin-Levinson).
std::vector<double> PartialAutocorrelations(std::span<const double> autocorrelations);
// Inverse autocorrelations at lags 1..p: the autocorrelations of the moving
// average 1 - phi_1 B - ... - phi_p B^p whose coefficients are the
// Yule-Walker AR(p) coefficients of the series, p = size - 1.
std::vector<double> InverseAutocorrelations(std::span<const double> autocorrelations);
// log10 of the Ljung-Box white-noise probabilities at lags 1..(size - 1):
// Q_k = n (n + 2) sum_{j<=k} r_j^2 / (n - j) on k - ar_lags degrees of
// freedom; NaN where the degrees of freedom are below 1.
std::vector<double> WhiteNoiseLogProbabilities(std::span<const double> autocorrelations, std::size_t n,
                                               int ar_lags);
// log10 of the smallest probability drawn (a probability of 0 is drawn there).
inline constexpr double kSmallestLogProbability = -16;

}  // namespace nuvhost::graphs
