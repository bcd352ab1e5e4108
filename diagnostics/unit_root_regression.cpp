/*
 * Fits Dickey-Fuller regressions of the differenced series on deterministic terms, the lagged
 * level and lagged differences, and derives rho, tau and the joint F from them. Data flows from
 * the differences to a packed cross-product matrix, which is swept into estimates, standard errors
 * and the residual sum of squares. These steps pass their results through the workspace's buffers
 * and fit_, so they must run in that order. RunRegression fits one model; RunAdfSeries fits three
 * per lag from one set of cross products.
 */
#include "diagnostics/unit_root_regression.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "diagnostics/unit_root_pvalues.h"
#include "interface/missing_values.h"
#include "kernels/sweep_step.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

constexpr double kTiny = machine::kRootSmallestNormalTenDigits;
constexpr double kHuge = machine::kRootLargest;
// Multiplied by a column's diagonal before sweeping, so the singularity test does not depend on
// the column's scale.
constexpr double kSweepRelativeTolerance = 1e-12;
constexpr int kMaxDeterministic = 2;

// Offset of row i in a lower triangle packed by rows, and also the number of elements in a
// triangle of order i: row 3 starts at 6, after the 1 + 2 + 3 elements above it.
inline std::size_t RowStart(int i) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(i + 1) / 2;
}
// The matrix is symmetric, so either index order reaches the same stored element.
inline double& At(std::vector<double>& packed, int i, int j) {
  return i >= j ? packed[RowStart(i) + static_cast<std::size_t>(j)]
                : packed[RowStart(j) + static_cast<std::size_t>(i)];
}

inline bool Finite(double v) { return std::isfinite(v); }

}  // namespace

UnitRootResult FailedUnitRootResult() {
  const double m = nuv::kOrdinaryMissing;
  return {m, m, m, m, m, m};
}

// Divides when the quotient cannot overflow: |b| >= 1 does not enlarge a, and otherwise |a| must
// stay below kHuge * |b|. Failing that, 0/0 gives 0, a nonzero value over 0 gives the ordinary
// missing value, and a quotient too large gives a missing code chosen by its sign.
double GuardedQuotient(double a, double b) {
  if (!Finite(a) || !Finite(b)) return nuv::kOrdinaryMissing;
  if (std::fabs(b) >= 1.0 || std::fabs(a) < kHuge * std::fabs(b)) return a / b;
  if (a == 0.0) return 0.0;
  if (b == 0.0) return nuv::kOrdinaryMissing;
  return a * b > 0.0 ? nuv::MissingValue('I') : nuv::MissingValue('M');
}

UnitRootWorkspace::UnitRootWorkspace(int max_lag, int max_length) : max_lag_(std::max(0, max_lag)) {
  // Room for the largest model: two deterministic terms, the level, the lags and the dependent
  // variable. For max_lag 4 that is 8 columns and 36 packed elements; smaller models use the front
  // of the same buffers.
  const int width = kMaxDeterministic + 1 + max_lag_ + 1;
  const std::size_t packed = RowStart(width);
  differences_.resize(static_cast<std::size_t>(std::max(0, max_length)));
  row_.resize(static_cast<std::size_t>(width));
  cross_products_.resize(packed);
  swept_.resize(packed);
  diagonal_.resize(static_cast<std::size_t>(width));
  sweep_work_.resize(static_cast<std::size_t>(width));
  pivot_status_.resize(static_cast<std::size_t>(width));
  dropped_.resize(static_cast<std::size_t>(width));
  fit_.coefficients.resize(static_cast<std::size_t>(width - 1));
}

NumericStatus UnitRootWorkspace::PrepareDifferences(std::span<const double> y, int minimum_differences) {
  const int n = static_cast<int>(y.size());
  // A series longer than the max_length given to the constructor is refused here too, because the
  // differences would not fit.
  if (n < 2 || static_cast<std::size_t>(n) > differences_.size()) return NumericStatus::kTooFewRows;
  double y_min = HUGE_VAL, y_max = -HUGE_VAL, d_min = HUGE_VAL, d_max = -HUGE_VAL;
  auto take_level = [&](double v) {
    y_min = std::min(y_min, v);
    y_max = std::max(y_max, v);
  };
  if (Finite(y[0])) take_level(y[0]);
  // The first value has no predecessor. Marking its difference missing lets the completeness check
  // in BuildCrossProducts discard rows that would need it.
  differences_[0] = nuv::kOrdinaryMissing;
  int present = 0;
  for (int i = 1; i < n; ++i) {
    const double a = y[static_cast<std::size_t>(i)];
    const double b = y[static_cast<std::size_t>(i - 1)];
    if (!Finite(a) || !Finite(b)) {
      differences_[static_cast<std::size_t>(i)] = nuv::kOrdinaryMissing;
      continue;
    }
    const double d = a - b;
    differences_[static_cast<std::size_t>(i)] = d;
    ++present;
    take_level(a);
    take_level(b);
    d_min = std::min(d_min, d);
    d_max = std::max(d_max, d);
  }
  if (present < minimum_differences) return NumericStatus::kTooFewRows;
  // Levels are tested before differences because a constant series has constant differences as
  // well. A straight line such as 1, 2, 3 passes the first test and stops at the second.
  if (y_max - y_min < kTiny) return NumericStatus::kConstantSeries;
  if (d_max - d_min < kTiny) return NumericStatus::kConstantDifferences;
  return NumericStatus::kSuccess;
}

// Columns are ordered as deterministic terms, level, lagged differences, dependent. Keeping the
// dependent last lets the sweep treat it as the border of the matrix, and DeleteCrossProductColumn
// relies on the deterministic terms standing first.
NumericStatus UnitRootWorkspace::BuildCrossProducts(std::span<const double> y, int deterministic_columns,
                                                    int lag) {
  const int n = static_cast<int>(y.size());
  const int p = deterministic_columns + 1 + lag;
  const int width = p + 1;
  const int first_row = std::max(lag, 1);
  fit_.columns = p;
  fit_.lag = lag;
  fit_.deterministic_columns = deterministic_columns;
  fit_.rows_used = 0;
  if (n - first_row < p) return NumericStatus::kTooFewRows;
  std::fill(cross_products_.begin(), cross_products_.begin() + static_cast<std::ptrdiff_t>(RowStart(width)),
            0.0);
  int row_number = 0;
  for (int t = first_row; t < n; ++t) {
    // Advances before the completeness check, so the trend keeps counting time across rows that
    // are skipped. With lag 2, the row t = 2 needs differences_[0] and is dropped, and the first
    // row used, t = 3, has trend value 2.
    ++row_number;
    int c = 0;
    if (deterministic_columns >= 1) row_[static_cast<std::size_t>(c++)] = 1.0;
    if (deterministic_columns == 2) row_[static_cast<std::size_t>(c++)] = row_number;
    row_[static_cast<std::size_t>(c++)] = y[static_cast<std::size_t>(t - 1)];
    for (int j = 1; j <= lag; ++j)
      row_[static_cast<std::size_t>(c++)] = differences_[static_cast<std::size_t>(t - j)];
    row_[static_cast<std::size_t>(c++)] = differences_[static_cast<std::size_t>(t)];
    if (!std::all_of(row_.begin(), row_.begin() + width, Finite)) continue;
    bool overflow = false;
    for (int i = 0; i < width; ++i) {
      double* packed_row = cross_products_.data() + RowStart(i);
      const double xi = row_[static_cast<std::size_t>(i)];
      for (int j = 0; j <= i; ++j) {
        packed_row[j] += xi * row_[static_cast<std::size_t>(j)];
        // The negated comparison flags NaN along with values that are too large.
        overflow = overflow || !(std::fabs(packed_row[j]) < kHuge);
      }
    }
    ++fit_.rows_used;
    if (overflow) return NumericStatus::kOverflow;
  }
  fit_.dependent_square_sum = At(cross_products_, p, p);
  if (fit_.dependent_square_sum < kTiny) return NumericStatus::kConstantSeries;
  // Demands at least one error degree of freedom, which keeps the divisor in
  // StoreRegressionResults positive. Dropping or deleting columns later can only raise it.
  if (fit_.rows_used <= p) return NumericStatus::kTooFewRows;
  return NumericStatus::kSuccess;
}

// Compacts the triangle towards the front, where the write index never passes the read index.
// Removing column 1 from order 3 moves elements 0, 3 and 5 to 0, 1 and 2. The column count falls
// last, as the old width is needed throughout.
void UnitRootWorkspace::DeleteCrossProductColumn(int column) {
  // Order shrinks from the current width to width - 1, in place.
  const int width = fit_.columns + 1;
  std::size_t out = 0;
  for (int i = 0; i < width; ++i) {
    if (i == column) continue;
    for (int j = 0; j <= i; ++j) {
      if (j == column) continue;
      cross_products_[out++] = cross_products_[RowStart(i) + static_cast<std::size_t>(j)];
    }
  }
  --fit_.columns;
}

// Sweeps a copy of the cross products. When a pivot fails, its column is marked and the sweep
// restarts from a fresh copy without it, so cross_products_ stays intact for further models. Each
// restart has one column fewer, so the loop ends.
NumericStatus UnitRootWorkspace::SweepWithDropping() {
  const int p = fit_.columns;
  std::fill(dropped_.begin(), dropped_.end(), std::uint8_t{0});
  int present = p;
  int dropped_count = 0;
  for (;;) {
    // The cross products without the dropped columns, order present + 1.
    std::size_t out = 0;
    for (int i = 0; i <= p; ++i) {
      // The dependent, at index p, is exempt from dropping and forms the last row of the copy.
      if (i < p && dropped_[static_cast<std::size_t>(i)]) continue;
      for (int j = 0; j <= i; ++j) {
        if (j < p && dropped_[static_cast<std::size_t>(j)]) continue;
        swept_[out++] = cross_products_[RowStart(i) + static_cast<std::size_t>(j)];
      }
    }
    const int order = present + 1;
    for (int j = 0; j < order; ++j) {
      pivot_status_[static_cast<std::size_t>(j)] = kSweepNotSwept;
      // Saved before the first sweep, because sweeping changes the later diagonals and the
      // tolerance refers to the original ones.
      diagonal_[static_cast<std::size_t>(j)] = At(swept_, j, j);
    }
    int failed = -1;
    for (int j = 0; j < present; ++j) {
      SweepStep(std::span<double>(swept_).first(RowStart(order)), j, order, pivot_status_, sweep_work_,
                diagonal_[static_cast<std::size_t>(j)] * kSweepRelativeTolerance);
      if (pivot_status_[static_cast<std::size_t>(j)] != kSweepSwept) {
        failed = j;
        break;
      }
    }
    if (failed < 0) break;
    // The leading column has nothing before it to depend on, so its failure ends the fit instead
    // of dropping it.
    if (failed == 0) return NumericStatus::kOverflow;
    // Earlier drops all lie before this column: the leading pivots repeat.
    dropped_[static_cast<std::size_t>(failed + dropped_count)] = 1;
    ++dropped_count;
    --present;
  }
  fit_.rank = present;
  fit_.error_df = fit_.rows_used - present;
  return NumericStatus::kSuccess;
}

// Reads the swept matrix: the dependent's row holds the estimates, its corner the residual sum of
// squares, and the other diagonals the factors that scale the error variance into coefficient
// variances. It needs the rank and dropped_ flags of the sweep just finished.
void UnitRootWorkspace::StoreRegressionResults() {
  const int p = fit_.columns;
  const int dependent = fit_.rank;
  const double swept_sse = At(swept_, dependent, dependent);
  // Rounding in a near-perfect fit can leave a slightly negative sum of squares, which is taken as
  // zero.
  fit_.sse = swept_sse < 0.0 ? 0.0 : swept_sse;
  fit_.error_variance = fit_.sse / (fit_.rows_used - fit_.rank);
  fit_.root_error_variance = fit_.error_variance > 0.0 ? std::sqrt(fit_.error_variance) : 0.0;
  // The swept matrix has no dropped columns, so its index advances for kept coefficients alone,
  // while c runs over the full model.
  int kept_index = 0;
  for (int c = 0; c < p; ++c) {
    UnitRootCoefficient& coefficient = fit_.coefficients[static_cast<std::size_t>(c)];
    if (dropped_[static_cast<std::size_t>(c)]) {
      coefficient = {0.0, nuv::kOrdinaryMissing, nuv::kOrdinaryMissing, false};
      continue;
    }
    coefficient.kept = true;
    coefficient.estimate = At(swept_, dependent, kept_index);
    const double variance = fit_.error_variance * At(swept_, kept_index, kept_index);
    coefficient.std_error = variance > 0.0 ? std::sqrt(variance) : 0.0;
    coefficient.t_value = coefficient.std_error < kTiny ? nuv::kOrdinaryMissing
                                                        : coefficient.estimate / coefficient.std_error;
    ++kept_index;
  }
}

void UnitRootWorkspace::ComputeStatistics() {
  const int d = fit_.deterministic_columns;
  const auto& coefficients = fit_.coefficients;
  const UnitRootCoefficient& level = coefficients[static_cast<std::size_t>(d)];
  UnitRootResult& r = fit_.result;
  r = FailedUnitRootResult();
  if (!level.kept) {
    // A dropped level gives rho 0 but leaves tau and F missing.
    r.rho = 0.0;
  } else if (Finite(level.estimate)) {
    double c = level.estimate;
    if (fit_.lag > 0) {
      // Scales the level coefficient by one minus the sum of the lag coefficients. With -0.1 for
      // the level, lags of 0.3 and 0.2 and 100 rows, c becomes -0.1/0.5 = -0.2 and rho is -20. A
      // dropped lag has estimate 0 and changes nothing.
      double s = 1.0;
      for (int j = 1; j <= fit_.lag; ++j) {
        const double e = coefficients[static_cast<std::size_t>(d + j)].estimate;
        if (Finite(e)) s -= e;
      }
      c = GuardedQuotient(c, s);
    }
    // A missing code from GuardedQuotient is kept as it is, not multiplied.
    r.rho = Finite(c) ? fit_.rows_used * c : c;
    r.tau = level.t_value;
  }
  // The joint F tests the last deterministic term together with the level: the intercept in the
  // single-mean case, the trend in the trend case, where the intercept stays free.
  if (d >= 1) {
    const UnitRootCoefficient& last_term = coefficients[static_cast<std::size_t>(d - 1)];
    const double f = last_term.estimate;
    const double h = level.estimate;
    if (Finite(f) && Finite(h) && last_term.kept && level.kept && fit_.error_variance >= kTiny) {
      // Positions of the two columns among the kept ones.
      int position = 0;
      for (int c = 0; c < d - 1; ++c) position += coefficients[static_cast<std::size_t>(c)].kept ? 1 : 0;
      // The level directly follows the last deterministic term and both are kept, so their swept
      // positions are adjacent.
      const double l = At(swept_, position, position);
      const double m = At(swept_, position + 1, position);
      const double o = At(swept_, position + 1, position + 1);
      const double det = l * o - m * m;
      if (std::fabs(det) > kTiny) {
        // Half the quadratic form of (f, h) in the inverse of the 2 x 2 block, over the error
        // variance. With l = 2, m = 0, o = 1, f = 1, h = 2 the numerator is (8 + 1)/2 = 4.5; a
        // variance of 0.5 and det 2 give F = 4.5.
        r.f_stat = GuardedQuotient(((l * h - m * f) * h + f * (o * f - m * h)) * 0.5,
                                   fit_.error_variance * det);
      }
    }
  }
  // Runs last because it reads the three statistics set above; those still missing yield missing
  // p-values.
  UnitRootPValue(fit_.rows_used, d, r);
}

NumericStatus UnitRootWorkspace::RunRegression(std::span<const double> y, int deterministic_columns,
                                               int lag) {
  if (lag < 0 || lag > max_lag_ || deterministic_columns < 0 || deterministic_columns > kMaxDeterministic) {
    return NumericStatus::kBadArguments;
  }
  const int p = deterministic_columns + 1 + lag;
  if (const NumericStatus code = PrepareDifferences(y, p); code != NumericStatus::kSuccess) return code;
  if (const NumericStatus code = BuildCrossProducts(y, deterministic_columns, lag);
      code != NumericStatus::kSuccess)
    return code;
  if (SweepWithDropping() != NumericStatus::kSuccess) return NumericStatus::kSingular;
  StoreRegressionResults();
  ComputeStatistics();
  return NumericStatus::kSuccess;
}

// The three result spans must be at least as long as `lags`. A lag that is out of range or cannot
// be fitted leaves failed results at its index, and the others still run.
NumericStatus UnitRootWorkspace::RunAdfSeries(std::span<const double> y, std::span<const int> lags,
                                              std::span<UnitRootResult> zero_mean,
                                              std::span<UnitRootResult> single_mean,
                                              std::span<UnitRootResult> trend) {
  constexpr int kMinimumDifferences = 3;
  if (const NumericStatus code = PrepareDifferences(y, kMinimumDifferences); code != NumericStatus::kSuccess)
    return code;
  for (std::size_t i = 0; i < lags.size(); ++i) {
    zero_mean[i] = single_mean[i] = trend[i] = FailedUnitRootResult();
    const int lag = lags[i];
    if (lag < 0 || lag > max_lag_) continue;
    // The trend model is the widest, so its cross products contain those of the other two, and the
    // data is read once per lag. All three models therefore use the same rows, and a failure here
    // skips all three.
    if (BuildCrossProducts(y, kTrendCase, lag) != NumericStatus::kSuccess) continue;
    const std::span<UnitRootResult> targets[] = {trend, single_mean, zero_mean};
    for (int d = kTrendCase; d >= kZeroMeanCase; --d) {
      // ComputeStatistics finds the level by this count, so it has to follow the deletions below.
      fit_.deterministic_columns = d;
      if (SweepWithDropping() == NumericStatus::kSuccess) {
        StoreRegressionResults();
        ComputeStatistics();
        targets[kTrendCase - d][i] = fit_.result;
      }
      // Takes out the trend (column 1) after the first fit and the intercept (column 0) after the
      // second. It runs even if the sweep failed, since the next model needs the narrower matrix.
      if (d > kZeroMeanCase) DeleteCrossProductColumn(d - 1);
    }
  }
  return NumericStatus::kSuccess;
}

}  // namespace kestrel
