#pragma once
// Condition estimate of a lower-triangular factor: an over-estimate of its
// smallest singular value and an approximate singular vector, from one
// forward solve L z = r (r_k = +-e chosen to make z large) and one
// backward solve L' y = z, rescaling (by at most 0.01 per step) so that
// nothing overflows. The estimate is |z| / |L^-T z|.
#include <span>

namespace kestrel::optimizer {

// L packed lower triangle of order p, the size of y. Returns the estimate (0
// when none can be formed) and writes y (a unit vector, or e_1 when
// L(0,0) = 0; left unnormalised when its norm vanishes).
double EstimateSmallestSingular(std::span<const double> L, std::span<double> y);

}  // namespace kestrel::optimizer
