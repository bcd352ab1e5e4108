#pragma once
// What one Yule-Walker step of an AR-error fit leaves: the estimates, the
// partial autocorrelations, the lags backward elimination removed and the
// conditions met on the way. The estimation (estimation/ar_yule_walker.h)
// fills it; the AR step tables (tables/ar_tables.h) print it, so it lives
// with the tables, below the estimation.
#include <cstdint>
#include <vector>

#include "tables/ar_fit_status.h"

namespace kestrel {

struct PartialAutocorrelationRow {
  std::int32_t lag = 0;
  double value = 0;
};

struct BackStepRow {
  std::int32_t lag = 0;
  double estimate = 0;
  double t_value = 0;
  double p_value = 0;
};

struct YuleWalkerResult {
  std::int32_t step_status = 0;
  bool skipped = false;                  // no error degrees of freedom: nothing estimated
  std::vector<int> lags;                 // the lags kept
  std::vector<double> estimates;         // their estimates
  double gamma0 = 0;                     // S_0 / observations
  std::vector<double> autocorrelations;  // r_0 .. r_p before any shrink
  bool shrunk = false;                   // 328/42: retried with r_k m^k
  double shrink_factor = 1.0;
  bool failed = false;  // 328/41: not positive definite after the retry
  std::vector<PartialAutocorrelationRow> partials;
  std::vector<BackStepRow> removed;     // the BackStep rows, in order
  bool backstep_removed_none = false;   // 328/70
  bool not_stationary = false;          // 328/7
  std::vector<double> standard_errors;  // per kept lag (missing when df <= 0)
  // The covariance of the kept lags' estimates, packed by rows:
  // (1 - r'R^-1 r) R^-1 / df; its diagonal squares the standard errors.
  // Missing when df <= 0.
  std::vector<double> covariance;
  double innovation_variance = 0;    // the preliminary MSE
  std::int32_t parameter_count = 0;  // regression + kept AR parameters
  std::int32_t error_df = 0;
  double change = 0;  // largest change of the AR estimates
  // The swept bordered Toeplitz matrix (order lags + 1): R^-1 block, the
  // estimates in the last row, 1 - r'R^-1 r in the corner.
  std::vector<double> swept;
};

}  // namespace kestrel
