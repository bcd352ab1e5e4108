#pragma once
// Determinant and inertia of a symmetric matrix as the indefinite
// factorisations report them: det A = mantissa * 10^exponent, and the counts
// of positive, negative and negligible pivots. Five doubles in this order.
#include <cstddef>

namespace kestrel {

struct DeterminantInertia {
  double mantissa = 1.0;  // 1 <= |mantissa| < 10, or 0
  double exponent = 0.0;  // power of ten; may carry a fraction after scaling
  double positiveCount = 0.0;
  double negativeCount = 0.0;
  double zeroCount = 0.0;
};

static_assert(sizeof(DeterminantInertia) == 5 * sizeof(double));
static_assert(offsetof(DeterminantInertia, mantissa) == 0);
static_assert(offsetof(DeterminantInertia, exponent) == 8);
static_assert(offsetof(DeterminantInertia, positiveCount) == 16);
static_assert(offsetof(DeterminantInertia, negativeCount) == 24);
static_assert(offsetof(DeterminantInertia, zeroCount) == 32);

}  // namespace kestrel
