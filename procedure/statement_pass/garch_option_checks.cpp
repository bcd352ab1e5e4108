#include "procedure/statement_pass/garch_option_checks.h"

#include <string>

#include "interface/kestrel_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/process_flags.h"

namespace kestrel {

namespace {

using kestrel_options::ModelCovest;
using kestrel_options::ModelDist;
using kestrel_options::ModelGarchType;
using kestrel_options::ModelSlot;
using kestrel_options::ModelStartup;

bool HasGarchType(const nuv::ParsedStatement& model, ModelGarchType type) {
  return SlotPresent(model, ModelSlot::kGarchType) &&
         SlotInt(model, ModelSlot::kGarchType) == OptionValue(type);
}

// The description of the process TYPE= asks for (plain GARCH for its kinds).
const variance::VarianceProcess& ProcessAskedFor(const nuv::ParsedStatement& model) {
  if (!SlotPresent(model, ModelSlot::kGarchType))
    return variance::ProcessOf(variance::VarianceModelType::kGarch);
  return variance::ProcessOf(
      ProcessOfKeyword(static_cast<ModelGarchType>(SlotInt(model, ModelSlot::kGarchType))));
}

}  // namespace

void CheckGarchStatementOptions(StepRunState& run, nuv::ParsedStatement& model) {
  const variance::VarianceProcess& process = ProcessAskedFor(model);
  if (!process.AllowsStudentT() && SlotInt(model, ModelSlot::kDist) == OptionValue(ModelDist::kT)) {
    IssueMessage(messages::kEgarchWithStudentT);
    MutableSlot(model, ModelSlot::kDist).number = OptionValue(ModelDist::kNormal);
    KeepWorstStatus(run, completion::kWarning);
  }
  // EGARCH's covariance is the inverse Hessian (or the own optimizer's
  // quasi-Newton matrix): the outer product of its scores is never formed,
  // so a COVEST= that asks for it would otherwise go unheeded without a word.
  if (process.covariance_from_hessian && SlotPresent(model, ModelSlot::kCovest)) {
    const int covest = SlotInt(model, ModelSlot::kCovest);
    const char* asked = covest == OptionValue(ModelCovest::kOp)    ? "OP"
                        : covest == OptionValue(ModelCovest::kQml) ? "QML"
                                                                   : nullptr;
    if (asked != nullptr) {
      IssueMessage(messages::kEgarchCovestNotUsed,
                   MessageText{static_cast<int>(std::char_traits<char>::length(asked)), asked});
      KeepWorstStatus(run, completion::kWarning);
    }
  }
  if (HasGarchType(model, ModelGarchType::kStationary) && SlotPresent(model, ModelSlot::kStartup) &&
      SlotInt(model, ModelSlot::kStartup) == OptionValue(ModelStartup::kEstimate)) {
    IssueMessage(messages::kStationaryStartupEstimate);
    nuv::OptionSlot& startup = MutableSlot(model, ModelSlot::kStartup);
    startup.present = 0;
    startup.number = 0;
    KeepWorstStatus(run, completion::kWarning);
  }
}

void CheckStudentTNeedsVarianceModel(StepRunState& run, nuv::ParsedStatement& model, bool has_hetero) {
  if (has_hetero || !SlotPresent(model, ModelSlot::kDist) ||
      SlotInt(model, ModelSlot::kDist) != OptionValue(ModelDist::kT)) {
    return;
  }
  const bool has_garch = SlotPresent(model, ModelSlot::kArchQ) ||
                         SlotNumber(model, ModelSlot::kArchQSingle) > 0 ||
                         SlotPresent(model, ModelSlot::kGarchP) ||
                         SlotNumber(model, ModelSlot::kGarchPSingle) > 0;
  if (has_garch) return;
  IssueMessage(messages::kStudentTWithoutVarianceModel);
  MutableSlot(model, ModelSlot::kDist).number = OptionValue(ModelDist::kNormal);
  KeepWorstStatus(run, completion::kWarning);
}

void CheckStartValueCount(StepRunState& step_run, ModelRunState& model_run) {
  const ModelSettings& m = model_run.settings;
  if (m.start_value_count <= 0) return;
  // Least squares and the Yule-Walker steps start from nothing: INITIAL=
  // reaches only a likelihood fit or the joint ULS/ML fit of AR errors, and
  // a model with none of them would drop the values without a word.
  const bool iterative_fit = model_run.flags.garch != 0 || model_run.flags.hetero_only != 0 ||
                             (model_run.ar_lag_count > 0 && model_run.flags.uls_or_ml != 0);
  if (!iterative_fit) {
    IssueMessage(messages::kStartValuesNotUsed, static_cast<int>(m.start_value_count));
    KeepWorstStatus(step_run, completion::kWarning);
    return;
  }
  const int startup_values = model_run.flags.garch != 0 && model_run.flags.startup_initial != 0
                                 ? (m.garch_start_form == 2 ? 2 : 1)
                                 : 0;
  // Under NOINT the parameter count leaves out one position too many: the
  // fit takes a start value for every parameter of its estimates table.
  const int usable = m.parameter_count + (model_run.flags.noint != 0 ? 1 : 0) + startup_values;
  if (m.start_value_count <= usable) return;
  IssueMessage(messages::kTooManyStartValues, static_cast<int>(m.start_value_count), usable, usable);
  KeepWorstStatus(step_run, completion::kWarning);
}

}  // namespace kestrel
