/*
 * Gives guarded access to the step's table of model slots and answers questions about single
 * slots. The run state owns the table once it is installed; before that, a lookup by index gives
 * null. Routines on one slot take it by reference, so the caller has to check the looked-up
 * pointer first. Regressors and HETERO parameters are matched by statement-time design column, and
 * both the size of a model row and the places in it rest on that match.
 */
#include "procedure/model_slots/model_slot_table.h"

#include <algorithm>

#include "procedure/model_names/parameter_names.h"
#include "procedure/run_state.h"

namespace kestrel {

namespace {
// Has static storage because FindParameterName returns its address; a name that is found points
// into the caller's vector instead and lasts only as long as that does.
const std::string kParameterNotFound = "ParamNameNotFound";
}  // namespace

void ModelSlotTableRelease::operator()(ModelSlotTable* table) const { delete table; }

// A table the run state already holds is replaced by the reset, which ends the use of slot
// pointers taken from it.
ModelSlotTable* InstallModelSlots(StepRunState& run, std::unique_ptr<ModelSlotTable> table) {
  run.model_slots.reset(table.release());
  return run.model_slots.get();
}

std::int32_t ModelSlotCount(const StepRunState& run) {
  return run.model_slots != nullptr ? static_cast<std::int32_t>(run.model_slots->slots.size()) : 0;
}

ModelStatementSlot* ModelSlotAt(StepRunState& step, std::int32_t model_index) {
  ModelSlotTable* table = step.model_slots.get();
  if (table == nullptr || model_index < 0 || model_index >= static_cast<std::int32_t>(table->slots.size()))
    return nullptr;
  return &table->slots[static_cast<std::size_t>(model_index)];
}

const ModelStatementSlot* ModelSlotAt(const StepRunState& step, std::int32_t model_index) {
  const ModelSlotTable* table = step.model_slots.get();
  if (table == nullptr || model_index < 0 || model_index >= static_cast<std::int32_t>(table->slots.size()))
    return nullptr;
  return &table->slots[static_cast<std::size_t>(model_index)];
}

int CountHeteroVariables(const ModelStatementSlot& slot) {
  return slot.hetero.present ? static_cast<int>(slot.hetero.parameters.size()) : 0;
}

// Compares run-wide numbers, not texts, and looks at the first response only. The first HETERO
// effect is not examined, so fewer than two effects give false at once.
bool ResponseAmongHeteroVariables(const ModelStatementSlot& slot) {
  if (slot.response_names.empty() || slot.hetero.effect_names.size() < 2) return false;
  const std::int32_t response = slot.response_names.front()->run_number;
  for (std::size_t i = 1; i < slot.hetero.effect_names.size(); ++i) {
    if (slot.hetero.effect_names[i]->run_number == response) return true;
  }
  return false;
}

ModelNameEntry* GetDependentVariable(const ModelStatementSlot& slot) {
  return slot.response_names.empty() ? nullptr : slot.response_names.front();
}

int CountKeptModelColumns(const ModelStatementSlot& slot) {
  const int response = slot.response_names.empty() ? 0 : 1;
  if (slot.parameters.empty()) return response;
  const auto in_use = std::count_if(slot.parameters.begin(), slot.parameters.end(),
                                    [](const ParameterColumn& p) { return p.status == 0; });
  return static_cast<int>(in_use) + 1;
}

bool GetKeptRegressorName(const ModelStatementSlot& slot, int k, std::string& name) {
  if (k < -1) return false;
  if (k == -1) {
    if (slot.response_names.empty()) return false;
    name = slot.response_names.front()->text;
    return true;
  }
  // k counts only parameters with status 0: with statuses 0, 2, 0, k = 1 gives the third
  // parameter. On a false return `name` is left as it was.
  int seen = 0;
  for (const ParameterColumn& parameter : slot.parameters) {
    if (parameter.status != 0) continue;
    if (seen++ == k) {
      name = parameter.ShownName();
      return true;
    }
  }
  return false;
}

int CountDistinctColumns(const ModelStatementSlot& slot) {
  int distinct = static_cast<int>(slot.parameters.size());
  for (const ParameterColumn& hetero : slot.hetero.parameters) {
    // Three regressors and two HETERO parameters, one of them on a regressor's column, make 4. The
    // total has to agree with the places AssignRowPositions gives out, so both rely on
    // SharedRegressor.
    if (SharedRegressor(slot, hetero) < 0) ++distinct;
  }
  return distinct;
}

int CountHeteroStatements(const StepRunState& run) {
  const ModelSlotTable* table = run.model_slots.get();
  return table != nullptr ? table->hetero_statement_count : 0;
}

int SharedRegressor(const ModelStatementSlot& slot, const ParameterColumn& hetero) {
  // Without this test a HETERO parameter that has no column could match a regressor marked the
  // same way.
  if (hetero.statement_column == kNoDesignColumn) return -1;
  for (std::size_t i = 0; i < slot.parameters.size(); ++i) {
    if (slot.parameters[i].statement_column == hetero.statement_column) return static_cast<int>(i);
  }
  return -1;
}

void AssignRowPositions(ModelStatementSlot& slot) {
  const auto regressors = static_cast<std::int32_t>(slot.parameters.size());
  for (std::int32_t i = 0; i < regressors; ++i) slot.parameters[static_cast<std::size_t>(i)].row_position = i;
  std::int32_t own = 0;
  for (ParameterColumn& hetero : slot.hetero.parameters) {
    const int shared = SharedRegressor(slot, hetero);
    // With three regressors, a HETERO parameter on the second one's column gets place 1, and two
    // more with columns of their own get 3 and 4, leaving own at 2.
    hetero.row_position = shared >= 0 ? shared : regressors + own++;
  }
  slot.hetero.own_columns = own;
}

int FindVariableByNumber(StepRunState& run, std::int32_t run_number, std::string& name) {
  ModelSlotTable* table = run.model_slots.get();
  if (table == nullptr) return 1;
  for (const ModelStatementSlot& slot : table->slots) {
    for (const ModelNameEntry* response : slot.response_names) {
      if (response->run_number == run_number) {
        name = response->text;
        return 0;
      }
    }
  }
  // A separate walk, so that a response of a later model is found before a parameter of an earlier
  // one with the same number.
  for (const ModelStatementSlot& slot : table->slots) {
    for (const auto* list : {&slot.parameters, &slot.hetero.parameters}) {
      for (const ParameterColumn& parameter : *list) {
        if (parameter.name != nullptr && parameter.name->run_number == run_number) {
          name = parameter.name->text;
          return 0;
        }
      }
    }
  }
  return 1;
}

int MeasureSlotNameWidth(const StepRunState& step) {
  std::vector<std::string> names;
  if (step.model_slots != nullptr) {
    for (const ModelStatementSlot& slot : step.model_slots->slots) {
      std::string name;
      for (int k = -1; GetKeptRegressorName(slot, k, name); ++k) names.push_back(name);
    }
  }
  return ParameterNameColumnWidth(names);
}

const std::string* FindParameterName(const std::vector<std::string>& parameter_names, const std::string* name,
                                     int count) {
  if (name == nullptr) return nullptr;
  // A count beyond the vector is cut to its size; a count of 0 or less finds nothing.
  const int limit = std::min(count, static_cast<int>(parameter_names.size()));
  for (int i = 0; i < limit; ++i) {
    if (SameName(parameter_names[static_cast<std::size_t>(i)], *name))
      return &parameter_names[static_cast<std::size_t>(i)];
  }
  return &kParameterNotFound;
}

}  // namespace kestrel
