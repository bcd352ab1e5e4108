#pragma once
// Counts of the parameters of a model's variance part, shared by the model
// set-up (parameter order, names) and the OUTEST writer's column count, so
// both always agree on the columns of a GARCH-family model.
#include <array>
#include <cstddef>
#include <cstdint>

#include "variance/processes/process_registry.h"

namespace kestrel {

// The form of a model's variance part: which GARCH family it belongs to and
// which single parameters it adds. The procedure fills it from the decoded
// model flags (VarianceModelFormOf); several family flags may be on at once.
struct VarianceModelForm {
  bool garch = false;                 // the model has a GARCH part (a Q= list)
  bool no_variance_constant = false;  // no ARCH0 (the GARCH option NOINT under TYPE=INTEGRATED)
  // The processes other than plain GARCH (TYPE=EGARCH, QGARCH, TGARCH,
  // PGARCH) the form covers, by type: the registry's order, so that a new
  // process has its place here without a field of its own.
  std::array<bool, variance::kVarianceProcesses.size()> processes{};
  bool arch_in_mean = false;       // DELTA: the ARCH-in-mean term
  bool student_t = false;          // TDFI: DIST=T
  bool startup_estimated = false;  // STARTUP: STARTUP=ESTIMATE

  // Whether a model of the process is among those the form covers; plain
  // GARCH has no flag of its own (every GARCH part may be one), so its
  // entry is never set: kProcessFlags, which fills the form, has none.
  bool Uses(variance::VarianceModelType type) const { return processes[static_cast<std::size_t>(type)]; }
  void Use(variance::VarianceModelType type) { processes[static_cast<std::size_t>(type)] = true; }
};

// ARCH0 (unless the variance part has no constant), q ARCH and p GARCH
// terms, the second ARCH set of QGARCH, TGARCH and PGARCH (q more), THETA
// (EGARCH) or LAMBDA (PGARCH), DELTA (ARCH-in-mean), TDFI (Student t) and
// STARTUP (STARTUP=ESTIMATE). 0 without a GARCH part.
std::int32_t VarianceParameterCount(const VarianceModelForm& form, std::int32_t arch_order,
                                    std::int32_t garch_order);

// Parameter columns of the OUTEST rows: the variance parameters, the AR
// lags, the regression coefficients (variable columns - 1), the HETERO
// parameters, and with a GARCH part the two presample columns.
std::int32_t OutestParameterCount(const VarianceModelForm& form, std::int32_t arch_order,
                                  std::int32_t garch_order, std::int32_t ar_lag_count,
                                  std::int32_t variable_columns, std::int32_t hetero_parameters);

}  // namespace kestrel
