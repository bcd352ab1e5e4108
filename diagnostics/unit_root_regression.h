#pragma once
// The Dickey-Fuller regressions behind every unit-root test: the first
// difference dy(t) = y(t) - y(t-1) regressed on the deterministic terms
// (intercept, then a trend numbering the candidate rows 1, 2, ...), the
// lagged level y(t-1) and L lagged differences dy(t-1) .. dy(t-L), by
// cross products and the sweep, dropping collinear columns.
//
// From each fit: rho = N c (c the level coefficient, divided by
// 1 - sum of the lagged-difference coefficients when L > 0), tau = the
// level coefficient's t value, and F = the Wald statistic over 2 of the
// joint hypothesis that the last deterministic term's coefficient and the
// level coefficient are zero; with their Dickey-Fuller p-values.
//
// A missing value is any non-finite value. Rows holding one are skipped,
// while the trend keeps counting them.
#include <cstdint>
#include <span>
#include <vector>

#include "module/numeric_status.h"

namespace kestrel {

// Statistics of one Dickey-Fuller regression and their p-values; all six
// are missing for a failed regression.
struct UnitRootResult {
  double rho;
  double rho_pvalue;
  double tau;
  double tau_pvalue;
  double f_stat;
  double f_table_pvalue;
};
static_assert(sizeof(UnitRootResult) == 6 * sizeof(double));

UnitRootResult FailedUnitRootResult();

// Deterministic terms of a Dickey-Fuller regression.
inline constexpr int kZeroMeanCase = 0;
inline constexpr int kSingleMeanCase = 1;
inline constexpr int kTrendCase = 2;

// Statuses of the drivers: kSuccess, kOverflow (a cross product
// overflowed), kTooFewRows (too few differences or rows), kConstantSeries
// (the series or the dependent does not vary), kConstantDifferences,
// kSingular (the first explanatory column cannot be swept), kBadArguments.

struct UnitRootCoefficient {
  double estimate = 0;
  double std_error = 0;
  double t_value = 0;
  bool kept = false;
};

// The last regression's results.
struct UnitRootFit {
  int deterministic_columns = 0;
  int lag = 0;
  int columns = 0;  // explanatory columns p = D + 1 + L
  int rank = 0;
  int rows_used = 0;
  int error_df = 0;
  double sse = 0;
  double error_variance = 0;
  double root_error_variance = 0;
  double dependent_square_sum = 0;
  // Deterministic terms, the lagged level, the lagged differences in order.
  std::vector<UnitRootCoefficient> coefficients;
  UnitRootResult result{};
};

// The largest lag of a lag list, 0 for an empty list or one of negative
// lags: the lags a workspace must hold.
inline int LargestLag(std::span<const int> lags) {
  int largest = 0;
  for (const int lag : lags) largest = largest < lag ? lag : largest;
  return largest;
}

// Work memory sized once for regressions of at most `max_lag` lagged
// differences and both deterministic terms, on series of at most
// `max_length` values; the regressions allocate nothing.
class UnitRootWorkspace {
 public:
  UnitRootWorkspace(int max_lag, int max_length);

  // One regression with D deterministic terms and L lagged differences.
  // Returns a status; on success fit() holds the coefficients and
  // the statistics with their p-values.
  NumericStatus RunRegression(std::span<const double> y, int deterministic_columns, int lag);

  // For every lag of the list, the trend, single-mean and zero-mean
  // regressions on exactly the same rows (the smaller cases delete the
  // trend, then the intercept, from the trend case's cross products). A lag
  // whose rows or sweep fail gets failed records. Each result span holds
  // lags.size() records. Returns a series-level status.
  NumericStatus RunAdfSeries(std::span<const double> y, std::span<const int> lags,
                             std::span<UnitRootResult> zero_mean, std::span<UnitRootResult> single_mean,
                             std::span<UnitRootResult> trend);

  const UnitRootFit& fit() const { return fit_; }

 private:
  NumericStatus PrepareDifferences(std::span<const double> y, int minimum_differences);
  NumericStatus BuildCrossProducts(std::span<const double> y, int deterministic_columns, int lag);
  NumericStatus SweepWithDropping();
  void StoreRegressionResults();
  void ComputeStatistics();
  void DeleteCrossProductColumn(int column);

  int max_lag_;
  std::vector<double> differences_;
  std::vector<double> row_;
  std::vector<double> cross_products_;
  std::vector<double> swept_;
  std::vector<double> diagonal_;
  std::vector<double> sweep_work_;
  std::vector<char> pivot_status_;
  std::vector<std::uint8_t> dropped_;
  UnitRootFit fit_;
};

// Ratio a / b guarded against overflow: missing when either is missing or
// b = 0 (a != 0); 0 when a = 0; the special missing values .I (a b > 0) or
// .M (a b < 0) when the quotient would overflow.
double GuardedQuotient(double a, double b);

}  // namespace kestrel
