/*
 * Feeds the table writers from the state of a running step. Both report functions build a table
 * context from the step and model state and pass it to a writer along with an input struct. The
 * estimates path first sets the step's own fields in the caller's input, replacing what was there,
 * while the fit-summary path reads the statistics kept in the run's fitted model.
 */
#include "procedure/fit_report/model_tables.h"

#include "procedure/fit_report/fit_summary_sections.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/run_state.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates.h"

namespace kestrel {

// The context points into both states instead of copying the report options and step status, so it
// must not outlive either.
ModelTableContext TableContextOf(StepRunState& step_run, ModelRunState& model_run) {
  ModelTableContext context;
  context.manager = step_run.manager;
  context.report = &model_run.report;
  context.step_status = &step_run.step_status;
  context.found_while_writing = IssuingReceiver();
  return context;
}

void FillEstimatesStepFields(const StepRunState& step_run, const FitStatistics& statistics,
                             ParameterEstimatesInput& input) {
  input.kestrel_rows = IsMainProcedure(step_run);
  input.fit_mse = statistics.mse;
  input.engine_bridge = UsesEngineBridge(step_run);
  input.input_data_set = step_run.input;
}

void ReportParameterEstimates(StepRunState& step_run, ModelRunState& model_run,
                              const FitStatistics& statistics, ParameterEstimatesInput& input) {
  FillEstimatesStepFields(step_run, statistics, input);
  WriteParameterEstimates(TableContextOf(step_run, model_run), input);
}

// Needs the fitted model's statistics in place beforehand, since the input only points at them.
void ReportFitSummary(RunState& run, EstimationTitle title) {
  FitSummaryInput input;
  input.fit = &run.fitted_model.statistics;
  input.durbin_watson_order = run.durbin_watson_order;
  WriteFitSummary(TableContextOf(run, run), input, FitSummarySectionsOf(run), title);
}

}  // namespace kestrel
