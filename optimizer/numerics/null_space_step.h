#pragma once
// Minimiser of the quadratic model q(y) = y'Hy/2 + g'y (H = sigma I when no
// Hessian is given) over the affine set on which the active constraints
// hold with equality: parameters at active bounds sit on them, active rows
// hold a'y = b. A particular solution in the range of the active rows comes
// from their triangular factor, the correction in the null space Z from the
// reduced Newton system. With sigma = 2 and g = -2 x0 the result is the
// point of the affine set nearest to x0.
#include <cstddef>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// skipMultipliers non-zero: no multipliers; activeSetBuilt 0: the active set
// is marked and built at x first. g and H may be null; R (packed, order nz)
// holds the reduced Hessian and its factor when H is given. Writes x.
// Returns 0; -1 when H is null and sigma is not finite or |sigma| <
// singularityTol (nothing changed); -2 when the reduced solve fails;
// kInconsistent for a singular active-constraint factor.
[[nodiscard]] int ComputeNullSpaceNewtonStep(const SolverParts& run, int skipMultipliers, int activeSetBuilt,
                                             double sigma, std::span<const double> gradient,
                                             std::span<const double> hessian, std::span<double> reduced);

}  // namespace kestrel::optimizer
