#include "procedure/garch_fit/hetero_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>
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
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/fit_report/likelihood_history_table.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/garch_fit/garch_bridge.h"
#include "procedure/garch_fit/likelihood_test_hook.h"
#include "procedure/kestrel_fit/hetero_value_names.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_lists.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/restrictions/tested_fit.h"
#include "procedure/run_state.h"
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
constexpr std::int32_t kHeteroUpdateDfp = 2;

std::size_t FitIndex(int i) { return static_cast<std::size_t>(i); }

// The model's rows in the layout the likelihood reads: x_1 .. x_k, y,
// z_1 .. z_m, one row per observation of the BY group.
struct HeteroRowBlock {
  std::vector<double> values;
  variance::VarianceRows rows;
};

HeteroRowBlock ReadHeteroRows(StepRunState& step_run, ByGroupRunState& group_run, ModelRowSource& source,
                              int design_columns, int first, int k, int m, bool add_intercept) {
  const int full = design_columns + m;
  const int stride = k + 1 + m;
  std::vector<double> row(
      FitIndex(std::max(full, (add_intercept ? 1 : 0) + ModelRowValueCount(step_run, group_run))));
  HeteroRowBlock block;
  source.Rewind();
  while (source.Next(row)) {
    const auto begin = row.begin() + first;
    block.values.insert(block.values.end(), begin, begin + k);
    block.values.push_back(row[FitIndex(design_columns - 1)]);
    const auto hetero = row.begin() + design_columns;
    block.values.insert(block.values.end(), hetero, hetero + m);
  }
  block.rows.values = block.values.data();
  block.rows.count = static_cast<std::int64_t>(block.values.size()) / stride;
  block.rows.stride = stride;
  return block;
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
  const int design_columns = columns.DesignCount();
  const int first = plan.ols.DropsIntercept() ? 1 : 0;
  const int k = design_columns - 1 - first;
  const int values = (columns.add_intercept ? 1 : 0) + ModelRowValueCount(run, run);
  const bool xbeta = hetero_statement != nullptr && hetero_statement->xbeta != 0;
  const int m = xbeta ? 0 : std::max(values - design_columns, 0);
  const HeteroRowBlock block = ReadHeteroRows(run, run, rows, design_columns, first, k, m,
                                              columns.add_intercept);

  variance::HeteroEstimationRequest request;
  variance::HeteroModelSettings& s = request.settings;
  s.regression_count = k;
  s.hetero_count = m;
  s.link = static_cast<variance::HeteroLink>(hetero_statement != nullptr ? hetero_statement->link : 1);
  s.noconst = hetero_statement != nullptr && hetero_statement->noconst != 0;
  s.xbeta = xbeta;
  s.response_centre = plan.ols.center && !IsNonFinite(ols.response_mean) ? ols.response_mean : 0.0;
  const int n = s.ParameterCount();
  request.coefficients = static_cast<variance::HeteroCoefficients>(
      hetero_statement != nullptr ? hetero_statement->coef : 4);
  request.scale = static_cast<variance::HeteroScale>(hetero_statement != nullptr ? hetero_statement->std_code
                                                                                 : 4);
  request.lagrange_test = hetero_statement != nullptr && hetero_statement->lm != 0;
  request.rows = block.rows;
  std::vector<double> start(ols.parameters.begin() + first, ols.parameters.begin() + first + k);
  request.start = start;
  request.ols_sse = ols.sse;
  request.ols_used = ols.observations_used;
  if (run.settings.start_values != nullptr && run.settings.start_value_count > 0) {
    request.initial = {run.settings.start_values, FitIndex(run.settings.start_value_count)};
  }
  request.trust_region = run.flags.trust != 0;
  request.update = run.update_code == kHeteroUpdateDfp ? optimizer::UpdateKind::kDfp
                                                       : optimizer::UpdateKind::kBfgs;
  request.max_iterations = run.max_iterations;
  request.converge = run.converge;
  request.singular = run.singular > 0 ? run.singular : request.singular;
  request.covariance = plan.ols.covariance;
  request.covariance_estimator = plan.ols.covariance_estimator;
  request.covariance_request = &run.covariance.request;

  // RESTRICT on the regression coefficients, and every regressor the
  // least-squares fit left out as collinear held at 0.
  std::vector<std::vector<double>> relation_rows;
  std::vector<variance::RestrictionRelation> relations;
  const LinearHypothesis& restrictions = hypotheses.restrictions;
  for (int e = 0; e < restrictions.count && restrictions.parameters == k; ++e) {
    std::vector<double> row(FitIndex(n), 0.0);
    const std::span<const double> given = restrictions.Row(e);
    std::copy(given.begin(), given.end(), row.begin());
    relation_rows.push_back(std::move(row));
    relations.push_back({{}, variance::RelationKind::kEqual, restrictions.rhs[FitIndex(e)]});
  }
  std::vector<char> status(FitIndex(n), '1');
  for (int i = 0; i < k; ++i) {
    const std::size_t column = FitIndex(i + first);
    if (column < ols.status.size() && ols.status[column] == '1') continue;
    status[FitIndex(i)] = '0';
    std::vector<double> row(FitIndex(n), 0.0);
    row[FitIndex(i)] = 1.0;
    relation_rows.push_back(std::move(row));
    relations.push_back({{}, variance::RelationKind::kEqual, 0.0});
  }
  for (std::size_t r = 0; r < relations.size(); ++r) relations[r].coefficients = relation_rows[r];
  request.restrictions = relations;

  // Names: the regressors, then HET0 (the scale) and HET1 ...
  std::vector<std::string> names(columns.design_names.begin(), columns.design_names.end() - 1);
  for (int j = 0; j < n - k; ++j) names.push_back("HET" + std::to_string(j));
  // The HETERO values of a row are the HETERO parameters in use but the
  // statement's own constant, in parameter order.
  const std::vector<std::string> hetero_names = HeteroValueNames(run, run);

  request.printing = run.flags.printing != 0;
  request.report = LogMessageSink();
  request.missing = nuv::kOrdinaryMissing;

  // The default engine (the host's, through the bridge) or the module's own.
  GarchBridgeSession bridge;
  EngineModelOptions engine_options;
  engine_options.max_iterations = run.max_iterations;
  engine_options.converge = run.converge;
  engine_options.trust_region = request.trust_region;
  if (const ModelStatementSlot* slot = CurrentModelSlot(run, run);
      slot != nullptr && slot->model != nullptr) {
    engine_options.max_iterations_given = SlotPresent(*slot->model, kestrel_options::ModelSlot::kMaxiter);
    engine_options.converge_given = SlotPresent(*slot->model, kestrel_options::ModelSlot::kConverge);
  }
  OpenEngineBridge(run, run, engine_options, std::vector<std::string>(names.begin() + first, names.end()),
                   bridge);
  request.engine = bridge.solver.get();
  // The engine's limit is the one its run ends at and its messages name.
  if (bridge.solver != nullptr) request.max_iterations = bridge.iteration_limit;

  // The engine prints its own iteration history (OptimizationDetail).
  std::unique_ptr<LikelihoodHistoryTable> history;
  if (request.printing && run.flags.itprint != 0 && bridge.solver == nullptr) {
    history = std::make_unique<LikelihoodHistoryTable>(run.manager, names, first == 1, n);
    request.history = history.get();
  }
  const variance::HeteroEstimationResult r = variance::EstimateHetero(request);
  history.reset();
  bridge.CloseOutput();
  if (r.convergence_due) {
    // A failed publishing call is reported by the output call itself.
    static_cast<void>(
        variance::WriteLikelihoodConvergenceStatus(run.manager, r.convergence, request.max_iterations, true));
  }
  // COEF=ZERO and UNIT hold every coefficient already (at 0 or 1): the
  // warning that one is held at 0 would not be true of them.
  const bool held_by_coef = request.coefficients == variance::HeteroCoefficients::kZero ||
                            request.coefficients == variance::HeteroCoefficients::kUnit;
  if (!held_by_coef) ReportDependentHeteroValues(r.dependent_values, hetero_names);
  if (r.status != 0 || !r.estimates_stand) {
    if (r.check == variance::HeteroModelCheck::kXbetaWithoutMean) IssueMessage(messages::kXbetaWithoutMean);
    IssueMessage(messages::kNotEstimated);
    return completion::kFailed;
  }
  for (const int j : r.dependent_values) status[FitIndex(k + 1 + j)] = '0';

  // The fit statistics of the likelihood fit.
  FitStatistics fit = ols.statistics;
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
  estimation.final_fit_present = true;
  estimation.final_statistics = fit;

  // The regression coefficients with the intercept position, as the
  // residual series, OUTPUT and the TEST statements read them.
  std::vector<double> regression(FitIndex(design_columns - 1), 0.0);
  std::copy_n(r.estimates.begin(), k, regression.begin() + first);
  std::vector<double> hetero(r.estimates.begin() + k, r.estimates.end());
  KeepHeteroFit(run, regression, hetero);
  KeepHeteroFitForOutest(run, run, fit, r, request.settings, block.rows, estimation);

  // Stopped at a limit: the estimates stand, with the warning the log has.
  if (r.limit_reached) KeepWorstStatus(run, completion::kWarning);
  if (run.flags.printing == 0) return 0;

  run.fit = fit;
  run.report.hetero_lagrange_test = request.lagrange_test;
  run.report.ols_summary_written = true;
  void* group = OpenOutputGroup(run.manager, "Hetero",
                                CatalogueOutputText(GroupLabel(hetero_statement->link)));
  ReportFitSummary(run, EstimationTitle::kMaximumLikelihood);

  std::vector<RegressorRowInput> regressors;
  const std::int32_t longest = columns.RegressorRows(regressors);
  for (std::size_t j = 0; j < status.size() && j < r.covariance_parameter_status.size(); ++j) {
    if (r.covariance_parameter_status[j] != '1') status[j] = '0';
  }
  std::vector<double> estimates(r.estimates);
  std::vector<double> std_errors(FitIndex(n), 0.0);
  ParameterEstimatesInput input;
  input.d = n;
  input.m = n;
  input.df = fit.error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = r.covariance.empty() ? nullptr : r.covariance.data();
  input.status = status;
  input.corrected_ss = ols.corrected_ss;
  input.design_columns = design_columns;
  input.name_print_width = run.name_print_width;
  input.longest_regressor_name = longest;
  input.regressors = regressors;
  input.hetero.variable_count = xbeta ? 0 : m + 1;
  input.hetero.parameter_count = n - k;
  ReportParameterEstimates(run, run, input);

  // TEST on the regression coefficients: the estimates and their
  // covariance in the positions of the design columns.
  const int positions = design_columns - 1;
  std::vector<double> covariance(PackedSize(positions), 0.0);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j <= i; ++j) {
      covariance[FitIndex(PackedIndex(i + first, j + first))] = r.covariance[FitIndex(PackedIndex(i, j))];
    }
  }
  // With the default engine, LR and LM from a fit restricted by each
  // hypothesis (the hypothesis rows hold the model's regression
  // parameters, as its vector does).
  LikelihoodTestHook likelihood_tests;
  if (bridge.solver != nullptr) {
    likelihood_tests = LikelihoodTestHookOf(
        [&request, &r](std::span<const variance::RestrictionRelation> hypothesis) {
          return variance::ComputeHeteroLikelihoodTests(request, r.log_likelihood, hypothesis);
        },
        n, k, 0);
  }
  WriteHypothesisTests(run, hypotheses,
                       TestedFit{regression, covariance, 1.0, fit.error_df, std::move(likelihood_tests)});
  CloseOutputGroup(group);
  return 0;
}

}  // namespace kestrel
