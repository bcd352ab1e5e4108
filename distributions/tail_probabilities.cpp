// Chi-square, F, t and beta-type tail probabilities on top of the incomplete
// gamma and beta functions, each with its own fixed failure value.
#include <algorithm>
#include <cmath>

#include "distributions/missing_value.h"
#include "distributions/probabilities.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

constexpr double kFBadArguments = -1.0;
constexpr double kFTailFailure = -2.0;
constexpr double kTFailure = -2.0;
// Beyond this |t| its square would overflow.
constexpr double kLargestSquarable = machine::kRootLargestFourteenDigits;

}  // namespace

double ChiSquareUpperTail(double x, int df) {
  double lower;
  double upper;
  double density;
  if (IncompleteGamma(x / 2.0, df / 2.0, &lower, &upper, &density) != 0) return kDistributionMissingValue;
  return upper;
}

double FUpperTail(double f, double df1, double df2) {
  if (f < 0.0 || df2 <= 0.0 || df1 <= 0.0) return kFBadArguments;
  if (f == 0.0) return 1.0;
  const double z = df2 / (f * df1 + df2);
  if (z == 0.0) return 0.0;
  double value;
  double density;
  if (IncompleteBeta(z, df2 / 2.0, df1 / 2.0, &value, &density) != 0) return kFTailFailure;
  return value;
}

double TwoSidedTPValue(double t_squared, int df) {
  const double z = df / (t_squared + df);
  double value;
  double density;
  if (IncompleteBeta(z, df / 2.0, 0.5, &value, &density) != 0) return kTFailure;
  return value;
}

double BetaTwoSidedPValue(double t, int n) {
  if (n <= 1 || !(std::fabs(t) < kLargestSquarable)) return kDistributionMissingValue;
  const double z = std::min(1.0, t * t / n);
  double value;
  double density;
  if (IncompleteBeta(z, 0.5, (n - 1) / 2.0, &value, &density) != 0) return kDistributionMissingValue;
  return 1.0 - value;
}

}  // namespace kestrel
