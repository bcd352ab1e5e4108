#include "variance/derivative_ring.h"

#include <algorithm>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"

namespace kestrel::variance {

void VectorRing::Fill(std::span<const double> vector) {
  KESTREL_ASSERT(vector.size() == sizes::Count(width_));
  for (std::int32_t i = 0; i < entries_; ++i) {
    std::copy(vector.begin(), vector.end(), values_.begin() + static_cast<std::ptrdiff_t>(i) * width_);
  }
  position_ = 0;
}

void VectorRing::Push(std::span<const double> vector) {
  if (entries_ == 0) return;
  KESTREL_ASSERT(vector.size() == sizes::Count(width_));
  std::copy(vector.begin(), vector.end(), values_.begin() + static_cast<std::ptrdiff_t>(position_) * width_);
  if (++position_ == entries_) position_ = 0;
}

void DerivativeRingState::Size(const VarianceModelSettings& s) {
  const std::int32_t n = ParameterLayout::For(s).count;
  variance.Size(s.LongestVarianceLag(), n);
  innovation.Size(s.LargestArchLag(), n);
  residual.Size(s.LargestArLag(), n);
  for (std::vector<double>* v : {&dh, &du, &de, &score, &presample_dh, &presample_de, &zeros}) {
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
  const std::size_t n = rings.de.size();
  std::copy(rings.du.begin(), rings.du.end(), rings.de.begin());
  const std::int32_t M = static_cast<std::int32_t>(residual_values.size());
  for (std::size_t k = 0; k < s.ar_lags.size(); ++k) {
    const std::int32_t l = s.ar_lags[k];
    const std::span<const double> lagged = rings.residual.Lag(l);
    const double coefficient = phi[k];
    for (std::size_t j = 0; j < n; ++j) rings.de[j] += coefficient * lagged[j];
    const double u = residual_values[static_cast<std::size_t>(P >= l ? P - l : P + M - l)];
    if (!IsMissingValue(u)) rings.de[static_cast<std::size_t>(layout.autoregressive) + k] += u;
  }
}

}  // namespace kestrel::variance
