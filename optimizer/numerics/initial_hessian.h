#pragma once
// The first Hessian approximation of a quasi-Newton or SQP run, in packed
// storage: a scaled multiple of the identity (or a Hessian the caller
// supplies) plus the ridge, reduced to the null space of the active
// constraints and, on request, factored or inverted.
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"

namespace kestrel::optimizer {

// Where the start matrix is built: the full space, or reduced to the free
// space of the active set.
enum class HessianSpace : int { kFull = 1, kReduced = 2 };
inline constexpr HessianSpace kFullSpace = HessianSpace::kFull;
inline constexpr HessianSpace kReducedSpace = HessianSpace::kReduced;

// What the reduced start matrix becomes: its inverse, its L D L' factor or
// its Cholesky factor (the codes the packed factor kinds use).
enum class InitialHessianFinish : int { kInverse = 0, kLdlFactor = 1, kCholeskyFactor = 2 };

// The finish that leaves the factor of `kind` (kPackedLdl or kPackedCholesky).
constexpr InitialHessianFinish FinishAsFactor(FactorKind kind) {
  return kind == FactorKind::kPackedLdl ? InitialHessianFinish::kLdlFactor
                                        : InitialHessianFinish::kCholeskyFactor;
}

// Where the start matrix comes from: built here (a multiple of the
// identity), or given by the caller in `matrix` (only the ridge is added).
enum class StartMatrixSource : int { kBuilt = 0, kGiven = 1 };

// Whether the reduced start matrix is scaled to unit diagonal (the factors
// kept in scalingVector).
enum class StartScaling : int { kNone = 0, kUnitDiagonal = 1 };

// Floor on each |g_i| and the clamp of the diagonal start 0.2 max |g_i|.
inline constexpr double kGradientFloor = machine::kRootUnitRoundoffDecimal;
inline constexpr double kSmallestStart = 0.01;
inline constexpr double kLargestStart = 100.0;

// HessianSpace::kReduced: reduce (Z'HZ, Z'DZ, or the free submatrix with
// bounds only; freeIndexList rebuilt then) and finish as `finish` says.
// HessianSpace::kFull: the full-space stage (diagonal start inHessian, or
// clamp(0.2 max |g_i|, 0.01, 100), plus the ridge; or the ridge added to a
// given matrix). StartScaling::kUnitDiagonal scales the reduced matrix to
// unit diagonal (factors in scalingVector). Returns 0; 1 (or the failing
// pivot + 1 of an inversion) when the factorisation failed; kInconsistent
// for a finish outside the enumeration. matrix holds n(n+1)/2 doubles
// (asserted).
[[nodiscard]] int ZNLPHIN(const ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
                          const WorkAreas& work, ActiveSetState& activeSet, ProgressMeasures& progress,
                          HessianSpace space, StartMatrixSource source, StartScaling scaling,
                          InitialHessianFinish finish, std::span<double> matrix);

}  // namespace kestrel::optimizer
