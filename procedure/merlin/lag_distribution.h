#pragma once
// The lag distribution of a distributed-lag term after a fit: the
// coefficients of x at lags 0..L with their standard errors, and the
// LagDist table that shows them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/pdl_terms.h"
#include "estimation/restriction_rows.h"
#include "kernels/packed_storage.h"
#include "module/sizes.h"

namespace kestrel {

struct StepRunState;

struct RunState;

// A solved fit as the lag distributions read it, whichever stage made it
// (least squares, the final fit with AR errors, a fit with a degree dropped):
// the estimates of the intercept and regressor columns, the packed swept
// cross products whose swept block times the MSE is the covariance of those
// estimates, one status character per matrix column ('1' swept in), the MSE
// and the error degrees of freedom.
// `matrix` is the leading block (regressors, response); the restriction
// rows that follow it, if any, are in `restrictions`.
struct SweptFitView {
  std::span<const double> parameters;
  std::span<const double> matrix;
  std::span<const char> status;
  double mse = 0;
  std::int32_t error_df = 0;
  const RestrictionRows* restrictions = nullptr;

  // The order of `matrix`: the status's indices but the restriction rows.
  std::size_t BlockOrder() const {
    const std::size_t rows = restrictions != nullptr ? sizes::Count(restrictions->count) : 0;
    return status.size() > rows ? status.size() - rows : 0;
  }
  // Element (i, j) of the whole swept matrix, block or restriction rows,
  // or `absent` where the fit holds none (past its end, or between two
  // different restrictions).
  double Element(std::int32_t i, std::int32_t j, double absent) const {
    const std::int32_t high = std::max(i, j);
    const std::int32_t low = std::min(i, j);
    if (low < 0) return absent;
    const std::int32_t c = restrictions != nullptr ? restrictions->columns : 0;
    if (restrictions == nullptr || high < c) {
      const auto at = sizes::Count(PackedIndex(high, low));
      return at < matrix.size() ? matrix[at] : absent;
    }
    const std::int32_t k = high - c;
    if (k >= restrictions->count) return absent;
    if (low < c) return restrictions->At(k, low);
    return low == high ? restrictions->diagonal[sizes::Count(k)] : absent;
  }
};

struct LagDistribution {
  std::vector<double> coefficients;     // w_j = sum_k theta_k P_k(j); unswept columns count as 0
  std::vector<double> standard_errors;  // sqrt(MSE b_j' V b_j); 0 without error degrees of freedom
};

LagDistribution ComputeLagDistribution(const PdlTermBasis& term, const SweptFitView& fit);

// One LagDist table for the term from the fit's estimates and solved matrix.
void WriteLagDistTable(StepRunState& run, const PdlTermBasis& term, const SweptFitView& fit);

}  // namespace kestrel
