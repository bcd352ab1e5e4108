/*
 * Adds up the parameters of a GARCH-type variance part and, from that sum, the parameter columns
 * of an OUTEST row. The second count calls the first, so a term added there widens the row too.
 */
#include "design/variance_parameters.h"

#include <array>
#include <cstddef>

#include "variance/processes/process_registry.h"

namespace kestrel {

std::int32_t VarianceParameterCount(const VarianceModelForm& form, std::int32_t arch_order,
                                    std::int32_t garch_order) {
  if (!form.garch) return 0;
  std::int32_t count = arch_order + garch_order;
  if (!form.no_variance_constant) ++count;  // ARCH0
  bool second_set = false;
  bool shape = false;
  // The traits are gathered over all processes and counted after the loop, so two processes with a
  // second set add it once: q = 2, p = 1, ARCH0, QGARCH and TGARCH give 3 + 1 + 2 = 6.
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    if (!form.Uses(process.type)) continue;
    second_set = second_set || process.HasSecondSet();
    shape = shape || process.HasShape();
  }
  if (second_set) count += arch_order;
  if (shape) ++count;                   // THETA or LAMBDA
  if (form.arch_in_mean) ++count;       // DELTA
  if (form.student_t) ++count;          // TDFI
  if (form.startup_estimated) ++count;  // STARTUP
  return count;
}

std::int32_t OutestParameterCount(const VarianceModelForm& form, std::int32_t arch_order,
                                  std::int32_t garch_order, std::int32_t ar_lag_count,
                                  std::int32_t variable_columns, std::int32_t hetero_parameters) {
  constexpr std::int32_t kPresampleColumns = 2;  // PRE_E2, PRE_HT
  std::int32_t count = VarianceParameterCount(form, arch_order, garch_order) + ar_lag_count +
                       variable_columns - 1 + hetero_parameters;
  if (form.garch) count += kPresampleColumns;
  return count;
}

}  // namespace kestrel
