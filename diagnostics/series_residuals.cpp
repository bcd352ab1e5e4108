/*
 * Regresses the response on the model's columns plus an optional constant and trend, in two passes
 * over the complete rows: the first feeds the factor, the second rebuilds the same widened rows
 * and subtracts the fitted values. With no columns at all, the residuals are the response itself.
 */
#include "diagnostics/series_residuals.h"

#include "diagnostics/row_least_squares.h"
#include "diagnostics/series_test_request.h"

namespace kestrel {

std::int32_t ResidualSeries(const ResidualSeriesRequest& request, std::vector<double>& residuals) {
  const TestRows& rows = request.rows;
  const int k = rows.regressor_count;
  const bool add_constant = request.deterministic_type >= 1 && request.deterministic_columns == 0;
  const bool add_trend = request.deterministic_type == 2;
  // With k = 2 and type 2, p is 4 when the model has no deterministic column and 3 when it has
  // one, since only the trend is then added.
  const int p = k + (add_constant ? 1 : 0) + (add_trend ? 1 : 0);
  const double tolerance = request.tolerance > 0 ? request.tolerance : kTestRegressionTolerance;
  residuals.clear();

  std::vector<double> design(static_cast<std::size_t>(p + 1));
  auto widen = [&](int i, int number) {
    const auto row = rows.Row(i);
    int c = 0;
    for (int j = 0; j < k; ++j) design[static_cast<std::size_t>(c++)] = row[static_cast<std::size_t>(j)];
    if (add_constant) design[static_cast<std::size_t>(c++)] = 1.0;
    if (add_trend) design[static_cast<std::size_t>(c++)] = number;
    design[static_cast<std::size_t>(c)] = row[static_cast<std::size_t>(k)];
  };
  RowLeastSquares factor(p + 1);
  factor.Reset();
  int number = 0;
  for (int i = 0; i < rows.Count(); ++i) {
    if (!rows.Complete(i)) continue;
    widen(i, ++number);
    factor.AddRow(design);
  }
  std::vector<double> beta(static_cast<std::size_t>(p));
  if (p > 0) {
    if (factor.ExactFit(tolerance) || factor.Solve(p, beta, tolerance) != 0) {
      return series_test_status::kNotComputable;
    }
  }
  // Numbering restarts so that each row gets the same trend value it was fitted with.
  number = 0;
  residuals.reserve(static_cast<std::size_t>(factor.rows()));
  for (int i = 0; i < rows.Count(); ++i) {
    if (!rows.Complete(i)) continue;
    widen(i, ++number);
    double fitted = 0.0;
    for (int j = 0; j < p; ++j)
      fitted += design[static_cast<std::size_t>(j)] * beta[static_cast<std::size_t>(j)];
    residuals.push_back(design[static_cast<std::size_t>(p)] - fitted);
  }
  return series_test_status::kSuccess;
}

}  // namespace kestrel
