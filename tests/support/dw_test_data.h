#pragma once
// Regression rows for the exact Durbin-Watson tests: an intercept column,
// smooth and random regressors and a response with AR(1) errors, from a
// fixed seed; optionally with rows made unusable by a missing value.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/dw_imhof_oracle.h"

namespace kestrel::testing {

struct DwTestRows {
  int column_count = 0;      // regressor columns of a row: the intercept first, then the others
  std::vector<double> rows;  // row after row: the regressor columns, then the response
  int row_count = 0;
  // The usable rows as the oracle sees them.
  Regressors usable;  // with or without the intercept column, as asked
  std::vector<double> usable_y;
  int RowLength() const { return column_count + 1; }
};

// n usable rows with `regressors` columns besides the intercept; every
// `missing_every`-th row (when > 0) is an extra row with a missing value.
inline DwTestRows MakeDwRows(int n, int regressors, bool intercept_in_regression, double rho,
                             int missing_every, unsigned seed = 20261214u) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  DwTestRows out;
  out.column_count = 1 + regressors;
  const int p = regressors + (intercept_in_regression ? 1 : 0);
  out.usable.n = n;
  out.usable.p = p;
  out.usable.values.assign(static_cast<std::size_t>(n * p), 0.0);
  double error = 0;
  int usable = 0;
  int position = 0;
  while (usable < n) {
    ++position;
    std::vector<double> row(static_cast<std::size_t>(out.RowLength()));
    row[0] = 1.0;
    for (int j = 1; j <= regressors; ++j) {
      const double t = usable + 1.0;
      switch (j) {
        case 1:
          row[static_cast<std::size_t>(j)] = t / n;
          break;
        case 2:
          row[static_cast<std::size_t>(j)] = std::sin(0.37 * t);
          break;
        case 3:
          row[static_cast<std::size_t>(j)] = normal(engine);
          break;
        default:
          row[static_cast<std::size_t>(j)] = std::cos(0.11 * t * j);
          break;
      }
    }
    const bool make_missing = missing_every > 0 && position % missing_every == 0;
    if (make_missing) {
      row[static_cast<std::size_t>(1 + (position % out.column_count) % out.column_count) % row.size()] =
          std::numeric_limits<double>::quiet_NaN();
      out.rows.insert(out.rows.end(), row.begin(), row.end());
      ++out.row_count;
      continue;
    }
    error = rho * error + normal(engine);
    double y = error;
    for (int j = 0; j < out.column_count; ++j) y += 0.5 * (j + 1) * row[static_cast<std::size_t>(j)];
    row.back() = y;
    out.rows.insert(out.rows.end(), row.begin(), row.end());
    ++out.row_count;
    int column = 0;
    for (int j = intercept_in_regression ? 0 : 1; j < out.column_count; ++j, ++column) {
      out.usable.values[static_cast<std::size_t>(usable + column * n)] = row[static_cast<std::size_t>(j)];
    }
    out.usable_y.push_back(y);
    ++usable;
  }
  return out;
}

// Residuals of y on the usable regressors, and the order-j statistics.
inline std::vector<double> OracleStatistics(const DwTestRows& data, int max_order) {
  const Regressors& x = data.usable;
  const std::vector<double> q = RegressorBasis(x);
  const int n = x.n;
  std::vector<double> e = data.usable_y;
  for (int k = 0; k < x.p; ++k) {
    double dot = 0;
    for (int i = 0; i < n; ++i)
      dot += q[static_cast<std::size_t>(i + k * n)] * data.usable_y[static_cast<std::size_t>(i)];
    for (int i = 0; i < n; ++i)
      e[static_cast<std::size_t>(i)] -= dot * q[static_cast<std::size_t>(i + k * n)];
  }
  double ss = 0;
  for (double v : e) ss += v * v;
  std::vector<double> d;
  for (int j = 1; j <= max_order; ++j) {
    double s = 0;
    for (int t = j; t < n; ++t) {
      const double diff = e[static_cast<std::size_t>(t)] - e[static_cast<std::size_t>(t - j)];
      s += diff * diff;
    }
    d.push_back(s / ss);
  }
  return d;
}

}  // namespace kestrel::testing
