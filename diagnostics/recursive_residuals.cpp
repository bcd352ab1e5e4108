/*
 * Fits a linear regression forward one row at a time and turns its one-step prediction errors into
 * two stability statistics with bounds. ComputeRecursiveResiduals predicts each complete row from
 * the factor of the complete rows before it and only then rotates that row in, so the factor in
 * the work object is the state carried from row to row. It leaves raw running sums in the caller's
 * series and their totals in a summary. ScaleCusum and ScaleCusumSquares need those final totals,
 * so they run afterwards and overwrite the running sums in place. A missing running sum is how the
 * first pass tells them to skip a row.
 */
#include "diagnostics/recursive_residuals.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "diagnostics/givens_row_factor.h"
#include "kernels/vector_kernels.h"

namespace kestrel {

namespace {

using Index = std::size_t;

// Critical values c0 of the cumulative sum of squares for m = 1 .. 100 at
// the levels 0.10, 0.05 and 0.01, to five decimals (the small-sample values
// of Durbin 1969, joined at m = 100 by the response surface below).
constexpr std::array<std::array<double, 3>, 100> kCusumSquaresTable = {{
#include "diagnostics/cusum_squares_table.inc"
}};
// Must equal the row count of the table: it is the last m that CusumSquaresCriticalValue looks up
// directly.
constexpr std::int32_t kTabulatedM = 100;

// Response surface of Edgerton and Wells (1994) for m above the table,
// in units of 1e-5: c0 = (A - B/m - D/sqrt(m)) / sqrt(m).
struct ResponseSurface {
  double a, b, d;
};
constexpr std::array<ResponseSurface, 3> kCusumSquaresSurface = {{
    {122387.34, 73516.97, 67000.69},   // 0.10
    {135810.15, 88586.94, 67012.18},   // 0.05
    {162762.36, 123658.61, 67037.24},  // 0.01
}};
constexpr double kSurfaceUnit = 1e-5;

constexpr double kLevelTolerance = 1e-10;

// The column order 10%, 5%, 1% is shared by the table, the response surface and the factors in
// CusumBoundFactor; reordering one means reordering all.
int LevelColumn(StabilityLevel level) {
  switch (level) {
    case StabilityLevel::kTenPercent:
      return 0;
    case StabilityLevel::kOnePercent:
      return 2;
    case StabilityLevel::kFivePercent:
      break;
  }
  return 1;
}

// The tolerance scales with the level, so 0.01 accepts a difference of about 1e-12. A NaN alpha
// compares false and ends up at the 5% level.
bool NearLevel(double alpha, double level) { return std::abs(alpha - level) <= kLevelTolerance * level; }

struct OneStep {
  double residual;
  double variance_factor;
};

// w and h of the row x (k values) and response y from the factor of the
// complete rows before it (of full rank): z = R_X^-T x, h = 1 + z'z and the
// fitted value x'b = z'(Q'y).
OneStep RecursiveResidualOf(RecursiveResidualWork& work, std::span<const double> x, double y) {
  // The order k + 1 is also the row stride of the factor, and its last column, index k, holds Q'y.
  const Index n = static_cast<Index>(work.order);
  const Index k = n - 1;
  SolveFactorTransposed(work.factor, work.order, x, work.solve);
  double zz = 0;
  double fitted = 0;
  // For example, with k = 1, R = 2 and Q'y = 6, a row x = 1, y = 4 gives z = 0.5, a fitted value
  // of 3, h = 1.25 and w = 1 / sqrt(1.25), about 0.894. With k = 0 the loop is empty, so w = y and
  // h = 1.
  for (Index j = 0; j < k; ++j) {
    zz += work.solve[j] * work.solve[j];
    fitted += work.solve[j] * work.factor[j * n + k];
  }
  const double h = 1.0 + zz;
  return {(y - fitted) / std::sqrt(h), h};
}

}  // namespace

std::int32_t RecursiveResidualProblem::RowCount() const {
  return static_cast<std::int32_t>(rows.size() / static_cast<Index>(RowWidth()));
}

// The vectors are sized from `order`, which works because `order` is declared first and so
// initialised first.
RecursiveResidualWork::RecursiveResidualWork(std::int32_t regressor_count)
    : order(regressor_count + 1),
      factor(static_cast<Index>(order) * static_cast<Index>(order)),
      column_norm(static_cast<Index>(regressor_count)),
      row(static_cast<Index>(order)),
      solve(static_cast<Index>(regressor_count)) {}

RecursiveResidualSummary ComputeRecursiveResiduals(const RecursiveResidualProblem& problem,
                                                   RecursiveResidualWork& work,
                                                   const RecursiveResidualSeries& series) {
  const std::int32_t k = problem.regressor_count;
  const Index width = static_cast<Index>(problem.RowWidth());
  const std::int32_t row_count = problem.RowCount();
  assert(k >= 0 && work.order == k + 1);
  assert(problem.rows.size() == static_cast<Index>(row_count) * width);
  const auto wanted = [row_count](std::span<double> values) {
    assert(values.empty() || values.size() == static_cast<Index>(row_count));
    return !values.empty();
  };
  const bool residual = wanted(series.residual);
  const bool variance_factor = wanted(series.variance_factor);
  const bool running_sum = wanted(series.running_sum);
  const bool running_sum_square = wanted(series.running_sum_square);
  const double missing = MissingValue();
  RecursiveResidualSummary summary;
  if (k >= row_count) {
    summary.status = series_test_status::kTooFewComplete;
    return summary;
  }
  // The work may come from an earlier pass, whose factor would otherwise count as rows already
  // seen.
  FillDoubles(work.factor, 0.0);
  FillDoubles(work.column_norm, 0.0);
  for (std::int32_t t = 0; t < row_count; ++t) {
    const Index at = static_cast<Index>(t);
    const std::span<const double> row = problem.rows.subspan(at * width, width);
    OneStep step{missing, missing};
    const bool complete = AnyNaN(row) == 0;
    // Counted before the test below, so "more than k" means at least k complete rows are already
    // in the factor. With k = 2 the third complete row gets the first residual.
    if (complete) summary.complete_rows += 1;
    const std::span<const double> x = row.first(static_cast<Index>(k));
    if (complete && summary.complete_rows > k) {
      step = RecursiveResidualOf(work, x, row[static_cast<Index>(k)]);
      summary.sum += step.residual;
      summary.sum_of_squares += step.residual * step.residual;
      summary.residual_count += 1;
    }
    // A row without a residual gets a missing sum, not a repeat of the previous one, because the
    // scaling passes take a present sum as the mark of a residual.
    const bool computed = complete && summary.complete_rows > k;
    if (residual) series.residual[at] = step.residual;
    if (variance_factor) series.variance_factor[at] = step.variance_factor;
    if (running_sum) series.running_sum[at] = computed ? summary.sum : missing;
    if (running_sum_square) series.running_sum_square[at] = computed ? summary.sum_of_squares : missing;
    // An incomplete row has had its missing values written by now; rotating it in would spread its
    // NaN through the factor.
    if (!complete) continue;
    for (Index j = 0; j < width; ++j) work.row[j] = row[j];
    for (Index j = 0; j < static_cast<Index>(k); ++j) work.column_norm[j] += x[j] * x[j];
    RotateRowIntoFactor(work.factor, work.order, work.row);
    // Fewer than k rows cannot give k independent columns, so testing earlier would stop every
    // such pass. From the k-th row on, the test guards the next row's solve, and it comes after
    // this row's values are stored, so they remain.
    if (summary.complete_rows >= k &&
        FactorColumnsCollinear(work.factor, work.order, k, work.column_norm, problem.tolerance)) {
      summary.status = series_test_status::kNotComputable;
      return summary;
    }
  }
  if (summary.complete_rows <= k) summary.status = series_test_status::kTooFewComplete;
  return summary;
}

StabilityLevel StabilityLevelOf(double alpha) {
  if (NearLevel(alpha, 0.01)) return StabilityLevel::kOnePercent;
  if (NearLevel(alpha, 0.1)) return StabilityLevel::kTenPercent;
  return StabilityLevel::kFivePercent;
}

double CusumBoundFactor(StabilityLevel level) {
  constexpr std::array<double, 3> kFactor = {0.850, 0.948, 1.143};
  return kFactor[static_cast<Index>(LevelColumn(level))];
}

double CusumSquaresCriticalValue(std::int32_t m, StabilityLevel level) {
  const int column = LevelColumn(level);
  if (m <= kTabulatedM) {
    // Short series give m below 1: two residuals give 0 and one gives -1.
    const std::int32_t entry = m < 1 ? 1 : m;
    return kCusumSquaresTable[static_cast<Index>(entry - 1)][static_cast<Index>(column)];
  }
  const ResponseSurface& surface = kCusumSquaresSurface[static_cast<Index>(column)];
  const double md = static_cast<double>(m);
  const double root = std::sqrt(md);
  // For m = 400 at 5%: (135810.15 - 221.47 - 3350.61) / 20 = 6611.90, which rounds to 6612 and
  // returns 0.06612.
  const double scaled = (surface.a - surface.b / md - surface.d / root) / root;
  return std::floor(scaled + 0.5) * kSurfaceUnit;
}

CusumScaling::CusumScaling(const RecursiveResidualSummary& summary, std::int32_t regressor_count,
                           StabilityLevel level)
    : regressor_count_(regressor_count), scale_(0.0), root_(0.0), factor_(CusumBoundFactor(level)) {
  const std::int32_t nr = summary.residual_count;
  assert(nr > 1);
  // The squared deviations come from the totals alone, without a second look at the residuals: 1,
  // 2, 3 have sum 6 and squares 14, so (14 - 12) / 2 = 1.
  const double variance = (summary.sum_of_squares - summary.sum * summary.sum / nr) / (nr - 1);
  // Rounding in the subtraction can leave a tiny negative variance for equal residuals; zero then
  // makes Value return missing.
  scale_ = variance > 0 ? std::sqrt(variance) : 0.0;
  root_ = std::sqrt(static_cast<double>(nr));
}

double CusumScaling::Value(double running_sum) const {
  return scale_ > 0 ? running_sum / scale_ : MissingValue();
}

double CusumScaling::Bound(std::size_t row) const {
  // Signed arithmetic keeps rows before the k-th negative instead of wrapping. With k = 2, four
  // residuals and row 2, this is 1 and the 5% bound is 0.948 * (2 + 2 * 1 / 2) = 2.844.
  const double since_base = static_cast<double>(static_cast<std::int64_t>(row) + 1 - regressor_count_);
  return factor_ * (root_ + 2.0 * since_base / root_);
}

std::int32_t ScaleCusum(const RecursiveResidualSummary& summary, std::int32_t regressor_count,
                        StabilityLevel level, const CusumSeries& series) {
  assert(series.upper.size() == series.cusum.size() && series.lower.size() == series.cusum.size());
  // Has to precede the scaling object, whose constructor divides by the residual count less one.
  if (summary.residual_count <= 1) return 3;
  const CusumScaling scaling(summary, regressor_count, level);
  for (Index t = 0; t < series.cusum.size(); ++t) {
    // Skipped rows keep whatever the caller had in `upper` and `lower`.
    if (IsMissingValue(series.cusum[t])) continue;
    // Replaces the running sum, so a second call on the same series would scale it twice. When the
    // scale is zero this becomes missing, yet the bounds are still written.
    series.cusum[t] = scaling.Value(series.cusum[t]);
    const double bound = scaling.Bound(t);
    series.upper[t] = bound;
    series.lower[t] = -bound;
  }
  return 0;
}

// Integer division makes neighbouring counts share a critical value: 30 and 31 residuals both give
// m = 14.
CusumSquaresScaling::CusumSquaresScaling(const RecursiveResidualSummary& summary,
                                         std::int32_t regressor_count, StabilityLevel level)
    : regressor_count_(regressor_count),
      residual_count_(summary.residual_count),
      critical_value_(CusumSquaresCriticalValue(summary.residual_count / 2 - 1, level)),
      total_(summary.sum_of_squares) {}

double CusumSquaresScaling::Value(double running_sum_square) const {
  // The last row with a residual has a running sum equal to the total, so its share is exactly 1.
  return total_ > 0 ? running_sum_square / total_ : MissingValue();
}

double CusumSquaresScaling::Tau(std::size_t row) const {
  // The numerator counts incomplete rows but the divisor does not, so tau can pass 1: with k = 2
  // and four residuals, row 7 gives 6 / 4 = 1.5.
  return static_cast<double>(static_cast<std::int64_t>(row) + 1 - regressor_count_) / residual_count_;
}

void ScaleCusumSquares(const RecursiveResidualSummary& summary, std::int32_t regressor_count,
                       StabilityLevel level, const CusumSquaresSeries& series) {
  assert(series.upper.size() == series.cusum_squares.size() &&
         series.lower.size() == series.cusum_squares.size());
  // No status is needed for short series: without residuals every running sum is missing and the
  // loop writes nothing.
  const CusumSquaresScaling scaling(summary, regressor_count, level);
  for (Index t = 0; t < series.cusum_squares.size(); ++t) {
    if (IsMissingValue(series.cusum_squares[t])) continue;
    series.cusum_squares[t] = scaling.Value(series.cusum_squares[t]);
    series.upper[t] = scaling.Upper(t);
    series.lower[t] = scaling.Lower(t);
  }
}

}  // namespace kestrel
