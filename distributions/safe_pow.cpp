// Power with the module's own rules for zero bases, integral exponents and
// negative bases; a positive base with a fractional exponent goes to the
// fdlibm method.
#include <cmath>
#include <cstdint>

#include "distributions/detail/double_limits.h"
#include "distributions/positive_base_pow.h"
#include "distributions/safe_exp_pow.h"
#include "module/floating_point_error.h"

namespace kestrel {
namespace {

// Exponents beyond the 32-bit integer range go through exp(y ln x).
constexpr double kLargestIntegralExponent = 2147483647.0;

[[noreturn]] void ThrowNegativeBase() {
  throw FloatingPointException(FloatingPointFault::NegativeBaseFractionalPower);
}

// Repeated squaring. An overflowing product is not a result this routine may
// hand back (its callers rely on never seeing infinity), so it is reported
// like every other overflow of the guarded functions.
double IntegralPower(double x, std::int32_t m) {
  std::uint32_t n = m < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(m))
                          : static_cast<std::uint32_t>(m);
  double base = m < 0 ? 1.0 / x : x;
  double result = 1.0;
  while (n > 0) {
    if (n & 1u) result *= base;
    n >>= 1;
    if (n != 0) base *= base;
  }
  if (std::isinf(result) && std::isfinite(x)) throw FloatingPointException(FloatingPointFault::Overflow);
  return result;
}

}  // namespace

double SafePow(double x, double y) {
  if (x == 0.0) return y == 0.0 ? 1.0 : 0.0;

  if (y < -kLargestIntegralExponent || y > kLargestIntegralExponent) {
    if (x < 0.0) ThrowNegativeBase();
    const double z = std::log(x) * y;
    if (z > double_limits::kLogLargest) throw FloatingPointException(FloatingPointFault::Overflow);
    if (z < double_limits::kLogSmallestNormal) return 0.0;
    return SafeExp(z);
  }

  if (!std::isnan(y)) {
    const auto m = static_cast<std::int32_t>(y);
    if (static_cast<double>(m) == y) return IntegralPower(x, m);
  }

  if (x < 0.0) ThrowNegativeBase();
  return distributions_detail::PositiveBasePow(x, y);
}

}  // namespace kestrel
