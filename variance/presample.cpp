/*
 * Prepares the state a recursion reads before its first row, and the derivatives of those starting
 * values. RecursionState::Size allocates the windows and lag tables, StartRecursion fills them for
 * one set of parameters, and PresampleDerivatives goes through the same cases again. The cases of
 * the last two must stay in step, or the gradient no longer matches the likelihood.
 */
#include "variance/presample.h"

#include <algorithm>
#include <numeric>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

using sizes::Count;
using sizes::Index;

double SumOf(std::span<const double> values) { return std::accumulate(values.begin(), values.end(), 0.0); }

// Spreads coefficients listed by position over a table indexed by lag. Lags {1, 3} with values
// {0.2, 0.1} give table[1] = 0.2, table[2] = 0 and table[3] = 0.1. Every lag must be below the
// table's size.
void FillByLag(std::span<double> table, std::span<const std::int32_t> lags, std::span<const double> values) {
  std::fill(table.begin(), table.end(), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) table[Index(lags[i])] = values[i];
}

}  // namespace

void RecursionState::Size(const VarianceModelSettings& s) {
  const std::int32_t L = s.LongestVarianceLag();
  arch_window.assign(Count(s.LargestArchLag()), 0.0);
  variance_window.assign(Count(L), 0.0);
  residual_ring.assign(Count(s.LargestArLag()), 0.0);
  // The lag itself is the index, so lags up to L need L + 1 elements.
  alpha_by_lag.assign(Count(L + 1), 0.0);
  psi_by_lag.assign(Count(L + 1), 0.0);
  beta_by_lag.assign(Count(L + 1), 0.0);
  gap_counter = 1;
}

double PresampleStart(const VarianceModelSettings& s, const VarianceParameters& p) {
  return s.startup == StartupKind::kEstimate ? p.startup : s.startup_variance;
}

PresampleOutcome StartRecursion(const VarianceModelSettings& s, const VarianceParameters& p,
                                RecursionState& st) {
  KESTREL_ASSERT(st.arch_window.size() == Count(s.LargestArchLag()));
  FillByLag(st.alpha_by_lag, s.arch_lags, p.alpha);
  FillByLag(st.psi_by_lag, s.arch_lags, p.psi);
  FillByLag(st.beta_by_lag, s.garch_lags, p.beta);
  std::fill(st.residual_ring.begin(), st.residual_ring.end(), 0.0);
  st.gap_counter = 1;

  PresampleOutcome outcome;
  const double s0 = PresampleStart(s, p);
  double arch = s0;
  double variance = s0;
  if (s.startup == StartupKind::kInitialValues) {
    arch = s.initial_arch_value;
    variance = s.initial_variance;
  } else if (s.IsGarchKind(GarchKind::kNelsonCao)) {
    // The level at which h settles while e^2 is held at s0. With omega = 0.1, s0 = 2, sum alpha =
    // 0.2 and sum beta = 0.7 it is 0.5 / 0.3 = 1.67.
    variance = (p.omega + s0 * SumOf(p.alpha)) / (1 - SumOf(p.beta));
  } else if (s.IsGarchKind(GarchKind::kStationary)) {
    const double w = 1 - SumOf(p.alpha) - SumOf(p.beta);
    // Also rejects a NaN sum. The windows are filled all the same, so the caller has to test ok
    // before using the state.
    if (!(w >= kTinyPositive)) outcome.ok = false;
    variance = p.omega / w;
    arch = variance;
  } else if (s.Process().missing_presample_residuals) {
    arch = MissingValue();
    // ln h needs a positive start.
    if (s.Process().log_variance && !(s0 > kTinyPositive)) variance = kEgarchFloorVariance;
  }
  std::fill(st.arch_window.begin(), st.arch_window.end(), arch);
  std::fill(st.variance_window.begin(), st.variance_window.end(), variance);
  // A missing marker is not passed on as a start value: a log-variance process reports 0, another
  // process with missing innovations reports s0.
  outcome.first = s.Process().log_variance && s.startup != StartupKind::kInitialValues
                      ? 0.0
                      : (IsMissingValue(arch) ? s0 : arch);
  outcome.second = variance;
  return outcome;
}

void PresampleDerivatives(const VarianceModelSettings& s, const ParameterLayout& layout,
                          const VarianceParameters& p, std::span<double> dh, std::span<double> de) {
  KESTREL_ASSERT(dh.size() == Count(layout.count) && de.size() == Count(layout.count));
  std::fill(dh.begin(), dh.end(), 0.0);
  std::fill(de.begin(), de.end(), 0.0);
  // Given start-up values are constants.
  if (s.startup == StartupKind::kInitialValues) return;
  const double s0 = PresampleStart(s, p);
  const bool estimated = s.startup == StartupKind::kEstimate;
  // One value serves a whole block, since the start values depend on the alphas and betas only
  // through their sums.
  const auto set_block = [](std::span<double> v, std::int32_t at, std::int32_t count, double value) {
    std::fill_n(v.begin() + at, count, value);
  };
  if (s.Process().missing_presample_residuals) {
    // The pre-sample innovations are missing; the variance is s0 (unless the
    // EGARCH floor replaced it).
    const bool floored = s.Process().log_variance && !(s0 > kTinyPositive);
    // Under the floor the variance is a constant, so its derivative stays 0.
    if (estimated && !floored) dh[Index(layout.startup)] = 1;
    return;
  }
  const std::int32_t q = s.ArchCount();
  const std::int32_t pc = s.GarchCount();
  if (s.IsGarchKind(GarchKind::kNelsonCao)) {
    const double w = 1 - SumOf(p.beta);
    const double sum_alpha = SumOf(p.alpha);
    if (layout.omega >= 0) dh[Index(layout.omega)] = 1 / w;
    set_block(dh, layout.arch, q, s0 / w);
    // The betas act through the denominator, hence the square: the numbers in StartRecursion give
    // 0.5 / 0.09 = 5.56, against 2 / 0.3 = 6.67 for an alpha.
    set_block(dh, layout.garch, pc, (p.omega + s0 * sum_alpha) / (w * w));
    if (estimated) {
      dh[Index(layout.startup)] = sum_alpha / w;
      de[Index(layout.startup)] = 1;
    }
  } else if (s.IsGarchKind(GarchKind::kStationary)) {
    const double w = 1 - SumOf(p.alpha) - SumOf(p.beta);
    if (layout.omega >= 0) dh[Index(layout.omega)] = 1 / w;
    set_block(dh, layout.arch, q, p.omega / (w * w));
    set_block(dh, layout.garch, pc, p.omega / (w * w));
    // Squares and variance start at the same v, so their derivatives are equal. s0 does not enter
    // v, so an estimated start-up parameter keeps derivative 0.
    std::copy(dh.begin(), dh.end(), de.begin());
  } else if (estimated) {
    dh[Index(layout.startup)] = 1;
    de[Index(layout.startup)] = 1;
  }
}

}  // namespace kestrel::variance
