#pragma once
// The Yule-Walker step of a model with autoregressive errors: from the sums
// of lagged residual products it forms the residual autocorrelations, solves
// the Yule-Walker equations of the model's AR lags by sweeping a bordered
// Toeplitz matrix (shrinking the autocorrelations once when the system is
// not positive definite), optionally removes insignificant lags one at a
// time, and leaves the AR estimates (module sign convention: the negatives
// of the usual AR coefficients), their standard errors and the innovation
// variance. The result tables print what it records.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel {

inline constexpr std::int32_t kYuleWalkerFailedStatus = 1;

struct YuleWalkerInput {
  std::span<const double> lag_sums;           // S_0 .. S_p (p = largest AR lag)
  std::span<const std::int32_t> pair_counts;  // N_0 .. N_p
  std::int32_t observations = 0;              // rows used by the fit
  std::int32_t regression_parameters = 0;     // parameters before the AR ones
  std::int32_t error_df = 0;                  // of the fit the sums come from
  double singular = 1e-12;                    // sweep tolerance
  double slstay = 0.05;                       // significance level to stay
  bool backstep = false;                      // consumed: cleared by the caller
  bool check_stationarity = false;            // test the estimates by step-down
};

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
  bool skipped = false;                       // no error degrees of freedom: nothing estimated
  std::vector<int> lags;                      // the lags kept
  std::vector<double> estimates;              // their estimates
  double gamma0 = 0;                          // S_0 / observations
  std::vector<double> autocorrelations;       // r_0 .. r_p before any shrink
  bool shrunk = false;                        // 328/42: retried with r_k m^k
  double shrink_factor = 1.0;
  bool failed = false;                        // 328/41: not positive definite after the retry
  std::vector<PartialAutocorrelationRow> partials;
  std::vector<BackStepRow> removed;           // the BackStep rows, in order
  bool backstep_removed_none = false;         // 328/70
  bool not_stationary = false;                // 328/7
  std::vector<double> standard_errors;        // per kept lag (missing when df <= 0)
  double innovation_variance = 0;             // the preliminary MSE
  std::int32_t parameter_count = 0;           // regression + kept AR parameters
  std::int32_t error_df = 0;
  double change = 0;                          // largest change of the AR estimates
  // The swept bordered Toeplitz matrix (order lags + 1): R^-1 block, the
  // estimates in the last row, 1 - r'R^-1 r in the corner.
  std::vector<double> swept;
};

// Runs the step. `lags` and `coefficients` (the AR lag list and estimates)
// are updated in place: the estimates replace the coefficients, and lags
// removed by backward elimination leave both lists.
void YuleWalkerStep(const YuleWalkerInput& input, std::vector<int>& lags,
                    std::vector<double>& coefficients, YuleWalkerResult& out);

// The change measure the iterated method tests: the largest over k of
// min(|new - old|, |new - old| / (|old| + 1e-6)).
double RelativeChange(std::span<const double> previous, std::span<const double> current);

}  // namespace kestrel
