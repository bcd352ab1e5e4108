#pragma once
// One pass over the model's rows for the estimation with autoregressive
// errors (Yule-Walker methods): every row is whitened by the exact AR
// transformation and, in a non-final pass, added to the cross products that
// the sweep turns into the GLS estimates; the final pass forms the
// innovations of the final fit for the Durbin-Watson statistics, MAE and
// MAPE.
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/ar_transform.h"
#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "module/machine_constants.h"
#include "tables/ar_fit_status.h"

namespace kestrel {

// The prediction variance of a row must lie within these bounds.
inline constexpr double kSmallestPredictionVariance = machine::kRootSmallestNormalTenDigits;
inline constexpr double kLargestPredictionVariance = machine::kRootLargest;

struct TransformedPassInput {
  std::span<const double> coefficients;  // regression coefficients (E - 1)
  std::int32_t leading_rows = 0;
  std::int32_t row_count = 0;
  double center_mean = 0;
  std::int32_t durbin_watson_order = 1;
  // Final pass: keep the score rows of the robust covariance (COVEST=).
  bool keep_score_rows = false;
};

struct TransformedPassResult {
  std::int32_t step_status = 0;
  bool non_stationary = false;                    // 328/31: the AR polynomial is not stationary
  bool prediction_variance_out_of_range = false;  // 328/8095 or 328/31
  // Non-final pass: the packed cross products of the whitened rows (order
  // E), the uncorrected and corrected sums
  // of squares of the whitened response.
  std::vector<double> matrix;
  double objective = 0;
  double sst = 0;
  // Final pass.
  std::vector<double> durbin_watson;
  double mae = 0, mape = 0;
  double log_determinant = 0;  // ln of the covariance determinant of the first rows
  // Final pass with keep_score_rows: per usable row the whitened regressors
  // (without the intercept under NOINT) and the whitened residual.
  std::vector<double> score_rows;
  std::int32_t score_row_count = 0;
  std::int32_t score_row_width = 0;
};

struct TransformedPassWork {
  std::vector<double> transformed;
  std::vector<double> residual_ring;
  std::vector<double> innovation_ring;
  std::vector<double> dw_sums;
  ArRowTransform residual_filter;  // the final pass whitens the residual alone
};

// Runs one pass; `ar` carries the lags and coefficients.
void AccumulateTransformedData(const OlsModel& model, const TransformedPassInput& input, ArRowTransform& ar,
                               bool final_pass, ModelRowSource& rows, OlsWork& work,
                               TransformedPassWork& pass, TransformedPassResult& out);

}  // namespace kestrel
