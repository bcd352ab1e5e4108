#pragma once
// The base regression of the residual-based tests (Godfrey, normality,
// RESET): the model refitted over every observation of the request, its
// failure or a fit on fewer complete rows than regressors reported.
#include <string_view>

#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_request.h"
#include "diagnostics/test_regression.h"
#include "module/host/catalogue_messages.h"

namespace kestrel::regression_test {

// Fits the base regression; returns kSuccess, or the status of the
// failure after adding its finding under the test's name. `too_few` adds
// the finding of a short fit (each test words it its own way).
template <typename ReportTooFew>
series_test_status::Status FitBaseRegression(SeriesTestCommon& request, RegressionTestResults& result,
                                             std::string_view test_name, ReportTooFew too_few) {
  request.first_obs = 1;
  request.last_obs = request.nobs;
  if (FitTestRegression(request, result) != 0) {
    series_test_message::AddNamedTestFinding(request, messages::kTestRegressionFailed, test_name);
    return series_test_status::kNotComputable;
  }
  if (result.rows_used < request.regressor_count) {
    too_few();
    return series_test_status::kTooFewComplete;
  }
  return series_test_status::kSuccess;
}

// The same, the short fit reported as fewer rows than columns.
inline series_test_status::Status FitBaseRegression(SeriesTestCommon& request, RegressionTestResults& result,
                                                    std::string_view test_name) {
  return FitBaseRegression(request, result, test_name, [&] {
    series_test_message::AddNamedTestFinding(request, messages::kTestFewerRowsThanColumns, test_name);
  });
}

}  // namespace kestrel::regression_test
