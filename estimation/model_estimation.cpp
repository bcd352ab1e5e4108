#include "estimation/model_estimation.h"

#include <algorithm>
#include <string>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

bool NamesARegressor(const OlsModel& model, const std::string& wanted) {
  const int last = std::min<int>(model.design_columns - 1, static_cast<int>(model.column_names.size()));
  for (int j = 0; j < last; ++j) {
    if (LagdepMatchKey(model.column_names[static_cast<std::size_t>(j)]) == wanted) return true;
  }
  return false;
}

// LAGDEP= must name a regressor; naming a distributed-lag variable (whose
// degree-0 column exists) gets its own message.
void CheckLagdepName(ModelEstimationPlan& plan, ModelEstimation& out) {
  if (!plan.lagdep_named) return;
  const std::string wanted = LagdepMatchKey(plan.ols.lagdep_name);
  if (!wanted.empty() && NamesARegressor(plan.ols, wanted)) return;
  plan.lagdep_named = false;
  plan.ols.lagdep_name.clear();
  if (!wanted.empty() && NamesARegressor(plan.ols, wanted + "**0")) {
    out.messages.lagdep_is_pdl_variable = true;
    plan.ols.AddFinding(messages::kLagdepPdl);
  } else {
    out.messages.lagdep_not_regressor = true;
    plan.ols.AddFinding(messages::kLagdepNotRegressor);
  }
}

// The model needs a stage the caller supplied no hook for, which no caller
// in the procedure does: an internal fault, and the caller writes the
// internal error naming the stage.
std::int32_t MissingStage(ModelEstimation& out, const char* stage) {
  out.missing_stage = stage;
  return nuv::completion::kInternalCheck;
}

// The covariance for OUTPUT and the plots: the inverse cross products times
// MSE, or zeros (also when the fit that stands, with `error_df` error
// degrees of freedom, has none).
void KeepCovariance(const ModelEstimationPlan& plan, std::int32_t error_df, ModelEstimation& out) {
  const int e = plan.ols.design_columns;
  out.covariance.assign(PackedSize(e), 0.0);
  const bool wanted = plan.output_follows || plan.plots;
  if (!wanted || error_df < 1 || out.ols.observations_used < 1) return;
  if (out.ols.matrix.size() < out.covariance.size()) return;
  for (std::size_t k = 0; k < out.covariance.size(); ++k) out.covariance[k] = out.ols.matrix[k] * out.mse;
}

}  // namespace

void EstimateRegressionModel(const ModelEstimationPlan& given, ModelRowSource& rows,
                             const ModelEstimationHooks& hooks, OlsWork& work, ResidualPassWork& pass,
                             ModelEstimation& out) {
  // The intercept slot and the response at least; restrictions counted.
  KESTREL_ASSERT(given.ols.design_columns >= 2 && given.ols.restriction_count >= 0);
  out = ModelEstimation{};
  ModelEstimationPlan plan = given;
  CheckLagdepName(plan, out);

  FitOrdinaryLeastSquares(plan.ols, rows, work, out.ols);
  out.step_status = out.ols.step_status;
  out.mse = out.ols.mse;
  if (out.step_status == 0 && out.ols.messages.no_observations) {
    // Rows were read but none is usable (a variable of the model is missing
    // on every one): the model has no estimates, so it counts as failed and
    // the step cannot end as if every model had been fitted.
    out.step_status = nuv::completion::kWarning;
  }
  if (out.step_status != 0 || out.ols.observations_used < 1) {
    KeepCovariance(plan, out.ols.error_df, out);
    return;
  }
  ComputeResidualAutocovariances(plan.ols, ResidualPassAfterOls(plan.ols, out.ols), rows, work, pass,
                                 out.residuals);
  const OlsFit& fit = out.ols;
  if (plan.printing) {
    // Residuals that are rounding noise (a fit through every row, having
    // no error degrees of freedom, or one that reproduces its response)
    // have no Durbin-Watson statistic.
    const bool residuals_are_noise = fit.error_df < 1 ||
                                     (fit.error_df > 0 && fit.mse <= kDurbinWatsonNoiseRatio * fit.sst);
    if (residuals_are_noise) {
      std::fill(out.residuals.durbin_watson.begin(), out.residuals.durbin_watson.end(), MissingValue());
    }
    if (hooks.write_ols_results) hooks.write_ols_results(out);
  }

  const bool ar_errors = plan.ols.largest_ar_lag > 0;
  if (ar_errors && out.residuals.few_rows_for_lags) {
    // The residual pass has said so (328/68); autocorrelations padded with
    // zeros beyond the last row would only give made-up AR estimates.
    out.messages.ar_lags_beyond_rows = true;
    out.step_status = kArLagsBeyondRows;
    KeepCovariance(plan, out.ols.error_df, out);
    return;
  }
  bool to_outest = true;
  bool later_roads = true;
  // The error degrees of freedom of a road's own final fit, when one ended
  // in one.
  std::optional<std::int32_t> final_error_df;
  if (fit.error_df < 1) {
    // Too few observations is no failure without a GARCH part: the error
    // variance becomes 0 and the estimation goes on.
    out.mse = 0.0;
    if (plan.garch) {
      out.messages.too_few_df_for_garch = true;
      plan.ols.AddFinding(messages::kNoErrorDegreesOfFreedom);
      later_roads = false;
    }
  } else if (fit.mse <= kPerfectFitRatio * fit.sst) {
    out.messages.perfect_fit = true;
    plan.ols.AddFinding(messages::kPerfectFit);
    out.mse = 0.0;
    later_roads = false;
  }
  if (later_roads && plan.hetero_only) {
    const LaterRoadEnd end = hooks.estimate_hetero ? hooks.estimate_hetero(out)
                                                   : LaterRoadEnd{MissingStage(out, "HETERO estimation")};
    out.step_status = end.step_status;
    if (out.step_status != 0) return;
    final_error_df = end.final_error_df;
  } else if (later_roads && (ar_errors || plan.garch)) {
    // An autoregressive model with at least as many parameters as rows has
    // its own ending (328/28 after its first pass, without failing the
    // step); the others are refused here when their lags leave the rows
    // too few.
    const bool own_too_few_rows_ending = !plan.garch && plan.reach.parameters >= fit.observations_used;
    const std::optional<SampleShortfall> shortfall = own_too_few_rows_ending
                                                         ? std::nullopt
                                                         : SampleShortfallOf(plan.reach,
                                                                             fit.observations_used);
    if (shortfall) {
      plan.ols.AddFinding(messages::kLagsBeyondSample,
                          MessageText{static_cast<int>(shortfall->option.size()), shortfall->option.c_str()},
                          shortfall->rows, shortfall->parameters, shortfall->rows_after_lags);
      out.messages.lags_beyond_sample = true;
      out.step_status = kArLagsBeyondRows;
      KeepCovariance(plan, out.ols.error_df, out);
      return;
    }
    const LaterRoadEnd end = hooks.estimate_ar_errors
                                 ? hooks.estimate_ar_errors(out)
                                 : LaterRoadEnd{
                                       MissingStage(out, "estimation with autoregressive or GARCH errors")};
    out.step_status = end.step_status;
    if (out.step_status != 0) return;
    final_error_df = end.final_error_df;
    to_outest = !plan.garch;  // the GARCH estimation writes its own OUTEST rows
  }
  if (to_outest && plan.outest_open) {
    if (hooks.write_outest_rows) {
      hooks.write_outest_rows(out);
    } else {
      out.step_status = MissingStage(out, plan.outest_stage);
      return;
    }
  }
  KeepCovariance(plan, final_error_df.value_or(out.ols.error_df), out);
}

}  // namespace kestrel
