#pragma once
// The result tables of the current model fed from the run state: the
// procedure gathers what each table reads, tables/ formats it.
#include "tables/fit_summary.h"
#include "tables/model_table_context.h"
#include "tables/parameter_estimates_input.h"

namespace kestrel {

struct RunState;
struct StepRunState;
struct ModelRunState;

// The run's output manager, report options and step status.
ModelTableContext TableContextOf(StepRunState& step_run, ModelRunState& model_run);

// The step's part of the parameter-estimates input: the procedure, the
// fit's MSE (of `statistics`), the engine bridge and the input data set.
void FillEstimatesStepFields(const StepRunState& step_run, const FitStatistics& statistics,
                             ParameterEstimatesInput& input);

// WriteParameterEstimates with the step's part of the input filled in, for
// a fit whose statistics are `statistics`: the kept fit's
// (fitted_model.statistics), or one the report derives from it.
void ReportParameterEstimates(StepRunState& step_run, ModelRunState& model_run,
                              const FitStatistics& statistics, ParameterEstimatesInput& input);

// WriteFitSummary of the run's fit statistics, with the test sections the
// procedure has built, headed by the title's fit-summary heading.
void ReportFitSummary(RunState& run, EstimationTitle title);

}  // namespace kestrel
