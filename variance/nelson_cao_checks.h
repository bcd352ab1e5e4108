#pragma once
// The checks of the NELSONCAO constraints that the likelihood makes itself
// (a violation fails the evaluation):
//   - a GARCH coefficient beyond 1e8 in magnitude;
//   - sum beta within 1.11e-11 of 1 (the pre-sample variance divides by
//     1 - sum beta);
//   - with the trust-region technique or a largest GARCH lag of 2 or more: a
//     negative weight c_(i+1), i >= a_1 + g_1 - 1, of the ARCH-infinity form
//     h_t = const + sum c_i e^2_(t-i); for GARCH lags {1, 2} also a negative
//     discriminant b1^2 + 4 b2, a dominant root r <= 0 of z^2 - b1 z - b2, or
//     sum_k alpha(k) r^-(k-1) <= 0.
#include <span>

#include "variance/parameter_layout.h"

namespace kestrel::variance {

// True when the parameters pass. `weights` is scratch of L + 2 doubles.
bool PassesNelsonCaoChecks(const VarianceModelSettings& settings, const VarianceParameters& p,
                           std::span<double> weights);

}  // namespace kestrel::variance
