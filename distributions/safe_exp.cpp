// Cody and Waite's exponential: one reduction by the nearest multiple of
// ln 2, a rational approximation of e^r on [-ln2/2, ln2/2], and a final
// scaling by a power of two that moves the exponent field.
#include "distributions/safe_exp_pow.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "distributions/detail/scale_by_power_of_two.h"
#include "module/floating_point_error.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

// ln of the largest double as it has always been carried, 53 ulps above.
constexpr double kOverflowThreshold = machine::kLogLargestFourteenDigits;  // 709.78271289339
// Below this e^x is under the smallest normal double.
constexpr double kUnderflowThreshold = -708.3964185;
// Below this in magnitude e^x rounds to 1.
constexpr double kNegligibleArgument = 2.710505e-20;

constexpr double kInverseLn2 = 1.4426950408889634;
constexpr double kLn2 = 0.6931471805599453;

// Cody-Waite coefficients: e^r = 2 (0.5 + P/(Q - P)) with g = r^2.
constexpr double kP0 = 0.25;
constexpr double kP1 = 0.006943600015117929;
constexpr double kP2 = 1.6520330026827912e-05;
constexpr double kQ0 = 0.5;
constexpr double kQ1 = 0.05555386669690012;
constexpr double kQ2 = 0.0004958628849054413;

}  // namespace

double SafeExp(double x) {
  if (std::isnan(x)) return x;  // missing in, missing out
  if (x > kOverflowThreshold) throw FloatingPointException(FloatingPointFault::Overflow);
  if (x < kUnderflowThreshold) return 0.0;
  if (std::fabs(x) < kNegligibleArgument) return 1.0;

  const double nearest = std::trunc(std::fabs(x) * kInverseLn2 + 0.5);
  const int k = static_cast<int>(x < 0.0 ? -nearest : nearest);
  const double r = x - k * kLn2;
  const double g = r * r;
  const double p = r * ((kP2 * g + kP1) * g + kP0);
  const double q = (kQ2 * g + kQ1) * g + kQ0;
  return distributions_detail::ScaleByPowerOfTwo(0.5 + p / (q - p), k + 1);
}

}  // namespace kestrel
