#include "procedure/model_tables/model_setup_options.h"

#include "module/host/messages.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

namespace bit {
constexpr int kOutestTypeOls = 27;  // OLDTYPE$ and DFPROB$
constexpr int kMerlinStb = 16;
}  // namespace bit

constexpr int kLagdepNameSlot = 13;

namespace flag {
constexpr int kNoint = 1, kPrinting = 3, kItprint = 4, kExactDw = 17, kLagdep = 18, kLagdepNamed = 19, kStb = 20,
              kCenter = 30;
}

// Intercept and response: CENTER needs a model with nothing else.
constexpr int kColumnsWithoutRegressors = 2;

}  // namespace

void CompleteModelOptions(RunState& run, const nuv::ParsedStatement& model) {
  ModelFlags& f = run.flags;
  f.outest_type_ols = HasBit(model, bit::kOutestTypeOls) ? 1 : 0;

  // LAGDEP=name asks for Durbin's h on that variable; a lagged dependent
  // variable rules out the exact Durbin-Watson p-values.
  if (SlotPresent(model, kLagdepNameSlot)) {
    f[flag::kLagdep] = 1;
    f[flag::kLagdepNamed] = 1;
  }
  if (f[flag::kLagdep] != 0) f[flag::kExactDw] = 0;
  run.report.lagdep = f[flag::kLagdep] != 0;

  if (!IsMainProcedure(run)) {
    f[flag::kStb] = HasBit(model, bit::kMerlinStb) ? 1 : 0;
    run.report.stb = f[flag::kStb] != 0;
  }

  // Centring the response replaces the intercept, which only makes sense
  // when the model has no regressors.
  if (f[flag::kCenter] != 0 && run.settings.regressor_count > kColumnsWithoutRegressors) {
    HostMessage(msg::kProcedure, kCenterWithRegressorsMessage);
    f[flag::kCenter] = 0;
  }
  if (f[flag::kCenter] != 0) f[flag::kNoint] = 1;
  run.report.center = f[flag::kCenter] != 0;
  run.report.noint = f[flag::kNoint] != 0;

  if (f[flag::kPrinting] == 0) f[flag::kItprint] = 0;
}

}  // namespace kestrel
