/*
 * Counts the MODEL and HETERO statements that follow the PROC statement and moves the current
 * model index forward. The index is kept in the BY group's run state, where a reset puts it at -1
 * so that the first advance lands on model 0. Outside the main procedure the advance is limited by
 * the stored MODEL count, which therefore has to be set first.
 */
#include "procedure/model_slots/model_index.h"

#include <algorithm>

#include "interface/statements.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/statement_kind.h"

namespace kestrel {

StepStatementCounts CountStepStatements(const nuv::ParsedStatement* proc) {
  StepStatementCounts counts;
  for (const nuv::ParsedStatement* s = proc != nullptr ? proc->next : nullptr; s != nullptr; s = s->next) {
    const StatementKind kind = KindOf(*s);
    if (kind == StatementKind::kModel) ++counts.models;
    if (kind == StatementKind::kHetero) ++counts.heteros;
  }
  return counts;
}

int CountModelStatements(StepRunState& run) {
  const nuv::ParsedStatement* proc = run.context != nullptr ? run.context->statements : nullptr;
  run.model_statement_count = CountStepStatements(proc).models;
  return 0;
}

void ResetModelIndex(ByGroupRunState& run) { run.current_model_index = -1; }

void AdvanceModelIndex(StepRunState& step_run, ByGroupRunState& group_run) {
  const int last = IsMainProcedure(step_run) ? ModelSlotCount(step_run) - 1
                                             : step_run.model_statement_count - 1;
  // With three models the index goes -1, 0, 1, 2 and then stays at 2; with none, last is -1 and
  // the inner max still lets the index reach 0.
  group_run.current_model_index = std::min(group_run.current_model_index + 1, std::max(last, 0));
}

int GetModelIndex(const ByGroupRunState& run) { return run.current_model_index; }

void SetModelIndex(ByGroupRunState& run, int index) { run.current_model_index = index; }

}  // namespace kestrel
