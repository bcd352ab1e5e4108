#pragma once
// Multiplier estimates of the active constraints and the Lagrangian.
//
// The multiplier vector holds one entry per active bound (parameters at
// positions n - activeBoundCount .. n - 1 of freeIndexList) followed by one
// per active general constraint (positions 0 .. activeLinearCount - 1 of
// activeConstraintList; a code below linearRowCount is a linear row, a code
// c at or above it the nonlinear constraint c - linearRowCount). With the
// gradient g of the minimised objective, g = sum lambda_s a_s + sum mu_p e_p;
// the multiplier of an upper bound is stored with the opposite sign, so a
// negative multiplier marks a constraint whose release lets f decrease.
#include <cstddef>
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// First-order multipliers of the gradient-like vector v (n doubles; with
// `transformed` in active-set coordinates: Q'v over the free parameters,
// then the bound components in freeIndexList order) into out. Nothing
// active leaves out untouched. Returns 0, or kInconsistent without linear
// or nonlinear constraints or with a singular active-constraint factor.
[[nodiscard]] int ComputeLagrangeMultipliers(const ProblemShape& shape, const WorkAreas& work,
                                             const RoutineSlots& slots, const ConstraintData& constraints,
                                             const ActiveSetState& activeSet, bool transformed,
                                             std::span<const double> v, std::span<double> out);

// With nonlinear constraints: lagrangianValue = f - sum of multiplier x
// residual over the active constraints; with `withGradient` also
// lagrangianGradient = g - sum of multiplier x constraint gradient and its
// largest magnitude in lagrangianGradientMax. Multipliers are read from
// the active set's multipliers. Without nonlinear constraints nothing changes.
void ComputeLagrangian(const SearchParts& run, bool withGradient);

}  // namespace kestrel::optimizer
