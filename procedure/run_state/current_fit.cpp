// The current model's fit as the run state finds it: the kept fit belongs
// to the current MODEL statement in the current BY group, and a likelihood
// model's fit kept its record.
#include "procedure/run_state/by_group_part.h"
#include "procedure/run_state/model_settings.h"

namespace kestrel {

bool FitBelongsToCurrentModel(const ByGroupRunState& run) {
  const FittedModel& fitted = run.fitted_model;
  return fitted.model_position == run.current_model_position && fitted.by_group == run.by_group_number;
}

const FittedModel* CurrentFittedModel(const ByGroupRunState& run) {
  const FittedModel& kept = run.fitted_model;
  return kept.present && FitBelongsToCurrentModel(run) ? &kept : nullptr;
}

bool LikelihoodFitMissing(const ModelFlags& flags, const FittedModel& fitted) {
  // The likelihood roads keep their record only when their estimates stand.
  return (flags.garch != 0 && FitRecordOf<GarchFitRecord>(fitted) == nullptr) ||
         (flags.hetero_only != 0 && FitRecordOf<HeteroFitRecord>(fitted) == nullptr);
}

}  // namespace kestrel
