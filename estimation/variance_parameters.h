#pragma once
// Counts of the parameters of a model's variance part, shared by the model
// set-up (parameter order, names) and the OUTEST writer's column count, so
// both always agree on the columns of a GARCH-family model.
#include <cstdint>

#include "procedure/model_settings.h"

namespace kestrel {

// ARCH0 (unless the variance part has no constant), q ARCH and p GARCH
// terms, the second ARCH set of QGARCH, TGARCH and PGARCH (q more), THETA
// (EGARCH) or LAMBDA (PGARCH), DELTA (ARCH-in-mean), TDFI (Student t) and
// STARTUP (STARTUP=ESTIMATE). 0 without a GARCH part.
std::int32_t VarianceParameterCount(const ModelFlags& flags, std::int32_t arch_order,
                                    std::int32_t garch_order);

// Parameter columns of the OUTEST rows: the variance parameters, the AR
// lags, the regression coefficients (variable columns - 1), the HETERO
// parameters, and with a GARCH part the two presample columns.
std::int32_t OutestParameterCount(const ModelFlags& flags, std::int32_t arch_order, std::int32_t garch_order,
                                  std::int32_t ar_lag_count, std::int32_t variable_columns,
                                  std::int32_t hetero_parameters);

}  // namespace kestrel
