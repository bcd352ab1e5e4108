#include "procedure/model_tables/model_setup_options.h"

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

// OLDTYPE$ (and DFPROB$, the same bit) marks the OUTEST rows as OLS.
using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;
static_assert(OptionNumber(ModelSlot::kLagdepName) == OptionNumber(merlin_options::ModelSlot::kLagdepName));

// Intercept and response: CENTER needs a model with nothing else.
constexpr int kColumnsWithoutRegressors = 2;

}  // namespace

void ResolveModelFlags(StepRunState& step_run, ModelRunState& model_run, const nuv::ParsedStatement& model) {
  ModelFlags& f = model_run.flags;
  f.outest_type_ols = HasBit(model, ModelBit::kOldtype) ? 1 : 0;

  // LAGDEP=name asks for Durbin's h on that variable; a lagged dependent
  // variable rules out the exact Durbin-Watson p-values.
  if (SlotPresent(model, ModelSlot::kLagdepName)) {
    f.lagdep = 1;
    f.lagdep_named = 1;
  }
  if (f.lagdep != 0) f.exact_dw = 0;
  model_run.report.lagdep = f.lagdep != 0;

  if (!IsMainProcedure(step_run)) {
    f.stb = HasBit(model, merlin_options::ModelBit::kStb) ? 1 : 0;
    model_run.report.stb = f.stb != 0;
  }

  // Centring the response replaces the intercept, which only makes sense
  // when the model has no regressors.
  if (f.center != 0 && model_run.settings.regressor_count > kColumnsWithoutRegressors) {
    IssueMessage(messages::kCenterWithRegressors);
    f.center = 0;
  }
  if (f.center != 0) f.noint = 1;
  model_run.report.center = f.center != 0;
  model_run.report.noint = f.noint != 0;

  if (f.printing == 0) f.itprint = 0;
}

}  // namespace kestrel
