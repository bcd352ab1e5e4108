#pragma once
// The pre-sample variance of the fit behind a TEST's LR and LM statistics.
// A model with RESTRICT equations on its regression coefficients starts its
// GARCH recursion from the mean squared error of the least-squares fit
// under those equations. The fit under a TEST hypothesis takes the same
// rule, so that it reaches the maximum the model with the hypothesis
// written as RESTRICT reaches: the hypothesis' equations that name only
// regression coefficients restrict the least-squares fit too.
#include <optional>
#include <span>

#include "estimation/ols_pass.h"
#include "variance/variance_constraint_set.h"

namespace kestrel {

// The least-squares fit `ols` (the model's own, under its RESTRICT
// equations) with the equations of `hypothesis` (over the likelihood's
// parameters, the `regression_count` regression coefficients first) that
// name regression coefficients only added:
//   MSE = (SSE + (L b - c)' (L (X'X)^- L')^-1 (L b - c)) / (DFE + k)
// for those k equations. `first` is 1 when the model has no intercept (the
// fit's vector keeps the intercept's place). None when no equation names
// only regression coefficients, or when they cannot be added (dependent on
// the model's restrictions or on each other, or no error variance).
std::optional<double> RestrictedLeastSquaresMse(const OlsFit& ols, int first, int regression_count,
                                                std::span<const variance::RestrictionRelation> hypothesis,
                                                double singular);

}  // namespace kestrel
