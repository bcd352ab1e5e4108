#include "kernels/bspline_basis.h"

#include <algorithm>

namespace kestrel {

int BSplineBasis(double x, int degree, int& interval, std::span<const double> knots, std::span<double> out,
                 std::span<double> right, std::span<double> left) noexcept {
  const int knotCount = static_cast<int>(knots.size());
  const int limit = knotCount - std::max(degree, 1);

  // The search only moves forward, so callers that evaluate points in
  // increasing order pay for each knot once.
  int i = interval;
  while (i < limit && x >= knots[i]) {
    ++i;
    interval = i;
  }
  const double stopKnot = knots[i];

  if (x > stopKnot) {
    std::fill(out.begin(), out.begin() + degree, 0.0);
    out[degree] = 1.0;
    return kBSplineRightOfRange;
  }
  if (degree != 0 && x < knots[degree - 1]) {
    out[0] = 1.0;
    std::fill(out.begin() + 1, out.begin() + degree + 1, 0.0);
    return kBSplineLeftOfRange;
  }

  out[0] = 1.0;
  if (degree <= 0) return kBSplineInsideRange;
  for (int j = 0; j < degree; ++j) {
    right[j] = knots[i + j] - x;
    left[j] = x - knots[i - 1 - j];
    double saved = 0.0;
    for (int k = 0; k <= j; ++k) {
      const double denominator = right[k] + left[j - k];
      // Coincident knots give a zero denominator; that term contributes
      // nothing instead of dividing.
      const double term = denominator != 0.0 ? out[k] / denominator : 0.0;
      out[k] = saved + right[k] * term;
      saved = left[j - k] * term;
    }
    out[j + 1] = saved;
  }
  return kBSplineInsideRange;
}

}  // namespace kestrel
