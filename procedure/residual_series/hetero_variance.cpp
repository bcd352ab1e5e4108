#include "procedure/residual_series/hetero_variance.h"

#include <cmath>

#include "distributions/safe_exp_pow.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {
// Magnitudes beyond which squaring the scale over- or underflows.
constexpr double kLargestScale = machine::kRootLargest;
constexpr double kSmallestScale = machine::kRootSmallestNormalTenDigits;
// exp(d) is 0 for d at or below this and overflows above kLargestExponent.
constexpr double kSmallestExponent = -machine::kLogLargest;
constexpr double kLargestExponent = machine::kLogLargestFourteenDigits;
}  // namespace

double PredictHeteroVariance(const HeteroVarianceModel& model, const double* row) {
  if (model.hetero.empty()) return MissingValue();
  const double sigma = model.hetero[0];
  const double magnitude = std::fabs(sigma);
  if (std::isnan(sigma) || magnitude > kLargestScale || magnitude < kSmallestScale) {
    return MissingValue();
  }
  const double* x = row + (model.noint ? 1 : 0);
  const std::size_t k = model.regression.size();
  double d = 0;
  if (model.xbeta) {
    if (model.hetero.size() < 2) return MissingValue();
    d = DotProduct({x, k}, model.regression) * model.hetero[1];
  } else {
    const std::span<const double> coefficients = model.hetero.subspan(1);
    d = DotProduct({x + k + 1, coefficients.size()}, coefficients);
  }
  if (model.link != hetero_link::kExp && !model.noconst) d += 1;
  // A missing HETERO value or coefficient leaves no prediction.
  if (std::isnan(d)) return MissingValue();

  switch (model.link) {
    case hetero_link::kSquare: {
      const double scaled = sigma * d;
      if (std::fabs(scaled) < kSmallestScale) return MissingValue();
      return scaled * scaled;
    }
    case hetero_link::kLinear:
      if (d <= 0) return MissingValue();
      return sigma * sigma * d;
    default:
      // Above the overflow limit the variance has no double value: missing,
      // rather than a floating-point fault in the middle of a data pass.
      if (d <= kSmallestExponent || d > kLargestExponent) return MissingValue();
      return sigma * sigma * SafeExp(d);
  }
}

}  // namespace kestrel
