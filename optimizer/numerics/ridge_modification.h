#pragma once
// Turns the Hessian, restricted to the current free space, into the
// Cholesky factor of a positive definite matrix close to it, and records in
// ctx.ridge how much the diagonal had to be raised.
//   HessianStorage::kPacked (dense): plain Cholesky (mode 2) of the reduced Hessian plus
//     the current ridge; on failure the Gill-Murray modified Cholesky, ridge
//     = the largest diagonal increase. Factor in packedWork, free order.
//   HessianStorage::kSparse: a ridge growing from 1e-4 by 4 until the sparse
//     factorisation in factorMode (6 or 7) succeeds, in packedWork.
//   HessianStorage::kDiagonal: one shift raising every free diagonal entry to at
//     least 4.806217383937356e-6; factor = roots (mode 3) in packedWork.
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"

namespace kestrel::optimizer {

// Least diagonal a ridge leaves: the cube root of the unit roundoff.
inline constexpr double kMinimumDiagonal = machine::kCubeRootUnitRoundoffDecimal;
static_assert(kMinimumDiagonal == 4.806217383937356e-6);
inline constexpr double kFirstRidge = 1e-4;
inline constexpr double kRidgeLimit = machine::kLargestOver1e10Decimal;

// Returns 0 (dense, diagonal), 1 (sparse succeeded), -1 when the sparse
// ridge reached its limit or became NaN, or when the reduced Hessian holds
// a non-finite value. exact non-zero: factor without modification (mode 4
// dense, 5 diagonal) and report the usable order. *order receives the
// usable order (nz unless exact factoring failed). work: n doubles.
[[nodiscard]] int ModifyHessianRidge(const ProblemShape& shape, TechniqueSettings& settings,
                                     const IterateState& iterate, WorkAreas& workAreas,
                                     ActiveSetState& activeSet, ProgressMeasures& progress,
                                     HessianStorage storageKind, FactorKind factorMode, int exact, int& order,
                                     std::span<double> work);

}  // namespace kestrel::optimizer
