// Plain GARCH's step and its derivative (garch.h). A lag d below the gap
// counter K sits in a stretch of missing innovations: its e^2 and its h are
// replaced by their expectation h(d), so alpha(d) + beta(d) multiply h(d).
#include <algorithm>

#include "variance/processes/garch.h"
#include "variance/recursion_terms.h"

namespace kestrel::variance {

namespace rt = recursion_terms;

bool GarchStep(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
               double c, double& h) {
  const std::int32_t K = st.gap_counter;
  const std::int32_t L = static_cast<std::int32_t>(st.variance_window.size());
  // K = 1 means no gap and replaces nothing; K = 3 replaces lags 1 and 2. A gap longer than the
  // window is cut at L.
  const std::int32_t replaced = std::min(K - 1, L);
  h = c;
  for (std::int32_t d = 1; d <= replaced; ++d) {
    // The tables hold 0 for a lag without a coefficient, so a lag that is only in one of the two
    // lists adds just that part.
    h += (st.alpha_by_lag[sizes::Index(d)] + st.beta_by_lag[sizes::Index(d)]) *
         rt::WindowLag(st.variance_window, d);
  }
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    // Lags below K are already in the sum; without this test they would count twice.
    if (s.arch_lags[i] >= K) h += p.alpha[i] * rt::WindowLag(st.arch_window, s.arch_lags[i]);
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    if (s.garch_lags[j] >= K) h += p.beta[j] * rt::WindowLag(st.variance_window, s.garch_lags[j]);
  }
  return true;
}

// K must be the gap counter that GarchStep used for the row, or the lags are split differently
// from the value being differentiated.
void GarchStepDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                         const VarianceParameters& p, const RecursionState& st, std::int32_t K,
                         DerivativeRingState& rings) {
  const std::int32_t L = static_cast<std::int32_t>(st.variance_window.size());
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    if (a >= K) {
      rings.terms.AddDirect(layout.arch + rt::Int(i), rt::WindowLag(st.arch_window, a));
      rings.terms.AddChain(p.alpha[i], rings.innovation.Lag(a));
    } else {
      // The replaced e^2 is h(a), so that is what alpha multiplies. Its chain term is left to the
      // last loop, which takes alpha and beta together.
      rings.terms.AddDirect(layout.arch + rt::Int(i), rt::WindowLag(st.variance_window, a));
    }
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    rings.terms.AddDirect(layout.garch + rt::Int(j), rt::WindowLag(st.variance_window, g));
    // The direct term is h(g) on either side of K; only the chain term would be doubled for a
    // replaced lag.
    if (g >= K) rings.terms.AddChain(p.beta[j], rings.variance.Lag(g));
  }
  for (std::int32_t d = 1; d <= std::min(K - 1, L); ++d) {
    rings.terms.AddChain(st.alpha_by_lag[sizes::Index(d)] + st.beta_by_lag[sizes::Index(d)],
                         rings.variance.Lag(d));
  }
}

}  // namespace kestrel::variance
