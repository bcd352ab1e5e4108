#include "procedure/garch_fit/likelihood_road.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "interface/completion_code.h"
#include "kernels/packed_storage.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/fit_report/likelihood_history_table.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/fit_report/ols_estimates.h"
#include "procedure/garch_fit/garch_bridge.h"
#include "procedure/garch_fit/kink_warning.h"
#include "procedure/garch_fit/likelihood_kind.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/run_state.h"
#include "tables/parameter_estimates.h"
#include "variance/likelihood_convergence_table.h"

namespace kestrel {

FitStatistics CommonLikelihoodStatistics(FitStatistics s, const variance::LikelihoodFitResult& result) {
  const variance::FitStatistics& v = result.statistics;
  s.sse = v.sse;
  s.mse = v.mse;
  s.observations_used = static_cast<std::int32_t>(v.used);
  s.observations = static_cast<double>(v.used);
  s.parameter_count = result.df_parameters;
  s.error_df = std::max<std::int32_t>(0, s.observations_used - result.df_parameters);
  s.mae = v.mae;
  s.mape = v.mape;
  s.log_likelihood = result.log_likelihood;
  s.aic = result.criteria.aic;
  s.sbc = result.criteria.sbc;
  s.hqc = result.criteria.hqc;
  s.durbin_watson.clear();
  return s;
}

namespace {

// The default engine (the host's, through the bridge) or the module's own;
// the engine is given the names of the parameters (no intercept place
// under NOINT), and its limit is the one its run ends at and its messages
// name.
void OpenEngine(StepRunState& step_run, ModelRunState& model_run, LikelihoodFitKind& kind,
                GarchBridgeSession& bridge) {
  const std::span<const std::string> names = kind.PositionNames();
  const std::size_t first = kind.DropsIntercept() && !names.empty() ? 1 : 0;
  OpenEngineBridge(step_run, model_run, model_run.fit_settings,
                   std::vector<std::string>(names.begin() + first, names.end()), bridge);
  variance::LikelihoodFitRequest& request = kind.Request();
  request.engine = bridge.solver.get();
  if (bridge.solver != nullptr) request.max_iterations = bridge.iteration_limit;
}

// The run of the likelihood, with the module's own iteration history
// (ITPRINT; the engine prints its own, OptimizationDetail). The fit's
// findings come after its run and before the history table.
const variance::LikelihoodFitResult& RunLikelihood(const StepRunState& step_run,
                                                   const ModelRunState& model_run, LikelihoodFitKind& kind,
                                                   GarchBridgeSession& bridge) {
  const bool printing = model_run.flags.printing != 0;
  variance::LikelihoodFitRequest& request = kind.Request();
  std::unique_ptr<LikelihoodHistoryTable> history;
  if (printing && model_run.flags.itprint != 0 && bridge.solver == nullptr) {
    history = std::make_unique<LikelihoodHistoryTable>(step_run.manager, kind.PositionNames(),
                                                       kind.DropsIntercept(), kind.ParameterCount(),
                                                       kind.StartupColumns());
  }
  request.history = history.get();
  const variance::LikelihoodFitResult& result = kind.Estimate();
  IssueFindings(result.findings);
  if (kind.Description().warns_on_kinks) {
    WarnEstimatesOnKink(result.kinks, kind.PositionNames(), kind.DropsIntercept());
  }
  request.history = nullptr;
  history.reset();
  bridge.CloseOutput();
  return result;
}

// What the log and the listing say of the run: the kind's words, the
// convergence status, whether the SQP technique wrote its trace (for the
// step's end); false when the model has no estimates.
bool ReportRun(StepRunState& step_run, const ModelRunState& model_run, LikelihoodFitKind& kind,
               const variance::LikelihoodFitResult& result) {
  if (result.constraint_trace_written) step_run.constraint_trace_written = true;
  kind.ReportBeforeStatus();
  if (result.convergence_due) {
    const bool new_table = !kind.Description().status_follows_history || model_run.flags.itprint == 0;
    // A failed publishing call is reported by the output call itself.
    static_cast<void>(variance::WriteLikelihoodConvergenceStatus(step_run.manager, result.convergence,
                                                                 kind.Request().max_iterations, new_table));
  }
  return kind.ReportOutcome();
}

// What the likelihood fit leaves the later stages, made once where it
// ends: its statistics in the kept fit's record, read by the fit summary
// (printed or not), and its record (with the score rows when OUTEST asks
// for them), kept as the model's fit from here on: its own tables (the
// residual tests of its fit summary) read it before the model ends,
// OUTEST, OUTPUT and the graphs after.
void PublishFit(const StepRunState& step_run, ByGroupRunState& group_run, ModelRunState& model_run,
                const LikelihoodFitKind& kind, ModelEstimation& estimation) {
  FitStatistics& published = group_run.fitted_model.statistics;
  published = kind.FitStatisticsOf(published);
  if (kind.Description().replaces_least_squares_mse) {
    estimation.mse = published.mse;
  }
  KeepFitRecord(group_run, model_run, estimation.ols,
                kind.FitToKeep(published, ScoreRowsWanted(model_run.flags, step_run.outest)));
}

// The parameter estimates: every position with the covariance of the
// estimates itself (no MSE scaling); a parameter the kind holds shows as
// such.
void WriteEstimates(StepRunState& step_run, ModelRunState& model_run, const FitStatistics& statistics,
                    LikelihoodFitKind& kind) {
  const variance::LikelihoodFitResult& result = kind.Result();
  const auto n = static_cast<std::int32_t>(result.estimates.size());
  std::vector<double> std_errors(sizes::Count(n), 0.0);
  const std::vector<char> status = kind.EstimateStatus();
  ParameterEstimatesInput input;
  input.d = n;
  input.m = n;
  input.df = statistics.error_df;
  input.estimates = result.estimates;  // read only: the table shows rounding noise as 0 as it formats
  input.std_errors = std_errors;
  input.covariance = result.covariance.size() == PackedSize(n) ? result.covariance.data() : nullptr;
  input.status = status;
  input.design_columns = kind.DesignColumns();
  input.name_print_width = step_run.name_print_width;
  kind.DescribeEstimateRows(input);
  const ParameterNameTexts labels(kind.PositionNames());
  input.parameter_names = labels.buffers;
  ReportParameterEstimates(step_run, model_run, statistics, input);
}

// The results group: the fit summary, the parameter estimates and the TEST
// hypotheses on the likelihood estimates, with an error variance of 1 (the
// covariance is the estimates' own).
void WriteResults(RunState& run, LikelihoodFitKind& kind, bool engine) {
  kind.BeforeResults(run);
  const std::string group_name(kind.Description().results_group);
  void* results = OpenOutputGroup(run.manager, group_name.c_str(), CatalogueOutputText(kind.ResultsLabel()));
  ReportFitSummary(run, EstimationTitle::kMaximumLikelihood);
  WriteEstimates(run, run, run.fitted_model.statistics, kind);
  const LikelihoodTestedEstimates estimates = kind.TestedEstimates(engine);
  TestedFit tested{estimates.parameters, estimates.covariance, 1.0, run.fitted_model.statistics.error_df,
                   estimates.likelihood_tests};
  tested.holds = estimates.holds;
  tested.intercept_place = estimates.intercept_place;
  tested.title = EstimationTitle::kMaximumLikelihood;
  WriteHypothesisTests(run, kind.Hypotheses(), tested);
  CloseOutputGroup(results);
}

}  // namespace

std::int32_t EstimateAndReportLikelihood(RunState& run, LikelihoodFitKind& kind,
                                         ModelEstimation& estimation) {
  const bool printing = run.flags.printing != 0;
  if (const std::int32_t status = kind.Prepare(run); status != 0) return status;
  void* group = printing && kind.Description().final_model_group
                    ? OpenOutputGroup(run.manager, "FinalModel",
                                      CatalogueOutputText(messages::kFinalModelGroupLabel))
                    : nullptr;
  GarchBridgeSession bridge;
  OpenEngine(run, run, kind, bridge);
  const variance::LikelihoodFitResult& result = RunLikelihood(run, run, kind, bridge);
  if (!ReportRun(run, run, kind, result)) return kind.EndNotEstimated(printing, group);
  // Stopped at a limit, questionable or without covariance: kept, with a warning.
  if (result.ended_short) KeepWorstStatus(run, nuv::completion::kWarning);
  PublishFit(run, run, run, kind, estimation);
  if (printing) WriteResults(run, kind, bridge.solver != nullptr);
  if (group != nullptr) CloseOutputGroup(group);
  return 0;
}

}  // namespace kestrel
