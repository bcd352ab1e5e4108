// Keeping the current model's fit where it ends, and describing it to the
// residual series.
#include "procedure/residual_series/fitted_model.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "estimation/model_estimation.h"
#include "kernels/vector_kernels.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

bool BelongsToCurrentModel(const FittedModel& fitted, const ByGroupRunState& run) {
  return fitted.model_position == run.current_model_position && fitted.by_group == run.by_group_number;
}

}  // namespace

void KeepFitRecord(ByGroupRunState& run, std::vector<double> regression, FitRecord record) {
  FittedModel& kept = run.fitted_model;
  kept.model_position = run.current_model_position;
  kept.by_group = run.by_group_number;
  kept.regression = std::move(regression);
  kept.fit = std::move(record);
}

void SetFittedRows(FittedModel& kept, const OlsFit& ols, bool center, bool no_intercept,
                   std::int32_t error_df) {
  kept.center = center;
  kept.no_intercept = no_intercept;
  kept.response_mean = ols.response_mean;
  kept.error_df = error_df;
  kept.leading_rows = ols.leading_rows;
  kept.span = ols.span;
  kept.observations = ols.observations_used;
}

void KeepFittedModel(RunState& run, const ModelEstimation& estimation) {
  FittedModel& kept = run.fitted_model;
  const OlsFit& ols = estimation.ols;
  // The autoregressive-error road kept its fit a moment ago when it ended
  // with one; anything else is the least-squares fit (or no fit at all).
  const bool ar_kept = estimation.final_fit_present &&
                       !std::holds_alternative<LeastSquaresFitRecord>(kept.fit) &&
                       BelongsToCurrentModel(kept, run);
  kept.model_position = run.current_model_position;
  kept.by_group = run.by_group_number;
  if (!ar_kept) KeepFitRecord(run, ols.parameters, LeastSquaresFitRecord{});
  // A final fit that was not kept is not stood in for by the OLS one.
  kept.present = estimation.step_status == 0 && ols.observations_used > 0 && !kept.regression.empty() &&
                 (ar_kept || !estimation.final_fit_present);
  // NOINT and CENTER both keep the intercept position out of the fit.
  const bool center = run.flags.center != 0;
  SetFittedRows(kept, ols, center, run.report.noint || center, run.fit.error_df);
  if (kept.present && run.observer != nullptr) run.observer->FittedModelKept(run);
}

const FittedModel* CurrentFittedModel(const ByGroupRunState& run) {
  const FittedModel& kept = run.fitted_model;
  return kept.present && BelongsToCurrentModel(kept, run) ? &kept : nullptr;
}

double FittedResponseCentre(const FittedModel& fitted) {
  return fitted.center && !IsNonFinite(fitted.response_mean) ? fitted.response_mean : 0.0;
}

bool LikelihoodFitMissing(const ModelFlags& flags, const FittedModel& fitted) {
  // The likelihood roads keep their record only when their estimates stand.
  return (flags.garch != 0 && FitRecordOf<GarchFitRecord>(fitted) == nullptr) ||
         (flags.hetero_only != 0 && FitRecordOf<HeteroFitRecord>(fitted) == nullptr);
}

bool DescribeModelForResiduals(ByGroupRunState& group_run, ModelRunState& model_run,
                               ResidualSeriesDescription& out) {
  const FittedModel* fitted = CurrentFittedModel(group_run);
  // A model that was not fitted in this group has no residuals; its
  // failure has been reported where the fit ended.
  if (fitted == nullptr) return false;
  const ModelFlags& f = model_run.flags;

  ResidualSeriesModel& m = out.model;
  m = ResidualSeriesModel{};
  m.noint = fitted->no_intercept;
  const GarchFitRecord* garch = FitRecordOf<GarchFitRecord>(*fitted);
  if (garch != nullptr) {
    // The likelihood's vector: regression (no intercept place under NOINT),
    // AR, then the variance parameters.
    out.parameters.assign(garch->parameters().begin(), garch->parameters().end());
    m.coefficient_count = garch->settings().regression_count;
    m.garch_hetero_values = garch->settings().hetero_count;
  } else {
    // Under NOINT the row's intercept position has no coefficient.
    const auto skip = static_cast<std::ptrdiff_t>(m.noint ? 1 : 0);
    out.parameters.assign(
        fitted->regression.begin() + std::min<std::ptrdiff_t>(skip, std::ssize(fitted->regression)),
        fitted->regression.end());
    m.coefficient_count = static_cast<std::int32_t>(out.parameters.size());
    const std::span<const double> ar_coefficients = FittedArCoefficients(*fitted);
    out.parameters.insert(out.parameters.end(), ar_coefficients.begin(), ar_coefficients.end());
  }
  if (f.hetero_only != 0) {
    // The HETERO parameters follow the regression (there are no AR ones).
    const HeteroSpec* hetero = model_run.hetero_cursor;
    const HeteroFitRecord* hetero_fit = FitRecordOf<HeteroFitRecord>(*fitted);
    const std::span<const double> hetero_parameters = hetero_fit != nullptr ? hetero_fit->hetero_parameters()
                                                                            : std::span<const double>();
    out.parameters.insert(out.parameters.end(), hetero_parameters.begin(), hetero_parameters.end());
    m.hetero_without_garch = true;
    m.hetero_count = static_cast<std::int32_t>(hetero_parameters.size());
    m.hetero_link = hetero != nullptr ? hetero->link : hetero_link::kExp;
    m.hetero_xbeta = hetero != nullptr && hetero->xbeta != 0;
    m.hetero_noconst = hetero != nullptr && hetero->noconst != 0;
  }
  const std::span<const int> ar_lags = FittedArLags(*fitted);
  out.ar_lags.assign(ar_lags.begin(), ar_lags.end());
  m.parameters = out.parameters;
  m.ar_lags = out.ar_lags;
  m.centre = FittedResponseCentre(*fitted);
  // The filter runs on the rows of every model with autoregressive errors.
  m.ar_filter = f.ar_filter_on_rows != 0 || !out.ar_lags.empty();
  m.error_df_positive = fitted->error_df > 0;

  m.garch = f.garch != 0;
  m.estimated = m.garch ? garch != nullptr : !IsNonFinite(model_run.fit.sse);
  VarianceType& t = m.variance_type;
  t.egarch = f.egarch != 0;
  t.egarch_level = f.egarch_level != 0;
  t.quadratic = f.qgarch != 0;
  t.threshold = f.tgarch != 0;
  t.power = f.pgarch != 0;
  t.default_type = f.nelson_cao != 0;
  t.no_constant = f.no_variance_constant != 0;
  t.stationary = f.stationary != 0;
  m.arch_in_mean = f.arch_in_mean != 0;
  m.student_t = f.student_t != 0;
  m.startup_parameter = f.startup_estimated != 0;
  const ModelSettings& s = model_run.settings;
  m.arch_mean_form = s.arch_m_form;
  m.arch_count = s.arch_order;
  m.garch_count = s.garch_order;
  m.largest_arch_lag = s.largest_arch_lag;
  m.largest_garch_lag = s.largest_garch_lag;
  m.ols_mse = model_run.fit.mse;
  return true;
}

}  // namespace kestrel
