#include "procedure/fit_report/model_tables.h"

#include "procedure/fit_report/fit_summary_sections.h"
#include "procedure/run_state.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates.h"

namespace kestrel {

ModelTableContext TableContextOf(RunState& run) {
  ModelTableContext context;
  context.manager = run.manager;
  context.report = &run.report;
  context.step_status = &run.step_status;
  return context;
}

void FillEstimatesStepFields(const RunState& run, ParameterEstimatesInput& input) {
  input.kestrel_rows = IsMainProcedure(run);
  input.fit_mse = run.fit.mse;
  input.engine_bridge = UsesEngineBridge(run);
  input.input_data_set = run.input;
}

void ReportParameterEstimates(RunState& run, ParameterEstimatesInput& input) {
  FillEstimatesStepFields(run, input);
  WriteParameterEstimates(TableContextOf(run), input);
}

void ReportFitSummary(RunState& run, EstimationTitle title) {
  FitSummaryInput input;
  input.fit = &run.fit;
  input.durbin_watson_order = run.durbin_watson_order;
  WriteFitSummary(TableContextOf(run), input, FitSummarySectionsOf(run), title);
}

}  // namespace kestrel
