#pragma once
// The gradient condition under which a GCONV stop of the quasi-Newton and
// trust-region techniques stands. Their GCONV measures read a model of the
// objective (-g'd of the quasi-Newton direction, the trust region's
// predicted reduction), which a model that overstates the curvature makes
// small far from a minimum; the stop stands only when the projected
// gradient itself, relative as max_j |p_j| max(|x_j|, 1) / max(|f|, 1), is
// within the same tolerance (at least kSmallestStopGradientTolerance). p is
// g over the free parameters with bounds only or none; with linear
// constraints the gradient projected on the null space of the active rows,
// Z Z'g (the basis is orthonormal), from reducedGradient = Z'g, in the
// parameters' own coordinates (formed in work.diffVector).
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

bool ProjectedGradientWithinTolerance(const ProblemShape& shape, const TechniqueSettings& settings,
                                      const StoppingRules& stopping, const IterateState& iterate,
                                      const ActiveSetState& activeSet, const WorkAreas& work);

}  // namespace kestrel::optimizer
