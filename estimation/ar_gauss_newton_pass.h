#pragma once
// One pass over the model's rows for unconditional least squares and
// maximum likelihood with autoregressive errors. Every row's residual under
// the current regression and AR parameters is whitened by the exact AR
// transformation in derivative mode, and the pass accumulates the
// Gauss-Newton cross products of
//   [ whitened regressors | minus the derivatives of the whitened residual
//     with respect to each AR coefficient | whitened residual ],
// whose sweep gives the next step of all parameters at once. Maximum
// likelihood minimises the concentrated variance det^(1/n) SSE / n: the
// pass folds the log-determinant's gradient into the AR columns. When the
// objective rose against the last accepted one, the step is halved and the
// pass repeated (at most ten times); a step that still raises the
// objective beyond rounding is refused and the previous point kept. The
// final pass forms the innovations of the final fit for the Durbin-Watson
// statistics.
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/ar_transform.h"
#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"

namespace kestrel {

// The most step halvings one pass makes when the objective rises.
inline constexpr int kMostObjectiveHalvings = 10;
// After the last halving a rise of the objective up to this many units in
// the last place of the previous objective is taken as rounding of the
// sums, not as a worse point.
inline constexpr double kObjectiveRoundingUlps = 16.0;

struct GaussNewtonPassInput {
  std::int32_t leading_rows = 0;
  std::int32_t row_count = 0;
  double center_mean = 0;
  std::int32_t observations = 0;  // n of the concentrated likelihood
  bool likelihood = false;        // ML (else ULS)
  std::int32_t durbin_watson_order = 1;
  // Keep every used row of the non-final pass (JACOBOUT): its whitened
  // regressors (without the intercept under NOINT), its AR derivative
  // columns and its whitened residual.
  bool keep_score_rows = false;
};

struct GaussNewtonPassResult {
  std::int32_t step_status = 0;
  bool coefficients_reset = false;                // 328/31 and 328/32: AR coefficients set to 0
  bool prediction_variance_out_of_range = false;  // 328/31 (note 328/8095)
  std::int32_t halvings = 0;
  // The last halving still left the objective above the previous one: the
  // pass was made again at the previous parameters and the step refused.
  bool step_refused = false;
  // Packed order E + m: regressors, AR derivative columns, whitened residual.
  std::vector<double> matrix;
  double objective = 0;  // ULS: whitened SSE; ML: det^(1/n) SSE / n
  double sse = 0;        // whitened residual sum of squares
  double sst = 0;        // corrected sum of squares of the whitened response
  double mae = 0, mape = 0;
  double log_determinant = 0;
  // Final pass.
  std::vector<double> durbin_watson;
  // Non-final pass with keep_score_rows: the rows of the last attempt.
  std::vector<double> score_rows;
  std::int32_t score_row_count = 0;
  std::int32_t score_row_width = 0;
};

struct GaussNewtonPassWork {
  std::vector<double> input_row;   // residual, then the design columns but the response
  std::vector<double> output_row;  // whitened row and its AR derivatives, then the residual again
  std::vector<double> residual_ring;
  std::vector<double> innovation_ring;
  std::vector<double> dw_sums;
};

// A non-final pass at `parameters` (E - 1 regression coefficients, then one
// per AR lag). `ar` is configured in derivative mode with row length E.
// When the objective exceeds `previous_objective` the parameters move half
// way back towards `old_parameters` and the pass repeats; the parameters
// that were finally used are left in `parameters`. When the last halving
// still leaves the objective higher beyond rounding, `parameters` go back
// to `old_parameters`, the pass is made there and `step_refused` is set.
void AccumulateGaussNewtonData(const OlsModel& model, const GaussNewtonPassInput& input,
                               std::span<double> parameters, std::span<const double> old_parameters,
                               double previous_objective, ArRowTransform& ar, ModelRowSource& rows,
                               OlsWork& work, GaussNewtonPassWork& pass, GaussNewtonPassResult& out);

// The final pass: innovations u = e + sum phi_j e(t - l_j) over the
// complete rows (0 before the first ones) and the Durbin-Watson statistics
// of orders 1 .. DW= on them.
void FinishGaussNewtonFit(const OlsModel& model, const GaussNewtonPassInput& input,
                          std::span<const double> parameters, std::span<const int> lags, ModelRowSource& rows,
                          OlsWork& work, GaussNewtonPassWork& pass, GaussNewtonPassResult& out);

}  // namespace kestrel
