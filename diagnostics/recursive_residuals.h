#pragma once
// Recursive residuals of a linear regression and the CUSUM and
// CUSUM-of-squares statistics of structural stability with their bounds
// (Brown, Durbin and Evans 1975).
//
// Rows: `row_count` observation rows of k regressor values followed by the
// response, row-major. A row with a missing value (any NaN) is absent: it
// gets no values, but it still counts in the row number r that the bounds
// use. The t-th complete row after the first k gets the recursive residual
//   w(t) = (y(t) - x(t)'b(t-1)) / sqrt(h(t)),  h(t) = 1 + x(t)'(X'X)^-1 x(t),
// where b(t-1) and X are the least-squares fit and the regressor rows of the
// complete rows before it.
//
// The fit is carried forward by Givens rotations of the upper-triangular
// factor R of [X y], one row at a time (O(k^2) per row, no refit and no
// allocation inside the pass): with z = R_X^-T x, h = 1 + z'z, and x'b is
// z'(Q'y), so neither b nor (X'X)^-1 is ever formed.
//
// Statuses (those of the series test engine): 0 computed; 3 too few complete
// rows (k >= row_count, no more than k complete rows, or, for CUSUM, a
// single recursive residual); 9 the regressor columns of the complete rows
// so far are collinear within the tolerance at the k-th complete row or
// later (the values computed before stay).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "diagnostics/series_test_request.h"

namespace kestrel {

struct RecursiveResidualProblem {
  std::span<const double> rows;  // row_count rows of regressor_count + 1 doubles
  std::int32_t regressor_count = 0;
  // Column j is collinear with the columns before it when the diagonal of
  // its factor row is at most `tolerance` times the column's Euclidean norm
  // over the complete rows so far.
  double tolerance = 1e-9;

  std::int32_t RowWidth() const { return regressor_count + 1; }
  std::int32_t RowCount() const;
};

// The factor and the solve vector of one pass; sized once for k regressors.
struct RecursiveResidualWork {
  explicit RecursiveResidualWork(std::int32_t regressor_count);
  std::int32_t order;               // k + 1
  std::vector<double> factor;       // (k + 1)^2, row-major upper triangle of [X y]
  std::vector<double> column_norm;  // k: running sums of squares of the regressor columns
  std::vector<double> row;          // k + 1: the row being rotated in
  std::vector<double> solve;        // k: R_X^-T x
};

// Per-row series, each `row_count` long or empty (not wanted); the routine
// writes the missing value where it computes nothing. A pass that stops
// early (too few rows, collinear columns) leaves the rows after its stop
// unwritten.
struct RecursiveResidualSeries {
  std::span<double> residual;            // w(t)
  std::span<double> variance_factor;     // h(t)
  std::span<double> running_sum;         // sum of w up to t
  std::span<double> running_sum_square;  // sum of w^2 up to t
};

struct RecursiveResidualSummary {
  series_test_status::Status status = series_test_status::kSuccess;
  std::int32_t complete_rows = 0;   // i
  std::int32_t residual_count = 0;  // n_r = i - k
  double sum = 0;                   // sum of w
  double sum_of_squares = 0;        // sum of w^2
};

// The first pass: recursive residuals, their variance factors and the running
// sums. Status 0, 3 or 9 as above (3 for CUSUM's single residual is left to
// ScaleCusum).
RecursiveResidualSummary ComputeRecursiveResiduals(const RecursiveResidualProblem& problem,
                                                   RecursiveResidualWork& work,
                                                   const RecursiveResidualSeries& series);

// The three levels of the bounds. A level within a relative 1e-10 of 0.01
// or 0.1 is that level (as the test engine accepts it); everything else is
// the 5% level.
enum class StabilityLevel { kTenPercent, kFivePercent, kOnePercent };
StabilityLevel StabilityLevelOf(double alpha);

// The factor a of the CUSUM bounds +-a (sqrt(n_r) + 2 (r - k) / sqrt(n_r)):
// 0.850, 0.948 and 1.143 at 10%, 5% and 1%.
double CusumBoundFactor(StabilityLevel level);

// The critical value c0 of the CUSUM of squares for m = n_r / 2 - 1 (integer
// division): the five-decimal table of Durbin (1969) for m <= 100 (m below 1
// reads the entry of 1), the Edgerton and Wells (1994) response surface
// rounded to five decimals above.
double CusumSquaresCriticalValue(std::int32_t m, StabilityLevel level);

// The second pass of CUSUM: the running sums become CUSUM = sum / s(w),
// s(w) the standard deviation of the n_r recursive residuals (missing when
// s(w) = 0), and the bounds +-a(sqrt(n_r) + 2(r - k)/sqrt(n_r)) are written
// for every row with a residual. Returns 3 when n_r <= 1 (nothing changed),
// else 0.
struct CusumSeries {
  std::span<double> cusum;  // in: the running sums; out: CUSUM
  std::span<double> upper;
  std::span<double> lower;
};
[[nodiscard]] std::int32_t ScaleCusum(const RecursiveResidualSummary& summary, std::int32_t regressor_count,
                                      StabilityLevel level, const CusumSeries& series);

// One row's CUSUM and bound, for a caller that forms them as it reads the
// running sums (ScaleCusum forms them the same way); needs n_r > 1.
struct CusumScaling {
  CusumScaling(const RecursiveResidualSummary& summary, std::int32_t regressor_count, StabilityLevel level);
  // CUSUM of the running sum up to a row; missing when s(w) = 0.
  double Value(double running_sum) const;
  // The upper bound (the lower is its negative) of 0-based row `row`.
  double Bound(std::size_t row) const;

 private:
  std::int32_t regressor_count_;
  double scale_;
  double root_;
  double factor_;
};

// The second pass of the CUSUM of squares: the running sums of squares
// become their share of the total (missing when the total is 0) and the
// bounds tau +- c0, tau = (r - k)/n_r, are written for every row with a
// residual.
struct CusumSquaresSeries {
  std::span<double> cusum_squares;  // in: the running sums of squares; out: CUSUMSQ
  std::span<double> upper;
  std::span<double> lower;
};
void ScaleCusumSquares(const RecursiveResidualSummary& summary, std::int32_t regressor_count,
                       StabilityLevel level, const CusumSquaresSeries& series);

// One row's CUSUMSQ and bounds, as ScaleCusumSquares forms them.
struct CusumSquaresScaling {
  CusumSquaresScaling(const RecursiveResidualSummary& summary, std::int32_t regressor_count,
                      StabilityLevel level);
  // The share of the running sum of squares up to a row; missing when the
  // total is 0.
  double Value(double running_sum_square) const;
  double Upper(std::size_t row) const { return critical_value_ + Tau(row); }
  double Lower(std::size_t row) const { return Tau(row) - critical_value_; }

 private:
  double Tau(std::size_t row) const;
  std::int32_t regressor_count_;
  std::int32_t residual_count_;
  double critical_value_;
  double total_;
};

}  // namespace kestrel
