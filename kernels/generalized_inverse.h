#pragma once
// Generalized inverse of the leading block of a packed symmetric matrix.
//
// The leading m x m block of a packed matrix of order n (m <= n) becomes, in
// place, a generalized inverse of that block, and the workspace receives its
// rank. The trailing n - m rows are carried as the sweep operator carries
// them: their cross products with the leading block become regression
// coefficients and the trailing block the residual cross products. So an
// accumulated [X'X X'y; y'X y'y] turns into (X'X)^-, the coefficients and the
// residual sum of squares; with m = n it is the rank test of a matrix.
//
// Sweep path (default): scale by the sum of the absolute diagonal elements,
// sweep with pivot selection against the workspace tolerance, scale back.
// SVD path (workspace svd_flag): Moore-Penrose inverse V diag(1/s) U' with
// singular values at or below a relative threshold dropped.
#include <span>

#include "kernels/inverse_workspace.h"
#include "module/machine_constants.h"

namespace kestrel {

// Largest |element| allowed to enter the inversion; keeps the sweep's
// products below the overflow range.
inline constexpr double kInverseOverflowGuard = 5.643803094122288e102;
// Largest double below 2^512: the bound of the guarded divisions.
inline constexpr double kGuardedQuotientBound = machine::kRootLargest;
// Smallest diagonal element kept in the reference diagonal and smallest
// scale factor of the print option; floor of the SVD threshold.
inline constexpr double kInverseSmallestKept = machine::kRootSmallestNormalTenDigits;
// Relative SVD threshold per unit of order.
inline constexpr double kSvdRelativeThreshold = machine::kUnitRoundoffTimes1e2Decimal;
// Largest exponent of the determinant; above it the determinant is DBL_MAX.
inline constexpr double kLargestDeterminantExponent = machine::kLogLargest;

// x / y, or +-kGuardedQuotientBound (0 for x == 0) when the quotient could
// overflow: computed when y >= 1 or |x| < y kGuardedQuotientBound.
double GuardedDivide(double x, double y) noexcept;

// Inverts the leading m x m block of the packed matrix of order n in place.
// candidates is empty or m characters ('1' = the index may be a pivot).
// The caller resets the workspace's status characters to '0' before each call
// of the sweep path.
//
// Returns 0 on success (rank, status and, with the determinant flag, the
// determinant written). Returns 1 when n exceeds the workspace capacity
// (nothing changed), or when an element is too large to invert safely: then
// the rank is 0 and the matrix, left divided by its scale factor, must be
// treated as destroyed.
// A failed singular value decomposition is no error: the rank is 0.
[[nodiscard]] int PackedGeneralInverse(std::span<double> packed, std::span<const char> candidates, int m,
                                       int n, PackedInverseWorkspace& ws);

}  // namespace kestrel
