#pragma once
// Factorisation of the optimiser's Hessian (or reduced Hessian, or Hessian
// plus a ridge) in seven storage and pivoting variants, with the pivot test
// that decides whether the matrix counts as positive definite.
//
// Kinds (A the matrix argument, F the factor argument), each a routine of
// its own below:
//   1  A packed; F packed L D L' (unit L below the diagonal, D(i) on it)
//   2  A packed; F packed Cholesky L (diagonal = root of the pivot)
//   3  A diagonal (n entries); F[i] = sqrt(A[i])
//   4  A packed, factored in place with diagonal pivoting: P A P' = L L',
//      P kept in work.pivotOrder (entry k = original index now at position
//      k); without that array no pivoting. F is not touched.
//   5  A diagonal, reordered in place by pivoting; F[k] = sqrt of the k-th
//      pivot; order in work.pivotOrder
//   6  F already holds the matrix scattered into the sparse factor's
//      structure (work.sparseFactorIndex, work.sparseFactorOrder); factored
//      in place
//   7  as 6 over the variables that work.sparseFactorMask keeps
//   0  resolved: with bounds or linear constraints 5 (diagonal storage) or
//      4, else 3 (diagonal storage) or 2
// Modes 1 and 2 may use one array for A and F.
//
// Pivot test: tol below DBL_MIN is raised to 2.2250738585072014e-306.
// Modes 1, 2 accept d only when d > max(tol, 1.110223024625157e-13 x
// max(A(i,i), s)), s being what the earlier rows removed from A(i,i); mode 4
// accepts d > tol; modes 3, 5 accept A[i] >= tol. A NaN pivot is refused in
// every mode.
//
// Result: 0 on success; in modes 1 to 5, i + 1 for the first failing row i
// (in pivot order): rows 0 .. i-1 then hold a valid factor of the leading
// block, the diagonal position of row i holds min(d, -2 tol) (at most
// -2 tol), later rows are not written (mode 4: they hold the partly updated
// rest). Modes 6, 7 pass the sparse kernel's result through. kInconsistent
// for a mode outside 0 .. 7 (nothing factored) or sparse arrays missing.
//
// logDet: modes 1, 2, 4 the log of det A (0 for n <= 0, kFailedLogDet on
// failure); modes 3, 5 not written; modes 6, 7 after success the sum of the
// logs of the stored reciprocal roots (0 once one is <= DBL_MIN).
#include <cstddef>
#include <cstdint>
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr double kRelativePivotFactor = machine::kUnitRoundoffTimes1e3Decimal;

// The factorisations by kind, for the callers whose kind is chosen at run
// time (FactorHessian, the solves of factor_solves.h).
enum class FactorKind : int {
  kByProblem = 0,
  kPackedLdl = 1,
  kPackedCholesky = 2,
  kDiagonal = 3,
  kPivotedCholesky = 4,
  kPivotedDiagonal = 5,
  kSparse = 6,
  kSparseMasked = 7,
};

// Resolves kByProblem from the context's constraints and Hessian storage;
// any other kind is returned as it is.
FactorKind ResolveFactorMode(const ProblemShape& shape, const TechniqueSettings& settings, FactorKind kind);

// Raises a tolerance below DBL_MIN to kToleranceFloor (NaN stays NaN).
double EffectivePivotTolerance(double tol);

// The factorisations by name; each raises its tolerance to the floor, and
// for n <= 0 succeeds with logDet 0 (the diagonal ones leave it). Packed
// arguments hold at least n(n+1)/2 values, diagonal ones n (asserted); A
// and F may be one array.
int FactorPackedLdl(int n, double tol, double& logDet, std::span<const double> A, std::span<double> F);  // 1
int FactorPackedCholesky(int n, double tol, double& logDet, std::span<const double> A,
                         std::span<double> F);                                               // 2
int FactorDiagonalRoots(int n, double tol, std::span<const double> A, std::span<double> F);  // kind 3
// Kind 4, in place; `order` (n entries, or empty: no pivoting) receives P.
int FactorPivotedCholesky(int n, double tol, double& logDet, std::span<double> A,
                          std::span<std::int32_t> order);
// Kind 5; `order` as for kind 4.
int FactorPivotedDiagonalRoots(int n, double tol, std::span<double> A, std::span<double> F,
                               std::span<std::int32_t> order);

// The context's pivot order for n parameters (empty when it has none).
inline std::span<std::int32_t> PivotOrderOf(const WorkAreas& work, int n) {
  if (work.pivotOrder.empty() || n <= 0) return {};
  return Leading(work.pivotOrder, n);
}
// Kinds 6 and 7 over the context's sparse structure.
int FactorSparseHessian(const WorkAreas& work, int n, double tol, double& logDet, std::span<const double> A,
                        std::span<double> F);
int FactorSparseHessianMasked(const WorkAreas& work, int n, double tol, double& logDet,
                              std::span<const double> A, std::span<double> F);

// The variants by kind (kByProblem resolved by ResolveFactorMode).
// kInconsistent for a kind outside the list.
int FactorHessian(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                  FactorKind kind, int n, double tol, double& logDet, std::span<double> A,
                  std::span<double> F);

}  // namespace kestrel::optimizer
