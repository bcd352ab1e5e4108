/*
 * Fits the response by least squares in one pass over the rows, then forms residuals in a second
 * pass and turns their lagged squared differences into one statistic per order. The first pass
 * folds each row into a triangular factor, and back substitution in it yields the coefficients.
 * The second pass applies them to the same rows, so both must see the same data. A failed read
 * ends either pass and leaves the host's status in the request.
 */
#include "distributions/durbin_watson/dw_statistics.h"

#include <cmath>
#include <vector>

#include "distributions/durbin_watson/dw_row_reader.h"
#include "distributions/missing_value.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// Diagonal entries below this make the coefficient solve singular.
constexpr double kSmallestPivot = machine::kRootSmallestNormalTenDigits;
// The largest value a Durbin-Watson statistic can take.
constexpr double kLargestStatistic = 4.0;

// Upper-triangular factor R (q x q, row-major) of the rows [x, y] seen so
// far, updated by Givens rotations as each row arrives.
class RowUpdatedFactor {
 public:
  explicit RowUpdatedFactor(std::int32_t q)
      : q_(q), r_(sizes::Index(q) * sizes::Index(q), 0.0), row_(sizes::Index(q), 0.0) {}

  // Works on a copy, since the rotations use the row up. R'R stays equal to the sum of the rows'
  // outer products without that sum being formed, and the last column gathers the rotated response
  // for the solve.
  void Add(std::span<const double> values) {
    for (std::int32_t j = 0; j < q_; ++j) row_[sizes::Index(j)] = values[sizes::Index(j)];
    for (std::int32_t j = 0; j < q_; ++j) {
      const double b = row_[sizes::Index(j)];
      // A zero needs no rotation, and skipping it keeps h above 0 for the divisions. With a = 3
      // and b = 4, h is 5, c is 0.6 and s is 0.8, which turns the row's entry into 0.6 * 4 - 0.8 *
      // 3 = 0.
      if (b == 0) continue;
      double* rj = &r_[sizes::Index(j) * sizes::Index(q_)];
      const double a = rj[j];
      const double h = std::hypot(a, b);
      const double c = a / h, s = b / h;
      rj[j] = h;
      for (std::int32_t k = j + 1; k < q_; ++k) {
        const double top = rj[k], bottom = row_[sizes::Index(k)];
        rj[k] = c * top + s * bottom;
        row_[sizes::Index(k)] = c * bottom - s * top;
      }
    }
  }
  double At(std::int32_t i, std::int32_t j) const {
    return r_[sizes::Index(i) * sizes::Index(q_) + sizes::Index(j)];
  }

 private:
  std::int32_t q_;
  std::vector<double> r_;
  std::vector<double> row_;
};

// Solves R's leading p x p block against its column p (the response) from
// the bottom up; false when a diagonal entry is not above the tolerance.
bool SolveCoefficients(const RowUpdatedFactor& r, std::int32_t p, double tolerance,
                       std::vector<double>& beta) {
  bool singular = false;
  for (std::int32_t j = p - 1; j >= 0; --j) {
    double sum = r.At(j, p);
    for (std::int32_t l = j + 1; l < p; ++l) sum -= r.At(j, l) * beta[sizes::Index(l)];
    const double pivot = r.At(j, j);
    // The diagonal is the norm left in column j once the columns before it are projected out, so a
    // small one means near collinearity. The zero coefficient only lets the loop finish; the false
    // result makes the caller refuse the fit.
    if (std::fabs(pivot) <= tolerance || std::fabs(pivot) < kSmallestPivot) {
      beta[sizes::Index(j)] = 0;
      singular = true;
    } else {
      beta[sizes::Index(j)] = sum / pivot;
    }
  }
  return !singular;
}

}  // namespace

NumericStatus DwResidualProjection(DwPValueRequest& request) {
  const std::int32_t s = request.skip_first_column ? 1 : 0;
  const std::int32_t p = request.RegressionColumns();
  const std::int32_t m = request.max_order;
  const std::size_t y_at = sizes::Index(request.RowLength() - 1);
  DwRowReader reader(request);
  std::vector<double> beta(sizes::Index(p), 0.0);

  // With no regression columns the fit is skipped and the response itself serves as the residual.
  if (p > 0) {
    RowUpdatedFactor factor(p + 1);
    std::vector<double> values(sizes::Index(p + 1));
    std::int32_t taken = 0;
    if (!reader.Rewind()) {
      request.read_status = reader.host_status();
      return NumericStatus::kReadFailed;
    }
    for (std::span<const double> row = reader.NextUsable(); !row.empty(); row = reader.NextUsable()) {
      for (std::int32_t j = 0; j < p; ++j) values[sizes::Index(j)] = row[sizes::Index(s + j)];
      values[sizes::Index(p)] = row[y_at];
      factor.Add(values);
      ++taken;
    }
    if (reader.failed()) {
      request.read_status = reader.host_status();
      return NumericStatus::kReadFailed;
    }
    if (taken < p || !SolveCoefficients(factor, p, request.tolerance, beta))
      return NumericStatus::kNotComputable;
  }

  std::vector<double> sums(sizes::Index(m), 0.0);
  std::vector<double> ring(sizes::Index(m), 0.0);  // residual of the j-th usable row back at (n - j) mod m
  double ss = 0;
  std::int32_t n = 0;
  if (!reader.Rewind()) {
    request.read_status = reader.host_status();
    return NumericStatus::kReadFailed;
  }
  for (std::span<const double> row = reader.NextUsable(); !row.empty(); row = reader.NextUsable()) {
    double r = row[y_at];
    for (std::int32_t j = 0; j < p; ++j) r -= row[sizes::Index(s + j)] * beta[sizes::Index(j)];
    // Early rows have fewer than m predecessors: with m = 5, the third usable row (n = 2) adds to
    // lags 1 and 2 only.
    const std::int32_t reach = n < m ? n : m;
    for (std::int32_t j = 1; j <= reach; ++j) {
      const double diff = r - ring[sizes::Index((n - j) % m)];
      sums[sizes::Index(j - 1)] += diff * diff;
    }
    // Must follow the differences: lag m reads this same slot, which until now held the residual m
    // rows back.
    ring[sizes::Index(n % m)] = r;
    ss += r * r;
    ++n;
  }
  if (reader.failed()) {
    request.read_status = reader.host_status();
    return NumericStatus::kReadFailed;
  }
  request.rows_used = n;
  for (std::int32_t j = 0; j < m; ++j) {
    // Residuals 1, -1, 1, -1 give ss = 4 and lag-1 squares summing to 12, so d = 3. A NaN ratio
    // fails the range test below and ends as the missing value.
    const double d = ss > 0 ? sums[sizes::Index(j)] / ss : kDistributionMissingValue;
    request.statistics[sizes::Index(j)] = (ss > 0 && d >= 0 && d < kLargestStatistic)
                                              ? d
                                              : kDistributionMissingValue;
  }
  return NumericStatus::kSuccess;
}

}  // namespace kestrel
