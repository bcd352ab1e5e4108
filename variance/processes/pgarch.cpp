// PGARCH's step and its derivative (pgarch.h): S = h^lambda. A missing
// innovation's term is its expectation for a symmetric innovation,
// alpha / 2 h^lambda ((1 + psi)^(2 lambda) + (1 - psi)^(2 lambda)).
#include <cmath>

#include "variance/processes/pgarch.h"
#include "variance/recursion_terms.h"

namespace kestrel::variance {

namespace rt = recursion_terms;

namespace {

// alpha ((1 -/+ psi)|x|)^(2 lambda) of an ARCH lag, or its expectation when
// x is missing; false when the power cannot be formed.
bool PowerArchTerm(const VarianceParameters& p, const RecursionState& st, std::size_t i, std::int32_t lag,
                   bool incomplete, double& term) {
  const double lambda = p.lambda;
  const double x = rt::WindowLag(st.arch_window, lag);
  const double psi = p.psi[i];
  // Stays 0 for x = 0, whose power is 0 because PgarchStep has already refused a lambda that is
  // not positive.
  term = 0;
  if (IsMissingValue(x)) {
    const double lag_h = rt::WindowLag(st.variance_window, lag);
    if (!(lag_h > 0) || !(std::abs(psi) <= 1)) return false;
    double lag_power = 0, plus = 0, minus = 0;
    if (!rt::GuardedPower(lag_h, lambda, lag_power) || !rt::GuardedPower(1 + psi, 2 * lambda, plus) ||
        !rt::GuardedPower(1 - psi, 2 * lambda, minus)) {
      return false;
    }
    // With alpha = 0.2, lambda = 1, psi = 0.5 and h = 4 this is 0.5 * 0.2 * 4 * (2.25 + 0.25) = 1.
    term = 0.5 * p.alpha[i] * lag_power * (plus + minus);
  } else if (x != 0) {
    // When incomplete is set, |psi| <= 1 is required whatever the sign of x. Otherwise only the
    // side x falls on counts: psi = -1.5 passes for x > 0 and is refused for x < 0.
    const bool refused = incomplete ? !(std::abs(psi) <= 1) : (x > 0 ? !(psi < 1) : !(psi > -1));
    if (refused) return false;
    // The base is |x| - psi x: for psi = 0.5, x = 2 gives 1 and x = -2 gives 3.
    const double base = x > 0 ? (1 - psi) * x : -(1 + psi) * x;
    double power = 0;
    if (!rt::GuardedPower(base, 2 * lambda, power)) return false;
    term = p.alpha[i] * power;
  }
  return true;
}

}  // namespace

bool PgarchStep(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                double c, double& h) {
  const double lambda = p.lambda;
  // A power of 0 or below has no variance to give (ln S / lambda).
  if (!(lambda > 0)) return false;
  const bool incomplete = st.ArchWindowIncomplete();
  double sum = c;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    double term = 0;
    // One term that cannot be formed refuses the whole row, and h is left as it was.
    if (!PowerArchTerm(p, st, i, s.arch_lags[i], incomplete, term)) return false;
    sum += term;
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const double lag_h = rt::WindowLag(st.variance_window, s.garch_lags[j]);
    if (!(lag_h > 0)) return false;
    double power = 0;
    if (!rt::GuardedPower(lag_h, lambda, power)) return false;
    sum += p.beta[j] * power;
  }
  if (!(sum > 0)) return false;
  // Undoes the power: S = 8 with lambda = 1.5 gives exp(ln 8 / 1.5) = 4. A small lambda magnifies
  // ln S, so S = 2 with lambda = 0.001 already gives 693, close to the largest argument exp can
  // take; hence the range test.
  const double argument = std::log(sum) / lambda;
  if (!rt::ExpArgumentInRange(argument)) return false;
  h = std::exp(argument);
  return true;
}

// dS (not yet divided by lambda).
void PgarchStepDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& st, std::int32_t /*K*/,
                          DerivativeRingState& rings) {
  // The logs of the lagged variances below are untested, so PgarchStep must have accepted the same
  // state.
  const double lambda = p.lambda;
  const std::int32_t at_lambda = layout.lambda;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = rt::WindowLag(st.arch_window, a);
    const double psi = p.psi[i];
    const double alpha = p.alpha[i];
    if (IsMissingValue(e)) {
      const double h = rt::WindowLag(st.variance_window, a);
      const double h_power = std::exp(lambda * std::log(h));
      const double b = rt::PowerOrZero(1 + psi, 2 * lambda) + rt::PowerOrZero(1 - psi, 2 * lambda);
      // The psi derivative of b without its factor 2 lambda, which together with the 0.5 makes the
      // alpha * lambda used below.
      const double b1 = rt::PowerOrZero(1 + psi, 2 * lambda - 1) - rt::PowerOrZero(1 - psi, 2 * lambda - 1);
      const double b2 = rt::PowerLogOrZero(1 + psi, 2 * lambda) + rt::PowerLogOrZero(1 - psi, 2 * lambda);
      rings.terms.AddDirect(layout.arch + rt::Int(i), 0.5 * h_power * b);
      rings.terms.AddDirect(layout.second + rt::Int(i), alpha * lambda * h_power * b1);
      rings.terms.AddChain(0.5 * alpha * lambda * h_power / h * b, rings.variance.Lag(a));
      // lambda acts twice, through h^lambda (the ln h part) and through the exponents 2 lambda
      // (b2).
      rings.terms.AddDirect(at_lambda, alpha * h_power * (0.5 * b * std::log(h) + b2));
    } else if (e != 0) {
      const double base = e > 0 ? (1 - psi) * e : -(1 + psi) * e;
      // At base 0, as with psi = 1 and e > 0, ln(base) does not exist and the lag adds nothing.
      if (!(base > 0)) continue;
      const double power = std::exp(2 * lambda * std::log(base));
      rings.terms.AddDirect(layout.arch + rt::Int(i), power);
      // The base changes by -e per unit of psi for either sign of e, so one formula serves both.
      rings.terms.AddDirect(layout.second + rt::Int(i), -2 * lambda * alpha * power / base * e);
      // The base is proportional to e, so d ln(base) / de is 1 / e on both sides. With psi = 0.5,
      // e = -2, lambda = 1 and alpha = 0.2 the power is 9 and the factor 2 * 0.2 * 9 / -2 = -1.8.
      rings.terms.AddChain(2 * lambda * alpha * power / e, rings.innovation.Lag(a));
      rings.terms.AddDirect(at_lambda, 2 * alpha * power * std::log(base));
    }
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    const double h = rt::WindowLag(st.variance_window, g);
    const double h_power = std::exp(lambda * std::log(h));
    rings.terms.AddDirect(layout.garch + rt::Int(j), h_power);
    rings.terms.AddChain(p.beta[j] * lambda * h_power / h, rings.variance.Lag(g));
    // lambda is a single parameter, so every ARCH and GARCH lag adds its share at the same
    // position.
    rings.terms.AddDirect(at_lambda, p.beta[j] * h_power * std::log(h));
  }
}

}  // namespace kestrel::variance
