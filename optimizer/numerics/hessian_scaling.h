#pragma once
// HESCAL scaling of the second-derivative trust region: factors d_j from the
// square roots of the Hessian diagonal, the Newton system solved in the
// scaled space D^-1 H D^-1 (D p) = -D^-1 g, and the step mapped back.
// scalingMode: 0 none (every factor 1), 1 a factor never decreases, 2 it
// may fall to 0.6 of its previous value per update, 3 the current value.
// Factors are indexed by parameter without linear constraints, by reduced
// coordinate with them.
#include <span>

#include "module/machine_constants.h"

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr double kScaleFloor = machine::kRootUnitRoundoffDecimal;
inline constexpr double kScaleDamping = 0.6;

// Updates scalingVector[0 .. count-1] from the diagonal of H (consecutive
// for sparse and diagonal storage kinds, packed otherwise); returns the
// storage position just past the last diagonal element visited.
int UpdateHessianScaling(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                         const ActiveSetState& activeSet, const RunCounters& counters, int storageKind,
                         int count, std::span<const double> H);

// Writes the scaled right-hand side into rhs, scales the Hessian in place
// (reducedHessian with linear constraints, else packedHessian compressed to
// the free parameters) and returns the Euclidean norm of rhs.
double ScaleNewtonSystem(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const WorkAreas& work, ActiveSetState& activeSet,
                         int storageKind, std::span<double> rhs);

// v := D^-1 v over the free space (nothing when scaling is off).
void UnscaleStep(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                 const ActiveSetState& activeSet, std::span<double> v);

}  // namespace kestrel::optimizer
