#pragma once
// Solves with the reverse lower-triangular factor T of the active linear
// constraints. T(a, c) = 0 when a + c < n-1; row a is stored packed at
// positions a(a+1)/2 .. a(a+1)/2 + a as T(a, n-1-a), T(a, n-a), ..., T(a, n-1)
// (the pivot first).
#include <span>

namespace kestrel::optimizer {

// mode 1 solves T x = b, any other mode T' x = b (b, x distinct, n doubles).
// Returns 0; or, at the first pivot with |pivot| <= tol, 1 (mode 1) or the
// 1-based row of T holding it (other modes), with the components computed
// so far written. A NaN pivot is not refused.
[[nodiscard]] int SolvePackedTriangular(int mode, int n, double tol, std::span<const double> T,
                                        std::span<const double> b, std::span<double> x);

}  // namespace kestrel::optimizer
