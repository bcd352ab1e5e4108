/*
 * Computes the modulus and principal square root of a complex number, the root taking its length
 * from the modulus so that large parts do not overflow.
 */
#include "distributions/durbin_watson/complex_arithmetic.h"
#include "module/machine_constants.h"

#include <algorithm>

namespace kestrel {

namespace {
// Parts at or above this cannot be squared without overflow.
constexpr double kSquarableLimit = machine::kRootLargestOver1e2Decimal;
}  // namespace

double ComplexModulus(Complex z) {
  const double a = std::fabs(z.re), b = std::fabs(z.im);
  if (a < kSquarableLimit && b < kSquarableLimit) return std::sqrt(a * a + b * b);
  int ea = 0, eb = 0;
  std::frexp(a, &ea);
  std::frexp(b, &eb);
  // Scaling by the larger exponent brings both parts below 1: for 3 and 4 times 2^600, m is 603
  // and the parts become 0.375 and 0.5.
  const int m = std::max(ea, eb);
  const double sa = std::ldexp(a, -m), sb = std::ldexp(b, -m);
  return std::ldexp(std::sqrt(sa * sa + sb * sb), m);
}

Complex ComplexSqrt(Complex z) {
  if (z.im == 0) {
    return z.re < 0 ? Complex{0, std::sqrt(-z.re)} : Complex{std::sqrt(z.re), 0};
  }
  if (z.re == 0) {
    const double r = std::sqrt(std::fabs(z.im) / 2);
    return {r, z.im > 0 ? r : -r};
  }
  const double r = std::sqrt(ComplexModulus(z));
  const double half = std::atan2(z.im, z.re) / 2;
  Complex out{r * std::cos(half), r * std::sin(half)};
  // Negating both parts gives the other root.
  if (out.re < 0) out = {-out.re, -out.im};
  return out;
}

}  // namespace kestrel
