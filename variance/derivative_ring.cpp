/*
 * Sets up the derivative rings of the analytic pass and forms one row's residual and innovation
 * derivatives in them. Sizing comes first, then the caller's pre-sample vectors, then Start, which
 * copies those into the rings. For each row, InnovationDerivative reads lagged vectors and writes
 * the two current slots; it does not advance the rings, so the caller must do so before the next
 * row.
 */
#include "variance/derivative_ring.h"

#include <algorithm>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"

namespace kestrel::variance {

void VectorRing::Fill(std::span<const double> vector) {
  KESTREL_ASSERT(vector.size() == sizes::Count(width_));
  for (std::int32_t i = 0; i < slots_; ++i) {
    std::copy(vector.begin(), vector.end(), values_.begin() + static_cast<std::ptrdiff_t>(i) * width_);
  }
  // The old tags described contents just overwritten; one left in place would let a writer update
  // only differences against the wrong row.
  std::fill(tags_.begin(), tags_.end(), kNoTag);
  position_ = 0;
}

void DerivativeRingState::Size(const VarianceModelSettings& s) {
  const std::int32_t n = ParameterLayout::For(s).count;
  variance.Size(s.LongestVarianceLag(), n);
  innovation.Size(s.LargestArchLag(), n);
  residual.Size(s.LargestArLag(), n);
  // At most two chain terms per ARCH lag, one per GARCH lag and one per
  // replaced lag of a gap; at most three direct entries per ARCH lag, one
  // per GARCH lag, the constant, theta, the HETERO terms and lambda.
  const std::size_t q = s.arch_lags.size();
  const std::size_t p = s.garch_lags.size();
  terms.Size(2 * q + p + sizes::Count(s.LongestVarianceLag()),
             3 * q + 2 * p + sizes::Count(s.hetero_count) + 4);
  // This also zeroes the pre-sample vectors, so they must be filled after Size and before Start.
  for (std::vector<double>* v : {&score, &presample_dh, &presample_de, &zeros}) {
    v->assign(sizes::Count(n), 0.0);
  }
}

void DerivativeRingState::Start() {
  variance.Fill(presample_dh);
  innovation.Fill(presample_de);
  residual.Fill(zeros);
}

void InnovationDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                          std::span<const double> phi, const ResidualDerivativeInputs& in,
                          std::span<const double> residual_values, std::int32_t P,
                          DerivativeRingState& rings) {
  const std::span<double> du = rings.residual.Current();
  const std::span<double> de = rings.innovation.Current();
  const std::size_t n = de.size();
  const std::size_t r = in.regressors.size();
  const std::size_t first = static_cast<std::size_t>(layout.regression);
  KESTREL_ASSERT(in.dh.size() == n && first + r <= n);
  // The AR lags' derivative rows, at most a few: gathered once per row.
  constexpr std::size_t kGathered = 8;
  const double* lagged[kGathered];
  const std::size_t m = s.ar_lags.size();
  const std::size_t gathered = std::min(m, kGathered);
  for (std::size_t k = 0; k < gathered; ++k) lagged[k] = rings.residual.Lag(s.ar_lags[k]).data();
  // Every entry of du is assigned here, so nothing survives from the slot's earlier use.
  for (std::size_t j = 0; j < n; ++j) du[j] = in.slope * in.dh[j];
  for (std::size_t i = 0; i < r; ++i) du[first + i] -= in.regressors[i];
  if (gathered == 1) {
    const double c = phi[0];
    const double* x = lagged[0];
    for (std::size_t j = 0; j < n; ++j) de[j] = du[j] + c * x[j];
  } else {
    // Without AR lags the inner loop is empty and de is a plain copy of du.
    for (std::size_t j = 0; j < n; ++j) {
      double e = du[j];
      for (std::size_t k = 0; k < gathered; ++k) e += phi[k] * lagged[k][j];
      de[j] = e;
    }
  }
  for (std::size_t k = gathered; k < m; ++k) {
    const std::span<const double> more = rings.residual.Lag(s.ar_lags[k]);
    for (std::size_t j = 0; j < n; ++j) de[j] += phi[k] * more[j];
  }
  // de was already formed from du, so the mean term has to be subtracted from both.
  if (layout.delta >= 0) {
    du[static_cast<std::size_t>(layout.delta)] -= in.mean_term;
    de[static_cast<std::size_t>(layout.delta)] -= in.mean_term;
  }
  const std::int32_t M = static_cast<std::int32_t>(residual_values.size());
  for (std::size_t k = 0; k < m; ++k) {
    const std::int32_t l = s.ar_lags[k];
    // Lag l wraps within the M stored residuals: with M = 3, P = 1 and l = 2 the index is 1 + 3 -
    // 2 = 2. This needs l <= M.
    const double u = residual_values[static_cast<std::size_t>(P >= l ? P - l : P + M - l)];
    if (!IsMissingValue(u)) de[static_cast<std::size_t>(layout.autoregressive) + k] += u;
  }
}

}  // namespace kestrel::variance
