#pragma once
// The road of one MODEL statement in one BY group after its set-up: the OLS
// fit, the residual autocovariances, the OLS results, then either the
// HETERO or the autoregressive/GARCH estimation or nothing more, and last
// the covariance of the estimates kept for OUTPUT and the plots. The
// procedure driver supplies the rows and the stages built elsewhere (result
// tables, AR and HETERO estimation, OUTEST rows) as hooks; a stage that the
// model needs and that has no hook ends the model with a clear "not
// available yet" error instead of a made-up result. Messages are added to
// plan.ols.findings, which the procedure issues before each hook it runs
// and when the estimation returns.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "estimation/residual_autocovariances.h"
#include "estimation/sample_support.h"
#include "interface/completion_code.h"
#include "module/machine_constants.h"
#include "tables/ar_fit_status.h"

namespace kestrel {

// A fit whose MSE is at most this times SST is perfect.
inline constexpr double kPerfectFitRatio = machine::kEpsilonTimes4Decimal;
// With MSE at most this times SST the Durbin-Watson statistics mean nothing.
inline constexpr double kDurbinWatsonNoiseRatio = machine::kUnitRoundoffDecimal;

struct ModelEstimationPlan {
  OlsModel ols;
  bool printing = true;         // not NOPRINT
  bool lagdep_named = false;    // LAGDEP= names a variable
  bool output_follows = false;  // an OUTPUT statement follows this MODEL
  bool plots = false;           // fit-diagnostics plots requested
  bool garch = false;           // GARCH part present
  bool hetero_only = false;     // HETERO model without GARCH part
  bool outest_open = false;     // an OUTEST= data set is open
  // The error model's lags and the parameters the rows must support.
  ErrorModelReach reach;
  // What the error names when the OUTEST rows cannot be written.
  const char* outest_stage = "the OUTEST data set";
};

struct ModelEstimation;

// How a later road (HETERO, autoregressive or GARCH errors) ended: the step
// status it leaves and, when it ended in a fit of its own (whose record the
// caller keeps, with the fit's statistics), that fit's error degrees of
// freedom, which decide whether the covariance for OUTPUT and the plots is
// formed; none: the least-squares fit stands.
struct LaterRoadEnd {
  std::int32_t step_status = 0;
  std::optional<std::int32_t> final_error_df;
};

struct ModelEstimationHooks {
  // OLSEst group: fit summary, parameter estimates, TEST tables.
  std::function<void(const ModelEstimation&)> write_ols_results;
  // Later roads.
  std::function<LaterRoadEnd(ModelEstimation&)> estimate_hetero;
  std::function<LaterRoadEnd(ModelEstimation&)> estimate_ar_errors;
  std::function<void(const ModelEstimation&)> write_outest_rows;
};

struct ModelEstimationMessages {
  bool lagdep_not_regressor = false;    // 328/87
  bool lagdep_is_pdl_variable = false;  // 328/871
  bool perfect_fit = false;             // 328/22
  bool too_few_df_for_garch = false;    // 328/28
  bool ar_lags_beyond_rows = false;     // 328/68: the AR model is not fitted
  bool lags_beyond_sample = false;      // 328/69: the AR or GARCH model is not fitted
};

struct ModelEstimation {
  std::int32_t step_status = 0;
  // The stage the model needed and no hook supplied ("HETERO estimation",
  // ...), or null. Every caller in the procedure supplies them all, so this
  // is an internal fault: the step status is then 9999 and the caller
  // writes the internal error.
  const char* missing_stage = nullptr;
  ModelEstimationMessages messages;
  OlsFit ols;
  ResidualAutocovariances residuals;
  double mse = 0;  // the error variance carried on (0 after a perfect fit)
  // Packed covariance of the estimates (order E) scaled by MSE for OUTPUT
  // and the plots, or zeros when neither wants it.
  std::vector<double> covariance;
};

// Runs the model. `work` and `pass` are reused across BY groups.
void EstimateRegressionModel(const ModelEstimationPlan& plan, ModelRowSource& rows,
                             const ModelEstimationHooks& hooks, OlsWork& work, ResidualPassWork& pass,
                             ModelEstimation& out);

}  // namespace kestrel
