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

#include "interface/kestrel_options.h"
#include "tables/yule_walker_result.h"

namespace kestrel {

struct YuleWalkerInput {
  std::span<const double> lag_sums;                             // S_0 .. S_p (p = largest AR lag)
  std::span<const std::int32_t> pair_counts;                    // N_0 .. N_p
  std::int32_t observations = 0;                                // rows used by the fit
  std::int32_t regression_parameters = 0;                       // parameters before the AR ones
  std::int32_t error_df = 0;                                    // of the fit the sums come from
  double singular = kestrel_options::model_default::kSingular;  // sweep tolerance (SINGULAR=)
  double slstay = kestrel_options::model_default::kSlstay;      // significance level to stay
  bool backstep = false;                                        // consumed: cleared by the caller
  bool check_stationarity = false;                              // test the estimates by step-down
};

// Runs the step. `lags` and `coefficients` (the AR lag list and estimates)
// are updated in place: the estimates replace the coefficients, and lags
// removed by backward elimination leave both lists.
void YuleWalkerStep(const YuleWalkerInput& input, std::vector<int>& lags, std::vector<double>& coefficients,
                    YuleWalkerResult& out);

// The change measure the iterated method tests: the largest over k of
// min(|new - old|, |new - old| / (|old| + 1e-6)).
double RelativeChange(std::span<const double> previous, std::span<const double> current);

}  // namespace kestrel
