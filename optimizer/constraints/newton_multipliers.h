#pragma once
// Multiplier estimates at the Newton point of the reduced problem: the
// reduced Newton system is solved and its solution expanded into the full
// space before the first-order multipliers of g - H p are taken.
#include <cstdint>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Result of ComputeNewtonMultipliers.
enum class [[nodiscard]] NewtonMultiplierResult : std::int32_t{
    kComputed = 0,
    kFactorFailed = 3,  // the reduced Hessian cannot be factored
    kInconsistent =
        optimizer::kInconsistent,  // a technique without a Newton point, or a singular constraint factor
};

// Multipliers at the Newton point of the reduced problem, into
// newtonMultipliers (n doubles): kComputed; kFactorFailed when the
// reduced Hessian cannot be factored (all entries missing then);
// kInconsistent for a technique other than 2, 3, 4, 8 or when the
// Lagrange step does. Uses diffVector,
// reducedHessian, reducedGradient (Z'g on entry), pivotIndex and
// factorWork (n doubles) as work.
[[nodiscard]] NewtonMultiplierResult ComputeNewtonMultipliers(const SolverParts& run);

}  // namespace kestrel::optimizer
