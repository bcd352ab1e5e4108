#pragma once
// The line search of the quasi-Newton technique (installed in the context's
// lineSearchRoutine slot) and its coarse fallback.
//
// Contract: the caller leaves the base point in ctx.xSaved, its gradient in
// ctx.gradientSaved, its value in ctx.f, the search direction in
// ctx.direction (with its reduced-coordinate twin at
// ctx.lineSearchDirection), and the ratio-test limit in ctx.maxFeasibleStep.
// Every slope is the directional derivative over the free space
// (DotFreeComponents); after each gradient evaluation the projected
// gradient (reducedGradient, maxProjGradient) is refreshed first.
//
// Wolfe conditions with sigma = lsPrecision and mu = 0.1 (sigma > 0.2) or
// sigma / 2: sufficient decrease f(a) - f(0) <= mu a f'(0); curvature
// f'(a) >= sigma f'(0), and also f'(a) <= -sigma f'(0) when sigma < 0.1.
// Safeguarded quadratic and cubic interpolation (factors clipped to
// [mu, 1 - mu]) and extrapolation by 2 to 10 times the step, never beyond
// the ratio-test limit.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Results of SearchStepFallback.
inline constexpr int kFallbackNoMove = -1;
inline constexpr int kFallbackNoStep = -2;
inline constexpr int kFallbackEvaluation = -3;
inline constexpr int kFallbackFlatNoLower = 1;

// 0: step accepted; x, f and the gradient belong to the new point,
// ctx.stepLength holds it (the fifth search of a run also resets stepFactor
// to 1). -1: no step; x, f and maxProjGradient are as on entry, stepLength
// is 0 (the gradient is that of the last trial).
int SearchStepLength(const SearchParts& ctx);

// Coarse search that asks only for a lower objective, from min(limit, 1)
// down by factors of 10, then one parabola through 0, a and 2a (or a
// bisection on the slope when f does not change). f0, slope0 and gmax are
// the value, slope and largest projected-gradient component at xSaved.
// Returns 0 (step accepted, stepLength set, objective and gradient
// evaluated), kFallbackNoMove, kFallbackNoStep, kFallbackEvaluation or
// kFallbackFlatNoLower; on a non-zero result x and f are not restored.
[[nodiscard]] int SearchStepFallback(const SearchParts& ctx, double f0, double slope0, double gmax,
                                     double limit);

}  // namespace kestrel::optimizer
