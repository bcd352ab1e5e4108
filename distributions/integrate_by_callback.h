#pragma once
// Integral of f over the half-line [a, inf) by the substitution
// x = a + c e^s and the trapezoidal rule in s: a first pass outwards from
// the central point in both directions until three successive terms are
// negligible, then halving of the step (one new point between each pair of
// old ones) until two successive sums agree to sqrt(tolerance). Suited to
// integrands that decay like those of inversion formulas.
#include <cstdint>

#include "module/numeric_status.h"

namespace kestrel {

// f(x, user_data, out value) -> 0 on success.
using IntegrandCallback = std::int32_t (*)(double x, void* user_data, double* value);

struct IntegrationRequest {
  double tolerance = 0;       // accuracy asked for
  double lower_limit = 0;     // a
  double first_offset = 0;    // the first point is a + (first_offset - a) when that is positive
  double initial_step = 1.0;  // first step h in s; also c when first_offset gives none
  std::int32_t max_halvings = 5;
  bool strict = false;  // a point that falls on a fails when the last term is not negligible
  void* user_data = nullptr;
  IntegrandCallback integrand = nullptr;
  // results
  bool failed = false;         // a sum overflowed
  double relative_change = 0;  // between the last two sums
  std::int32_t evaluations = 0;
};

// IntegrateByCallback returns kSuccess, or kFailed on an integrand failure,
// a zero central term, an overflow or no convergence.

// Writes the integral only on success.
NumericStatus IntegrateByCallback(IntegrationRequest& request, double& integral);

}  // namespace kestrel
