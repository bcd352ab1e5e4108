#pragma once
// Running products kept as mantissa * 10^exponent, 1 <= |mantissa| < 10, so
// that determinants of any size neither overflow nor underflow: the form in
// which the LU and the symmetric indefinite factorisations report them.
#include <cmath>

namespace kestrel {

// How a mantissa of 10 or more is brought down: the LU and Bunch-Kaufman
// determinants divide by 10, the diagonal inverse multiplies by 0.1 (the two
// round differently, and each caller keeps its own).
enum class DecimalDownStep { kDivideByTen, kMultiplyByTenth };

// mantissa * factor, where a product beyond the largest double is formed
// from mantissa / 10 instead (with the exponent raised), so that it stays
// finite whenever the factor is.
inline double DecimalTimes(double mantissa, double factor, double& exponent) {
  const double product = mantissa * factor;
  if (std::isinf(product) && std::isfinite(mantissa) && std::isfinite(factor)) {
    exponent += 1.0;
    return (mantissa / 10.0) * factor;
  }
  return product;
}

// Brings a finite nonzero value into [1, 10) by powers of ten. A value that
// is not finite (from non-finite input) is left as it is: scaling by ten
// would never end.
inline void NormaliseDecimal(double& value, double& exponent, DecimalDownStep step) {
  if (!std::isfinite(value) || value == 0.0) return;
  while (std::fabs(value) < 1.0) {
    value *= 10.0;
    exponent -= 1.0;
  }
  while (std::fabs(value) >= 10.0) {
    value = step == DecimalDownStep::kDivideByTen ? value / 10.0 : value * 0.1;
    exponent += 1.0;
  }
}

}  // namespace kestrel
