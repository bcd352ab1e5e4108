// The estimation stage the handler runs for every MODEL statement in every
// BY group: MERLIN's models, and KESTREL's least-squares fit with the
// autoregressive-error, GARCH and HETERO fits that follow it.
#include "procedure/estimation_road/estimate_model.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "estimation/model_estimation.h"
#include "estimation/sample_support.h"
#include "interface/merlin_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/ar_fit/ar_fit.h"
#include "procedure/ar_fit/ar_row_names.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/fit_report/merlin_results.h"
#include "procedure/garch_fit/garch_parameter_names.h"
#include "procedure/garch_fit/garch_road.h"
#include "procedure/garch_fit/hetero_fit.h"
#include "procedure/garch_fit/likelihood_kind.h"
#include "procedure/garch_fit/likelihood_road.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/merlin/cross_product_size.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/merlin/merlin_rows.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/model_tables/model_setup_tables.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/outest/outest_model_rows.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/restrictions/merlin_statements.h"
#include "procedure/run_state.h"
#include "procedure/series_pass_scope.h"
#include "procedure/settings/statement_kind.h"
#include "procedure/statements/restriction_set.h"
#include "procedure/statements/statement_readers.h"
#include "procedure/step_features.h"
#include "tables/input_variable_label.h"

namespace kestrel {

namespace {

constexpr std::size_t kInterceptNameLength = 9;
constexpr std::size_t kV6InterceptNameLength = 8;
constexpr std::size_t kMerlinModelLabelLength = 32;

std::string InterceptName() {
  char buffer[64] = {};
  const int length = FormatCatalogueMessage(buffer, static_cast<int>(sizeof buffer),
                                            messages::kInterceptName);
  const auto used = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer)));
  std::string name(TrimBlanks(std::string_view(buffer, used)));
  if (name.empty()) name = "Intercept";
  // Under VALIDVARNAME=V6 names have at most eight characters.
  const char* rule = HostOptionValue("VALIDVARNAME");
  const bool v6 = rule != nullptr && (rule[0] == 'V' || rule[0] == 'v') && rule[1] == '6';
  return name.substr(0, v6 ? kV6InterceptNameLength : kInterceptNameLength);
}

// An OUTPUT statement before the next MODEL statement wants this model's
// covariance.
bool OutputFollows(const nuv::ParsedStatement& model) {
  return StatementFollowsModel(model, StatementKind::kOutput);
}

// The model's output group, left open for the handler to close after the
// plots: "Model<n>" or the statement's label.
void OpenModelGroup(nuv::OutputManager* manager, ModelRunState& model_run, const nuv::ParsedStatement& model,
                    int position) {
  const std::string label(
      TrimBlanks(SlotText(model, merlin_options::ModelSlot::kLabel)).substr(0, kMerlinModelLabelLength));
  const std::string name = label.empty() ? "Model" + std::to_string(position + 1) : label;
  void* label_text = label.empty()
                         ? CatalogueOutputText(messages::kModelGroupLabelNumbered, position + 1)
                         : CatalogueOutputText(messages::kModelGroupLabelWithText,
                                               MessageText{static_cast<int>(label.size()), label.c_str()});
  const std::int32_t sync = CallObjectMethod(manager, nullptr, nuv::method::kManagerSync, 0, nullptr);
  if (sync < 0) ReportOutputError(sync);
  nuv::OutputAttribute open[] = {
      ObjectOutAttribute(nuv::key::kObjectOut),
      TextValueAttribute(nuv::key::kName,
                         HostOutputText(name.data(), static_cast<std::int64_t>(name.size()))),
      IntAttribute(nuv::key::kGroupIsModel, 1), TextAttribute(nuv::key::kGroupKindText, "Model"),
      TextValueAttribute(nuv::key::kLabel, label_text)};
  const std::int32_t status = CallObjectMethod(manager, nullptr, nuv::method::kOpenGroup, 5, open);
  if (status < 0) {
    ReportOutputError(status);
    return;
  }
  model_run.model_group = static_cast<nuv::OutputGroup*>(open[0].object);
}

ModelEstimationPlan BuildPlan(RunState& run, const nuv::ParsedStatement& model, PdlModel* pdl,
                              std::vector<std::string> names) {
  const ModelFlags& f = run.flags;
  const ModelSettings& m = run.settings;
  ModelEstimationPlan plan;
  OlsModel& ols = plan.ols;
  ols.raw_columns = m.regressor_count;
  ols.hetero_columns = std::max(0, m.row_columns - m.regressor_count);
  ols.design_columns = m.design_columns;
  ols.restriction_count = m.restriction_equations;
  ols.largest_ar_lag = m.largest_ar_lag;
  ols.durbin_watson_order = run.durbin_watson_order;
  ols.durbin_watson_given = f.dw_given != 0;
  ols.center = f.center != 0;
  // CENTER stands in for the intercept: every stage fits without one.
  ols.no_intercept = f.noint != 0 || ols.center;
  ols.nomiss = f.nomiss != 0;
  ols.lagged_dependent = f.lagdep != 0;
  ols.by_groups = run.by_variable_count > 0;
  if (run.singular > 0) ols.singular = run.singular;
  ols.pdl = pdl;
  ols.column_names = std::move(names);
  ols.list_swept_cross_products = f.debug != 0;
  ols.lagdep_name = std::string(SlotText(model, merlin_options::ModelSlot::kLagdepName));
  ols.findings = &MerlinStore(run).estimation_findings;
  // MERLIN's restriction rows: the distributed-lag end restrictions, then
  // the compiled RESTRICT equations (KESTREL sets its own).
  if (run.mode == ProcedureMode::Merlin && ols.restriction_count > 0) {
    ols.append_restrictions = MerlinRestrictionRows(run, pdl);
  }
  ols.covariance.covest_code = run.covest_code;
  ols.covariance.hac_kernel = run.hac_kernel;
  ols.covariance.kernel_lb = run.hac_kernel_lb;
  ols.covariance.bandwidth = run.hac_bandwidth;
  ols.covariance.c = run.hac_c;
  ols.covariance.gamma = run.hac_gamma;
  ols.covariance.rate = run.hac_rate;
  ols.covariance.constant = run.hac_constant;
  ols.covariance.prewhitening = f.hac_prewhitening != 0;
  ols.covariance.adjust_df = f.hac_adjustdf != 0;
  ols.covariance.sample_size_bandwidth = f.hac_samplesize_int != 0;
  ols.covariance_estimator = run.covariance.estimator();

  plan.printing = f.printing != 0;
  plan.lagdep_named = f.lagdep_named != 0;
  plan.output_follows = OutputFollows(model);
  plan.plots = f.plots != 0;
  plan.garch = f.garch != 0;
  plan.hetero_only = f.hetero_only != 0;
  plan.outest_open = run.outest != nullptr;
  plan.reach.largest_ar_lag = m.largest_ar_lag;
  plan.reach.largest_arch_lag = m.largest_arch_lag;
  plan.reach.largest_garch_lag = m.largest_garch_lag;
  plan.reach.parameters = m.parameter_count;
  // JACOBOUT: the fits keep their per-observation rows for the JACOB rows.
  plan.ols.keep_score_rows = f.jacobout != 0 && plan.outest_open;
  return plan;
}

}  // namespace

std::vector<std::string> MerlinColumnNames(StepRunState& run, const nuv::ParsedStatement& model,
                                           const PdlModel* pdl) {
  const std::span<const std::int32_t> variables = SlotCodes(model, merlin_options::ModelSlot::kVariables);
  std::vector<std::string> names{InterceptName()};
  std::size_t next_term = 0;
  for (std::size_t i = 1; i < variables.size(); ++i) {
    if (pdl != nullptr && next_term < pdl->terms.size() &&
        pdl->terms[next_term].regressor_index == static_cast<std::int32_t>(i)) {
      const PdlTermBasis& term = pdl->terms[next_term++];
      names.insert(names.end(), term.degree_labels.begin(), term.degree_labels.end());
      continue;
    }
    names.push_back(InputVariableName(run, variables[i]));
  }
  if (!variables.empty()) names.push_back(InputVariableName(run, variables[0]));
  return names;
}

void FillMerlinReportOptions(ModelRunState& run) {
  const ModelFlags& f = run.flags;
  ModelReportOptions& r = run.report;
  r = ModelReportOptions{};
  r.noint = f.noint != 0;
  r.center = f.center != 0;
  r.ursq = f.ursq != 0;
  r.loglik_forced = f.loglik_forced != 0;
  r.loglikl = f.loglikl != 0 && !r.loglik_forced;
  r.nohqc = f.hqc_shown == 0;
  r.lagdep = f.lagdep != 0;
  r.normal = f.normal != 0;
  r.covb = f.covb != 0;
  r.corrb = f.corrb != 0;
  r.stb = f.stb != 0;
  r.dist_t = f.student_t != 0;
  r.print = f.printing != 0;
  r.has_garch = f.garch != 0;
  r.hetero_only = f.hetero_only != 0;
}

namespace {

// The estimation adds what it finds to one list; each stage the procedure
// runs for it (tables, the later fits, the OUTEST rows) first issues what
// was found so far, so that every message keeps its place before the
// stage's own output and messages.
template <typename Result, typename Argument>
void IssueBeforeStage(std::function<Result(Argument&)>& stage, Findings& findings) {
  if (!stage) return;
  stage = [run_stage = std::move(stage), &findings](Argument& estimation) -> Result {
    IssuePendingFindings(findings);
    return run_stage(estimation);
  };
}

// Every model ends the same way once its hooks are set: the fit over its
// rows, then what OUTPUT, the plots and the later stages read of it.
void EstimateAndKeepModel(RunState& run, const nuv::ParsedStatement& model, const ModelEstimationPlan& plan,
                          ModelRowSource& rows, ModelEstimationHooks& hooks, MerlinModelStore& store) {
  hooks.write_outest_rows = OutestRowHook(run, model);
  Findings& findings = store.estimation_findings;
  findings.Clear();
  IssueBeforeStage(hooks.write_ols_results, findings);
  IssueBeforeStage(hooks.estimate_hetero, findings);
  IssueBeforeStage(hooks.estimate_ar_errors, findings);
  IssueBeforeStage(hooks.write_outest_rows, findings);
  RefuseOversizedCrossProducts(run, plan.ols.design_columns);
  EstimateRegressionModel(plan, rows, hooks, store.ols_work, store.residual_work, store.estimation);
  IssuePendingFindings(findings);
  WriteMissingStageError(store.estimation.missing_stage);

  // What OUTPUT, the plots and the later stages read of the fit.
  const ModelEstimation& fit = store.estimation;
  KeepFittedModel(run, fit);
  run.model_outcome = ModelOutcome::kEstimated;
  run.step_status = fit.step_status;
}

// The distributed lags of a MERLIN model against the rows of its BY group:
// a model whose longest lag leaves no more rows than it has parameters is
// refused (its bases are never built); otherwise the bases are built, once
// for all the groups. 0 when the model can be fitted, else the status it
// ends with.
[[nodiscard]] std::int32_t ReadyDistributedLags(const ModelRunState& model_run, std::int64_t group_rows,
                                                PdlModel* pdl) {
  if (pdl == nullptr) return 0;
  const bool drops_intercept = model_run.flags.noint != 0 || model_run.flags.center != 0;
  // The design columns but the response, and but the intercept column when
  // the model has none.
  const std::int32_t parameters = model_run.settings.design_columns - 1 - (drops_intercept ? 1 : 0);
  if (const std::optional<PdlShortfall> shortfall = PdlShortfallOf(*pdl, parameters, group_rows)) {
    // The term as the MODEL statement writes it: the variable and its lag length.
    const std::string term = shortfall->variable + "(" + std::to_string(shortfall->lag_length) + ")";
    ReportMessage(LogMessageSink(), messages::kPdlLagsBeyondSample,
                  MessageText{static_cast<int>(term.size()), term.c_str()}, shortfall->rows,
                  shortfall->parameters, shortfall->rows_after_lags);
    // A failed model: the step ends with 112 when no model of the group is
    // fitted, as for KESTREL's orders the rows cannot support.
    return completion::kWarning;
  }
  return static_cast<std::int32_t>(BuildPdlBases(*pdl));
}

}  // namespace

void EstimateMerlinModel(RunState& run, nuv::ParsedStatement* statement) {
  run.step_status = 0;
  run.model_outcome = ModelOutcome::kEstimated;
  // Decoding moves the model position and the per-MODEL list cursors on.
  DecodeModelSettings(run, statement);
  CompleteModelSetup(run, *statement);
  FillMerlinReportOptions(run);
  const int position = run.current_model_position;
  PdlModel* pdl = MerlinPdlModel(run, position);
  if (const std::int32_t refused = ReadyDistributedLags(run, run.group_rows, pdl); refused != 0) {
    run.step_status = refused;
    run.model_outcome = ModelOutcome::kRefusedBeforeFit;
    return;
  }
  if (!MerlinRestrictionsConsistent(run, pdl, run.settings.design_columns,
                                    run.settings.restriction_equations)) {
    run.step_status = completion::kFailed;
    run.model_outcome = ModelOutcome::kRefusedBeforeFit;
    return;
  }
  const nuv::ParsedStatement& model = *statement;
  run.flags.output_follows = OutputFollows(model) ? 1 : 0;
  if (run.flags.printing != 0) OpenModelGroup(run.manager, run, model, position);
  WriteModelSetupTables(run, model);

  nuv::RowLayout* layout = RowLayoutAt(run, position);
  if (layout == nullptr) {
    ReportInternalGuard(run, "a MODEL statement without its read layout");
    return;
  }
  MerlinModelStore& store = MerlinStore(run);
  // The group is kept in memory up to the step's memory limit; a larger one
  // is read from the data set by every pass.
  const int width = std::max(run.settings.row_columns, 1);
  const bool in_memory = ReadMerlinGroupRows(run, layout, width, run.in_memory_limit, store.fetch_row,
                                             store.rows);
  InMemoryModelRows memory_rows(store.rows, width);
  DataSetModelRows data_set_rows(run, layout, width);
  ModelRowSource& rows = in_memory ? static_cast<ModelRowSource&>(memory_rows) : data_set_rows;

  const std::vector<std::string> names = MerlinColumnNames(run, model, pdl);
  const ModelEstimationPlan plan = BuildPlan(run, model, pdl, names);
  run.fitted_model.response_name = names.empty() ? std::string() : names.back();
  ModelEstimationHooks hooks;
  hooks.write_ols_results = [&run, &names, pdl, &rows, &plan, &store](const ModelEstimation& estimation) {
    run.flags.ols_stage = 1;
    const SeriesPassScope series(run, LeastSquaresPassSource(rows, plan.ols, estimation.ols));
    const auto residual_errors = [&](std::span<const double> parameters, double sse) {
      return ComputeResidualErrors(plan.ols, estimation.ols, parameters, sse, rows, store.ols_work);
    };
    WriteMerlinOlsResults(run, estimation, names, pdl, residual_errors);
  };
  hooks.estimate_ar_errors = [&](ModelEstimation& estimation) {
    FinalFitReporting reporting;
    reporting.name_rows = MerlinArRowNamer(names);
    // The TEST statements are evaluated again on the final fit: the
    // whitened regression's estimates and their covariance.
    reporting.write_tests = [](RunState& state, const ArErrorsFit& final_fit) {
      TestedFit tested{final_fit.parameters, final_fit.swept, final_fit.mse, final_fit.error_df};
      tested.title = ArFitTitle(final_fit);
      WriteMerlinTests(state.manager, state, state, tested);
    };
    reporting.restriction_labels = MerlinRestrictionLabels(run, pdl);
    return LaterRoadEndOf(
        run, EstimateAndReportArErrors(run, model, plan.ols, rows, store.ols_work, estimation, reporting));
  };
  EstimateAndKeepModel(run, model, plan, rows, hooks, store);
}

namespace {

// KESTREL fits a model by least squares on the design rows its model data
// readers deliver; a model that asks for more ends with a clear message.
void EstimateKestrelModel(RunState& run, nuv::ParsedStatement* statement) {
  run.step_status = 0;
  // Decoding moves the model position and the per-MODEL list cursors on.
  DecodeModelSettings(run, statement);
  CompleteModelSetup(run, *statement);
  FillMerlinReportOptions(run);
  ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  if (slot == nullptr || slot->group_design == nullptr) {
    ReportInternalGuard(run, "a MODEL statement without its design rows");
    return;
  }
  const nuv::ParsedStatement& model = *statement;
  run.flags.output_follows = OutputFollows(model) ? 1 : 0;
  if (run.flags.printing != 0) OpenModelGroup(run.manager, run, model, run.current_model_position);
  WriteModelSetupTables(run, model);

  const KestrelOlsColumns columns = DescribeKestrelColumns(*slot, InterceptName());
  KestrelModelRows rows(*slot, columns.add_intercept);
  ModelEstimationPlan plan = BuildPlan(run, model, nullptr, columns.design_names);
  plan.ols.column_levels = columns.design_levels;
  run.fitted_model.response_name = columns.design_names.empty() ? std::string() : columns.design_names.back();
  plan.ols.raw_columns = columns.DesignCount();
  plan.ols.design_columns = columns.DesignCount();
  plan.ols.hetero_columns = 0;
  plan.ols.no_intercept = slot->noint != 0 || plan.ols.center;
  run.report.noint = plan.ols.no_intercept;
  // The regression parameters that RESTRICT and TEST name: the design
  // columns but the response, and but the intercept column when the model
  // has none.
  const auto first = static_cast<std::ptrdiff_t>(plan.ols.DropsIntercept() ? 1 : 0);
  std::vector<std::string> parameter_names(columns.design_names.begin() + first,
                                           columns.design_names.end() - 1);
  // With a GARCH part they also name the likelihood's other parameters.
  HypothesisParameters parameters;
  parameters.regression_count = static_cast<int>(parameter_names.size());
  if (plan.garch) {
    ParameterNameList likelihood = DeclaredGarchParameterNames(model, run.garch_shape, run.flags,
                                                               run.settings, parameter_names,
                                                               GarchHeteroCount(slot, columns, plan.ols));
    parameters.names = std::move(likelihood.names);
    parameters.aliases = std::move(likelihood.aliases);
  } else {
    parameters.names = std::move(parameter_names);
  }
  KestrelHypotheses hypotheses;
  if (!PrepareKestrelHypotheses(run, std::move(parameters), plan.ols.DropsIntercept(), hypotheses)) {
    run.step_status = completion::kFailed;
    return;
  }
  // Least squares imposes the equations on the regression coefficients.
  if (hypotheses.set != nullptr) plan.ols.restriction_count = hypotheses.restrictions.count;
  if (hypotheses.HasRestrictions()) plan.ols.append_restrictions = KestrelRestrictionRows(hypotheses);
  ModelEstimationHooks hooks;
  hooks.write_ols_results = [&run, &columns, &rows, &plan, &hypotheses](const ModelEstimation& estimation) {
    run.flags.ols_stage = 1;
    const SeriesPassScope series(run, LeastSquaresPassSource(rows, plan.ols, estimation.ols));
    WriteKestrelOlsResults(run, estimation, columns, hypotheses);
  };
  MerlinModelStore& store = MerlinStore(run);
  hooks.estimate_ar_errors = [&](ModelEstimation& estimation) {
    // The TEST hypotheses are evaluated again on the final fit: the
    // whitened regression's estimates and their covariance.
    FinalFitReporting reporting;
    reporting.name_rows = KestrelArRowNamer(columns);
    reporting.write_tests = [&hypotheses](RunState& state, const ArErrorsFit& final_fit) {
      TestedFit tested{final_fit.parameters, final_fit.swept, final_fit.mse, final_fit.error_df};
      tested.title = ArFitTitle(final_fit);
      WriteHypothesisTests(state, hypotheses, tested);
    };
    if (hypotheses.HasRestrictions()) reporting.restriction_labels = hypotheses.restriction_labels;
    return LaterRoadEndOf(
        run, EstimateAndReportArErrors(run, model, plan.ols, rows, store.ols_work, estimation, reporting));
  };
  if (plan.garch) {
    hooks.estimate_ar_errors = [&](ModelEstimation& estimation) {
      const GarchRoadInputs inputs{&model, &plan.ols, &rows, &store.ols_work, &columns, &hypotheses};
      const std::unique_ptr<LikelihoodFitKind> kind = GarchFitKindFor(inputs, estimation);
      const std::int32_t status = EstimateAndReportLikelihood(run, *kind, estimation);
      // The OUTEST rows of a likelihood fit come from its own estimates.
      if (status == 0 && plan.outest_open) WriteGarchOutestRows(run, model);
      return LaterRoadEndOf(run, status);
    };
  }
  hooks.estimate_hetero = [&](ModelEstimation& estimation) {
    const std::unique_ptr<LikelihoodFitKind> kind = HeteroFitKindFor(plan, columns, hypotheses, rows,
                                                                     estimation.ols);
    return LaterRoadEndOf(run, EstimateAndReportLikelihood(run, *kind, estimation));
  };
  EstimateAndKeepModel(run, model, plan, rows, hooks, store);
}

}  // namespace

void EstimateModel(RunState& run, nuv::ParsedStatement* statement) {
  if (run.mode == ProcedureMode::Merlin) {
    EstimateMerlinModel(run, statement);
    return;
  }
  EstimateKestrelModel(run, statement);
}

}  // namespace kestrel
