/*
 * Collects from the step and the current model what the OUTEST definition needs, and later gives
 * the row writers their view of the defined data set. The definition leaves its layout in the step
 * state and returns the writer to the caller, while OutestSinkOf reads both from the run, so the
 * data set has to be defined before a sink is of use. The sink borrows the layout and row buffers
 * and does not own them.
 */
#include "procedure/outest/outest_data_set.h"

#include <string>

#include "module/host/data_sets.h"
#include "outputs/outest_definition.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/variance_model_form.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

// The name of run-wide variable-list entry `number`: KESTREL names it from
// the model slots (responses and parameters), MERLIN from the input data set.
bool EntryName(StepRunState& run, std::int32_t number, std::string& name) {
  if (IsMainProcedure(run)) return FindVariableByNumber(run, number, name) == 0;
  nuv::VariableAttributes* attributes = nullptr;
  if (HostVariableAttributes(run.input, number, &attributes) != 0 || attributes == nullptr ||
      attributes->name == nullptr) {
    // The name is left untouched on this path, so a caller must go by the return value.
    return false;
  }
  name.assign(attributes->name, attributes->name_length);
  return true;
}

}  // namespace

void* DefineOutestDataSet(StepRunState& step_run, const ModelRunState& model_run) {
  const StatementPassState& pass = step_run.pass;
  OutestDefinitionInput input;
  input.data_set = step_run.outest;
  input.input = step_run.input;
  input.variables = pass.outest_variables.values;
  input.ar_lags = pass.ar_lags.values;
  input.arch_lags = pass.arch_lags.values;
  input.garch_lags = pass.garch_lags.values;
  input.largest_hetero_parameters = pass.largest_hetero_parameters;
  input.variance = VarianceModelFormOf(model_run.flags);
  input.covout = model_run.flags.covout != 0;
  input.method_ml = model_run.flags.method_ml != 0;
  input.copy_by_variables = IsMainProcedure(step_run);
  // Without both a count and an array the list of BY variables stays as the input's default.
  if (step_run.by_variable_count > 0 && step_run.by_variable_numbers != nullptr) {
    input.by_variables = {step_run.by_variable_numbers, static_cast<std::size_t>(step_run.by_variable_count)};
  }
  // Holds the step by reference, so it must not be called once the step state is gone.
  input.entry_name = [&step_run](std::int32_t number, std::string& name) {
    return EntryName(step_run, number, name);
  };
  input.rows = &step_run.outest_rows;
  input.method_name = model_run.method_name.text;
  input.values = step_run.output_row;
  Findings findings;
  OutestDefinition definition = DefineOutestVariables(input, findings);
  IssueFindings(findings);
  // Kept in the step because sinks hold a plain pointer to it; a sink taken before a new
  // definition must not be used after it.
  step_run.outest_layout = std::move(definition.layout);
  return definition.writer;
}

OutestSink OutestSinkOf(StepRunState& run) {
  OutestSink sink;
  sink.layout = run.outest_layout.get();
  sink.writer = run.outest_writer;
  sink.values = run.output_row;
  sink.rows = &run.outest_rows;
  sink.variables = run.pass.outest_variables.values;
  sink.ar_lags = run.pass.ar_lags.values;
  return sink;
}

}  // namespace kestrel
