#pragma once
// The shape of a GARCH-family variance as the MODEL statement gives it: its
// ARCH and GARCH lag lists and STARTUP=INITONE/INITTWO. Decoded once with
// the model, beside its fit settings (procedure/model_decode/
// fit_settings_decode.h); everything below the decode reads the record, not
// the statement.
#include <cstdint>
#include <vector>

#include "variance/startup_form.h"

namespace kestrel {

struct GarchShapeSettings {
  std::vector<std::int32_t> arch_lags;   // GARCH=(Q=), in the statement's order
  std::vector<std::int32_t> garch_lags;  // GARCH=(P=)
  // STARTUP=INITONE or INITTWO as the statement writes it; kNone for any
  // other STARTUP= and without one.
  variance::StartupForm startup_form = variance::StartupForm::kNone;
};

}  // namespace kestrel
