#pragma once
// What the steps of the variance processes (variance/processes/*.cpp) and
// the derivatives of those steps share: reading a window by lag, powers and
// exponentials guarded against leaving their range, and the GARCH terms of
// the processes linear in the lagged variances.
#include <cmath>
#include <cstdint>
#include <span>

#include "module/sizes.h"
#include "variance/derivative_ring.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel::variance::recursion_terms {

// Entry i of a window holds lag i + 1.
inline double WindowLag(std::span<const double> window, std::int32_t lag) {
  return window[sizes::Index(lag - 1)];
}

inline std::int32_t Int(std::size_t i) { return static_cast<std::int32_t>(i); }

inline bool ExpArgumentInRange(double x) {
  return InClosedRange(x, kSmallestExpArgument, kLargestExpArgument);
}

// base^power as exp(power ln base) for base >= 0; a zero base gives 0 (the
// power is positive wherever this is used). False when the exponential's
// argument is out of range.
inline bool GuardedPower(double base, double power, double& out) {
  if (base == 0) {
    out = 0;
    return true;
  }
  const double argument = power * std::log(base);
  if (!ExpArgumentInRange(argument)) return false;
  out = std::exp(argument);
  return true;
}

// x^y as exp(y ln x) for x >= 0, 0 for a zero base; and that times ln x.
inline double PowerOrZero(double base, double exponent) {
  return base == 0 ? 0.0 : std::exp(exponent * std::log(base));
}
inline double PowerLogOrZero(double base, double exponent) {
  return base == 0 ? 0.0 : std::exp(exponent * std::log(base)) * std::log(base);
}

// sum_j beta_j h(g_j).
inline double LinearGarchTerms(const VarianceModelSettings& s, const VarianceParameters& p,
                               const RecursionState& st) {
  double sum = 0;
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    sum += p.beta[j] * WindowLag(st.variance_window, s.garch_lags[j]);
  }
  return sum;
}

// Their derivative: h(g_j) at beta_j and beta_j dh(g_j).
inline void LinearGarchDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                                  const VarianceParameters& p, const RecursionState& st,
                                  DerivativeRingState& rings) {
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    rings.terms.AddDirect(layout.garch + Int(j), WindowLag(st.variance_window, g));
    rings.terms.AddChain(p.beta[j], rings.variance.Lag(g));
  }
}

}  // namespace kestrel::variance::recursion_terms
