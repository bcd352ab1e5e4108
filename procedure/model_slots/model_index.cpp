#include "procedure/model_slots/model_index.h"

#include <algorithm>

#include "procedure/run_state.h"

namespace kestrel {

void ResetModelIndex(RunState& run) { run.current_model_index = -1; }

void AdvanceModelIndex(RunState& run) {
  const int last = IsMainProcedure(run) ? run.slot_count - 1 : run.model_statement_count - 1;
  run.current_model_index = std::min(run.current_model_index + 1, std::max(last, 0));
}

int GetModelIndex(const RunState& run) { return run.current_model_index; }

void SetModelIndex(RunState& run, int index) { run.current_model_index = index; }

}  // namespace kestrel
