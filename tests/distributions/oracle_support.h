#pragma once
// Shared helpers of the accuracy tests: the probabilities at which every
// distribution is checked, and the error measures. The reference values come
// from Boost.Math in long double (test-only; the module never uses Boost).
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

namespace kestrel::testing {

using Real = long double;

inline constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2.2e-16
inline constexpr double kTargetRelativeError = 1e-10;

// Tail probabilities from 1e-300 up to 1 - 1e-16, densest in the tails.
inline std::vector<Real> TailProbabilities() {
  std::vector<Real> targets;
  for (int exponent = -300; exponent <= -20; exponent += 20) targets.push_back(std::pow(10.0L, exponent));
  for (Real p : {1e-15L, 1e-10L, 1e-7L, 1e-4L, 1e-2L, 0.05L, 0.2L, 0.4L, 0.5L, 0.6L, 0.8L, 0.95L, 0.99L})
    targets.push_back(p);
  for (Real complement : {1e-4L, 1e-7L, 1e-10L, 1e-13L, 1e-16L}) targets.push_back(1.0L - complement);
  return targets;
}

inline double RelativeError(double value, Real reference) {
  return static_cast<double>(std::fabs(static_cast<Real>(value) - reference) / std::fabs(reference));
}

// Beta density, evaluated no closer to 0 than one rounding unit of 1: the
// tail probabilities of the t and F distributions are formed from a beta
// argument z near 1 whose complement 1 - z carries an absolute rounding
// error of about 1e-16, which moves the probability by that much times the
// density. Formed from log-gamma values so that it cannot overflow.
inline double BetaDensityAtLeastEpsilon(double a, double b, Real w) {
  const Real at = std::clamp<Real>(w, kEpsilon, 1 - kEpsilon);
  const Real log_beta = std::lgamma(static_cast<Real>(a)) + std::lgamma(static_cast<Real>(b)) -
                        std::lgamma(static_cast<Real>(a) + b);
  const Real log_density = (a - 1) * std::log(at) + (b - 1) * std::log1p(-at) - log_beta;
  return static_cast<double>(std::exp(std::min<Real>(log_density, 700)));
}

// x with I_x(a, b) = p from Boost in long double, falling back to double
// where its long double root finder gives up; NaN when neither answers.
inline Real BetaInverse(double a, double b, double p, Real* complement = nullptr) {
  Real ignored = 0;
  Real* out = complement != nullptr ? complement : &ignored;
  try {
    return boost::math::ibeta_inv(static_cast<Real>(a), static_cast<Real>(b), static_cast<Real>(p), out);
  } catch (const std::exception&) {
  }
  try {
    double complement_double = 0;
    const double x = boost::math::ibeta_inv(a, b, p, &complement_double);
    *out = complement_double;
    return x;
  } catch (const std::exception&) {
  }
  return std::numeric_limits<Real>::quiet_NaN();
}

}  // namespace kestrel::testing
