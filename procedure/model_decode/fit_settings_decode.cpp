/*
 * Turns one parsed MODEL statement into two plain records: the optimiser settings of a likelihood
 * fit, and the GARCH lag lists with their start-up form. The two decoders share no state and
 * neither needs the other's result. Tolerances and the iteration limit that cannot be used are
 * replaced by defaults without a message.
 */
#include "procedure/model_decode/fit_settings_decode.h"

#include <cmath>

#include "interface/kestrel_options.h"
#include "module/host/debug_assert.h"
#include "procedure/settings/lag_lists.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

using kestrel_options::ModelSlot;
using kestrel_options::ModelUpdate;
namespace model_default = kestrel_options::model_default;

// NaN fails both tests, but infinity would pass the second alone, hence the finite test: 0, -1,
// NaN and infinity give the fallback, 0.001 stays.
double PositiveOr(double value, double fallback) {
  return std::isfinite(value) && value > 0 ? value : fallback;
}

}  // namespace

variance::LikelihoodFitSettings DecodeLikelihoodFitSettings(const nuv::ParsedStatement& model,
                                                            const ModelFlags& flags) {
  variance::LikelihoodFitSettings s;
  s.technique = flags.trust != 0 ? variance::GarchTechnique::kTrustRegion
                                 : variance::GarchTechnique::kQuasiNewton;
  s.update = SlotInt(model, ModelSlot::kUpdate) == OptionValue(ModelUpdate::kDfp)
                 ? optimizer::UpdateKind::kDfp
                 : optimizer::UpdateKind::kBfgs;
  const std::int32_t max_iterations = SlotInt(model, ModelSlot::kMaxiter);
  s.max_iterations_given = SlotPresent(model, ModelSlot::kMaxiter);
  // Zero is kept as a limit. A present -5 takes the default, yet max_iterations_given stays true.
  s.max_iterations = s.max_iterations_given && max_iterations >= 0 ? max_iterations : model_default::kMaxiter;
  s.converge_given = SlotPresent(model, ModelSlot::kConverge);
  s.converge = PositiveOr(SlotNumber(model, ModelSlot::kConverge), model_default::kConverge);
  s.singular = PositiveOr(SlotNumber(model, ModelSlot::kSingular), model_default::kSingular);
  KESTREL_ASSERT(variance::UnusableFitSetting(s).empty());
  return s;
}

GarchShapeSettings DecodeGarchShapeSettings(const nuv::ParsedStatement& model) {
  GarchShapeSettings shape;
  shape.arch_lags = ModelLagList(model, ModelSlot::kArchQ);
  shape.garch_lags = ModelLagList(model, ModelSlot::kGarchP);
  // When the option is absent or matches neither value, startup_form keeps the record's own
  // initial value.
  if (SlotPresent(model, ModelSlot::kStartup)) {
    const std::int32_t startup = SlotInt(model, ModelSlot::kStartup);
    if (startup == OptionValue(kestrel_options::ModelStartup::kInittwo)) {
      shape.startup_form = variance::StartupForm::kInitTwo;
    } else if (startup == OptionValue(kestrel_options::ModelStartup::kInitone)) {
      shape.startup_form = variance::StartupForm::kInitOne;
    }
  }
  return shape;
}

}  // namespace kestrel
