#include "procedure/garch_fit/hetero_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "design/design_description.h"
#include "estimation/model_estimation.h"
#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/fit_report/likelihood_history_table.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/fit_report/ols_estimates.h"
#include "procedure/garch_fit/garch_bridge.h"
#include "procedure/garch_fit/garch_rows.h"
#include "procedure/garch_fit/hetero_restrictions.h"
#include "procedure/garch_fit/likelihood_test_hook.h"
#include "procedure/kestrel_fit/hetero_value_names.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/restrictions/tested_fit.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/settings/option_access.h"
#include "tables/fit_summary.h"
#include "tables/iteration_history.h"
#include "tables/parameter_estimates.h"
#include "tables/table_writer.h"
#include "variance/hetero_estimation.h"
#include "variance/hetero_hypothesis_statistics.h"
#include "variance/likelihood_convergence_table.h"

namespace kestrel {

namespace {

// Catalogue group 328: the "Hetero" group's label by link.
// Catalogue group 0: the heading of a maximum-likelihood fit summary.

// Where the model's values sit: the design row holds the intercept
// position (dropped from the likelihood when `first` is 1), the k
// regressors and the response; m HETERO values follow it (none under
// XBETA).
struct HeteroRowShape {
  int design_columns = 0;
  int first = 0;
  int k = 0;
  int m = 0;
  bool xbeta = false;
};

HeteroRowShape HeteroRowShapeOf(const ModelEstimationPlan& plan, const KestrelOlsColumns& columns,
                                int row_values, bool xbeta) {
  HeteroRowShape shape;
  shape.design_columns = columns.DesignCount();
  shape.first = plan.ols.DropsIntercept() ? 1 : 0;
  shape.k = shape.design_columns - 1 - shape.first;
  const int values = (columns.add_intercept ? 1 : 0) + row_values;
  shape.m = xbeta ? 0 : std::max(values - shape.design_columns, 0);
  shape.xbeta = xbeta;
  return shape;
}

// The model's rows in the layout the likelihood reads: x_1 .. x_k, y,
// z_1 .. z_m, one row per observation of the BY group.
struct HeteroRowBlock {
  std::vector<double> values;
  variance::VarianceRows rows;
};

// The kept values of a row lie together in the source's row: x_1 .. x_k
// end just before the response, which the HETERO values follow.
HeteroRowBlock ReadHeteroRows(ModelRowSource& source, const HeteroRowShape& shape, int row_width) {
  const int full = shape.design_columns + shape.m;
  const int stride = shape.k + 1 + shape.m;
  KESTREL_ASSERT(shape.first + shape.k == shape.design_columns - 1);
  HeteroRowBlock block;
  RowSliceReader reader(source, sizes::Index(std::max(full, row_width)), sizes::Index(shape.first),
                        sizes::Index(stride), block.values);
  std::span<const double> row;
  while (reader.Next(row)) reader.Keep();
  reader.Finish();
  block.rows.values = block.values.data();
  block.rows.count = static_cast<std::int64_t>(block.values.size()) / stride;
  block.rows.stride = stride;
  return block;
}

// The likelihood's model and options: the HETERO statement's (its codes
// when there is none: LINK=EXP, COEF= and STD= unrestricted), the start at
// the least-squares regression coefficients and the MODEL statement's
// optimiser options.
variance::HeteroEstimationRequest HeteroRequestOf(const HeteroSpec* statement, ModelRunState& model_run,
                                                  const ModelEstimationPlan& plan, const OlsFit& ols,
                                                  const HeteroRowShape& shape) {
  variance::HeteroEstimationRequest request;
  request.TakeSettings(model_run.fit_settings);
  variance::HeteroModelSettings& s = request.settings;
  s.regression_count = shape.k;
  s.hetero_count = shape.m;
  s.link = static_cast<variance::HeteroLink>(statement != nullptr ? statement->link : 1);
  s.noconst = statement != nullptr && statement->noconst != 0;
  s.xbeta = shape.xbeta;
  s.response_centre = plan.ols.center && !IsNonFinite(ols.response_mean) ? ols.response_mean : 0.0;
  request.coefficients = static_cast<variance::HeteroCoefficients>(statement != nullptr ? statement->coef
                                                                                        : 4);
  request.scale = static_cast<variance::HeteroScale>(statement != nullptr ? statement->std_code : 4);
  request.lagrange_test = statement != nullptr && statement->lm != 0;
  request.start =
      std::span<const double>(ols.parameters).subspan(sizes::Index(shape.first), sizes::Index(shape.k));
  request.ols_sse = ols.sse;
  request.ols_used = ols.observations_used;
  const ModelSettings& settings = model_run.settings;
  if (settings.start_values != nullptr && settings.start_value_count > 0) {
    request.initial = {settings.start_values, sizes::Index(settings.start_value_count)};
  }
  request.covariance = plan.ols.covariance;
  request.covariance_estimator = plan.ols.covariance_estimator;
  request.covariance_request = &model_run.covariance.request;
  request.printing = model_run.flags.printing != 0;
  request.preparation_findings = IssuingReceiver();
  request.missing = nuv::kOrdinaryMissing;
  return request;
}

// Names: the regressors, then HET0 (the scale) and HET1 ...
std::vector<std::string> HeteroParameterNames(const KestrelOlsColumns& columns, int k, int n) {
  std::vector<std::string> names(columns.design_names.begin(), columns.design_names.end() - 1);
  for (int j = 0; j < n - k; ++j) names.push_back("HET" + std::to_string(j));
  return names;
}

// The default engine (the host's, through the bridge) or the module's own,
// given the names of the parameters from `first` (no intercept place under
// NOINT);
// the engine's limit is the one its run ends at and its messages name.
void OpenHeteroEngine(StepRunState& step_run, ModelRunState& model_run, std::span<const std::string> names,
                      int first, variance::HeteroEstimationRequest& request, GarchBridgeSession& bridge) {
  OpenEngineBridge(step_run, model_run, model_run.fit_settings,
                   std::vector<std::string>(names.begin() + first, names.end()), bridge);
  request.engine = bridge.solver.get();
  if (bridge.solver != nullptr) request.max_iterations = bridge.iteration_limit;
}

// The run of the likelihood, with the module's own iteration history
// (ITPRINT; the engine prints its own, OptimizationDetail) and the
// convergence status when it is due.
variance::HeteroEstimationResult RunHeteroEstimation(nuv::OutputManager* manager, bool itprint,
                                                     const std::vector<std::string>& names, int first, int n,
                                                     variance::HeteroEstimationRequest& request,
                                                     GarchBridgeSession& bridge) {
  std::unique_ptr<LikelihoodHistoryTable> history;
  if (request.printing && itprint && bridge.solver == nullptr) {
    history = std::make_unique<LikelihoodHistoryTable>(manager, names, first == 1, n);
    request.history = history.get();
  }
  const variance::HeteroEstimationResult r = variance::EstimateHetero(request);
  // The fit's findings come after its run and before the history table.
  IssueFindings(r.findings);
  history.reset();
  bridge.CloseOutput();
  if (r.convergence_due) {
    // A failed publishing call is reported by the output call itself.
    static_cast<void>(
        variance::WriteLikelihoodConvergenceStatus(manager, r.convergence, request.max_iterations, true));
  }
  return r;
}

// The log's word on the run; false when the model has no estimates.
bool ReportHeteroOutcome(const variance::HeteroEstimationResult& r, variance::HeteroCoefficients coefficients,
                         const ModelStatementSlot* slot) {
  // COEF=ZERO and UNIT hold every coefficient already (at 0 or 1): the
  // warning that one is held at 0 would not be true of them.
  const bool held_by_coef = coefficients == variance::HeteroCoefficients::kZero ||
                            coefficients == variance::HeteroCoefficients::kUnit;
  // The HETERO values of a row are the HETERO parameters in use but the
  // statement's own constant, in parameter order.
  if (!held_by_coef) {
    ReportDependentHeteroValues(r.dependent_values,
                                slot != nullptr ? HeteroValueNames(*slot) : std::vector<std::string>{});
  }
  if (r.status == variance::DriverStatus::kEstimatesStand && r.estimates_stand) return true;
  if (r.check == variance::HeteroModelCheck::kXbetaWithoutMean) IssueMessage(messages::kXbetaWithoutMean);
  IssueMessage(messages::kNotEstimated);
  return false;
}

// The fit statistics of the likelihood fit, over the least-squares ones.
FitStatistics HeteroFitStatistics(const FitStatistics& ols, const variance::HeteroEstimationResult& r) {
  FitStatistics fit = ols;
  const std::int64_t used = r.statistics.used;
  fit.sse = r.statistics.sse;
  fit.mse = r.statistics.mse;
  fit.observations_used = static_cast<std::int32_t>(used);
  fit.observations = static_cast<double>(used);
  fit.parameter_count = r.df_parameters;
  fit.error_df = std::max<std::int32_t>(static_cast<std::int32_t>(used) - r.df_parameters, 0);
  fit.mae = r.statistics.mae;
  fit.mape = r.statistics.mape;
  fit.skewness = r.statistics.skewness;
  fit.kurtosis = r.statistics.kurtosis;
  fit.log_likelihood = r.log_likelihood;
  fit.aic = r.criteria.aic;
  fit.sbc = r.criteria.sbc;
  fit.hqc = r.criteria.hqc;
  fit.hetero_statistic = r.lm_statistic;
  fit.hetero_pvalue = r.lm_p_value;
  fit.durbin_watson_statistics = nullptr;
  return fit;
}

// The regression coefficients with the intercept position, as the residual
// series, OUTPUT and the TEST statements read them.
std::vector<double> RegressionWithInterceptPosition(const variance::HeteroEstimationResult& r,
                                                    const HeteroRowShape& shape) {
  std::vector<double> regression(sizes::Index(shape.design_columns - 1), 0.0);
  std::copy_n(r.estimates.begin(), shape.k, regression.begin() + shape.first);
  return regression;
}

// The likelihood fit as the fit summary and the later passes over the BY
// group (residual series, OUTPUT, plots, OUTEST, TEST) read it: its
// statistics in the run state (printed or not), and its record (with the
// score rows over the request's rows when `with_score_rows`) in the
// group's fitted model.
void PublishHeteroFit(ByGroupRunState& group_run, ModelRunState& model_run, const FitStatistics& fit,
                      std::vector<double> regression, const variance::HeteroEstimationResult& r, int k,
                      const variance::HeteroEstimationRequest& request, bool with_score_rows,
                      ModelEstimation& estimation) {
  model_run.fit = fit;
  estimation.final_fit_present = true;
  estimation.final_error_df = fit.error_df;
  KeepFitRecord(
      group_run, model_run, estimation.ols, std::move(regression),
      HeteroFitRecord{r.estimates, k,
                      HeteroLikelihoodPart(r, fit, request.settings, request.rows, with_score_rows)});
}

// The fit summary that follows is the likelihood fit's (with the Lagrange
// multiplier test when asked).
void MarkLikelihoodSummary(ModelRunState& model_run, bool lagrange_test) {
  model_run.report.hetero_lagrange_test = lagrange_test;
  model_run.report.ols_summary_written = true;
}

// The parameter estimates: a parameter held (by a restriction, as a
// dependent HETERO value, or without a covariance) shows as such. `names`
// (the intercept's place kept under NOINT) label the covariance and
// correlation matrices, one per position.
void WriteHeteroEstimates(StepRunState& step_run, ModelRunState& model_run, const KestrelOlsColumns& columns,
                          const OlsFit& ols, const HeteroRowShape& shape,
                          const variance::HeteroEstimationResult& r, std::vector<char> status,
                          std::int32_t error_df, std::span<const std::string> names) {
  const int n = static_cast<int>(status.size());
  for (const int j : r.dependent_values) status[sizes::Index(shape.k + 1 + j)] = '0';
  std::vector<RegressorRowInput> regressors;
  const std::int32_t longest = columns.RegressorRows(regressors);
  for (std::size_t j = 0; j < status.size() && j < r.covariance_parameter_status.size(); ++j) {
    if (r.covariance_parameter_status[j] != '1') status[j] = '0';
  }
  std::vector<double> estimates(r.estimates);
  std::vector<double> std_errors(sizes::Index(n), 0.0);
  ParameterEstimatesInput input;
  input.d = n;
  input.m = n;
  input.df = error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = r.covariance.empty() ? nullptr : r.covariance.data();
  input.status = status;
  input.corrected_ss = ols.corrected_ss;
  input.design_columns = shape.design_columns;
  input.name_print_width = step_run.name_print_width;
  input.longest_regressor_name = longest;
  input.regressors = regressors;
  input.hetero.variable_count = shape.xbeta ? 0 : shape.m + 1;
  input.hetero.parameter_count = n - shape.k;
  const ParameterNameTexts labels(names);
  input.parameter_names = labels.buffers;
  ReportParameterEstimates(step_run, model_run, input);
}

// TEST on the regression coefficients reads the covariance of the
// estimates in the positions of the design columns (the intercept's place
// kept).
std::vector<double> RegressionCovariance(const variance::HeteroEstimationResult& r,
                                         const HeteroRowShape& shape) {
  std::vector<double> covariance(PackedSize(shape.design_columns - 1), 0.0);
  for (int i = 0; i < shape.k; ++i) {
    for (int j = 0; j <= i; ++j) {
      covariance[sizes::Index(PackedIndex(i + shape.first, j + shape.first))] =
          r.covariance[sizes::Index(PackedIndex(i, j))];
    }
  }
  return covariance;
}

// With the default engine, LR and LM from a fit restricted by each
// hypothesis (the hypothesis rows hold the model's k regression
// parameters, as its vector does); none with the module's own optimiser.
LikelihoodTestHook HeteroLikelihoodTests(const variance::HeteroEstimationRequest& request,
                                         const variance::HeteroEstimationResult& r, int k, bool engine) {
  if (!engine) return {};
  return LikelihoodTestHookOf(
      [&request, &r](std::span<const variance::RestrictionRelation> hypothesis) {
        return variance::ComputeHeteroLikelihoodTests(request, r.log_likelihood, hypothesis);
      },
      request.settings.ParameterCount(), k, 0, UnrestrictedFitEndOf(r));
}

CatalogueMessage<> GroupLabel(std::int32_t link) {
  if (link == static_cast<std::int32_t>(variance::HeteroLink::kExp)) return messages::kHeteroGroupLabelExp;
  if (link == static_cast<std::int32_t>(variance::HeteroLink::kSquare))
    return messages::kHeteroGroupLabelSquare;
  return messages::kHeteroGroupLabelLinear;
}

}  // namespace

std::int32_t EstimateAndReportHetero(RunState& run, const ModelEstimationPlan& plan,
                                     const KestrelOlsColumns& columns, const KestrelHypotheses& hypotheses,
                                     ModelRowSource& rows, ModelEstimation& estimation) {
  const HeteroSpec* hetero_statement = run.hetero_cursor;
  const OlsFit& ols = estimation.ols;
  const ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  const int row_values = slot != nullptr ? ModelRowValueCount(*slot) : 0;
  const HeteroRowShape shape = HeteroRowShapeOf(plan, columns, row_values,
                                                hetero_statement != nullptr && hetero_statement->xbeta != 0);
  const HeteroRowBlock block = ReadHeteroRows(rows, shape, (columns.add_intercept ? 1 : 0) + row_values);
  variance::HeteroEstimationRequest request = HeteroRequestOf(hetero_statement, run, plan, ols, shape);
  request.rows = block.rows;
  const int n = request.settings.ParameterCount();
  const HeteroRestrictions restrictions = HeteroRestrictionsOf(hypotheses.restrictions, ols.status,
                                                               shape.first, shape.k, n);
  request.restrictions = restrictions.relations;
  request.held_regression = restrictions.held_regression;
  const std::vector<std::string> names = HeteroParameterNames(columns, shape.k, n);

  GarchBridgeSession bridge;
  OpenHeteroEngine(run, run, names, shape.first, request, bridge);
  const variance::HeteroEstimationResult r = RunHeteroEstimation(run.manager, run.flags.itprint != 0, names,
                                                                 shape.first, n, request, bridge);
  if (!ReportHeteroOutcome(r, request.coefficients, slot)) return completion::kFailed;

  const FitStatistics fit = HeteroFitStatistics(ols.statistics, r);
  PublishHeteroFit(run, run, fit, RegressionWithInterceptPosition(r, shape), r, shape.k, request,
                   ScoreRowsWanted(run.flags, run.outest), estimation);
  // Stopped at a limit, questionable or without covariance: kept, with a warning.
  if (r.ended_short) KeepWorstStatus(run, completion::kWarning);
  if (run.flags.printing == 0) return 0;

  MarkLikelihoodSummary(run, request.lagrange_test);
  void* group = OpenOutputGroup(run.manager, "Hetero",
                                CatalogueOutputText(GroupLabel(hetero_statement->link)));
  ReportFitSummary(run, EstimationTitle::kMaximumLikelihood);
  WriteHeteroEstimates(run, run, columns, ols, shape, r, restrictions.status, fit.error_df, names);
  const std::vector<double> covariance = RegressionCovariance(r, shape);
  TestedFit tested{run.fitted_model.regression, covariance, 1.0, fit.error_df,
                   HeteroLikelihoodTests(request, r, shape.k, bridge.solver != nullptr)};
  tested.title = EstimationTitle::kMaximumLikelihood;
  WriteHypothesisTests(run, hypotheses, tested);
  CloseOutputGroup(group);
  return 0;
}

}  // namespace kestrel
