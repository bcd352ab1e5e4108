#pragma once
// The road of one MODEL statement in one BY group after its set-up: the OLS
// fit, the residual autocovariances, the OLS results, then either the
// HETERO or the autoregressive/GARCH estimation or nothing more, and last
// the covariance of the estimates kept for OUTPUT and the plots. The
// procedure driver supplies the rows and the stages built elsewhere (result
// tables, AR and HETERO estimation, OUTEST rows) as hooks; a stage that the
// model needs and that has no hook ends the model with a clear "not
// available yet" error instead of a made-up result. Messages go to the
// sink of plan.ols.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "estimation/outest_status.h"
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

struct ModelEstimationHooks {
  // OLSEst group: fit summary, parameter estimates, TEST tables.
  std::function<void(const ModelEstimation&)> write_ols_results;
  // Later roads; each returns the step status it leaves.
  std::function<std::int32_t(ModelEstimation&)> estimate_hetero;
  std::function<std::int32_t(ModelEstimation&)> estimate_ar_errors;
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

// How an iterative estimation ended, as the OUTEST _STATUS_ shows it.
enum class EstimationOutcome : std::uint8_t {
  kConverged,       // or a method that does not iterate
  kNotStationary,   // the AR part was restarted from 0 on the way
  kIterationLimit,  // stopped at MAXITER= before converging
};

// The final fit of the autoregressive-error road (Yule-Walker, iterated
// Yule-Walker, ULS or ML) as the OUTEST rows read it.
struct ArFinalEstimates {
  std::vector<double> parameters;       // intercept slot, regressors (E - 1)
  std::vector<std::int32_t> lags;       // after any backward elimination
  std::vector<double> ar_coefficients;  // module sign convention, one per lag
  // The swept cross products of the final fit: the regressor block and,
  // under ULS and ML, the AR parameters after it. Times the MSE they are the
  // covariance of the estimates that the final tables show.
  std::vector<double> inverse;
  std::string status;                // '1' for an estimated position of `inverse`
  std::vector<double> raw_diagonal;  // regressor diagonal before the sweep
  bool joint_ar_covariance = false;  // ULS or ML
  // Kept rows of the final fit (OlsModel::keep_score_rows): per used row
  // the whitened regressors (without the intercept under NOINT), under ULS
  // and ML the AR derivative columns, and last the whitened residual.
  std::vector<double> derivative_rows;
  std::int32_t derivative_width = 0;
  double sse = 0;
  double log_likelihood = 0;  // missing when not formed
  std::int32_t error_df = 0;
  EstimationOutcome outcome = EstimationOutcome::kConverged;
};

// The final fit of a likelihood road (a GARCH-family model) as the OUTEST
// rows and the OUTPUT pass read it.
struct LikelihoodFinalEstimates {
  // The full parameter vector in the variance model's order (no intercept
  // place under NOINT) and its packed covariance (missing values where not
  // computed).
  std::vector<double> parameters;
  std::vector<double> covariance;
  std::string status;                       // '1' for a position with a covariance
  std::optional<OutestStatus> status_text;  // what the OUTEST _STATUS_ shows, none: no estimation
  double log_likelihood = 0;
  double sse = 0;
  double mse = 0;
  std::int32_t error_df = 0;
  // JACOBOUT: per scored row the n scores and 1.0.
  std::vector<double> derivative_rows;
  std::int32_t derivative_width = 0;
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
  // Set by the autoregressive-error road: the final fit's statistics, which
  // the run state keeps instead of the OLS ones (those stay in `ols`), and
  // the Durbin-Watson statistics of its innovations.
  bool final_fit_present = false;
  FitStatistics final_statistics;
  std::vector<double> final_durbin_watson;
  // Set by the autoregressive-error road next to the statistics above.
  bool ar_final_present = false;
  ArFinalEstimates ar_final;
  // Set by the GARCH road next to the statistics above.
  bool likelihood_final_present = false;
  LikelihoodFinalEstimates likelihood_final;
  // Packed covariance of the estimates (order E) scaled by MSE for OUTPUT
  // and the plots, or zeros when neither wants it.
  std::vector<double> covariance;
};

// Runs the model. `work` and `pass` are reused across BY groups.
void EstimateRegressionModel(const ModelEstimationPlan& plan, ModelRowSource& rows,
                             const ModelEstimationHooks& hooks, OlsWork& work, ResidualPassWork& pass,
                             ModelEstimation& out);

}  // namespace kestrel
