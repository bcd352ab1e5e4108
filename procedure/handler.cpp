#include "procedure/handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/group_row_count.h"
#include "module/floating_point_error.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/statement_kind.h"
#include "procedure/statement_pass/garch_option_checks.h"
#include "procedure/statements/procedure_context.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

constexpr std::int64_t kPoolBlockSize = 1024;
constexpr int kPerGroupPoolFlags = 0x4000;
constexpr int kManagerMessageGroup = 328;
constexpr unsigned kReleaseAllButLevelizedParts = 0xFFFFFFCFu;
constexpr double kCapacityGrowth = 1.2;

bool IsModel(const nuv::ParsedStatement* s) { return IsStatement(*s, StatementKind::kModel); }
bool IsOutput(const nuv::ParsedStatement* s) { return IsStatement(*s, StatementKind::kOutput); }

nuv::ParsedStatement* FirstStatementAfterProc(const StepRunState& run) {
  nuv::ParsedStatement* proc = run.context->statements;
  return proc == nullptr ? nullptr : proc->next;
}

void ReleaseBridge(StepRunState& run) {
  if (run.mode == ProcedureMode::Kestrel && run.engine_choice == 0 && run.bridge.operations != nullptr &&
      run.bridge.operations->release != nullptr) {
    run.bridge.operations->release(&run.bridge);
  }
}

void OpenOutputSession(StepRunState& run) {
  nuv::TaskRecord* task = Host()->task;
  void* session = nullptr;
  const int status = HostOutputOpen(&session, task->session, task);
  run.output_session = static_cast<nuv::OutputSession*>(session);
  if (status < 0) {
    HostStatusMessage(status);
    EndStep(status);
  }
  nuv::OutputAttribute attributes[4] = {
      TextAttribute(nuv::key::kClass, "ozr"), TextAttribute(nuv::key::kKind, "manager"),
      ObjectOutAttribute(nuv::key::kObjectOut), IntAttribute(nuv::key::kMessageGroup, kManagerMessageGroup)};
  run.step_status = CallObjectMethod(run.output_session, nullptr, nuv::method::kCreateObject, 4, attributes);
  if (run.step_status < 0) EndStep(run.step_status);
  run.manager = static_cast<nuv::OutputManager*>(attributes[2].object);
}

void MakePerGroupPool(ByGroupRunState& run) {
  const std::uint32_t status = HostPoolCreateInSlot(&run.per_group_pool, kPoolBlockSize, kPerGroupPoolFlags,
                                                    1);
  if (status == kPoolOutOfMemory || run.per_group_pool == nullptr) {
    EndStep(completion::kOutOfMemory);
  }
}

// Counts the current group's observations through the reader.
std::int64_t CountGroupObservations(StepRunState& run) {
  const std::int64_t count = CountGroupRows(run.reader);
  run.reader.flags &= ~nuv::kReaderCountRows;
  return count;
}

void SizingPass(RunState& run) {
  run.flags.decoded = 0;
  run.current_model_position = -1;
  run.current_output_position = -1;
  ResetModelIndex(run);
  for (nuv::ParsedStatement* s = FirstStatementAfterProc(run); s != nullptr; s = s->next) {
    if (IsModel(s)) {
      AdvanceModelIndex(run, run);
      DecodeModelSettings(run, s);
      if (IsMainProcedure(run)) CheckStartValueCount(run, run);
    }
  }
  run.current_model_index = -1;
  run.ar_lag_count = 0;
  run.settings = ModelSettings{};
  ObservationCapacity(run) = 0;
  HostDataSetRewind(run.input, kRewindBeforeFirst);
}

struct GroupOutcome {
  std::int32_t failed_models = 0;
  std::int32_t failed_outputs = 0;
  bool end_loop = false;
};

bool RestrictionNamesFailed(const StepRunState& step_run, const ModelRunState& model_run) {
  return step_run.step_status == completion::kFailed &&
         model_run.model_outcome == ModelOutcome::kRestrictionNamesUnmatched;
}

// A model refused before its fit leaves nothing for the plots and the OUTPUT
// statements that follow it.
bool RefusedBeforeFit(const ModelRunState& model_run) {
  return model_run.model_outcome == ModelOutcome::kRefusedBeforeFit;
}

// KESTREL readies its model data for the group and fails on a group without
// usable rows; MERLIN reads its rows as it estimates, so a group without any
// observation is caught here, and both procedures end such a step alike.
bool MerlinGroupHasObservations(std::int64_t group_rows, bool by_groups) {
  if (group_rows > 0) return true;
  IssueMessage(by_groups ? messages::kNoObservationsInByGroup : messages::kNoObservations);
  return false;
}

// The rows of the model whose statements are done in this group: the next
// group prepares them again, so a step of 10,000 models does not hold every
// model's rows (and its block of records) until it ends.
void ReleaseModelRows(StepRunState& step, std::int32_t model_index) {
  if (!IsMainProcedure(step)) return;
  if (ModelStatementSlot* slot = ModelSlotAt(step, model_index)) slot->rows.Release();
}

GroupOutcome RunGroupStatements(RunState& run) {
  GroupOutcome outcome;
  run.flags.decoded = 0;
  run.current_model_position = -1;
  run.current_output_position = -1;
  ResetModelIndex(run);
  for (nuv::ParsedStatement* s = FirstStatementAfterProc(run); s != nullptr; s = s->next) {
    if (IsModel(s)) {
      ReleaseModelRows(run, run.current_model_index);
      AdvanceModelIndex(run, run);
      const bool fittable = IsMainProcedure(run)
                                ? PrepareModelData(run) == 0
                                : MerlinGroupHasObservations(run.group_rows, run.by_variable_count > 0);
      if (!fittable) {
        // The group cannot be fitted: count it as a failed model so that the
        // step cannot end as if everything had run.
        KeepWorstStatus(run, run.step_status != 0 ? run.step_status : completion::kWarning);
        ++outcome.failed_models;
        break;
      }
      EstimateModel(run, s);
      if (run.flags.plots != 0 && !RestrictionNamesFailed(run, run) && !RefusedBeforeFit(run)) {
        BuildFitPlotData(run);
      }
      if (run.model_group != nullptr) {
        const std::int32_t status = ReleaseOutputObject(run.model_group);
        run.model_group = nullptr;
        if (status < 0) ReportOutputError(status);
      }
      if (run.step_status != 0) {
        KeepWorstStatus(run, run.step_status);
        if (RestrictionNamesFailed(run, run)) {
          outcome.end_loop = true;
          return outcome;
        }
        ++outcome.failed_models;
      }
    } else if (IsOutput(s)) {
      if (run.flags.garch != 0 && run.step_status != 0) continue;
      if (RefusedBeforeFit(run)) continue;
      WriteOutputDataSet(run, s);
      if (run.step_status != 0) {
        KeepWorstStatus(run, run.step_status);
        ++outcome.failed_outputs;
      }
    }
  }
  return outcome;
}

void ByGroupLoop(RunState& run) {
  MakePerGroupPool(run);
  run.by_group_number = -1;
  while (HostDataSetNextGroup(run.input) != 0) {
    ++run.by_group_number;
    const std::int64_t count = CountGroupObservations(run);
    run.group_rows = count;
    HostDataSetRewind(run.input, kRewindGroupStart);
    if (ObservationCapacity(run) < count) {
      ObservationCapacity(run) = GrowObservationCapacity(ObservationCapacity(run), count);
    }
    const GroupOutcome outcome = RunGroupStatements(run);
    ReleaseModelRows(run, run.current_model_index);
    if (outcome.end_loop) return;
    if (GroupFailedEntirely(outcome.failed_models, run.current_model_position, outcome.failed_outputs,
                            run.current_output_position)) {
      KeepWorstStatus(run, completion::kAllStatementsFailed);
    }
    if (IsMainProcedure(run)) {
      ReleaseDesign(run, kReleaseAllButLevelizedParts);
    }
    HostPoolDestroy(run.per_group_pool);
    run.per_group_pool = nullptr;
    MakePerGroupPool(run);
  }
  // A data set without rows read by BY groups has no group at all, so no
  // group can say that its model was not estimated. The step says it once,
  // as the one group of a data set without BY variables does, and ends the
  // same way: nothing was estimated.
  if (run.by_group_number < 0) {
    IssueMessage(messages::kNoObservations);
    KeepWorstStatus(run, completion::kAllStatementsFailed);
  }
}

void CloseUtilityFiles(StepRunState& run) {
  for (nuv::Handle& file : run.utility_files) {
    if (file == nullptr) continue;
    const int status = HostFileClose(file);
    file = nullptr;
    if (status < 0) {
      HostStatusMessage(status);
      EndStep(completion::kHostOperation);
    }
  }
}

// The covariance extension at the normal end of the step; a step that ends
// otherwise releases it as its run state is dropped.
void ReleaseCovarianceExtension(ModelRunState& run) {
  if (const int status = run.covariance.Release(); status != 0) {
    HostStatusMessage(status);
    EndStep(completion::kHostOperation);
  }
}

void ReleasePools(StepRunState& step_run, ByGroupRunState& group_run) {
  if (group_run.per_group_pool != nullptr) HostPoolDestroy(group_run.per_group_pool);
  if (step_run.allocator_pool != nullptr) HostPoolDestroy(step_run.allocator_pool);
  if (step_run.run_pool != nullptr) NamedPoolDestroy(step_run.run_pool);
  group_run.per_group_pool = nullptr;
  step_run.allocator_pool = nullptr;
  step_run.run_pool = nullptr;
}

}  // namespace

std::int32_t KeepWorstStatus(StepRunState& run, std::int32_t status) {
  run.worst_status = std::max(run.worst_status, status);
  return run.worst_status;
}

std::int32_t GrowObservationCapacity(std::int32_t capacity, std::int64_t needed) {
  if (needed <= capacity) return capacity;
  const double shortfall = static_cast<double>(needed - capacity);
  return capacity + static_cast<std::int32_t>(std::trunc(kCapacityGrowth * shortfall));
}

bool GroupFailedEntirely(std::int32_t failed_models, std::int32_t last_model_position,
                         std::int32_t failed_outputs, std::int32_t last_output_position) {
  return (failed_models > 0 && failed_models > last_model_position) ||
         (failed_outputs > 0 && failed_outputs > last_output_position);
}

std::int32_t FinalCompletionCode(std::int32_t worst_status) {
  return worst_status != 0 ? std::max<std::int32_t>(worst_status, completion::kWarning) : 0;
}

namespace {

// The step from the PROC statement to the final completion code.
int RunProcedureStep() {
  RunState run{};
  run.context = CreateProcedureContext();
  run.step_status = 0;
  run.observer = AsProcedureObserver(HostStepObserver(Host()->task->session));
  OpenOutputSession(run);

  run.utility_files.fill(nullptr);
  run.allocator_pool = HostPoolCreate(0, kPoolBlockSize, 0);
  if (run.allocator_pool == nullptr) EndStep(completion::kOutOfMemory);
  run.run_pool = CreateNamedPool("KESTREL POOL");
  if (run.run_pool == nullptr) EndStep(completion::kOutOfMemory);

  RunStatementPass(run);
  if (run.step_status != 0) {
    ReleaseBridge(run);
    ReleasePools(run, run);
    return HostErrorExit(std::max<std::int32_t>(run.step_status, completion::kWarning), 0);
  }

  SizingPass(run);
  ByGroupLoop(run);
  if (run.constraint_trace_asked && !run.constraint_trace_written)
    IssueMessage(messages::kConstraintTraceOnlyBySqp);

  run.worst_status = FinalCompletionCode(run.worst_status);
  CloseUtilityFiles(run);
  ReleaseBridge(run);
  ReleaseCovarianceExtension(run);
  ReleasePools(run, run);
  return HostErrorExit(KeepWorstStatus(run, run.worst_status), 0);
}

}  // namespace

int RunStepTurningFaultsIntoCompletion(int (*step)()) {
  try {
    return step();
  } catch (const FloatingPointException& fault) {
    IssueMessage(messages::kStepStoppedByFault, TextArgument(fault.what()));
    return HostErrorExit(completion::kInternalCheck, 0);
  }
}

int RunProcedure() { return RunStepTurningFaultsIntoCompletion(&RunProcedureStep); }

}  // namespace kestrel
