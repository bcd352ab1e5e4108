// Phi(x) = erfc(-x/sqrt 2)/2 with W. J. Cody's rational Chebyshev
// approximations of erf and erfc (1969) on the intervals [0, 0.46875],
// (0.46875, 4] and (4, inf).
#include <cmath>

#include "distributions/detail/double_limits.h"
#include "distributions/detail/scale_by_power_of_two.h"
#include "distributions/probabilities.h"
#include "distributions/safe_exp_pow.h"

namespace kestrel {
namespace {

constexpr double kInverseSqrt2 = 0.7071067811865476;
constexpr double kInverseSqrtPi = 0.5641895835477563;
// Both limits apply to |x|/sqrt 2, so the formulas change at |x| of about 0.663 and 5.657.
constexpr double kSmallArgumentLimit = 0.46875;
constexpr double kMiddleLimit = 4.0;
constexpr double kErfcVanishes = 1003.7843389117924;
constexpr double kTinyArgument = 4.2e-16;

// erf(b) = b R(b^2) on [0, 0.46875], degree 4 over 4.
constexpr double kA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                          3.20937758913846947e03, 1.85777706184603153e-1};
// The denominator's leading coefficient is 1 and is not stored, which is why this table, like kD
// and kQ, is one shorter than its numerator's.
constexpr double kB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                          2.84423683343917062e03};
// erfc(b) = e^(-b^2) R(b) on (0.46875, 4], degree 8 over 8.
constexpr double kC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                          1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                          3.43936767414372164e03, 1.23033935480374942e03};
// erfc(b) = (e^(-b^2)/b)(1/sqrt(pi) - A R(A)), A = 1/b^2, above 4, degree 5 over 5.
constexpr double kP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                          6.05183413124413191e-2, 2.33520497626869185e-3};

// erf(b) for 0 <= b <= 0.46875 (also valid with the sign of b).
double ErfSmall(double b) {
  // For a tiny b the square cannot affect the result; y = 0 leaves b kA[3]/kB[3], about 1.128379
  // b, which is the slope 2/sqrt(pi) of erf at 0.
  const double y = std::fabs(b) > kTinyArgument ? b * b : 0.0;
  // Horner's scheme starts from the leading coefficient, stored last; the constant term sits just
  // before it and is added after the loop.
  double numerator = kA[4] * y;
  double denominator = y;
  for (int i = 0; i < 3; ++i) {
    numerator = (numerator + kA[i]) * y;
    denominator = (denominator + kB[i]) * y;
  }
  return b * (numerator + kA[3]) / (denominator + kB[3]);
}

// erfc(b) for b > 0.46875.
double ErfcLarge(double b) {
  // An infinite b also ends here, so NormalCdf gives exactly 1 at +inf and 0 at -inf.
  if (b > kErfcVanishes) return 0.0;
  if (b <= kMiddleLimit) {
    double numerator = kC[8] * b;
    double denominator = b;
    for (int i = 0; i < 7; ++i) {
      numerator = (numerator + kC[i]) * b;
      denominator = (denominator + kD[i]) * b;
    }
    // The exponent is never positive, so SafeExp's overflow exception cannot arise from here.
    return SafeExp(-b * b) * (numerator + kC[7]) / (denominator + kD[7]);
  }
  if (-b * b < double_limits::kLogSmallestNormal) return 0.0;
  const double inverse_square = 1.0 / (b * b);
  double numerator = kP[5] * inverse_square;
  double denominator = inverse_square;
  for (int i = 0; i < 4; ++i) {
    numerator = (numerator + kP[i]) * inverse_square;
    denominator = (denominator + kQ[i]) * inverse_square;
  }
  const double correction = inverse_square * (numerator + kP[4]) / (denominator + kQ[4]);
  // At b = 5 the leading part e^-25/5 times 0.5642 is about 1.57e-12, and the correction lowers it
  // to about 1.54e-12.
  return (SafeExp(-b * b) / b) * (kInverseSqrtPi - correction);
}

}  // namespace

// Reduces x to b = |x|/sqrt 2, takes erf near the centre and erfc further out, and halves the
// result through the exponent. The sign of x matters only after erfc is known, since that is
// computed for the magnitude.
double NormalCdf(double x) {
  if (std::isnan(x)) return x;
  using distributions_detail::ScaleByPowerOfTwo;
  const double a = x * kInverseSqrt2;
  const double b = std::fabs(a);
  if (b <= kSmallArgumentLimit) {
    // Here erf(a) is taken directly; it carries the sign of a.
    return ScaleByPowerOfTwo(1.0 + ErfSmall(a), -1);
  }
  const double complement = ErfcLarge(b);
  if (x > 0.0) return ScaleByPowerOfTwo(2.0 - complement, -1);
  // The lower tail is returned directly rather than as 1 minus something near 1, which would
  // cancel its digits. For x = -1.96 erfc is about 0.05 and the result 0.025; for x = 1.96 the
  // line above gives (2 - 0.05)/2 = 0.975.
  return ScaleByPowerOfTwo(complement, -1);
}

}  // namespace kestrel
