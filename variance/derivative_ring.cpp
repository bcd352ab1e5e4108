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
  position_ = 0;
}

void VarianceDerivativeTerms::AddChain(double coefficient, std::span<const double> lagged) {
  KESTREL_ASSERT(chain_count_ < chain_.size());
  chain_[chain_count_++] = ChainTerm{coefficient, lagged.data()};
}

void VarianceDerivativeTerms::AddDirect(std::int32_t index, double value) {
  KESTREL_ASSERT(direct_count_ < direct_.size());
  direct_[direct_count_++] = DirectTerm{index, value};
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
                          std::span<const double> phi, std::span<const double> residual_values,
                          std::int32_t P, DerivativeRingState& rings) {
  const std::span<const double> du = rings.residual.Current();
  const std::span<double> de = rings.innovation.Current();
  const std::size_t n = de.size();
  for (std::size_t j = 0; j < n; ++j) de[j] = du[j];
  const std::int32_t M = static_cast<std::int32_t>(residual_values.size());
  for (std::size_t k = 0; k < s.ar_lags.size(); ++k) {
    const std::int32_t l = s.ar_lags[k];
    const std::span<const double> lagged = rings.residual.Lag(l);
    const double coefficient = phi[k];
    for (std::size_t j = 0; j < n; ++j) de[j] += coefficient * lagged[j];
    const double u = residual_values[static_cast<std::size_t>(P >= l ? P - l : P + M - l)];
    if (!IsMissingValue(u)) de[static_cast<std::size_t>(layout.autoregressive) + k] += u;
  }
}

}  // namespace kestrel::variance
