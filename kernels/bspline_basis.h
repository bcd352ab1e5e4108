#pragma once
// Values of the B-spline basis functions that are nonzero at one point, for
// the spline effects of the design-matrix builder.
#include <span>

namespace kestrel {

// Where a point lies relative to the range covered by the knots.
inline constexpr int kBSplineLeftOfRange = -1;
inline constexpr int kBSplineInsideRange = 0;
inline constexpr int kBSplineRightOfRange = 1;

// Evaluates the degree + 1 basis functions of the given degree (>= 0) that are
// nonzero at x over the non-decreasing knots, by the de Boor-Cox recurrence.
// `interval` is the index at which the forward knot search starts; on return
// it is the index i of the first knot above x (or the search limit
// knots.size() - max(degree, 1)), and out[0..degree] belong to the basis
// functions i - degree .. i. right and left are work vectors of `degree`
// elements. Returns kBSplineInsideRange, or kBSplineLeftOfRange /
// kBSplineRightOfRange with out the first / last unit vector.
[[nodiscard]] int BSplineBasis(double x, int degree, int& interval, std::span<const double> knots,
                               std::span<double> out, std::span<double> right,
                               std::span<double> left) noexcept;

}  // namespace kestrel
