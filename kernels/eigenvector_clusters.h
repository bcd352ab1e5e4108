#pragma once
// Makes the eigenvectors of the packed eigen-decomposition reproducible:
// vectors of (nearly) equal eigenvalues, determined only up to a rotation of
// their span, are replaced by a fixed triangular basis of that span, and
// every vector gets a fixed sign.
#include <span>

#include "module/machine_constants.h"

namespace kestrel {

// Pivot columns at or below this norm make a cluster linearly dependent.
inline constexpr double kClusterDependenceTolerance = machine::kSmallestNormalTimes1e1Decimal;

// Finds runs of consecutive eigenvalues w_0..w_{m-1} whose gaps are below
// 1.110223024625157e-13 times the tridiagonal's 1-norm-like size
// |d_0| + sum(|d_i| + |e_i|), and rebases each run of two or more vectors
// with OrthogonalizeCluster. T holds d and e (kernels/tridiagonal_arrays.h);
// scratch holds 4n doubles. Returns 0, or 1 as soon as a cluster is found
// linearly dependent (later clusters are left untouched).
[[nodiscard]] int ReorthogonalizeClusters(int n, int m, std::span<const double> T, std::span<const double> w,
                                          std::span<double> Z, std::span<double> scratch);

// Replaces the c vectors Z[members[i]] (n components each) by the rows of the
// triangular factor of their Householder QR with column pivoting (pivots
// receives the c pivot columns), which keeps their span. cnorm, wnorm and acc
// hold n doubles each. Returns the number of pivot columns whose norm was at
// or below tol.
[[nodiscard]] int OrthogonalizeCluster(int c, int n, std::span<const int> members, std::span<int> pivots,
                                       double tol, std::span<double> Z, std::span<double> cnorm,
                                       std::span<double> wnorm, std::span<double> acc);

// Sets components of magnitude up to n * 1.110223024625157e-14 to +0 and
// negates each vector whose component sum is negative; when the sum is
// (nearly) zero, the first clearly largest component decides instead.
void NormalizeEigenvectorSigns(int n, int m, std::span<double> Z) noexcept;

}  // namespace kestrel
