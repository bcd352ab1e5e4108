#pragma once
// The residual pass after a regression fit: the sums of lagged residual
// products for the Yule-Walker step, the Durbin-Watson statistics of orders
// 1 to DW=, and, with a lagged dependent variable, Durbin's h statistic or,
// when h cannot be formed, Durbin's t statistic.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"

namespace kestrel {

inline constexpr int kFewRowsForLagsMessage = 68;
inline constexpr int kDurbinTooFewDfMessage = 85;

struct ResidualAutocovariances {
  std::vector<double> lagged_products;  // largest AR lag + 1 sums, not divided
  std::vector<double> durbin_watson;    // DW order values (missing when not formed)
  double durbin_statistic = 0;          // missing until computed
  bool durbin_is_t = false;             // the statistic is Durbin's t
  std::int32_t complete_rows = 0;
  bool few_rows_for_lags = false;  // message 328/68 issued
  bool too_few_df_for_t = false;   // message 328/85 issued
};

// What the residual pass needs besides the model: the coefficients of the
// current fit and, for Durbin's statistics, the OLS fit's results.
struct ResidualPassInput {
  std::span<const double> coefficients;  // design columns - 1
  std::int32_t leading_rows = 0;         // unusable rows skipped at the start
  std::int32_t row_count = 0;            // rows of the pass (the span)
  std::int32_t durbin_watson_order = 1;
  double sse = 0;             // residual sum of squares of the fit
  double center_mean = 0;     // response mean subtracted under CENTER
  bool want_durbin = false;   // LAGDEP given (and not switched off)
  bool lagdep_found = false;  // LAGDEP names a regressor
  std::int32_t lagdep_column = 0;
  double lagdep_cross_product = 0;  // unswept diagonal c_jj
  double lagdep_inverse = 0;        // OLS inverse diagonal v_jj
  double mse = 0;
  std::int32_t error_df = 0;
};

struct ResidualPassWork {
  std::vector<double> lag_ring;
  std::vector<double> dw_ring;
  std::vector<double> auxiliary;  // packed, order design columns + 1
  std::vector<double> auxiliary_row;
  std::string auxiliary_status;
};

// Runs the pass over the rows (raw rows as the OLS pass reads them).
void ComputeResidualAutocovariances(const OlsModel& model, const ResidualPassInput& input,
                                    ModelRowSource& rows, OlsWork& work, ResidualPassWork& pass,
                                    ResidualAutocovariances& out);

// The input of the residual pass right after the OLS fit.
ResidualPassInput ResidualPassAfterOls(const OlsModel& model, const OlsFit& fit);

}  // namespace kestrel
