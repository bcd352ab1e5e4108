#pragma once
// Solves and products with a factor made by the factorisations of
// hessian_factor.h, by the same FactorKind (kByProblem resolved the same way;
// the numbers below are the kinds' values), and the inverse of a packed
// matrix through its Cholesky factor.
//
// A = U'U is the factored matrix and U its upper factor:
//   1  L D L'            U = D^1/2 L'        4  P A P' = L L'   U = P'L'P
//   2  L L'              U = L'              5  diagonal, pivot order P
//   3  diag(F)^2         U = diag(F)         6  sparse L L' through its order
//   7  sparse, masked (full solve only)
// Every routine works in place on v (at least n doubles, variable order on
// entry and on return; the compressed kept variables in kind 7; `factor`
// holds FactorStorageSize doubles at least)
// and allocates nothing. In the pivoted modes the vector is moved
// along the cycles of work.pivotOrder and the order is restored.
//
// Solves return 0, or 1 when a pivot is too small (v is then partly
// transformed and must not be used): D(j) <= DBL_MIN in mode 1, |L(j,j)| <=
// DBL_MIN in the mode 2 full solve, an exactly zero diagonal in the mode 2
// half solves, F_i^2 <= DBL_MIN (full) or |F_i| <= DBL_MIN (halves) in modes
// 3 and 5. Every routine returns kInconsistent for a mode outside its range
// or a missing or invalid pivot order; nothing is computed then.
#include <cstddef>
#include <span>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"

namespace kestrel::optimizer {

int SolveWithFactor(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                    FactorKind kind, int n, std::span<const double> factor,
                    std::span<double> v);  // v := A^-1 v
int SolveFactorUpper(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                     FactorKind kind, int n, std::span<const double> factor,
                     std::span<double> v);  // v := U^-1 v
int SolveFactorLower(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                     FactorKind kind, int n, std::span<const double> factor,
                     std::span<double> v);  // v := U'^-1 v
int MultiplyByFactoredMatrix(const ProblemShape& shape, const TechniqueSettings& settings,
                             const WorkAreas& work, FactorKind kind, int n, std::span<const double> factor,
                             std::span<double> v);  // v := A v
int MultiplyByFactorTranspose(const ProblemShape& shape, const TechniqueSettings& settings,
                              const WorkAreas& work, FactorKind kind, int n, std::span<const double> factor,
                              std::span<double> v);  // v := U v
int MultiplyByFactor(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                     FactorKind kind, int n, std::span<const double> factor,
                     std::span<double> v);  // v := U' v

// out := A^-1 for a packed (modes 1, 2: Cholesky) or diagonal (mode 3) A;
// out may be A. Returns 0; i + 1 when the pivot of row i is refused (out(i,i)
// then holds min(d, -2 tol), later rows are not written, no inverse is
// formed); in mode 3, 1 when |A[i]| < tol (out[0 .. i-1] written);
// kInconsistent for another mode (mode 0 with bounds or linear constraints
// included).
[[nodiscard]] int FactorAndInvertPacked(const ProblemShape& shape, const TechniqueSettings& settings,
                                        FactorKind kind, int n, double tol, std::span<const double> A,
                                        std::span<double> out);

// The doubles a factor of `kind` (kByProblem resolved) for n parameters
// occupies: n(n+1)/2 packed, n diagonal, the sparse structure's entries
// (0 when the context has none).
std::size_t FactorStorageSize(const ProblemShape& shape, const TechniqueSettings& settings,
                              const WorkAreas& work, FactorKind kind, int n);

// The factor of `kind` held in the iterate's Hessian storage, as long as
// FactorStorageSize says (empty when there is no storage).
std::span<const double> HessianFactorView(const ProblemShape& shape, const TechniqueSettings& settings,
                                          const WorkAreas& work, const IterateState& iterate,
                                          FactorKind kind);

}  // namespace kestrel::optimizer
