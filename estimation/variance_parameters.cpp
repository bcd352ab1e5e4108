/*
 * Adds up parameter counts from a model's flags and orders; the OUTEST count builds on the
 * variance count, so a term added there also widens the output rows.
 */
#include "estimation/variance_parameters.h"

namespace kestrel {

std::int32_t VarianceParameterCount(const ModelFlags& flags, std::int32_t arch_order,
                                    std::int32_t garch_order) {
  // Leaves before the other flags are read, so a Student t flag alone adds nothing.
  if (flags.garch == 0) return 0;
  std::int32_t count = arch_order + garch_order;
  if (flags.no_variance_constant == 0) ++count;  // ARCH0
  // Adds one set however many of these flags are set: PGARCH with orders 1 and 1 and a constant
  // gives 2 + 1 + 1, then LAMBDA makes 5.
  if (flags.qgarch != 0 || flags.tgarch != 0 || flags.pgarch != 0) count += arch_order;
  if (flags.egarch != 0 || flags.pgarch != 0) ++count;  // THETA or LAMBDA
  if (flags.arch_in_mean != 0) ++count;                 // DELTA
  if (flags.student_t != 0) ++count;                    // TDFI
  if (flags.startup_estimated != 0) ++count;            // STARTUP
  return count;
}

std::int32_t OutestParameterCount(const ModelFlags& flags, std::int32_t arch_order, std::int32_t garch_order,
                                  std::int32_t ar_lag_count, std::int32_t variable_columns,
                                  std::int32_t hetero_parameters) {
  constexpr std::int32_t kPresampleColumns = 2;  // PRE_E2, PRE_HT
  // Without a GARCH part, 2 AR lags, 4 variable columns and no HETERO parameters give 0 + 2 + 4 -
  // 1 = 5.
  std::int32_t count = VarianceParameterCount(flags, arch_order, garch_order) + ar_lag_count +
                       variable_columns - 1 + hetero_parameters;
  if (flags.garch != 0) count += kPresampleColumns;
  return count;
}

}  // namespace kestrel
