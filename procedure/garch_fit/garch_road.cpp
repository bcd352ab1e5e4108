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
#include "procedure/garch_fit/likelihood_kind.h"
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

VarianceModelInput RowNamesInput(const GarchModelInputs& inputs) {
  VarianceModelInput v;
  v.present = true;
  v.type = inputs.settings.type;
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
std::vector<std::string> GarchPositionNames(const KestrelOlsColumns& columns,
                                            const GarchModelInputs& inputs) {
  const std::size_t regressors = columns.design_names.empty() ? 0 : columns.design_names.size() - 1;
  std::vector<std::string> names(columns.design_names.begin(),
                                 columns.design_names.begin() + static_cast<std::ptrdiff_t>(regressors));
  for (FurtherRow& row : FurtherRowNames(inputs.ar_lags, RowNamesInput(inputs), inputs.settings.student_t,
                                         HeteroRowsInput(inputs))) {
    names.push_back(std::move(row.name));
  }
  return names;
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

std::int32_t EndGarchNotEstimated(StepRunState& step_run, bool printing) {
  if (printing) {
    WriteOutputNote(step_run.manager, CatalogueOutputText(messages::kGarchNotEstimatedNote));
  }
  IssueMessage(messages::kGarchNotEstimated);
  return nuv::completion::kFailed;
}

// The same end for a model whose fit ran: the output group its run's tables
// went into is closed after the note.
std::int32_t EndGarchNotEstimatedInGroup(StepRunState& step_run, bool printing, void* group) {
  const std::int32_t status = EndGarchNotEstimated(step_run, printing);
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
  DescribeGarchModel(model_run.garch_shape, model_run.flags, model_run.settings, model_run.fit_settings,
                     context, inputs);
}

// The request of the likelihood: the model, the rows, the start, the
// optimiser and covariance options and RESTRICT (the road gives it the
// engine).
variance::GarchEstimationRequest GarchRequestOf(ModelRunState& model_run, const OlsModel& ols_model,
                                                const GarchModelInputs& inputs, const GarchRowBlock& rows,
                                                const PreliminaryStart& start,
                                                const RestrictionRows& restrictions) {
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
  return request;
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

const LikelihoodKindDescription kGarchKind{"GARCH=",
                                           /*final_model_group=*/true,
                                           /*warns_on_kinks=*/true,
                                           /*replaces_least_squares_mse=*/true,
                                           /*status_follows_history=*/true,
                                           "Results"};

// A GARCH-family variance on the likelihood road: the start from the
// preliminary fit, the rows with their HETERO values read into memory once,
// the parameters of every position (regression, AR, variance).
class GarchFitKind final : public LikelihoodFitKind {
 public:
  GarchFitKind(const GarchRoadInputs& in, ModelEstimation& estimation) : in_(in), estimation_(estimation) {}

  const LikelihoodKindDescription& Description() const override { return kGarchKind; }

  std::int32_t Prepare(RunState& run) override {
    run_ = &run;
    start_ = StartFromPreliminaryFit(run, in_, estimation_);
    if (start_.status != 0) return start_.status;
    slot_ = ModelSlotAt(*run_, run_->current_model_index);
    DescribeGarchRoadModel(slot_, *run_, in_, start_, estimation_.ols.response_mean, rows_, inputs_);
    parameter_count_ = variance::ParameterLayout::For(inputs_.settings).count;
    restricted_ = LikelihoodRestrictionsOf(*run_, *in_.hypotheses, inputs_.settings);
    if (restricted_ == nullptr) return EndGarchNotEstimated(*run_, run_->flags.printing != 0);
    names_ = GarchPositionNames(*in_.columns, inputs_);
    request_ = GarchRequestOf(*run_, *in_.ols_model, inputs_, rows_, start_, restricted_->rows);
    NameRestrictionClashes(*restricted_->hypotheses, ClashParameterNames{names_, DropsIntercept()}, request_,
                           explained_);
    return 0;
  }
  variance::LikelihoodFitRequest& Request() override { return request_; }
  std::span<const std::string> PositionNames() const override { return names_; }
  bool DropsIntercept() const override { return in_.ols_model->DropsIntercept(); }
  std::int32_t ParameterCount() const override { return parameter_count_; }
  bool StartupColumns() const override { return StartupGiven(*run_, *run_); }

  const variance::LikelihoodFitResult& Estimate() override {
    result_ = variance::EstimateGarch(request_);
    return result_;
  }
  const variance::LikelihoodFitResult& Result() const override { return result_; }

  // STARTUP= dropped (and cleared for the later BY groups) and the
  // result's note.
  void ReportBeforeStatus() override {
    if (result_.startup_option_dropped) {
      if (StartupGiven(*run_, *run_)) run_->startup_flags[run_->current_model_position] = 0;
      const std::int32_t position = run_->current_model_position + 1;
      IssueMessage(messages::kStartupDropped, position, MessageText{2, OrdinalSuffixOf(position)});
    }
    if (result_.note_message && run_->flags.printing != 0) {
      WriteOutputNote(run_->manager, CatalogueOutputText(*result_.note_message));
    }
  }
  // The HETERO values the variance constant leaves dependent.
  bool ReportOutcome() override {
    ReportDependentHeteroValues(result_.dependent_hetero,
                                slot_ != nullptr ? HeteroValueNames(*slot_) : std::vector<std::string>{});
    return result_.status == variance::DriverStatus::kEstimatesStand;
  }
  std::int32_t EndNotEstimated(bool printing, void* group) override {
    return EndGarchNotEstimatedInGroup(*run_, printing, group);
  }

  // What the likelihood does not give stays the model's before it; R-square
  // is over the response's total sum of squares.
  FitStatistics FitStatisticsOf(const FitStatistics& before) const override {
    FitStatistics s = CommonLikelihoodStatistics(before, result_);
    const double missing = MissingValue();
    if (result_.statistics.used <= 0) s.mse = missing;
    s.model_column_count = in_.ols_model->design_columns;
    s.sst = estimation_.ols.statistics.sst;
    s.response_tss = estimation_.ols.statistics.response_tss;
    s.determinant_factor = 1;
    s.no_criteria = 0;
    s.skewness = result_.skewness;
    s.kurtosis = result_.kurtosis;
    s.unconditional_variance = result_.unconditional_variance;
    s.total_rsquare = s.response_tss > 0 ? 1 - s.sse / s.response_tss : missing;
    s.regression_rsquare = missing;
    return s;
  }
  // The record, with the score rows over the fitted rows.
  FitRecord FitToKeep(const FitStatistics& fit, bool with_score_rows) const override {
    return GarchFitRecord(result_.estimates, FittedVarianceSettings(inputs_, result_),
                          DropsIntercept() ? InterceptPlace::kHeldOut : InterceptPlace::kEstimated,
                          GarchLikelihoodPart(result_, fit, inputs_.settings, rows_.View(), with_score_rows));
  }

  CatalogueMessage<> ResultsLabel() const override { return messages::kLikelihoodGroupLabel; }
  // Held: a parameter without covariance, a HETERO value the variance
  // constant leaves no coefficient (as a collinear regressor is shown), a
  // regression coefficient the least-squares fit left out.
  std::vector<char> EstimateStatus() const override {
    std::vector<char> status(result_.estimates.size(), '1');
    for (std::size_t j = 0; j < status.size(); ++j) {
      const bool estimated = result_.covariance_computed && j < result_.covariance_parameter_status.size() &&
                             result_.covariance_parameter_status[j] == '1';
      if (!estimated) status[j] = '0';
    }
    for (const int j : result_.dependent_hetero) status[sizes::Count(result_.layout.hetero + j)] = '0';
    for (const int j : request_.held_regression) status[sizes::Count(j)] = '0';
    return status;
  }
  std::int32_t DesignColumns() const override { return in_.ols_model->design_columns; }
  // The AR, variance and HETERO rows; the namer owns the rows it hands the
  // input, and lives with the kind, as long as the table.
  void DescribeEstimateRows(ParameterEstimatesInput& input) override {
    ar_lags_.assign(inputs_.ar_lags.begin(), inputs_.ar_lags.end());
    input.ar_lags = ar_lags_;
    input.variance = RowNamesInput(inputs_);
    input.hetero = HeteroRowsInput(inputs_);
    name_rows_ = KestrelArRowNamer(*in_.columns);
    name_rows_(input);
  }
  const KestrelHypotheses& Hypotheses() const override { return *restricted_->hypotheses; }
  // Every parameter as the likelihood holds them (no intercept place under
  // NOINT, as the hypothesis rows name them): a view of the fit's vector and
  // covariance, which is filled out with missing values only when the
  // estimation left it short; with the default engine also LR and LM.
  LikelihoodTestedEstimates TestedEstimates(bool engine) override {
    LikelihoodTestedEstimates out;
    if (engine) {
      out.likelihood_tests = GarchLikelihoodTestHook(request_, UnrestrictedFitEndOf(result_),
                                                     parameter_count_, parameter_count_, 0,
                                                     RestrictedStartOf(*run_, in_, estimation_.ols, inputs_));
    }
    const std::size_t n = result_.estimates.size();
    out.parameters = result_.estimates;
    out.intercept_place = false;
    if (result_.covariance.size() >= PackedSize(static_cast<std::int32_t>(n))) {
      out.covariance = result_.covariance;
    } else {
      tested_covariance_.assign(PackedSize(static_cast<std::int32_t>(n)), MissingValue());
      std::copy(result_.covariance.begin(), result_.covariance.end(), tested_covariance_.begin());
      out.covariance = tested_covariance_;
    }
    // A parameter at a bound of its range: the TEST warnings name it.
    out.holds.assign(n, ParameterHold::kFree);
    for (std::size_t i = 0; i < n && i < result_.parameter_state.size(); ++i) {
      const variance::GarchParameterState state = result_.parameter_state[i];
      if (state == variance::GarchParameterState::kAtLower ||
          state == variance::GarchParameterState::kAtUpper)
        out.holds[i] = ParameterHold::kAtBound;
    }
    return out;
  }

 private:
  RunState* run_ = nullptr;  // from Prepare on
  const GarchRoadInputs& in_;
  ModelEstimation& estimation_;
  PreliminaryStart start_;
  const ModelStatementSlot* slot_ = nullptr;
  GarchRowBlock rows_;
  GarchModelInputs inputs_;
  std::int32_t parameter_count_ = 0;
  std::unique_ptr<LikelihoodRestrictions> restricted_;
  std::vector<std::string> names_;
  variance::GarchEstimationRequest request_;
  bool explained_ = false;  // RESTRICT equations named that leave no start point
  variance::GarchEstimationResult result_;
  std::vector<std::int32_t> ar_lags_;
  ArRowNamer name_rows_;
  std::vector<double> tested_covariance_;  // the TEST tables' covariance when the estimation left it short
};

}  // namespace

std::unique_ptr<LikelihoodFitKind> GarchFitKindFor(const GarchRoadInputs& inputs,
                                                   ModelEstimation& estimation) {
  return std::make_unique<GarchFitKind>(inputs, estimation);
}

}  // namespace kestrel
