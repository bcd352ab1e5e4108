#pragma once
// The first Hessian approximation of a quasi-Newton or SQP run, in packed
// storage: a scaled multiple of the identity (or a Hessian the caller
// supplies) plus the ridge, reduced to the null space of the active
// constraints and, on request, factored or inverted.
#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr int kFullSpace = 1;
inline constexpr int kReducedSpace = 2;

// Floor on each |g_i| and the clamp of the diagonal start 0.2 max |g_i|.
inline constexpr double kGradientFloor = machine::kRootUnitRoundoffDecimal;
inline constexpr double kSmallestStart = 0.01;
inline constexpr double kLargestStart = 100.0;

// spaceMode kReducedSpace: reduce (Z'HZ, Z'DZ, or the free submatrix with
// bounds only; freeIndexList rebuilt then) and finish by cholType: 1 LDL'
// factor (mode 1), 2 Cholesky factor (mode 2), 0 inverse. Any other
// spaceMode: the full-space stage (diagonal start inHessian, or
// clamp(0.2 max |g_i|, 0.01, 100), plus the ridge; or the ridge added to a
// given matrix). scale non-zero scales the reduced matrix to unit diagonal
// (factors in scalingVector). Returns 0; 1 (or the failing pivot + 1 of an
// inversion) when the factorisation failed; kInconsistent for a cholType
// outside 0 .. 2.
int ZNLPHIN(ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate, const WorkAreas& work,
            ActiveSetState& activeSet, ProgressMeasures& progress, int spaceMode, int matrixGiven, int scale,
            int cholType, double* matrix);

}  // namespace kestrel::optimizer
