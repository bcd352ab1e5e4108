#pragma once
// The design rows of the fit being reported, as the series test engine
// reads them: the regressors the fit kept (the intercept column unless the
// model has none; a column the fit dropped is left out, so that every test
// runs on the model's estimable columns) followed by the response, one row per row of the model's span in
// time order, a missing value wherever the row has one. Made once, on first
// use, and shared by the test sections of one fit summary.
#include <cstdint>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "estimation/series_test_passes.h"
#include "tables/test_outcome.h"

namespace kestrel {

class SeriesTestRows {
 public:
  // `source`: the fit's rows (null when the fit has none to test).
  explicit SeriesTestRows(const SeriesPassSource* source) : source_(source) {}

  // False when the fit left no rows to test.
  bool Ready();
  // Valid once Ready() returned true.
  const SeriesPassSource& source() const { return *source_; }
  bool no_intercept() const { return no_intercept_; }
  std::int32_t regressor_count() const { return regressor_count_; }
  // The fit's coefficients of the rows' regressor columns, in their order.
  const std::vector<double>& regressor_parameters() const { return parameters_; }

  // A request over these rows, the work regressions using the model's
  // singularity tolerance (run it with RunSeriesTestIssuingFindings for the
  // engine's findings to reach the log).
  SeriesTestRequest Request();

 private:
  void Build();
  void CopyRows();

  const SeriesPassSource* source_;
  bool built_ = false;
  bool no_intercept_ = false;
  std::int32_t regressor_count_ = 0;
  std::int32_t nobs_ = 0;
  // The rows: viewed where the model holds them, else copied into values_.
  std::span<const double> rows_;
  std::vector<double> values_;
  std::vector<double> parameters_;
};

// How the engine's status reads in a table: ran, failed, or not built yet.
TestOutcome TestOutcomeOf(std::int32_t status);

}  // namespace kestrel
