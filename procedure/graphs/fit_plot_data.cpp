// The graph data pass. Per observation of the current BY group: the
// response, the structural prediction x'b and residual, the prediction and
// residual through the fitted AR error process (the exact whitening of
// estimation/ar_transform.h: its early rows are standardized prediction
// errors), the leverage of the row in the whitened regression, the
// half-width of the confidence limits of the mean and the variance of the
// prediction error.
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
#include "procedure/residual_series/estimation_stages.h"
#include "procedure/residual_series/fitted_model.h"
#include "procedure/residual_series/hetero_variance.h"
#include "procedure/residual_series/likelihood_coefficient_covariance.h"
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

  void ClearComputed() {
    const double missing = MissingValue();
    residual = predict = leverage = weight = predict_mean = mean_limit = residual_mean = variance = missing;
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
          Numeric("ResiduaM", &cells.residual_mean), Numeric("CondVar", &cells.variance)};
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
bool LikelihoodCovarianceComputed(const LikelihoodFinalEstimates& kept) {
  return kept.status.find('1') != std::string::npos;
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

void BuildFitPlotData(RunState& run) {
  auto* request = static_cast<FitPlotRequest*>(run.plot_request);
  const FittedModel* fitted = CurrentFittedModel(run);
  // A model that was not fitted here has reported why where its fit ended.
  if (request == nullptr || fitted == nullptr) return;
  if (IsNonFinite(run.fit.sse)) {
    IssueMessage(messages::kNoUsableEstimates);
    run.step_status = std::max<std::int32_t>(run.step_status, completion::kAllStatementsFailed);
    return;
  }
  // A likelihood model (GARCH or HETERO variance) draws from its own fit;
  // one whose fit ended without estimates has said so where it ended.
  const bool garch = run.flags.garch != 0;
  const bool hetero = run.flags.hetero_only != 0;
  const bool likelihood = garch || hetero;
  const ModelEstimation& estimation = MerlinStore(run).estimation;
  if ((garch && !fitted->garch_fit) || (hetero && !fitted->hetero_fit) ||
      (likelihood && !estimation.likelihood_final_present)) {
    return;
  }

  // The model.
  const std::vector<double>& b = fitted->regression;  // intercept position, regressors
  const int x_count = static_cast<int>(b.size());     // X: regression columns
  // A likelihood fit's covariance of its coefficients is that of the
  // estimates themselves (no error variance to scale by).
  const std::vector<double> likelihood_covariance = likelihood
                                                        ? LikelihoodCoefficientCovariance(estimation, *fitted)
                                                        : std::vector<double>{};
  const std::vector<double>& covariance = likelihood ? likelihood_covariance : estimation.covariance;
  const bool have_covariance = x_count > 0 &&
                               (likelihood ? LikelihoodCovarianceComputed(estimation.likelihood_final)
                                           : covariance.size() >= PackedSize(x_count + 1));
  const std::int32_t df = fitted->error_df;
  const double centre = fitted->center && !IsNonFinite(fitted->response_mean) ? fitted->response_mean : 0.0;
  const bool ar = !fitted->ar_lags.empty();
  const bool no_ar_fit = df <= 0 && ar;

  // The work of the pass, made before anything is written: without memory
  // for it the graphs are not drawn and nothing is left half made. The AR
  // error process whitens the residual (with the constant 1 beside it) and,
  // for the leverage, the regressors. A GARCH model reruns the fit's own
  // variance recursion, a HETERO model predicts each row's variance (the
  // stages of the OUTPUT pass).
  ArRowTransform residual_filter, regressor_filter;
  bool filter_running = false;
  std::unique_ptr<ResidualRowReader> rows;
  std::vector<double> row, whitened;
  GarchOutputModel garch_model;
  HeteroVarianceModel hetero_model;
  std::unique_ptr<OutputVarianceStage> conditional;
  std::size_t hetero_count = 0;
  try {
    if (ar && !no_ar_fit) {
      residual_filter.Configure(fitted->ar_lags, fitted->ar_coefficients, 2);
      regressor_filter.Configure(fitted->ar_lags, fitted->ar_coefficients, x_count);
      filter_running = residual_filter.Start() == 0 && regressor_filter.Start() == 0;
    }
    rows = std::make_unique<ResidualRowReader>(run, *fitted);
    row.resize(static_cast<std::size_t>(std::max(rows->Width(), x_count + 1)));
    whitened.resize(static_cast<std::size_t>(x_count));
    // The rows hold any HETERO values after the response.
    if (garch) {
      garch_model.settings = GarchSettingsOf(*fitted);
      garch_model.parameters = fitted->garch_parameters;
      garch_model.noint = fitted->no_intercept;
      hetero_count = static_cast<std::size_t>(garch_model.settings.hetero_count);
      conditional = std::make_unique<GarchOutputVariance>(garch_model);
    } else if (hetero && DescribeHeteroModel(run, run, &hetero_model)) {
      hetero_count = row.size() - static_cast<std::size_t>(x_count) - 1;
      conditional = std::make_unique<HeteroOutputVariance>(
          [&hetero_model](std::span<const double> values) {
            return PredictHeteroVariance(hetero_model, values.data());
          },
          static_cast<std::size_t>(x_count), hetero_count);
    }
  } catch (const std::bad_alloc&) {
    IssueMessage(messages::kNoMemory);
    run.step_status = std::max<std::int32_t>(run.step_status, completion::kAllStatementsFailed);
    return;
  }

  GraphCells cells;
  const std::vector<GraphVariableEntry> entries = GraphEntries(cells, V6Names());
  std::unique_ptr<GraphDataSet> graph_data = CreateGraphDataSet(entries, 0, run.flags.debug != 0,
                                                                fitted->response_name, run.manager);
  if (graph_data == nullptr) {
    IssueMessage(messages::kGraphDataSet);
    run.step_status = std::max<std::int32_t>(run.step_status, completion::kAllStatementsFailed);
    return;
  }

  double s2 = 0;
  bool leverage_wanted = false, limits_wanted = false;
  double t = MissingValue();
  if (df > 0) {
    s2 = run.fit.sse / df;
    leverage_wanted = limits_wanted = have_covariance;
    const double f = FQuantile(kLimitProbability, 1, df);
    if (!(f > 0)) {
      IssueMessage(messages::kPredictionLimitsQuantile, kLimitProbability);
      IssueMessage(messages::kMeanLimitsQuantile, kLimitProbability);
      leverage_wanted = limits_wanted = false;
    } else {
      t = std::sqrt(f);
    }
  }

  // Under NOINT the intercept position has no coefficient and no variance.
  const int first = fitted->no_intercept ? 1 : 0;

  double pair_in[2] = {0, 1}, pair_out[2] = {0, 0};
  double quadratic = 0;
  std::vector<double> no_work;
  const std::span<const double> omega(covariance);
  auto quadratic_form = [&](std::span<const double> x) {
    PackedQuadraticForm(omega, x_count, x, 1, std::span<double>(&quadratic, 1), no_work, false);
    return quadratic;
  };

  std::int32_t nobs_graph = 0;
  rows->Start();
  if (conditional != nullptr) conditional->Start();
  while (rows->Next(row)) {
    ++nobs_graph;
    cells.observation = nobs_graph;
    const std::span<double> x(row.data(), static_cast<std::size_t>(x_count));
    if (first == 1) x[0] = 0;
    const double y = row[static_cast<std::size_t>(x_count)];
    cells.actual = y;
    cells.ClearComputed();
    const bool xmiss = AnyMissing(x);
    const bool ymiss = IsNonFinite(y);
    // The variance step runs on every row (a GARCH recursion moves through
    // the missing ones too); it is invalid where no variance can be given.
    OutputVarianceStep variance_step;
    if (conditional != nullptr) {
      variance_step = conditional->Step(
          x, y, std::span<const double>(row).subspan(static_cast<std::size_t>(x_count) + 1, hetero_count));
    }
    if (no_ar_fit) {
      WriteGraphObservation(*graph_data);
      continue;
    }
    // A GARCH model's variance also on rows it could not use.
    if (variance_step.valid) cells.variance = variance_step.variance;
    if (xmiss) {
      if (filter_running) {
        residual_filter.SkipMissingRow();
        regressor_filter.SkipMissingRow();
      }
      WriteGraphObservation(*graph_data);
      continue;
    }
    // ARCH-in-mean: the mean moves with the row's conditional variance.
    const double xb = DotProduct(b, x) + (variance_step.valid ? variance_step.mean_term : 0.0);
    cells.predict_mean = centre + xb;
    cells.predict = cells.predict_mean;
    double variance_factor = 1;  // V: the prediction variance of the AR part, in innovation units
    const std::span<const double> whitened_x = filter_running ? std::span<const double>(whitened) : x;
    if (!ymiss) {
      const double structural = y - centre - xb;
      cells.residual_mean = structural;
      cells.residual = structural;
      if (filter_running) {
        variance_factor = residual_filter.PredictionVariance();
        pair_in[0] = structural;
        residual_filter.TransformRow(pair_in, pair_out);
        regressor_filter.TransformRow(x, whitened);
        cells.residual = pair_out[0];
        // The whitened residual is (r - r^) / sqrt(V): r^ is the AR part of the prediction.
        cells.predict += structural - pair_out[0] * std::sqrt(variance_factor);
      }
    } else if (filter_running) {
      // A forecast row: the AR part of its prediction is not formed here.
      variance_factor = residual_filter.PredictionVariance();
      residual_filter.SkipMissingRow();
      regressor_filter.SkipMissingRow();
    }
    if (leverage_wanted || limits_wanted) {
      const double z = quadratic_form(x);
      if (limits_wanted && z >= 0) cells.mean_limit = t * std::sqrt(z);
      if (leverage_wanted) {
        // Rows of a forecast carry the unwhitened row scaled by V.
        const double z_whitened = filter_running && !ymiss ? quadratic_form(whitened_x) : z / variance_factor;
        if (!IsNonFinite(z_whitened) && z_whitened >= 0 && variance_factor > 0 && s2 >= kSmallestScale) {
          cells.leverage = z_whitened / s2;
          cells.weight = 1 / variance_factor;
          cells.variance = variance_factor * (s2 + z_whitened);
          // A likelihood model: the row's own (prediction-error) variance in
          // place of the error mean square.
          if (variance_step.valid && IsPositiveFinite(variance_step.prediction)) {
            cells.weight = 1;
            cells.variance = variance_step.prediction + z_whitened;
            cells.leverage = cells.variance / s2 - 1;
          }
        }
      }
    }
    WriteGraphObservation(*graph_data);
  }

  DefineGraphDataObject(*graph_data);

  // The statistics and the flags of this model.
  const std::int32_t nobs = run.fit.observations_used;
  FitPlotStatistics& s = request->statistics;
  s.mse = s2;
  s.regression_columns = x_count;
  s.ar_lags = static_cast<double>(fitted->ar_lags.size());
  s.nobs = nobs;
  s.nlags = GraphLagCount(nobs);
  s.nparms_resid = static_cast<double>(nobs) - x_count - df;
  std::fill(std::begin(s.procedure_word), std::end(s.procedure_word), '\0');
  std::copy(std::begin(kProcedureWord), std::end(kProcedureWord) - 1, s.procedure_word);

  ModelGraphKind kind;
  kind.garch = run.flags.garch != 0;
  kind.hetero = run.flags.hetero_only != 0;
  kind.nparms_resid = s.nparms_resid;
  kind.all_option = run.flags.all != 0;
  kind.only = request->switches.only != 0;
  std::array<std::uint8_t, kPlotFlagCount> requested{};
  std::copy(std::begin(request->switches.flags), std::end(request->switches.flags), requested.begin());
  std::array<std::uint8_t, kPlotFlagCount> flags = AdjustPlotFlags(requested, kind);

  GraphEmission emission;
  emission.manager = run.manager;
  emission.data_handle = graph_data->data_handle;
  emission.dependent_name = fitted->response_name;
  emission.panels = request->switches.panel != 0;
  emission.flags = flags;
  emission.statistics = &s;
  // A failed output call was reported as it came; the step goes on.
  static_cast<void>(EmitDiagnosticGraphs(emission));
}

}  // namespace kestrel
