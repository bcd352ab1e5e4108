#pragma once
// All eigenvalues of a packed symmetric matrix and, on request, unit
// eigenvectors for the m largest: Householder tridiagonalisation, implicit QL
// (bisection when QL fails), inverse iteration, back-transformation, fixed
// cluster bases and fixed signs. Used by the BLUS-residual test.
#include <span>

namespace kestrel {

// Results of SymmetricEigen besides 0 (success by QL, every vector at full
// accuracy). Negative results are warnings: the outputs are complete.
inline constexpr int kEigenBisectionUsed = -1;  // added to a vector flag of -10, -20 or -30
inline constexpr int kEigenClusterDependent = 97;
inline constexpr int kEigenBisectionIncomplete = 98;
inline constexpr int kEigenInvalidArguments = 99;

// Work array length, in doubles, for order n.
constexpr long SymmetricEigenWorkSize(int n) noexcept { return 9L * n; }

// Decomposes the packed matrix A of order n (destroyed: it receives the
// reflections). w receives all eigenvalues in descending order; for m >= 1, Z
// receives unit eigenvectors for w_0..w_{m-1} (vector r at Z[r n .. r n +
// n-1]). work (9n doubles) receives d, e, e2 in [0, 3n) and the n 32-bit
// block tags at [3n, 3.5n). Returns 0, kEigenBisectionUsed, a relaxed-vector
// flag (-10, -20, -30) plus the bisection mark, kEigenClusterDependent,
// kEigenBisectionIncomplete or kEigenInvalidArguments (n < 1, m < 0, m > n,
// missing A or w, m > 0 without Z, missing work, or an array too short).
[[nodiscard]] int SymmetricEigen(int n, std::span<double> A, std::span<double> w, int m, std::span<double> Z,
                                 std::span<double> work);

// Reads the block tags that SymmetricEigen leaves in its work array.
int SymmetricEigenTag(std::span<const double> work, int n, int r) noexcept;

namespace detail {
// SymmetricEigen with another QL sweep limit, so that tests can force the
// bisection fallback.
[[nodiscard]] int SymmetricEigenWithSweepLimit(int n, std::span<double> A, std::span<double> w, int m,
                                               std::span<double> Z, std::span<double> work, int qlSweepLimit);
}  // namespace detail

}  // namespace kestrel
