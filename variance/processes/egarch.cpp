// EGARCH's step and its derivative (egarch.h): X = ln h. A missing
// innovation drops its news term; dX reaches de and dh of the lag through
// z = e / sqrt h (no chain term where e = 0, the kink of |z|).
#include <cmath>

#include "variance/processes/egarch.h"
#include "variance/recursion_terms.h"

namespace kestrel::variance {

namespace rt = recursion_terms;

// Builds ln h up from c and writes h only on success. False means that a lagged variance was too
// small or that exp(ln h) would leave its range.
bool EgarchStep(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                double c, double& h) {
  double log_h = c;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = rt::WindowLag(st.arch_window, s.arch_lags[i]);
    if (IsMissingValue(x)) continue;
    const double lag_h = rt::WindowLag(st.variance_window, s.arch_lags[i]);
    if (!(lag_h > kTinyPositive)) return false;
    const double z = x / std::sqrt(lag_h);
    // The sign of z matters through theta: with alpha = 0.2 and theta = -0.3, z = -2 raises ln h
    // by 0.2 * 1.2 = 0.24 more than z = 2 does.
    log_h += p.alpha[i] * (p.theta * z + std::abs(z) - kExpectedAbsNormal);
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const double lag_h = rt::WindowLag(st.variance_window, s.garch_lags[j]);
    if (!(lag_h > kTinyPositive)) return false;
    log_h += p.beta[j] * std::log(lag_h);
  }
  if (!rt::ExpArgumentInRange(log_h)) return false;
  h = std::exp(log_h);
  return true;
}

// Divides by the lagged variances and takes their logs without a test, so EgarchStep must have
// accepted the same state first.
void EgarchStepDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& st, std::int32_t /*K*/,
                          DerivativeRingState& rings) {
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = rt::WindowLag(st.arch_window, a);
    if (IsMissingValue(e)) continue;
    const double h = rt::WindowLag(st.variance_window, a);
    const double root = std::sqrt(h);
    const double z = e / root;
    rings.terms.AddDirect(layout.arch + rt::Int(i), p.theta * z + std::abs(z) - kExpectedAbsNormal);
    rings.terms.AddDirect(layout.theta, p.alpha[i] * z);
    if (e == 0) continue;
    // The slope of the news term in z, times alpha. The chain terms multiply it by dz/de = 1 /
    // sqrt h and dz/dh = -e / (2 h sqrt h); for e = 2 and h = 4 these are 0.5 and -0.125.
    const double factor = p.alpha[i] * (p.theta + (e > 0 ? 1.0 : -1.0));
    rings.terms.AddChain(factor / root, rings.innovation.Lag(a));
    rings.terms.AddChain(-0.5 * factor * e / (h * root), rings.variance.Lag(a));
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    const double h = rt::WindowLag(st.variance_window, g);
    rings.terms.AddDirect(layout.garch + rt::Int(j), std::log(h));
    rings.terms.AddChain(p.beta[j] / h, rings.variance.Lag(g));
  }
}

}  // namespace kestrel::variance
