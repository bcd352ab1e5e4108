#pragma once
// Eigenvalues of the symmetric tridiagonal matrix (d, e, e2) of
// kernels/tridiagonal_arrays.h: implicit QL for all of them, and bisection as
// the fallback or for the largest or smallest few. Both tag each eigenvalue
// with its block number, mark the splits they find with exact zeros in e2 and
// set the order flag e2[0], so that the eigenvectors can be formed block by
// block. Neither changes d or e.
#include <span>

namespace kestrel {

// At most this many QL sweeps settle one eigenvalue.
inline constexpr int kTridiagonalQLMaxSweeps = 50;

// All n eigenvalues by implicit QL, stored in descending order in w with
// their tags; e2[0] becomes 2.0. scratch holds n doubles. Returns 0, or
// ~i = -(i+1) for the position i whose eigenvalue did not settle within
// maxSweeps sweeps (w, tags and e2 then partly written). maxSweeps exists so
// that tests can force the failure; the module always passes the default.
[[nodiscard]] int TridiagonalQLValues(int n, std::span<double> T, std::span<double> w, std::span<int> tags,
                                      std::span<double> scratch, int maxSweeps = kTridiagonalQLMaxSweeps);

// Eigenvalues by bisection with Sturm counts: count > 0 asks for the count
// largest (stored descending, e2[0] := 2.0), count < 0 for the |count|
// smallest (stored ascending, e2[0] left 0). eps1 > 0 is the absolute
// accuracy wanted, eps1 <= 0 selects each block's default. scratch holds 2n
// doubles. Returns the number of positions in the index range it settled on
// (0 when empty).
int BisectionEigenvalues(int n, int count, double eps1, std::span<double> T, std::span<double> w,
                         std::span<int> tags, std::span<double> scratch);

}  // namespace kestrel
