#include "estimation/variance_parameters.h"

namespace kestrel {

std::int32_t VarianceParameterCount(const ModelFlags& flags, std::int32_t arch_order,
                                    std::int32_t garch_order) {
  using namespace variance_flag;
  if (flags[kGarch] == 0) return 0;
  std::int32_t count = arch_order + garch_order;
  if (flags[kNoVarianceConstant] == 0) ++count;  // ARCH0
  if (flags[kQgarch] != 0 || flags[kTgarch] != 0 || flags[kPgarch] != 0) count += arch_order;
  if (flags[kEgarch] != 0 || flags[kPgarch] != 0) ++count;  // THETA or LAMBDA
  if (flags[kArchInMean] != 0) ++count;                     // DELTA
  if (flags[kStudentT] != 0) ++count;                       // TDFI
  if (flags[kStartupEstimated] != 0) ++count;               // STARTUP
  return count;
}

std::int32_t OutestParameterCount(const ModelFlags& flags, std::int32_t arch_order,
                                  std::int32_t garch_order, std::int32_t ar_lag_count,
                                  std::int32_t variable_columns, std::int32_t hetero_parameters) {
  constexpr std::int32_t kPresampleColumns = 2;  // PRE_E2, PRE_HT
  std::int32_t count = VarianceParameterCount(flags, arch_order, garch_order) + ar_lag_count +
                       variable_columns - 1 + hetero_parameters;
  if (flags[variance_flag::kGarch] != 0) count += kPresampleColumns;
  return count;
}

}  // namespace kestrel
