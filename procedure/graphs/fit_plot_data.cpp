// The graph data pass. Per observation of the current BY group: the
// response, the structural prediction x'b and residual, the prediction and
// residual through the fitted AR error process (the exact whitening of
// estimation/ar_transform.h: its early rows are standardized prediction
// errors), the leverage of the row in the whitened regression, the
// half-width of the confidence limits of the mean, the variance of the
// prediction error and the model's variance of the error (the scale of the
// standardized residual).
#include "procedure/graphs/fit_plot_data.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "distributions/quantiles.h"
#include "estimation/ar_transform.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "outputs/graphs/diagnostic_graphs.h"
#include "outputs/graphs/graph_data_set.h"
#include "outputs/output_conditional_variance.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/residual_series/fitted_variance_stage.h"
#include "procedure/residual_series/likelihood_coefficient_covariance.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/residual_series/residual_rows.h"
#include "procedure/run_state.h"
#include "procedure/statements/plot_request.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

constexpr double kLimitProbability = 0.05;
constexpr double kSmallestScale = machine::kRootSmallestNormalTenDigits;
constexpr std::int32_t kMostGraphLags = 25;
constexpr char kProcedureWord[] = "Kestrel";

// The cells each observation of the graph data set takes its values from.
struct GraphCells {
  double residual = 0, predict = 0, actual = 0, leverage = 0, weight = 0;
  double observation = 0, predict_mean = 0, mean_limit = 0, residual_mean = 0, variance = 0;
  // The model's variance of the row's error, which the standardized
  // residual divides by: h_t of a GARCH recursion, the HETERO variance, or
  // else the error mean square (the AR-whitened residual has that variance).
  // CondVar is no substitute: it adds the uncertainty of x'b.
  double error_variance = 0;

  void ClearComputed() {
    const double missing = MissingValue();
    residual = predict = leverage = weight = predict_mean = mean_limit = residual_mean = variance = missing;
    error_variance = missing;
  }
};

GraphVariableEntry Numeric(const char* name, const double* cell) {
  GraphVariableEntry entry;
  entry.name = name;
  entry.name_length = -1;
  entry.numeric_value = cell;
  return entry;
}

std::vector<GraphVariableEntry> GraphEntries(const GraphCells& cells, bool v6_names) {
  GraphVariableEntry observation = Numeric(v6_names ? "Obs" : "Observation", &cells.observation);
  observation.id_role = 1;
  observation.label_message = messages::kObservationLabel;
  return {Numeric("Residual", &cells.residual),      Numeric("Predict", &cells.predict),
          Numeric("Actual", &cells.actual),          Numeric("Leverage", &cells.leverage),
          Numeric("Weight", &cells.weight),          observation,
          Numeric("Predictm", &cells.predict_mean),  Numeric("LeveragM", &cells.mean_limit),
          Numeric("ResiduaM", &cells.residual_mean), Numeric("CondVar", &cells.variance),
          Numeric("ResidVar", &cells.error_variance)};
}

// The two characters "V6", exactly and case-sensitively.
bool V6Names() {
  const char* rule = HostOptionValue("VALIDVARNAME");
  return rule != nullptr && rule[0] == 'V' && rule[1] == '6';
}

bool AnyMissing(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return IsNonFinite(v); });
}

bool IsPositiveFinite(double v) { return !IsNonFinite(v) && v > 0; }

// The likelihood fit has a covariance for at least one of its estimates.
bool LikelihoodCovarianceComputed(const LikelihoodEstimates& kept) {
  return kept.covariance_status.find('1') != std::string::npos;
}

void FailGraphs(StepRunState& step_run, CatalogueMessage<> message) {
  IssueMessage(message);
  step_run.step_status = std::max<std::int32_t>(step_run.step_status, completion::kAllStatementsFailed);
}

// What the pass reads of the fitted model.
struct GraphPassModel {
  std::span<const double> b;       // intercept position, regressors
  int x_count = 0;                 // X: regression columns
  std::vector<double> covariance;  // packed, of b
  bool have_covariance = false;
  std::int32_t df = 0;
  double centre = 0;
  bool zero_intercept = false;  // NOINT: the intercept position has no coefficient and no variance
  bool ar = false;
  bool no_ar_fit = false;  // AR errors without error degrees of freedom: nothing is computed
  // A GARCH or HETERO variance: a row without the model's variance has no
  // standardized residual (the error mean square is not its scale).
  bool likelihood_variance = false;
};

GraphPassModel DescribeGraphPassModel(const ModelEstimation& estimation, const FittedModel& fitted,
                                      bool likelihood) {
  GraphPassModel model;
  model.b = fitted.regression();
  model.x_count = static_cast<int>(fitted.regression().size());
  // A likelihood fit's covariance of its coefficients is that of the
  // estimates themselves (no error variance to scale by).
  model.covariance = likelihood ? LikelihoodCoefficientCovariance(fitted) : estimation.covariance;
  model.have_covariance = model.x_count > 0 &&
                          (likelihood ? LikelihoodCovarianceComputed(FittedLikelihood(fitted))
                                      : model.covariance.size() >= PackedSize(model.x_count + 1));
  model.df = fitted.statistics.error_df;
  model.centre = FittedResponseCentre(fitted);
  model.zero_intercept = fitted.no_intercept;
  model.ar = !FittedArLags(fitted).empty();
  model.no_ar_fit = model.df <= 0 && model.ar;
  model.likelihood_variance = likelihood;
  return model;
}

// The error mean square and the t quantile of the limits; the leverage and
// the limits are wanted when the coefficients have a covariance.
struct GraphLimits {
  double s2 = 0;
  double t = MissingValue();
  bool leverage = false;
  bool mean_limits = false;
};

GraphLimits GraphLimitsOf(double sse, std::int32_t df, bool have_covariance) {
  GraphLimits limits;
  if (df <= 0) return limits;
  limits.s2 = sse / df;
  limits.leverage = limits.mean_limits = have_covariance;
  const double f = FQuantile(kLimitProbability, 1, df);
  if (!(f > 0)) {
    IssueMessage(messages::kPredictionLimitsQuantile, kLimitProbability);
    IssueMessage(messages::kMeanLimitsQuantile, kLimitProbability);
    limits.leverage = limits.mean_limits = false;
  } else {
    limits.t = std::sqrt(f);
  }
  return limits;
}

// The work of the pass. The AR error process whitens the residual (with
// the constant 1 beside it) and, for the leverage, the regressors; the
// rows hold any HETERO values after the response.
struct GraphPassWork {
  ArRowTransform residual_filter, regressor_filter;
  bool filter_running = false;
  std::unique_ptr<ResidualRowReader> rows;
  std::vector<double> row, whitened;
  FittedVarianceStage variance;
  std::size_t hetero_count = 0;
  // The rows the pass writes: from the group's first usable row to its end
  // (a size for the host's columns; more or fewer may come).
  std::int64_t expected_rows = 0;
};

// Makes the work before anything is written; false without memory for it.
bool PrepareGraphPass(RunState& run, const FittedModel& fitted, const GraphPassModel& model,
                      GraphPassWork& work) {
  try {
    if (model.ar && !model.no_ar_fit) {
      work.residual_filter.Configure(FittedArLags(fitted), FittedArCoefficients(fitted), 2);
      work.regressor_filter.Configure(FittedArLags(fitted), FittedArCoefficients(fitted), model.x_count);
      work.filter_running = work.residual_filter.Start() == 0 && work.regressor_filter.Start() == 0;
    }
    work.rows = std::make_unique<ResidualRowReader>(run, ResidualViewOf(fitted));
    work.row.resize(static_cast<std::size_t>(std::max(work.rows->Width(), model.x_count + 1)));
    work.whitened.resize(static_cast<std::size_t>(model.x_count));
    // A GARCH model's rows hold the HETERO values of its variance.
    const std::size_t columns = static_cast<std::size_t>(model.x_count);
    work.hetero_count = run.flags.garch != 0 ? static_cast<std::size_t>(GarchHeteroCount(fitted))
                                             : work.row.size() - columns - 1;
    work.variance.Start(run, run, fitted, columns, work.hetero_count);
    work.expected_rows = run.group_rows - fitted.leading_rows;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

double CovarianceQuadraticForm(const GraphPassModel& model, std::span<const double> x) {
  double quadratic = 0;
  PackedQuadraticForm(model.covariance, model.x_count, x, 1, std::span<double>(&quadratic, 1), {}, false);
  return quadratic;
}

// The prediction and residual of a row whose regressors are present, the
// mean term x'b given; returns V, the prediction variance of the AR part in
// innovation units (1 without a running filter).
double PredictGraphRow(const GraphPassModel& model, GraphPassWork& work, std::span<const double> x, double y,
                       double xb, GraphCells& cells) {
  cells.predict_mean = model.centre + xb;
  cells.predict = cells.predict_mean;
  if (IsNonFinite(y)) {
    if (!work.filter_running) return 1;
    // A forecast row: the AR part of its prediction is not formed here.
    const double variance_factor = work.residual_filter.PredictionVariance();
    work.residual_filter.SkipMissingRow();
    work.regressor_filter.SkipMissingRow();
    return variance_factor;
  }
  const double structural = y - model.centre - xb;
  cells.residual_mean = structural;
  cells.residual = structural;
  if (!work.filter_running) return 1;
  const double variance_factor = work.residual_filter.PredictionVariance();
  const double pair_in[2] = {structural, 1};
  double pair_out[2] = {0, 0};
  work.residual_filter.TransformRow(pair_in, pair_out);
  work.regressor_filter.TransformRow(x, work.whitened);
  cells.residual = pair_out[0];
  // The whitened residual is (r - r^) / sqrt(V): r^ is the AR part of the prediction.
  cells.predict += structural - pair_out[0] * std::sqrt(variance_factor);
  return variance_factor;
}

// The half-width of the mean's limits, and the leverage, weight and
// prediction-error variance of a row whose regressors are present.
// `whitened` holds the row through the AR filter when `use_whitened`.
void GraphRowLeverage(const GraphPassModel& model, const GraphLimits& limits, std::span<const double> x,
                      std::span<const double> whitened, bool use_whitened, double variance_factor,
                      const OutputVarianceStep& variance_step, GraphCells& cells) {
  const double z = CovarianceQuadraticForm(model, x);
  if (limits.mean_limits && z >= 0) cells.mean_limit = limits.t * std::sqrt(z);
  if (!limits.leverage) return;
  // Rows of a forecast carry the unwhitened row scaled by V.
  const double z_whitened = use_whitened ? CovarianceQuadraticForm(model, whitened) : z / variance_factor;
  if (IsNonFinite(z_whitened) || z_whitened < 0 || !(variance_factor > 0) || !(limits.s2 >= kSmallestScale)) {
    return;
  }
  cells.leverage = z_whitened / limits.s2;
  cells.weight = 1 / variance_factor;
  cells.variance = variance_factor * (limits.s2 + z_whitened);
  // A likelihood model: the row's own (prediction-error) variance in place
  // of the error mean square.
  if (variance_step.valid && IsPositiveFinite(variance_step.prediction)) {
    cells.weight = 1;
    cells.variance = variance_step.prediction + z_whitened;
    cells.leverage = cells.variance / limits.s2 - 1;
  }
}

// The computed cells of a row of a model with its AR part fitted (if any).
void FillGraphCells(const GraphPassModel& model, const GraphLimits& limits, GraphPassWork& work,
                    std::span<const double> x, double y, const OutputVarianceStep& variance_step,
                    GraphCells& cells) {
  // A GARCH model's variance also on rows it could not use.
  if (variance_step.valid) cells.variance = variance_step.variance;
  if (AnyMissing(x)) {
    if (work.filter_running) {
      work.residual_filter.SkipMissingRow();
      work.regressor_filter.SkipMissingRow();
    }
    return;
  }
  if (variance_step.valid && IsPositiveFinite(variance_step.variance)) {
    cells.error_variance = variance_step.variance;
  } else if (limits.s2 > 0 && !model.likelihood_variance) {
    cells.error_variance = limits.s2;
  }
  // ARCH-in-mean: the mean moves with the row's conditional variance.
  const double xb = DotProduct(model.b, x) + (variance_step.valid ? variance_step.mean_term : 0.0);
  const double variance_factor = PredictGraphRow(model, work, x, y, xb, cells);
  if (limits.leverage || limits.mean_limits) {
    GraphRowLeverage(model, limits, x, work.whitened, work.filter_running && !IsNonFinite(y), variance_factor,
                     variance_step, cells);
  }
}

// One pass over the BY group: a graph observation per row.
void WriteGraphRows(const GraphPassModel& model, const GraphLimits& limits, GraphPassWork& work,
                    GraphCells& cells, GraphDataSet& graph_data) {
  OutputVarianceStage* conditional = work.variance.stage();
  const std::size_t columns = static_cast<std::size_t>(model.x_count);
  std::int32_t observation = 0;
  work.rows->Start();
  if (conditional != nullptr) conditional->Start();
  while (work.rows->Next(work.row)) {
    cells.observation = ++observation;
    const std::span<double> x(work.row.data(), columns);
    if (model.zero_intercept) x[0] = 0;
    const double y = work.row[columns];
    cells.actual = y;
    cells.ClearComputed();
    // The variance step runs on every row (a GARCH recursion moves through
    // the missing ones too); it is invalid where no variance can be given.
    OutputVarianceStep variance_step;
    if (conditional != nullptr) {
      variance_step = conditional->Step(
          x, y, std::span<const double>(work.row).subspan(columns + 1, work.hetero_count));
    }
    if (!model.no_ar_fit) FillGraphCells(model, limits, work, x, y, variance_step, cells);
    WriteGraphObservation(graph_data);
  }
}

void FillPlotStatistics(const GraphPassModel& model, std::size_t ar_lags, std::int32_t nobs, double s2,
                        FitPlotStatistics& s) {
  s.mse = s2;
  s.regression_columns = model.x_count;
  s.ar_lags = static_cast<double>(ar_lags);
  s.nobs = nobs;
  s.nlags = GraphLagCount(nobs);
  s.nparms_resid = static_cast<double>(nobs) - model.x_count - model.df;
  std::fill(std::begin(s.procedure_word), std::end(s.procedure_word), '\0');
  std::copy(std::begin(kProcedureWord), std::end(kProcedureWord) - 1, s.procedure_word);
}

}  // namespace

std::array<std::uint8_t, kPlotFlagCount> AdjustPlotFlags(
    const std::array<std::uint8_t, kPlotFlagCount>& requested, const ModelGraphKind& kind) {
  using namespace plot_flag;
  std::array<std::uint8_t, kPlotFlagCount> f = requested;
  const bool nonlinear = kind.garch || kind.hetero || kind.nparms_resid > 0;
  if (nonlinear) {
    if (f[kStudentResidual] != 0) f[kStandardResidual] = 1;
    f[kStudentResidual] = 0;
  }
  if (kind.all_option && !kind.only) {
    for (int flag : {kResidual, kPacf, kIacf, kWhiteNoise, kQQ, kResidualHistogram}) f[flag] = 1;
  }
  if (nonlinear) {
    if (!kind.only) f[kWhiteNoise] = 1;
    f[kCooksD] = 0;
  }
  for (int flag : {kAllOnly, kResidualHistogramSurface, kResidContour, kResidStack, kResidSurfaceAsSurface,
                   kPredSurfaceAsSurface, kActSurfaceAsSurface, kResidSurfacePlain, kPredSurfacePlain,
                   kActSurfacePlain, kResidOverlay}) {
    f[flag] = 0;
  }
  return f;
}

std::int32_t GraphLagCount(std::int32_t nobs) { return nobs > kMostGraphLags ? kMostGraphLags : nobs - 1; }

namespace {

// The flags of this model: the request's, adjusted to the kind of model.
std::array<std::uint8_t, kPlotFlagCount> ModelPlotFlags(const ModelFlags& flags, const PlotSwitches& switches,
                                                        double nparms_resid) {
  ModelGraphKind kind;
  kind.garch = flags.garch != 0;
  kind.hetero = flags.hetero_only != 0;
  kind.nparms_resid = nparms_resid;
  kind.all_option = flags.all != 0;
  kind.only = switches.only != 0;
  std::array<std::uint8_t, kPlotFlagCount> requested{};
  std::copy(std::begin(switches.flags), std::end(switches.flags), requested.begin());
  return AdjustPlotFlags(requested, kind);
}

// Completes and publishes the graph data; a data object the host kept is
// reported once it is published.
void PublishGraphData(GraphDataSet& graph_data) {
  Findings findings;
  DefineGraphDataObject(graph_data, findings);
  IssueFindings(findings);
}

// Draws the model's graphs, then lets their data go: nothing draws from
// them after.
void EmitModelGraphs(nuv::OutputManager* manager, GraphDataSet& graph_data, const FittedModel& fitted,
                     const FitPlotRequest& request, const std::array<std::uint8_t, kPlotFlagCount>& flags) {
  GraphEmission emission;
  emission.manager = manager;
  emission.data_handle = graph_data.data_handle;
  emission.dependent_name = fitted.response_name;
  emission.panels = request.switches.panel != 0;
  emission.flags = flags;
  emission.statistics = &request.statistics;
  Findings findings;
  const bool drawable = DiagnosticGraphsDrawable(emission, findings);
  IssueFindings(findings);
  // A failed output call was reported as it came; the step goes on.
  if (drawable) static_cast<void>(EmitDiagnosticGraphs(emission));
  ReleaseGraphData(graph_data);
}

}  // namespace

void BuildFitPlotData(RunState& run) {
  FitPlotRequest* request = run.plot_request;
  const FittedModel* fitted = CurrentFittedModel(run);
  // A model that was not fitted here has reported why where its fit ended.
  if (request == nullptr || fitted == nullptr) return;
  if (IsNonFinite(fitted->statistics.sse)) return FailGraphs(run, messages::kNoUsableEstimates);
  // A likelihood model (GARCH or HETERO variance) draws from its own fit;
  // one whose fit ended without estimates has said so where it ended.
  const ModelEstimation& estimation = MerlinStore(run).estimation;
  if (LikelihoodFitMissing(run.flags, *fitted)) return;
  const bool likelihood = run.flags.garch != 0 || run.flags.hetero_only != 0;
  const GraphPassModel model = DescribeGraphPassModel(estimation, *fitted, likelihood);

  // Without memory for the pass the graphs are not drawn and nothing is
  // left half made.
  GraphPassWork work;
  if (!PrepareGraphPass(run, *fitted, model, work)) return FailGraphs(run, messages::kNoMemory);
  GraphCells cells;
  const std::vector<GraphVariableEntry> entries = GraphEntries(cells, V6Names());
  std::unique_ptr<GraphDataSet> graph_data = CreateGraphDataSet(
      entries, 0, run.flags.debug != 0, fitted->response_name, run.manager, work.expected_rows);
  if (graph_data == nullptr) return FailGraphs(run, messages::kGraphDataSet);
  const GraphLimits limits = GraphLimitsOf(fitted->statistics.sse, model.df, model.have_covariance);
  WriteGraphRows(model, limits, work, cells, *graph_data);
  PublishGraphData(*graph_data);

  const std::int32_t used = fitted->statistics.observations_used;
  FillPlotStatistics(model, FittedArLags(*fitted).size(), used, limits.s2, request->statistics);
  EmitModelGraphs(run.manager, *graph_data, *fitted, *request,
                  ModelPlotFlags(run.flags, request->switches, request->statistics.nparms_resid));
}

}  // namespace kestrel
