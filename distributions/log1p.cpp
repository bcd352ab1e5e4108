// ln(1 + x): the runtime logarithm away from 0; near 0 the series in
// s = 2x/(2 + x), ln(1 + x) = 2 atanh(s/2), which keeps full relative
// accuracy where 1 + x would lose the low bits of x.
#include <cmath>

#include "distributions/gamma_functions.h"

namespace kestrel {
namespace {

constexpr double kSeriesLimit = 0.03125;
constexpr double kN0 = 0.08333333333333427;
constexpr double kN1 = -0.0023812878804825234;
constexpr double kD1 = -0.178575454351365;

}  // namespace

double Log1p(double x) {
  if (std::fabs(x) > kSeriesLimit) return std::log(x + 1.0);
  const double s = x / (0.5 * x + 1.0);
  const double s2 = s * s;
  return s + s * s2 * (kN0 + kN1 * s2) / (1.0 + kD1 * s2);
}

}  // namespace kestrel
