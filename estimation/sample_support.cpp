/*
 * Compares the rows left after a model's longest lag with its parameter count. Both functions find
 * that lag, subtract it from the rows and return nullopt when the model passes, so a returned
 * value means refusal and carries the figures to report.
 */
#include "estimation/sample_support.h"

#include <algorithm>
#include <limits>

namespace kestrel {

std::optional<SampleShortfall> SampleShortfallOf(const ErrorModelReach& reach, std::int32_t rows) {
  // The option named is the one that reaches furthest; on a tie the
  // autoregressive lags, then ARCH.
  std::string option = "NLAG=" + std::to_string(reach.largest_ar_lag);
  std::int32_t largest = reach.largest_ar_lag;
  if (reach.largest_arch_lag > largest) {
    largest = reach.largest_arch_lag;
    option = "GARCH Q=" + std::to_string(largest);
  }
  if (reach.largest_garch_lag > largest) {
    largest = reach.largest_garch_lag;
    option = "GARCH P=" + std::to_string(largest);
  }
  // Held at 0 so that a lag past the last row does not give a negative count. With 100 rows, lag
  // 97 and 3 parameters, 3 rows are left and the model is refused; 101 rows would pass.
  const std::int64_t after_lags = std::max<std::int64_t>(std::int64_t{rows} - largest, 0);
  if (after_lags > reach.parameters) return std::nullopt;
  return SampleShortfall{option, rows, reach.parameters, static_cast<std::int32_t>(after_lags)};
}

std::optional<PdlShortfall> PdlShortfallOf(const PdlModel& model, std::int32_t parameters,
                                           std::int64_t rows) {
  const PdlTermBasis* longest = nullptr;
  for (const PdlTermBasis& term : model.terms) {
    if (longest == nullptr || term.lag_length > longest->lag_length) longest = &term;
  }
  if (longest == nullptr) return std::nullopt;
  const std::int64_t after_lags = std::max<std::int64_t>(rows - longest->lag_length, 0);
  if (after_lags > parameters) return std::nullopt;
  // Caps only the reported row count. after_lags needs no cap: here it is at most `parameters`.
  constexpr std::int64_t kLargestShown = std::numeric_limits<std::int32_t>::max();
  return PdlShortfall{longest->variable_name, longest->lag_length,
                      static_cast<std::int32_t>(std::min(rows, kLargestShown)), parameters,
                      static_cast<std::int32_t>(after_lags)};
}

}  // namespace kestrel
