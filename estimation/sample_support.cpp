#include "estimation/sample_support.h"

#include <algorithm>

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
  const std::int64_t after_lags = std::max<std::int64_t>(std::int64_t{rows} - largest, 0);
  if (after_lags > reach.parameters) return std::nullopt;
  return SampleShortfall{option, rows, reach.parameters, static_cast<std::int32_t>(after_lags)};
}

}  // namespace kestrel
