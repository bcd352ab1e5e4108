#include "procedure/garch_fit/garch_road.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "design/name_hash.h"
#include "estimation/ar_errors_estimation.h"
#include "interface/completion_code.h"
#include "interface/kestrel_options.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "procedure/ar_fit/ar_fit.h"
#include "procedure/ar_fit/ar_row_names.h"
#include "procedure/fit_report/likelihood_history_table.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/garch_fit/garch_bridge.h"
#include "procedure/garch_fit/garch_model_inputs.h"
#include "procedure/garch_fit/garch_parameter_names.h"
#include "procedure/garch_fit/garch_rows.h"
#include "procedure/garch_fit/kink_warning.h"
#include "procedure/garch_fit/likelihood_test_hook.h"
#include "procedure/garch_fit/restricted_start_variance.h"
#include "procedure/garch_fit/restriction_clash_message.h"
#include "procedure/kestrel_fit/hetero_value_names.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/restrictions/likelihood_parameter_names.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "tables/iteration_history.h"
#include "tables/parameter_row_names.h"
#include "tables/table_writer.h"
#include "variance/garch_estimation.h"
#include "variance/likelihood_convergence_table.h"

namespace kestrel {

namespace {

// The start of the likelihood: the regression (without the intercept slot
// under NOINT) and AR coefficients of the preliminary fit, its mean squared
// error and AR lags.
struct PreliminaryStart {
  std::vector<double> coefficients;
  // The regression coefficients (positions among those of the likelihood)
  // the least-squares sweep left out as linearly dependent: held at 0.
  std::vector<int> held_regression;
  std::vector<int> ar_lags;
  double mse = 0;
  std::int32_t status = 0;
};

// The sweep's mark of a column left out as linearly dependent.
constexpr char kDroppedColumn = '0';

PreliminaryStart StartFromPreliminaryFit(RunState& run, const GarchRoadInputs& in,
                                         ModelEstimation& estimation) {
  PreliminaryStart start;
  const OlsModel& ols_model = *in.ols_model;
  const std::size_t first = ols_model.DropsIntercept() ? 1 : 0;
  const std::vector<double>* regression = &estimation.ols.parameters;
  ArErrorsFit fit;
  if (ols_model.largest_ar_lag > 0) {
    start.status = EstimatePreliminaryArFit(run, *in.model, ols_model, *in.rows, *in.work, estimation, fit);
    if (start.status != 0) return start;
    if (fit.messages.too_few_observations || fit.error_df < 1) {
      if (run.flags.printing != 0) {
        WriteOutputNote(run.manager, CatalogueOutputText(messages::kTooFewObservationsNote));
      }
      IssueMessage(messages::kNoErrorDegreesOfFreedom);
      start.status = 1;
      return start;
    }
    regression = &fit.parameters;
    start.ar_lags = fit.lags;
    start.mse = fit.sse / fit.error_df;
  } else {
    start.mse = estimation.mse;
  }
  const std::size_t regressors = static_cast<std::size_t>(std::max(ols_model.design_columns - 1, 0));
  const std::string& swept = estimation.ols.status;
  for (std::size_t j = first; j < regressors; ++j) {
    if (j < swept.size() && swept[j] == kDroppedColumn)
      start.held_regression.push_back(static_cast<int>(j - first));
    start.coefficients.push_back(j < regression->size() ? (*regression)[j] : 0.0);
  }
  start.coefficients.insert(start.coefficients.end(), fit.ar_coefficients.begin(), fit.ar_coefficients.end());
  return start;
}

GarchType GarchTypeOf(const ModelFlags& f) {
  if (f.egarch != 0) return GarchType::Exponential;
  if (f.qgarch != 0) return GarchType::Quadratic;
  if (f.tgarch != 0) return GarchType::Threshold;
  if (f.pgarch != 0) return GarchType::Power;
  if (f.integrated != 0) return GarchType::Integrated;
  return GarchType::Plain;
}

VarianceModelInput RowNamesInput(const ModelFlags& f, const GarchModelInputs& inputs) {
  VarianceModelInput v;
  v.present = true;
  v.type = GarchTypeOf(f);
  v.no_constant = !inputs.settings.variance_constant;
  v.arch_in_mean = inputs.settings.arch_in_mean;
  v.startup_estimated = inputs.settings.startup == variance::StartupKind::kEstimate;
  v.arch_lags = inputs.arch_lags;
  v.garch_lags = inputs.garch_lags;
  return v;
}

// The HETERO rows of the variance: HET1, HET2, ... (the variance constant
// ARCH0 takes the place of HET0).
HeteroInput HeteroRowsInput(const GarchModelInputs& inputs) {
  HeteroInput hetero;
  if (inputs.settings.hetero_count > 0) hetero.variable_count = inputs.settings.hetero_count + 1;
  return hetero;
}

// One name per parameter position, the intercept's place first (also
// under NOINT, where it has no parameter): what the iteration history and
// the covariance matrices label.
std::vector<std::string> PositionNames(const KestrelOlsColumns& columns, const ModelFlags& f,
                                       const GarchModelInputs& inputs) {
  const std::size_t regressors = columns.design_names.empty() ? 0 : columns.design_names.size() - 1;
  std::vector<std::string> names(columns.design_names.begin(),
                                 columns.design_names.begin() + static_cast<std::ptrdiff_t>(regressors));
  for (FurtherRow& row : FurtherRowNames(inputs.ar_lags, RowNamesInput(f, inputs), inputs.settings.student_t,
                                         HeteroRowsInput(inputs))) {
    names.push_back(std::move(row.name));
  }
  return names;
}

// The run state's fit statistics of the likelihood fit, on those of the
// least-squares fit `s` (what the likelihood does not give stays theirs).
FitStatistics GarchFitStatistics(FitStatistics s, const variance::GarchEstimationResult& result,
                                 const OlsFit& ols, std::int32_t design_columns) {
  const variance::FitStatistics& v = result.statistics;
  const double missing = MissingValue();
  s.sse = v.sse;
  s.mse = v.used > 0 ? v.mse : missing;
  s.observations_used = static_cast<std::int32_t>(v.used);
  s.observations = static_cast<double>(v.used);
  s.parameter_count = result.df_parameters;
  s.error_df = std::max<std::int32_t>(0, s.observations_used - result.df_parameters);
  s.model_column_count = design_columns;
  s.sst = ols.statistics.sst;
  s.response_tss = ols.statistics.response_tss;
  s.determinant_factor = 1;
  s.no_criteria = 0;
  s.mae = v.mae;
  s.mape = v.mape;
  s.skewness = result.skewness;
  s.kurtosis = result.kurtosis;
  s.log_likelihood = result.log_likelihood;
  s.unconditional_variance = result.unconditional_variance;
  s.aic = result.criteria.aic;
  s.sbc = result.criteria.sbc;
  s.hqc = result.criteria.hqc;
  s.total_rsquare = s.response_tss > 0 ? 1 - s.sse / s.response_tss : missing;
  s.regression_rsquare = missing;
  s.durbin_watson_statistics = nullptr;
  return s;
}

// The parameter estimates of the likelihood fit: every position with the
// covariance of the estimates itself (no MSE scaling).
void WriteGarchEstimates(StepRunState& step_run, ModelRunState& model_run, const GarchRoadInputs& in,
                         const GarchModelInputs& inputs, const variance::GarchEstimationResult& result,
                         std::span<const int> held_regression, std::span<const std::string> names) {
  const auto n = static_cast<std::int32_t>(result.estimates.size());
  std::vector<double> estimates = result.estimates;
  std::vector<double> std_errors(sizes::Count(n), 0.0);
  std::string status(sizes::Count(n), '1');
  for (std::int32_t j = 0; j < n; ++j) {
    const auto at = sizes::Count(j);
    const bool estimated = result.covariance_computed && at < result.covariance_parameter_status.size() &&
                           result.covariance_parameter_status[at] == '1';
    if (!estimated) status[at] = '0';
  }
  // A HETERO value the variance constant leaves no coefficient: held at 0
  // with no degree of freedom, as a collinear regressor is shown.
  for (const int j : result.dependent_hetero) status[sizes::Count(result.layout.hetero + j)] = '0';
  // So is a regression coefficient the least-squares fit left out.
  for (const int j : held_regression) status[sizes::Count(j)] = '0';
  std::vector<std::int32_t> ar_lags(inputs.ar_lags.begin(), inputs.ar_lags.end());
  ParameterEstimatesInput input;
  input.d = n;
  input.m = n;
  input.df = model_run.fit.error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = result.covariance.size() == PackedSize(n) ? result.covariance.data() : nullptr;
  input.status = status;
  input.design_columns = in.ols_model->design_columns;
  input.name_print_width = step_run.name_print_width;
  input.ar_lags = ar_lags;
  input.variance = RowNamesInput(model_run.flags, inputs);
  input.hetero = HeteroRowsInput(inputs);
  // The namer owns the rows it hands the input: it lives as long as the table.
  const ArRowNamer name_rows = KestrelArRowNamer(*in.columns);
  name_rows(input);
  std::vector<NameBuffer> labels;
  std::vector<std::string> texts(names.begin(), names.end());
  for (std::string& text : texts) {
    const auto length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
    labels.push_back(NameBuffer{length, length, text.data()});
  }
  input.parameter_names = labels;
  ReportParameterEstimates(step_run, model_run, input);
}

// The TEST hypotheses on the likelihood estimates: every parameter with
// the covariance of the estimates, the intercept's place kept (zero under
// NOINT) as the hypotheses read it, and an error variance of 1.
void WriteGarchTests(RunState& run, const KestrelHypotheses& hypotheses, const OlsModel& ols_model,
                     const variance::GarchEstimationResult& result,
                     LikelihoodTestHook likelihood_tests = {}) {
  const std::int32_t shift = ols_model.DropsIntercept() ? 1 : 0;
  const auto n = static_cast<std::int32_t>(result.estimates.size());
  const std::int32_t order = n + shift;
  std::vector<double> parameters(sizes::Count(order), 0.0);
  std::vector<double> covariance(PackedSize(order), 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    parameters[sizes::Count(i + shift)] = result.estimates[sizes::Count(i)];
    for (std::int32_t j = 0; j <= i; ++j) {
      const auto from = sizes::Count(PackedIndex(i, j));
      covariance[sizes::Count(PackedIndex(i + shift, j + shift))] = from < result.covariance.size()
                                                                        ? result.covariance[from]
                                                                        : MissingValue();
    }
  }
  // A parameter at a bound of its range: the TEST warnings name it.
  std::vector<ParameterHold> holds(sizes::Count(order), ParameterHold::kFree);
  for (std::int32_t i = 0; i < n && sizes::Count(i) < result.parameter_state.size(); ++i) {
    const variance::GarchParameterState state = result.parameter_state[sizes::Count(i)];
    if (state == variance::GarchParameterState::kAtLower || state == variance::GarchParameterState::kAtUpper)
      holds[sizes::Count(i + shift)] = ParameterHold::kAtBound;
  }
  TestedFit tested{parameters, covariance, 1.0, run.fit.error_df, std::move(likelihood_tests)};
  tested.holds = holds;
  tested.title = EstimationTitle::kMaximumLikelihood;
  WriteHypothesisTests(run, hypotheses, tested);
}

// RESTRICT as relations of the likelihood over its whole parameter vector:
// equalities, and every inequality as row . b >= rhs (RestrictionCoefficients
// turned "<" and "<=" round); a strict one keeps a margin of the
// optimisers' feasibility tolerance.
struct RestrictionRows {
  std::vector<double> coefficients;
  std::vector<variance::RestrictionRelation> relations;
};

constexpr double kStrictMargin = machine::kRootUnitRoundoffDecimal;

void BuildRestrictionRelations(const KestrelHypotheses& hypotheses, int n, RestrictionRows& out) {
  const LinearHypothesis& h = hypotheses.likelihood_restrictions;
  out.coefficients.assign(sizes::Count(h.count) * sizes::Count(n), 0.0);
  out.relations.clear();
  for (int e = 0; e < h.count; ++e) {
    const std::span<double> row =
        std::span<double>(out.coefficients).subspan(sizes::Count(e) * sizes::Count(n), sizes::Count(n));
    const std::span<const double> given = h.Row(e);
    std::copy_n(given.begin(), std::min(given.size(), row.size()), row.begin());
    const std::int32_t code = hypotheses.likelihood_relations[sizes::Count(e)];
    double rhs = h.rhs[sizes::Count(e)];
    if (code == relation::kLess || code == relation::kGreater) rhs += kStrictMargin * (1 + std::fabs(rhs));
    const variance::RelationKind kind = code == relation::kEqual ? variance::RelationKind::kEqual
                                                                 : variance::RelationKind::kAtLeast;
    out.relations.push_back(variance::RestrictionRelation{row, kind, rhs});
  }
}

// "st", "nd", "rd" or "th" after a statement's number.
const char* OrdinalSuffixOf(std::int32_t n) {
  constexpr std::int32_t kTeens = 100;
  const std::int32_t tens = n % kTeens;
  if (tens >= 11 && tens <= 13) return "th";
  switch (n % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

// The current MODEL statement gave STARTUP= (and kept it: the option
// dropped for want of INITIAL= values is cleared for the later BY groups).
bool StartupGiven(const StepRunState& step_run, const ByGroupRunState& group_run) {
  const std::int32_t position = group_run.current_model_position;
  return step_run.startup_flags != nullptr && position >= 0 && position < step_run.model_statement_count &&
         step_run.startup_flags[position] != 0;
}

std::int32_t EndNotEstimated(StepRunState& step_run, bool printing) {
  if (printing) {
    WriteOutputNote(step_run.manager, CatalogueOutputText(messages::kGarchNotEstimatedNote));
  }
  IssueMessage(messages::kGarchNotEstimated);
  return nuv::completion::kFailed;
}

// The same end for a model whose fit ran: the output group its run's tables
// went into is closed after the note.
std::int32_t EndNotEstimatedInGroup(StepRunState& step_run, bool printing, void* group) {
  const std::int32_t status = EndNotEstimated(step_run, printing);
  if (group != nullptr) CloseOutputGroup(group);
  return status;
}

// The likelihood's model context: the preliminary fit's start and the
// response's centre; the rows' HETERO values come after the rows are read.
GarchModelContext GarchContextOf(const OlsModel& ols_model, const PreliminaryStart& start,
                                 double response_mean) {
  GarchModelContext context;
  context.regression_count = ols_model.design_columns - 1 - (ols_model.DropsIntercept() ? 1 : 0);
  context.ar_lags = start.ar_lags;
  context.start_mse = start.mse;
  context.response_centre = ols_model.center ? response_mean : 0.0;
  return context;
}

// The rows with their HETERO values (those ReadModelRow delivers after the
// response), what stands in for a missing one, and the variance model the
// MODEL and HETERO statements give.
void DescribeGarchRoadModel(const ModelStatementSlot* slot, const ModelRunState& model_run,
                            const GarchRoadInputs& in, const PreliminaryStart& start, double response_mean,
                            GarchRowBlock& rows, GarchModelInputs& inputs) {
  const OlsModel& ols_model = *in.ols_model;
  GarchModelContext context = GarchContextOf(ols_model, start, response_mean);
  const std::int32_t hetero_count = GarchHeteroCount(slot, *in.columns, ols_model);
  ReadGarchRows(*in.rows, ols_model.design_columns, hetero_count, ols_model.DropsIntercept(), MissingValue(),
                rows);
  context.hetero_means = rows.hetero_means;
  context.hetero_coefficients_code = model_run.hetero_cursor != nullptr ? model_run.hetero_cursor->coef : 0;
  DescribeGarchModel(*in.model, model_run.flags, model_run.settings, model_run.fit_settings, context, inputs);
}

// The default engine (the host's, through the bridge) or the module's own;
// the engine is given the names of the parameters (no intercept place
// under NOINT).
void OpenGarchEngine(StepRunState& step_run, ModelRunState& model_run, std::span<const std::string> names,
                     bool drop_intercept, GarchBridgeSession& bridge) {
  const std::size_t first = drop_intercept && !names.empty() ? 1 : 0;
  OpenEngineBridge(step_run, model_run, model_run.fit_settings,
                   std::vector<std::string>(names.begin() + first, names.end()), bridge);
}

// The request of the likelihood: the model, the rows, the start, the
// optimiser and covariance options, RESTRICT and the engine (whose limit is
// the one its run ends at and its messages name).
variance::GarchEstimationRequest GarchRequestOf(ModelRunState& model_run, const OlsModel& ols_model,
                                                const GarchModelInputs& inputs, const GarchRowBlock& rows,
                                                const PreliminaryStart& start,
                                                const RestrictionRows& restrictions,
                                                const GarchBridgeSession& bridge) {
  variance::GarchEstimationRequest request;
  request.TakeSettings(model_run.fit_settings);
  request.settings = inputs.settings;
  request.hetero_coefficients = inputs.hetero_coefficients;
  request.rows = rows.View();
  request.start = start.coefficients;
  request.start_mse = start.mse;
  request.held_regression = start.held_regression;
  request.initial = inputs.initial;
  request.startup_form = inputs.startup_form;
  request.covariance = ols_model.covariance;
  request.covariance.covest_code = model_run.covest_code;
  request.covariance_estimator = model_run.covariance.estimator();
  request.covariance_request = &model_run.covariance.request;
  request.restrictions = restrictions.relations;
  request.printing = model_run.flags.printing != 0;
  request.constraint_trace = model_run.flags.debug_constraints != 0;
  request.preparation_findings = IssuingReceiver();
  request.missing = MissingValue();
  request.engine = bridge.solver.get();
  if (bridge.solver != nullptr) request.max_iterations = bridge.iteration_limit;
  return request;
}

// The run of the likelihood, with the module's own iteration history
// (ITPRINT; the engine prints its own, OptimizationDetail).
variance::GarchEstimationResult RunGarchEstimation(nuv::OutputManager* manager, bool history_wanted,
                                                   bool startup_given, std::span<const std::string> names,
                                                   bool drop_intercept, std::int32_t parameter_count,
                                                   variance::GarchEstimationRequest& request,
                                                   GarchBridgeSession& bridge) {
  std::unique_ptr<LikelihoodHistoryTable> history;
  if (history_wanted && bridge.solver == nullptr) {
    history = std::make_unique<LikelihoodHistoryTable>(manager, names, drop_intercept, parameter_count,
                                                       startup_given);
  }
  request.history = history.get();
  variance::GarchEstimationResult result = variance::EstimateGarch(request);
  // The fit's findings come after its run and before the history table.
  IssueFindings(result.findings);
  WarnEstimatesOnKink(result.kinks, names, drop_intercept);
  request.history = nullptr;
  history.reset();
  bridge.CloseOutput();
  return result;
}

// What the log and the listing say of the run: STARTUP= dropped (and
// cleared for the later BY groups), the result's note, the convergence
// status, the HETERO values the variance constant leaves dependent, and
// whether the SQP technique wrote its trace (for the step's end).
void ReportGarchRun(StepRunState& step_run, ByGroupRunState& group_run, const ModelRunState& model_run,
                    const ModelStatementSlot* slot, const variance::GarchEstimationResult& result,
                    std::int32_t max_iterations) {
  const bool printing = model_run.flags.printing != 0;
  if (result.constraint_trace_written) step_run.constraint_trace_written = true;
  if (result.startup_option_dropped) {
    if (StartupGiven(step_run, group_run)) step_run.startup_flags[group_run.current_model_position] = 0;
    const std::int32_t position = group_run.current_model_position + 1;
    IssueMessage(messages::kStartupDropped, position, MessageText{2, OrdinalSuffixOf(position)});
  }
  if (result.note_message && printing) {
    WriteOutputNote(step_run.manager, CatalogueOutputText(*result.note_message));
  }
  if (result.convergence_due && printing) {
    // A failed publishing call is reported by the output call itself.
    static_cast<void>(variance::WriteLikelihoodConvergenceStatus(
        step_run.manager, result.convergence, max_iterations, model_run.flags.itprint == 0));
  }
  ReportDependentHeteroValues(result.dependent_hetero,
                              slot != nullptr ? HeteroValueNames(*slot) : std::vector<std::string>{});
}

// The fitted model the residual series of the fit summary's tests run,
// from the pre-sample the likelihood used (STARTUP=INITONE/INITTWO: the two
// values it took from INITIAL=).
variance::VarianceModelSettings FittedVarianceSettings(const GarchModelInputs& inputs,
                                                       const variance::GarchEstimationResult& result) {
  variance::VarianceModelSettings fitted = inputs.settings;
  if (inputs.startup_form != variance::StartupForm::kNone && !result.startup_option_dropped) {
    fitted.startup = variance::StartupKind::kInitialValues;
    fitted.initial_arch_value = result.startup_values[0];
    fitted.initial_variance = result.startup_values[1];
  }
  return fitted;
}

// What the likelihood fit leaves the later stages, made once where it
// ends: its statistics in the run state, read by the fit summary (printed
// or not), and its record (with the score rows over the fitted rows when
// `with_score_rows`), kept as the model's fit from here on: its own tables
// (the residual tests of its fit summary) read it before the model ends,
// OUTEST, OUTPUT and the graphs after.
void PublishGarchFit(ByGroupRunState& group_run, ModelRunState& model_run, const GarchModelInputs& inputs,
                     const variance::GarchEstimationResult& result, const variance::VarianceRows& rows,
                     bool with_score_rows, const OlsModel& ols_model, ModelEstimation& estimation) {
  model_run.fit = GarchFitStatistics(model_run.fit, result, estimation.ols, ols_model.design_columns);
  estimation.final_fit_present = true;
  estimation.final_error_df = model_run.fit.error_df;
  estimation.final_durbin_watson.clear();
  estimation.mse = model_run.fit.mse;
  GarchFitRecord record(result.estimates, FittedVarianceSettings(inputs, result),
                        GarchLikelihoodPart(result, model_run.fit, inputs.settings, rows, with_score_rows));
  std::vector<double> regression = record.RegressionWithInterceptPlace(ols_model.DropsIntercept());
  KeepFitRecord(group_run, model_run, estimation.ols, std::move(regression), std::move(record));
}

// The pre-sample variance of the fit under a TEST hypothesis: the mean
// squared error of the least-squares fit under the hypothesis' equations on
// the regression coefficients, as a RESTRICT of them would give; with AR
// errors, that of the preliminary Yule-Walker fit formed again under them.
RestrictedStartMse RestrictedStartOf(const ModelRunState& run, const GarchRoadInputs& in,
                                     const OlsFit& ols_fit, const GarchModelInputs& inputs) {
  const OlsModel& ols_model = *in.ols_model;
  const int first = ols_model.DropsIntercept() ? 1 : 0;
  const int regression_count = inputs.settings.regression_count;
  if (!inputs.ar_lags.empty()) {
    ArErrorsPlan plan = BuildArErrorsPlan(run, *in.model);
    plan.method = ArMethod::kYuleWalker;
    plan.start_values.clear();
    return [model = &ols_model, plan = std::move(plan), rows = in.rows, first,
            regression_count](std::span<const variance::RestrictionRelation> hypothesis) {
      return RestrictedPreliminaryArMse(*model, plan, *rows, first, regression_count, hypothesis);
    };
  }
  const OlsFit* ols = &ols_fit;
  const double singular = run.fit_settings.singular;
  return [ols, first, regression_count, singular](std::span<const variance::RestrictionRelation> hypothesis) {
    return RestrictedLeastSquaresMse(*ols, first, regression_count, hypothesis, singular);
  };
}

// The Results group: the fit summary, the parameter estimates and the TEST
// hypotheses (with the default engine also LR and LM; the hypothesis rows
// hold the model's regression parameters only, no intercept place under
// NOINT).
void WriteGarchResults(RunState& run, const GarchRoadInputs& in, const KestrelHypotheses& hypotheses,
                       const GarchModelInputs& inputs, const variance::GarchEstimationRequest& request,
                       const variance::GarchEstimationResult& result, std::span<const std::string> names,
                       bool engine, std::int32_t parameter_count, const OlsFit& ols) {
  void* results = OpenOutputGroup(run.manager, "Results",
                                  CatalogueOutputText(messages::kLikelihoodGroupLabel));
  ReportFitSummary(run, EstimationTitle::kMaximumLikelihood);
  WriteGarchEstimates(run, run, in, inputs, result, request.held_regression, names);
  LikelihoodTestHook likelihood_tests;
  if (engine) {
    likelihood_tests = GarchLikelihoodTestHook(request, UnrestrictedFitEndOf(result), parameter_count,
                                               parameter_count, 0, RestrictedStartOf(run, in, ols, inputs));
  }
  WriteGarchTests(run, hypotheses, *in.ols_model, result, std::move(likelihood_tests));
  CloseOutputGroup(results);
}

// The hypotheses over the likelihood's parameter vector and the RESTRICT
// relations they give: the hypotheses the model was set up with, unless the
// preliminary fit dropped AR lags (BACKSTEP), when the names are matched
// anew to the lags kept. The relations point into the record, which stays
// where it was made.
struct LikelihoodRestrictions {
  KestrelHypotheses rematched;
  const KestrelHypotheses* hypotheses = nullptr;
  RestrictionRows rows;
};

// None (after 720/71) when a RESTRICT equation names a dropped lag.
std::unique_ptr<LikelihoodRestrictions> LikelihoodRestrictionsOf(
    StepRunState& step_run, const KestrelHypotheses& given, const variance::VarianceModelSettings& settings) {
  auto out = std::make_unique<LikelihoodRestrictions>();
  out->hypotheses = &given;
  const auto regressors = std::min(given.parameter_names.size(), sizes::Count(given.regression_count));
  const std::span<const std::string> regression_names(given.parameter_names.data(), regressors);
  ParameterNameList likelihood = LikelihoodParameterNames(regression_names, settings);
  if (given.set != nullptr && likelihood.names != given.parameter_names) {
    HypothesisParameters parameters;
    parameters.regression_count = static_cast<int>(regressors);
    parameters.names = std::move(likelihood.names);
    parameters.aliases = std::move(likelihood.aliases);
    if (!RematchKestrelHypotheses(given, std::move(parameters), out->rematched)) return nullptr;
    // A TEST hypothesis on a dropped lag has logged its ERROR: the model is
    // fitted, but the step cannot end as a success.
    for (int i = 0; i < given.set->test_count; ++i) {
      if (given.set->test_items[i].results.error != 0) KeepWorstStatus(step_run, nuv::completion::kFailed);
    }
    out->hypotheses = &out->rematched;
  }
  if (out->hypotheses->HasLikelihoodRestrictions()) {
    BuildRestrictionRelations(*out->hypotheses, variance::ParameterLayout::For(settings).count, out->rows);
  }
  return out;
}

}  // namespace

std::int32_t EstimateAndReportGarch(RunState& run, const GarchRoadInputs& in, ModelEstimation& estimation) {
  const OlsModel& ols_model = *in.ols_model;
  const bool printing = run.flags.printing != 0;
  PreliminaryStart start = StartFromPreliminaryFit(run, in, estimation);
  if (start.status != 0) return start.status;

  const bool drop_intercept = ols_model.DropsIntercept();
  GarchRowBlock rows;
  GarchModelInputs inputs;
  const ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  DescribeGarchRoadModel(slot, run, in, start, estimation.ols.response_mean, rows, inputs);
  const variance::ParameterLayout layout = variance::ParameterLayout::For(inputs.settings);
  const auto restricted = LikelihoodRestrictionsOf(run, *in.hypotheses, inputs.settings);
  if (restricted == nullptr) return EndNotEstimated(run, printing);
  const std::vector<std::string> names = PositionNames(*in.columns, run.flags, inputs);
  void* group = printing ? OpenOutputGroup(run.manager, "FinalModel",
                                           CatalogueOutputText(messages::kFinalModelGroupLabel))
                         : nullptr;
  GarchBridgeSession bridge;
  OpenGarchEngine(run, run, names, drop_intercept, bridge);
  variance::GarchEstimationRequest request = GarchRequestOf(run, ols_model, inputs, rows, start,
                                                            restricted->rows, bridge);
  bool explained = false;  // RESTRICT equations named that leave no start point
  NameRestrictionClashes(*restricted->hypotheses, ClashParameterNames{names, drop_intercept}, request,
                         explained);
  const variance::GarchEstimationResult result = RunGarchEstimation(
      run.manager, printing && run.flags.itprint != 0, StartupGiven(run, run), names, drop_intercept,
      layout.count, request, bridge);
  ReportGarchRun(run, run, run, slot, result, request.max_iterations);
  if (result.status != variance::DriverStatus::kEstimatesStand)
    return EndNotEstimatedInGroup(run, printing, group);
  if (result.ended_short) KeepWorstStatus(run, nuv::completion::kWarning);  // kept, with a warning

  PublishGarchFit(run, run, inputs, result, rows.View(), ScoreRowsWanted(run.flags, run.outest), ols_model,
                  estimation);
  if (printing) {
    WriteGarchResults(run, in, *restricted->hypotheses, inputs, request, result, names,
                      bridge.solver != nullptr, layout.count, estimation.ols);
  }
  if (group != nullptr) CloseOutputGroup(group);
  return 0;
}

}  // namespace kestrel
