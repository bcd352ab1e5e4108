#include "variance/variance_derivative.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

using sizes::Index;

std::int32_t Int(std::size_t i) { return static_cast<std::int32_t>(i); }

void DirectCommonTerms(const VarianceModelSettings& s, const ParameterLayout& layout,
                       const VarianceParameters& p, std::span<const double> hetero_values,
                       DerivativeRingState& rings) {
  rings.terms.Clear();
  if (layout.omega >= 0) rings.terms.AddDirect(layout.omega, 1.0);
  for (std::size_t k = 0; k < p.eta.size(); ++k) {
    const double z = IsMissingValue(hetero_values[k]) ? s.hetero_replacements[k] : hetero_values[k];
    rings.terms.AddDirect(layout.hetero + Int(k), z);
  }
}

// dh = scale dX: h for EGARCH's ln h, h^(1-lambda) / lambda for PGARCH's
// S = h^lambda, 1 for the types whose X is h itself.
double ChainScale(const VarianceProcess& process, const VarianceParameters& p, double h) {
  if (process.log_variance) return h;
  if (process.power_of_variance) return std::exp((1 - p.lambda) * std::log(h)) / p.lambda;
  return 1;
}

// The direct terms into dh after the chain's sum, in their order.
void AddDirectTerms(const VarianceProcess& process, const ParameterLayout& layout,
                    const VarianceParameters& p, double h, double scale, const VarianceDerivativeTerms& terms,
                    std::span<double> dh) {
  for (const DirectTerm& d : terms.Direct()) dh[Index(d.index)] += scale * d.value;
  if (process.power_of_variance) dh[Index(layout.lambda)] -= h * std::log(h) / p.lambda;
}

// The scaled chain terms of a row with one to three of them.
constexpr std::size_t kMostFusedChainTerms = 3;
struct ScaledChain {
  double c0 = 0, c1 = 0, c2 = 0;
  const double* x0 = nullptr;
  const double* x1 = nullptr;
  const double* x2 = nullptr;
};

// What the row's scores add to the gradient: a dh + b de.
struct RowScoreSweep {
  double a;
  double b;
  const double* de;
  double* gradient;
  double* dh;
};

// dh_j = the chain's sum for every j < n, summed as FinishVarianceDerivative
// sums kTerms terms; for j < split the score is added to the gradient in
// the same sweep, as AddRowScoresToGradient adds it. The lagged vectors
// may be one another (EGARCH reads dh_(t-1) twice), never dh, de or the
// gradient.
template <std::size_t kTerms>
[[gnu::always_inline]] inline void SumChainAndScore(const ScaledChain& k, const RowScoreSweep& r,
                                                    std::size_t split, std::size_t n) {
  const double* __restrict x0 = k.x0;
  const double* __restrict x1 = k.x1;
  const double* __restrict x2 = k.x2;
  const double* __restrict de = r.de;
  double* __restrict gradient = r.gradient;
  double* __restrict dh = r.dh;
  const double c0 = k.c0, c1 = k.c1, c2 = k.c2, a = r.a, b = r.b;
  for (std::size_t j = 0; j < split; ++j) {
    double d = c0 * x0[j];
    if constexpr (kTerms >= 2) d = d + c1 * x1[j];
    if constexpr (kTerms >= 3) d = d + c2 * x2[j];
    dh[j] = d;
    gradient[j] += a * d + b * de[j];
  }
  for (std::size_t j = split; j < n; ++j) {
    double d = c0 * x0[j];
    if constexpr (kTerms >= 2) d = d + c1 * x1[j];
    if constexpr (kTerms >= 3) d = d + c2 * x2[j];
    dh[j] = d;
  }
}

}  // namespace

void StepVarianceDerivative(const VarianceProcess& process, const VarianceModelSettings& s,
                            const ParameterLayout& layout, const VarianceParameters& p,
                            const RecursionState& st, std::int32_t K, std::span<const double> hetero_values,
                            DerivativeRingState& rings) {
  DirectCommonTerms(s, layout, p, hetero_values, rings);
  process.step_derivative(s, layout, p, st, K, rings);
}

// A model with many parameters (a CLASS effect's columns) spends most of a
// row here: on processors with AVX2 the loops run four values at a time.
// Neither version fuses a multiply and an add, so both give the same bits.
__attribute__((target_clones("avx2", "default"))) void FinishVarianceDerivative(
    const VarianceProcess& process, const ParameterLayout& layout, const VarianceParameters& p, double h,
    DerivativeRingState& rings) {
  const double scale = ChainScale(process, p, h);
  const std::span<double> dh = rings.variance.Current();
  const std::span<const ChainTerm> chain = rings.terms.Chain();
  const std::size_t n = dh.size();
  if (chain.empty()) {
    for (std::size_t j = 0; j < n; ++j) dh[j] = 0;
  } else if (chain.size() == 3) {
    // One-lag EGARCH and PGARCH rows: the three terms' sums in the order of
    // the loops below, in one sweep over dh instead of three.
    const double c0 = scale * chain[0].coefficient;
    const double c1 = scale * chain[1].coefficient;
    const double c2 = scale * chain[2].coefficient;
    const double* __restrict x0 = chain[0].lagged;
    const double* __restrict x1 = chain[1].lagged;
    const double* __restrict x2 = chain[2].lagged;
    double* __restrict out = dh.data();
    for (std::size_t j = 0; j < n; ++j) out[j] = c0 * x0[j] + c1 * x1[j] + c2 * x2[j];
  } else if (chain.size() == 2) {
    const double c0 = scale * chain[0].coefficient;
    const double c1 = scale * chain[1].coefficient;
    const double* __restrict x0 = chain[0].lagged;
    const double* __restrict x1 = chain[1].lagged;
    double* __restrict out = dh.data();
    for (std::size_t j = 0; j < n; ++j) out[j] = c0 * x0[j] + c1 * x1[j];
  } else {
    const double c0 = scale * chain[0].coefficient;
    const double* x0 = chain[0].lagged;
    for (std::size_t j = 0; j < n; ++j) dh[j] = c0 * x0[j];
    for (std::size_t t = 1; t < chain.size(); ++t) {
      const double c = scale * chain[t].coefficient;
      const double* x = chain[t].lagged;
      for (std::size_t j = 0; j < n; ++j) dh[j] += c * x[j];
    }
  }
  AddDirectTerms(process, layout, p, h, scale, rings.terms, dh);
}

bool FusesVarianceDerivative(const DerivativeRingState& rings) {
  const std::size_t terms = rings.terms.Chain().size();
  return terms >= 1 && terms <= kMostFusedChainTerms;
}

__attribute__((target_clones("avx2", "default"))) void FinishVarianceDerivativeWithScores(
    const VarianceProcess& process, const ParameterLayout& layout, const VarianceParameters& p, double h,
    double a, double b, const double* de, double* gradient, DerivativeRingState& rings) {
  KESTREL_ASSERT(FusesVarianceDerivative(rings));
  const std::span<double> dh = rings.variance.Current();
  const std::size_t n = dh.size();
  const double scale = ChainScale(process, p, h);
  const std::span<const ChainTerm> chain = rings.terms.Chain();
  ScaledChain k;
  k.c0 = scale * chain[0].coefficient;
  k.x0 = chain[0].lagged;
  if (chain.size() >= 2) {
    k.c1 = scale * chain[1].coefficient;
    k.x1 = chain[1].lagged;
  }
  if (chain.size() == 3) {
    k.c2 = scale * chain[2].coefficient;
    k.x2 = chain[2].lagged;
  }
  // Entries from `split` on take a direct term after the chain's sum, so
  // their scores wait for it.
  std::size_t split = n;
  for (const DirectTerm& d : rings.terms.Direct()) split = std::min(split, Index(d.index));
  if (process.power_of_variance) split = std::min(split, Index(layout.lambda));
  const RowScoreSweep sweep{a, b, de, gradient, dh.data()};
  switch (chain.size()) {
    case 1:
      SumChainAndScore<1>(k, sweep, split, n);
      break;
    case 2:
      SumChainAndScore<2>(k, sweep, split, n);
      break;
    default:
      SumChainAndScore<3>(k, sweep, split, n);
      break;
  }
  AddDirectTerms(process, layout, p, h, scale, rings.terms, dh);
  for (std::size_t j = split; j < n; ++j) gradient[j] += a * dh[j] + b * de[j];
}

}  // namespace kestrel::variance
