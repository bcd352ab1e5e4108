#pragma once
// The fit a TEST hypothesis is evaluated on, in KESTREL and MERLIN alike.
#include <cstdint>
#include <span>

namespace kestrel {

// The regression coefficients (every design column but the response,
// intercept included), the packed inverse cross products whose leading
// block belongs to them, and the fit's error variance and degrees of
// freedom. The final fit of a model with autoregressive errors hands in the
// whitened regression's estimates and its swept matrix (under ULS and ML
// the joint one, whose regression block carries the AR parameters'
// uncertainty).
struct TestedFit {
  std::span<const double> parameters;
  std::span<const double> inverse;
  double mse = 0;
  std::int32_t error_df = 0;
};

}  // namespace kestrel
