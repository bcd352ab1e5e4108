// The remainder of Stirling's series after its leading terms, used wherever a
// large gamma function must be formed without cancellation.
#include "distributions/gamma_functions.h"

namespace kestrel {
namespace {

constexpr double kC1 = 0.08333333333333333;
constexpr double kC2 = -0.002777777777777778;
constexpr double kC3 = 0.0007936507936507937;
constexpr double kC4 = -0.0005952380952380953;
constexpr double kC5 = 0.0008417508417508417;
constexpr double kC6 = -0.0019175269175269176;

}  // namespace

double StirlingCorrection(double x) {
  const double y = 1.0 / (x * x);
  return (1.0 / x) * (kC1 + y * (kC2 + y * (kC3 + y * (kC4 + y * (kC5 + kC6 * y)))));
}

}  // namespace kestrel
