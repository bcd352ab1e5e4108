#pragma once
// The step of the GARCH-type recursion (no ARCH-in-mean) for a row whose
// ARCH window holds no missing entry, in a form the row loops of the
// likelihood and derivative passes inline: the one definition behind
// StepCompleteGarchWindow and behind those loops.
//   h = c + sum_i alpha_i e^2(a_i) + sum_j beta_j h(g_j),  c = omega + eta'z
// A variance outside [kSmallestVariance, kLargestVariance] or an innovation
// whose square overflows fails the step; a missing innovation enters the
// window as missing.
#include <cmath>
#include <span>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"
#include "variance/variance_step.h"

namespace kestrel::variance {

// Shifts a window one place towards its old end and puts `value` first.
inline void PushWindowFront(std::span<double> window, double value) {
  if (window.empty()) return;
  for (std::size_t i = window.size() - 1; i > 0; --i) window[i] = window[i - 1];
  window[0] = value;
}

inline NumericStatus StepCompleteGarchWindowInline(const VarianceModelSettings& s,
                                                   const VarianceParameters& p,
                                                   std::span<const double> hetero_values, RecursionState& st,
                                                   double e) {
  KESTREL_ASSERT(s.Process().linear_in_squares && !s.arch_in_mean);
  KESTREL_ASSERT(hetero_values.size() >= p.eta.size());
  double h = VarianceBaseTerm(s, p, hetero_values);
  st.gap_counter = 1;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    h += p.alpha[i] * st.arch_window[static_cast<std::size_t>(s.arch_lags[i] - 1)];
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    h += p.beta[j] * st.variance_window[static_cast<std::size_t>(s.garch_lags[j] - 1)];
  }
  if (!InClosedRange(h, kSmallestVariance, kLargestVariance)) return NumericStatus::kFailed;
  double stored = MissingValue();
  if (!IsMissingValue(e)) {
    if (!(std::abs(e) < kSquareLimit)) return NumericStatus::kFailed;
    stored = e * e;
  }
  PushWindowFront(st.arch_window, stored);
  PushWindowFront(st.variance_window, h);
  return NumericStatus::kSuccess;
}

}  // namespace kestrel::variance
