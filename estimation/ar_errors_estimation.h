#pragma once
// Regression with autoregressive errors by the Yule-Walker methods: the
// preliminary Yule-Walker estimates from the OLS residuals, then GLS on the
// exactly whitened rows; iterated Yule-Walker re-estimates the AR part from
// the GLS residuals until the AR estimates settle. Unconditional least
// squares and maximum likelihood start from the Yule-Walker estimates and
// take Gauss-Newton steps on the regression and AR parameters together
// (estimation/ar_gauss_newton.h). Call from the AR hook of
// EstimateRegressionModel.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "estimation/ar_gauss_newton_pass.h"
#include "estimation/ar_transformed_pass.h"
#include "estimation/ar_yule_walker.h"
#include "estimation/model_estimation.h"
#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "estimation/residual_autocovariances.h"
#include "interface/completion_code.h"
#include "interface/kestrel_options.h"
#include "interface/output_delivery.h"

namespace kestrel {

enum class ArMethod { kYuleWalker, kIteratedYuleWalker, kUnconditionalLeastSquares, kMaximumLikelihood };

struct ArErrorsPlan {
  std::vector<int> lags;  // ascending
  ArMethod method = ArMethod::kYuleWalker;
  std::int32_t max_iterations = kestrel_options::model_default::kMaxiter;
  double converge = kestrel_options::model_default::kConverge;
  bool backstep = false;
  double slstay = kestrel_options::model_default::kSlstay;
  // Iterated Yule-Walker: called after each pass with the iteration number
  // and its SSE (the per-iteration output), when set.
  std::function<void(std::int32_t iteration, double sse)> on_iteration;
  // ULS and ML: INITIAL= start values (regression coefficients without the
  // intercept under NOINT, then the AR coefficients); empty for none.
  std::vector<double> start_values;
};

struct ArIterationRecord {
  std::int32_t iteration = 0;
  double sse = 0;
  std::vector<double> parameters;  // regression coefficients
};

struct ArErrorsMessages {
  bool non_stationary = false;       // 328/31 (or 328/7 for the preliminary estimates)
  bool prediction_variance = false;  // 328/8095
  // 328/28: no more observations than parameters; the fit stopped there
  // and has no final tables (its error DF are 0).
  bool too_few_observations = false;
  bool not_converged = false;           // 328/29
  bool step_refused = false;            // 328/8390: no step lowered the objective
  bool coefficients_reset = false;      // 328/32: ULS/ML restarted the AR part from 0
  bool step_not_stationary = false;     // 328/89: a step could not be shrunk into the stationary region
  bool start_values_dropped = false;    // 328/660: INITIAL= violated a restriction
  bool covariance_unavailable = false;  // 328/553: the ordinary covariance stays
};

// One Gauss-Newton iteration of ULS or ML.
struct GaussNewtonIterationRecord {
  std::int32_t iteration = 0;
  double objective = 0;       // ULS: SSE; ML: the log-likelihood
  std::int32_t halvings = 0;  // of the step because the objective rose
  // The parameters of the pass: regression coefficients (the intercept's
  // place kept under NOINT), then the AR coefficients.
  std::vector<double> parameters;
};

struct ArErrorsFit {
  std::int32_t step_status = 0;
  std::int32_t worst_status = 0;
  ArErrorsMessages messages;
  YuleWalkerResult preliminary;         // the first Yule-Walker step
  YuleWalkerResult last_yule_walker;    // the one the final estimates use
  std::vector<int> lags;                // after any backward elimination
  std::vector<double> ar_coefficients;  // module sign convention
  std::vector<double> ar_standard_errors;
  // Yule-Walker only: the AR estimates' covariance, packed by rows (the
  // likelihood fits keep theirs in `swept`).
  std::vector<double> ar_covariance;
  std::vector<double> parameters;  // regression coefficients (E - 1)
  std::vector<double> standard_errors;
  // swept whitened cross products (order E + A); with a covariance from the
  // extension its regressor block holds that covariance / MSE
  std::vector<double> swept;
  // The restriction rows of `swept` (its leading block's order is E, or
  // E + m under ULS and ML) and their diagonal.
  RestrictionRows restrictions;
  bool robust_covariance = false;
  std::string column_status;
  // The last estimation pass's cross products over the intercept and the
  // regressors (packed, order E - 1): the whitened X'X of the final fit.
  std::vector<double> cross_products;
  // One per restriction row: the swept matrix's entry in the response (ULS
  // and ML: the whitened residual) column, as the OLS fit keeps them.
  std::vector<double> multipliers;
  double sse = 0, mse = 0, sst = 0, objective = 0;
  std::int32_t observations = 0;
  std::int32_t rank = 0;  // regression rank + AR lags
  std::int32_t error_df = 0;
  std::int32_t iterations = 0;  // data passes before the final one
  bool iterated = false;
  bool converged = false;
  double change = 0;
  std::vector<double> durbin_watson;
  double mae = 0, mape = 0;
  double log_determinant = 0;
  std::vector<ArIterationRecord> history;  // iterated Yule-Walker
  // ULS and ML: `swept` is the leading block of order E + m of the swept
  // Gauss-Newton matrix (regressors, m AR parameters, whitened residual),
  // `restrictions` its A restriction rows and `column_status` the status of
  // all E + m + A indices; the copy with the AR pivots swept back gives the
  // regression given the AR parameters.
  bool gauss_newton = false;
  bool likelihood = false;
  std::vector<double> given_ar_swept;
  RestrictionRows given_ar_restrictions;
  std::vector<double> given_ar_standard_errors;
  double log_likelihood = 0;               // missing when not formed
  std::int32_t stationarity_halvings = 0;  // step halvings that kept the AR part stationary
  std::vector<GaussNewtonIterationRecord> gauss_newton_history;
};

struct ArErrorsWork {
  ArRowTransform transform;
  TransformedPassWork pass;
  TransformedPassResult pass_result;
  ResidualPassWork residual_pass;
  ResidualAutocovariances residuals;
  GaussNewtonPassWork gauss_newton_pass;
  GaussNewtonPassResult gauss_newton_result;
};

void EstimateArErrors(const OlsModel& model, const OlsFit& ols, const ResidualAutocovariances& residuals,
                      const ArErrorsPlan& plan, ModelRowSource& rows, OlsWork& work, ArErrorsWork& ar_work,
                      ArErrorsFit& out);

// The body of the AR hook of EstimateRegressionModel: reads the OLS fit and
// the residual sums from `estimation`, runs EstimateArErrors, and leaves the
// AR fit's MSE and swept cross products in `estimation` (the driver scales
// the latter by the MSE for OUTPUT and the plots). Returns the step status.
// XPXMatrix2 and XPXIMatrix2: the final fit's whitened cross products over
// the intercept (left out under NOINT) and the regressors, and their
// generalized inverse (ULS and ML: with the AR parameters taken as known;
// rows and columns of columns left out are missing), when the model asks
// for them (XPX, I; ALL with distributed lags) and prints. Returns 0, or
// the step status of a failed output call.
[[nodiscard]] std::int32_t PublishFinalCrossProducts(const OlsModel& model, OlsWork& work,
                                                     const ArErrorsFit& fit);

// The iteration tables of a fit inside the FinalModel group. With ITPRINT
// (`itprint`): IterHistory, one row per ULS or ML iteration (the objective:
// ULS the SSE, ML the log-likelihood; the parameters, regression then AR),
// or per iterated Yule-Walker pass (its SSE and regression parameters).
// Then, for the iterating methods, ConvergenceStatus: 0 with 328/100 when
// the iterations converged, 2 with 328/8093 at the MAXITER= limit. A fit
// that stopped with no more observations than parameters gets no
// convergence status but note 328/8028.
void WriteArIterationTables(nuv::OutputManager* manager, const OlsModel& model, const ArErrorsFit& fit,
                            bool itprint);

std::int32_t EstimateArErrorsInModel(const OlsModel& model, const ArErrorsPlan& plan, ModelRowSource& rows,
                                     OlsWork& work, ArErrorsWork& ar_work, ModelEstimation& estimation,
                                     ArErrorsFit& fit);

}  // namespace kestrel
