// TGARCH's step and its derivative (tgarch.h). A missing innovation is
// negative half the time: its term is (alpha + psi / 2) h of the lag.
#include "variance/processes/tgarch.h"
#include "variance/recursion_terms.h"

namespace kestrel::variance {

namespace rt = recursion_terms;

bool TgarchStep(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                double c, double& h) {
  h = c + rt::LinearGarchTerms(s, p, st);
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = rt::WindowLag(st.arch_window, s.arch_lags[i]);
    // Tested first because the missing value is a NaN: both sign comparisons would be false and
    // the lag would add nothing.
    if (IsMissingValue(x)) {
      h += (p.alpha[i] + 0.5 * p.psi[i]) * rt::WindowLag(st.variance_window, s.arch_lags[i]);
    } else if (x > 0) {
      h += p.alpha[i] * x * x;
    } else if (x < 0) {
      // The window holds e, not its square, so the sign can still choose the weight. With alpha
      // 0.05 and psi 0.1, x = -2 adds 0.15 * 4 = 0.6, while x = 2 adds 0.2.
      h += (p.alpha[i] + p.psi[i]) * x * x;
    }
  }
  return true;
}

void TgarchStepDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& st, std::int32_t /*K*/,
                          DerivativeRingState& rings) {
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = rt::WindowLag(st.arch_window, a);
    const double psi = p.psi[i];
    const double alpha = p.alpha[i];
    if (IsMissingValue(e)) {
      const double h = rt::WindowLag(st.variance_window, a);
      rings.terms.AddDirect(layout.arch + rt::Int(i), h);
      // Half of h, because psi carries the weight 0.5 in the expected term of TgarchStep.
      rings.terms.AddDirect(layout.second + rt::Int(i), 0.5 * h);
      rings.terms.AddChain(alpha + 0.5 * psi, rings.variance.Lag(a));
    } else if (e > 0) {
      // No term for psi here: after a positive residual it has no part in h.
      rings.terms.AddDirect(layout.arch + rt::Int(i), e * e);
      rings.terms.AddChain(2 * alpha * e, rings.innovation.Lag(a));
    } else if (e < 0) {
      // alpha and psi multiply the same square here, so both get the direct term e^2. A residual
      // of exactly 0 enters no branch and loses nothing, as e^2 and the chain weight would both be
      // 0.
      rings.terms.AddDirect(layout.arch + rt::Int(i), e * e);
      rings.terms.AddDirect(layout.second + rt::Int(i), e * e);
      rings.terms.AddChain(2 * (alpha + psi) * e, rings.innovation.Lag(a));
    }
  }
  rt::LinearGarchDerivative(s, layout, p, st, rings);
}

}  // namespace kestrel::variance
