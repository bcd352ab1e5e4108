// QGARCH's step and its derivative (qgarch.h). A missing innovation's
// shifted square is replaced by its expectation psi^2 + h of the lag.
#include "variance/processes/qgarch.h"
#include "variance/recursion_terms.h"

namespace kestrel::variance {

namespace rt = recursion_terms;

bool QgarchStep(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                double c, double& h) {
  h = c + rt::LinearGarchTerms(s, p, st);
  // Coefficients go by place in the lag list, windows by the lag: with lags 1 and 4, alpha[1] and
  // psi[1] belong to lag 4.
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = rt::WindowLag(st.arch_window, s.arch_lags[i]);
    const double psi = p.psi[i];
    if (IsMissingValue(x)) {
      // The cross term -2 psi e has expectation 0, which leaves psi^2 + h. With alpha 0.1, psi 0.5
      // and a lagged h of 2 this adds 0.1 * 2.25 = 0.225.
      h += p.alpha[i] * (psi * psi + rt::WindowLag(st.variance_window, s.arch_lags[i]));
    } else {
      h += p.alpha[i] * (x - psi) * (x - psi);
    }
  }
  return true;
}

void QgarchStepDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& st, std::int32_t /*K*/,
                          DerivativeRingState& rings) {
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = rt::WindowLag(st.arch_window, a);
    const double psi = p.psi[i];
    const double alpha = p.alpha[i];
    if (IsMissingValue(e)) {
      // These branches must mirror those of QgarchStep, since each term is the derivative of what
      // that step added.
      rings.terms.AddDirect(layout.arch + rt::Int(i), psi * psi + rt::WindowLag(st.variance_window, a));
      rings.terms.AddDirect(layout.second + rt::Int(i), 2 * alpha * psi);
      // The lagged h stood in for the square, so the chain runs through the variance ring, not the
      // innovation ring.
      rings.terms.AddChain(alpha, rings.variance.Lag(a));
    } else {
      rings.terms.AddDirect(layout.arch + rt::Int(i), (e - psi) * (e - psi));
      // psi enters with a minus sign, so this is the negative of the chain weight below: with
      // alpha 0.1, e 1 and psi 0.5 they are -0.1 and 0.1.
      rings.terms.AddDirect(layout.second + rt::Int(i), -2 * alpha * (e - psi));
      rings.terms.AddChain(2 * alpha * (e - psi), rings.innovation.Lag(a));
    }
  }
  rt::LinearGarchDerivative(s, layout, p, st, rings);
}

}  // namespace kestrel::variance
