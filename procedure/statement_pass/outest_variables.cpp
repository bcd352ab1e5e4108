// The variables a KESTREL MODEL statement brings to the OUTEST data set:
// its response, then its regressors, each by its run-wide name number, so a
// variable that several models use (as response of one and regressor of
// another, say) has one column, placed at its first use.
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/statement_pass/pass_neighbours.h"

namespace kestrel {

namespace {

// A regressor's number: the run-wide number of its parameter name. The
// intercept has its own column and is passed over wherever it stands (under
// NOINT the first entry is a real regressor).
void AddRegressorNumbers(const std::vector<ParameterColumn>& parameters, LagUnion& variables) {
  for (const ParameterColumn& parameter : parameters) {
    if (parameter.intercept != 0 || parameter.name == nullptr) continue;
    variables.Add(parameter.name->run_number);
  }
}

}  // namespace

void CollectKestrelOutestVariables(const ModelStatementSlot& slot, LagUnion& variables) {
  const ModelNameEntry* response = GetDependentVariable(slot);
  if (response != nullptr) variables.Add(response->run_number);
  // With or without CLASS variables the regressor columns are named by the
  // parameters: a CLASS effect gives one column per level, a continuous
  // effect or an interaction one column under its parameter name, which is
  // also the number the row writer looks the column up by.
  AddRegressorNumbers(slot.parameters, variables);
}

}  // namespace kestrel
