#pragma once
// The first trial step of a line search, the search direction of a
// Newton-type or quasi-Newton step, and the bending of a step along the
// bounds.
#include <span>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"

namespace kestrel::optimizer {

inline constexpr int kDirectionFellBack = -5;

// First trial step factor along ctx.direction from ctx.xSaved; slope is g'd
// (0 when the caller has none). Carries INSTEP (instep), DAMPSTEP
// (stepFactor) and MAXSTEP (maxStepCap for cappedSearchCount searches);
// raises a step that would move no component by 1e-8 relative to
// max(1, |x_i|); never exceeds ctx.maxFeasibleStep. A direction with no
// component above DBL_MIN x max(1, |x_i|) gives 0: there is nowhere to go.
double ChooseInitialStep(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const RunCounters& counters,
                         const ProgressMeasures& progress, double slope);

// Direction from the free-space gradient. kind > 0: v = -M^-1 g with the
// factor M of factorKind (permute: the factor is in ctx.pivotOrder);
// kind < 0: v = -M g with M packed of order dim; kind 0: v = -g. Components
// dim .. m-1 of v are 0 (m = free-space dimension). w (n doubles) receives
// the direction in the full space. Returns 0, kDirectionFellBack when the
// solve failed and steepest descent was used, or kInconsistent.
[[nodiscard]] int ComputeSearchDirection(const ProblemShape& shape, const TechniqueSettings& settings,
                                         const IterateState& iterate, const WorkAreas& work,
                                         const ActiveSetState& activeSet, int kind, int permute,
                                         FactorKind factorKind, int dim, std::span<double> v,
                                         std::span<double> w, std::span<const double> M);

// With bounds only: when the ratio test blocks the direction at mu < 0.996,
// tries bent steps of factor 1, mu + 3a, mu + 2a, mu + a (a = (1 - mu)/4)
// that stop at the bounds; the first whose slope s'g < 1e-8 x *slope
// replaces direction and *slope. Returns 1 when replaced, else 0;
// maxFeasibleStep belongs to the current direction afterwards.
int ProjectStepOntoBounds(const SolverParts& run, int flag, double& slope);

}  // namespace kestrel::optimizer
