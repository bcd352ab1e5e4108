// The kept fit as the residual series reads it, and described as the
// series' parameter vector.
#include "procedure/residual_series/residual_fit_view.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "estimation/model_estimation.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/settings/process_flags.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

double ResponseCentre(bool center, double response_mean) {
  return center && !IsNonFinite(response_mean) ? response_mean : 0.0;
}

}  // namespace

double FittedResponseCentre(const FittedModel& fitted) {
  return ResponseCentre(fitted.center, fitted.response_mean);
}

ResidualFitView ResidualViewOf(const FittedModel& fitted) {
  ResidualFitView view;
  view.regression = fitted.regression();
  view.ar_lags = FittedArLags(fitted);
  view.ar_coefficients = FittedArCoefficients(fitted);
  view.garch = FitRecordOf<GarchFitRecord>(fitted);
  view.hetero = FitRecordOf<HeteroFitRecord>(fitted);
  view.no_intercept = fitted.no_intercept;
  view.center = fitted.center;
  view.response_mean = fitted.response_mean;
  view.error_df = fitted.statistics.error_df;
  view.leading_rows = fitted.leading_rows;
  return view;
}

namespace {

// The parameter vector in the estimation's order: the regression (without
// the intercept position under NOINT), the AR part and the variance part;
// with it the AR lags the series filters by.
void DescribeParameterVector(const ResidualFitView& fit, const ModelRunState& model_run,
                             ResidualSeriesDescription& out) {
  ResidualSeriesModel& m = out.model;
  if (fit.garch != nullptr) {
    // The likelihood's vector, viewed in the fit's record (no copy):
    // regression (no intercept place under NOINT), AR, then the variance
    // parameters.
    m.coefficient_count = fit.garch->settings().regression_count;
    m.garch_hetero_values = fit.garch->settings().hetero_count;
  } else {
    // Under NOINT the row's intercept position has no coefficient.
    const auto skip = static_cast<std::ptrdiff_t>(m.noint ? 1 : 0);
    out.parameters.assign(fit.regression.begin() + std::min<std::ptrdiff_t>(skip, std::ssize(fit.regression)),
                          fit.regression.end());
    m.coefficient_count = static_cast<std::int32_t>(out.parameters.size());
    out.parameters.insert(out.parameters.end(), fit.ar_coefficients.begin(), fit.ar_coefficients.end());
  }
  if (model_run.flags.hetero_only != 0) {
    // The HETERO parameters follow the regression (there are no AR ones,
    // nor a GARCH part).
    KESTREL_ASSERT(fit.garch == nullptr);
    const HeteroSpec* hetero = model_run.hetero_cursor;
    const std::span<const double> hetero_parameters = fit.hetero != nullptr ? fit.hetero->hetero_parameters()
                                                                            : std::span<const double>();
    out.parameters.insert(out.parameters.end(), hetero_parameters.begin(), hetero_parameters.end());
    m.hetero_without_garch = true;
    m.hetero_count = static_cast<std::int32_t>(hetero_parameters.size());
    m.hetero_link = hetero != nullptr ? hetero->link : hetero_link::kExp;
    m.hetero_xbeta = hetero != nullptr && hetero->xbeta != 0;
    m.hetero_noconst = hetero != nullptr && hetero->noconst != 0;
  }
  out.ar_lags.assign(fit.ar_lags.begin(), fit.ar_lags.end());
  m.parameters = fit.garch != nullptr ? fit.garch->parameters() : std::span<const double>(out.parameters);
  m.ar_lags = out.ar_lags;
}

// The conditional-variance model as the MODEL statement's options give it.
void DescribeVarianceModel(const ModelFlags& f, const ModelSettings& s, ResidualSeriesModel& m) {
  VarianceType& t = m.variance_type;
  t.process = ProcessOfFlags(f);
  t.egarch_level = f.egarch_level != 0;
  t.default_type = f.nelson_cao != 0;
  t.no_constant = f.no_variance_constant != 0;
  t.stationary = f.stationary != 0;
  m.arch_in_mean = f.arch_in_mean != 0;
  m.student_t = f.student_t != 0;
  m.startup_parameter = f.startup_estimated != 0;
  m.arch_mean_form = s.arch_m_form;
  m.arch_count = s.arch_order;
  m.garch_count = s.garch_order;
  m.largest_arch_lag = s.largest_arch_lag;
  m.largest_garch_lag = s.largest_garch_lag;
}

}  // namespace

void DescribeFitForResiduals(const ResidualFitView& fit, const FitStatistics& published,
                             const ModelRunState& model_run, ResidualSeriesDescription& out) {
  const ModelFlags& f = model_run.flags;
  ResidualSeriesModel& m = out.model;
  m = ResidualSeriesModel{};
  m.noint = fit.no_intercept;
  DescribeParameterVector(fit, model_run, out);
  m.centre = ResponseCentre(fit.center, fit.response_mean);
  // The filter runs on the rows of every model with autoregressive errors.
  m.ar_filter = f.ar_filter_on_rows != 0 || !out.ar_lags.empty();
  m.error_df_positive = fit.error_df > 0;
  m.garch = f.garch != 0;
  m.estimated = m.garch ? fit.garch != nullptr : !IsNonFinite(published.sse);
  DescribeVarianceModel(f, model_run.settings, m);
  m.ols_mse = published.mse;
}

}  // namespace kestrel
