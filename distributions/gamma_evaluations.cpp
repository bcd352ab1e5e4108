// Series, continued fractions and the large-shape normal approximation of the
// regularised incomplete gamma functions.
#include "distributions/gamma_evaluations.h"

#include <algorithm>
#include <cmath>

#include "distributions/probabilities.h"
#include "distributions/safe_exp_pow.h"
#include "module/machine_constants.h"

namespace kestrel::distributions_detail {
namespace {

// Evaluates the lower and upper incomplete gamma functions for IncompleteGamma, which picks one
// method from the shape and from the side of the centre x lies on. The series and the two
// continued fractions return a value still lacking its density factor, which the caller multiplies
// in as e^h, and they write their output only when they return true. The normal approximation
// instead writes finished probabilities. Both fractions advance through the same recurrence and
// stop by the same relative test.
constexpr double kGammaSeriesTolerance = 5.551115123125785e-16;
constexpr int kSeriesTermLimit = 2000;
constexpr int kContinuedFractionStepLimit = 1000;
// Outside this band of magnitudes the recurrence is brought back to scale.
constexpr double kRescaleBelow = machine::kRootSmallestNormalTenDigits;
constexpr double kRescaleAbove = machine::kRootLargestFourteenDigits;

// Forward recurrence A_n = A_(n-1) + v A_(n-2) (likewise B) of a continued
// fraction with unit partial denominators; the convergent is A/B.
struct ForwardRecurrence {
  double a_prev;
  double a_cur;
  double b_prev;
  double b_cur;

  // One step with partial numerator v; returns the new convergent.
  double Step(double v) {
    const double a_new = a_cur + v * a_prev;
    const double b_new = b_cur + v * b_prev;
    const double convergent = a_new / b_new;
    const double old_a = a_cur;
    a_prev = a_cur;
    a_cur = a_new;
    b_prev = b_cur;
    b_cur = b_new;
    const double magnitude = std::fabs(old_a);
    // A and B can grow or shrink without limit while their ratio settles. Dividing all four by one
    // power of two leaves later convergents unchanged; scaling only some of them would corrupt the
    // ratio.
    if (magnitude < kRescaleBelow || magnitude > kRescaleAbove) {
      int exponent = 0;
      a_prev = std::frexp(old_a, &exponent);
      a_cur = std::ldexp(a_cur, -exponent);
      b_prev = std::ldexp(b_prev, -exponent);
      b_cur = std::ldexp(b_cur, -exponent);
    }
    return convergent;
  }
};

bool Settled(double convergent, double previous) {
  // The bound is relative and strict, so a zero, negative or NaN convergent never counts as
  // settled.
  return std::fabs(convergent - previous) < kGammaSeriesTolerance * convergent;
}

}  // namespace

bool GammaLowerSeries(double x, double f, double* sum) {
  double term = 1.0 / f;
  double total = term;
  for (int k = 1; k <= kSeriesTermLimit; ++k) {
    // With x <= f each factor is below 1, so terms shrink from the start. For x = f = 1 they run
    // 1, 1/2, 1/6, summing to e - 1, and e^h = 1/e gives P = 1 - 1/e.
    term *= x / (f + k);
    total += term;
    if (term / total <= kGammaSeriesTolerance) {
      *sum = total * x;
      return true;
    }
  }
  return false;
}

bool GammaLowerContinuedFraction(double x, double f, double* value) {
  // The first two convergents are entered by hand, so the loop starts at i = 2, with numerator x /
  // ((f + 1)(f + 2)).
  ForwardRecurrence recurrence{x / f, x / f, 1.0, 1.0 - x / (f + 1.0)};
  double previous = recurrence.a_cur / recurrence.b_cur;
  for (int i = 2; i <= kContinuedFractionStepLimit; ++i) {
    const double denominator = (f + i - 1.0) * (f + i);
    double numerator;
    if (i % 2 == 0) {
      numerator = x * (i / 2);
    } else {
      numerator = -x * (f + (i - 1) / 2);
    }
    const double convergent = recurrence.Step(numerator / denominator);
    if (Settled(convergent, previous)) {
      *value = convergent;
      return true;
    }
    previous = convergent;
  }
  return false;
}

bool GammaUpperContinuedFraction(double x, double f, double* value) {
  ForwardRecurrence recurrence{0.0, 1.0, 1.0, 1.0};
  double previous = 1.0;
  for (int i = 0; i <= kContinuedFractionStepLimit; ++i) {
    const int m = i / 2;
    // Partial numerators (1 - f)/x, 1/x, (2 - f)/x, 2/x, ...
    const double numerator = (i % 2 == 0) ? (m + 1 - f) / x : (m + 1) / x;
    const double convergent = recurrence.Step(numerator);
    if (Settled(convergent, previous)) {
      *value = convergent;
      return true;
    }
    previous = convergent;
  }
  return false;
}

void GammaWilsonHilferty(double x, double f, double* lower, double* upper) {
  constexpr double kCertainAbove = 1000.0;
  constexpr double kImpossibleBelow = 0.001;
  constexpr double kInverseSqrtTwoPi = 0.3989422804014327;
  const double ratio = x / f;
  if (ratio > kCertainAbove) {
    *lower = 1.0;
    *upper = 0.0;
    return;
  }
  if (ratio < kImpossibleBelow) {
    *lower = 0.0;
    *upper = 1.0;
    return;
  }
  const double nine_f = 9.0 * f;
  const double root_nine_f = std::sqrt(nine_f);
  // The cube root of x/f is roughly normal with mean 1 - 1/(9f) and variance 1/(9f); t is its
  // standardised value.
  const double t = (std::cbrt(ratio) - 1.0 + 1.0 / nine_f) * root_nine_f;
  const double u = t * t;
  const double correction = SafeExp(-u / 2.0) * kInverseSqrtTwoPi *
                            ((u / 3.0 - 1.0) * 0.25 * t - (7.0 - u * (4.0 + u)) / (15.0 * root_nine_f)) /
                            nine_f;
  // Taking the tail at -|t| yields the smaller probability directly, without cancellation in 1 -
  // p.
  const double tail = NormalCdf(-std::fabs(t));
  double p;
  double q;
  // Both branches add the correction to the lower probability, so it is subtracted when the upper
  // tail is the one computed.
  if (t > 0.0) {
    q = tail - correction;
    p = 1.0 - q;
  } else {
    p = tail + correction;
    q = 1.0 - p;
  }
  // Clamp the smaller one (the one computed directly) and complement it.
  if (p < q) {
    p = std::clamp(p, 0.0, 1.0);
    q = 1.0 - p;
  } else {
    q = std::clamp(q, 0.0, 1.0);
    p = 1.0 - q;
  }
  *lower = p;
  *upper = q;
}

}  // namespace kestrel::distributions_detail
