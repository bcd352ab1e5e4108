#pragma once
// The pre-sample variance of the fit behind a TEST's LR and LM statistics.
// A model with RESTRICT equations on its regression coefficients starts its
// GARCH recursion from the mean squared error of the least-squares fit
// under those equations. The fit under a TEST hypothesis takes the same
// rule, so that it reaches the maximum the model with the hypothesis
// written as RESTRICT reaches: the hypothesis' equations that name only
// regression coefficients restrict the least-squares fit too.
//
// A model with AR errors starts from its preliminary fit instead: the
// least-squares fit under its RESTRICT equations, the Yule-Walker AR
// estimates from that fit's residuals and the regression on the rows
// transformed by them, whose SSE / DFE is the pre-sample variance. A
// RESTRICT of the hypothesis' regression equations changes every step of
// that, so the fit under the hypothesis forms the preliminary fit again
// with them.
#include <optional>
#include <span>

#include "estimation/ar_errors_estimation.h"
#include "estimation/model_row_source.h"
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

// The preliminary fit of a model with AR errors (`model`, its RESTRICT
// rows included, and `plan`, the Yule-Walker plan of its preliminary fit)
// with the equations of `hypothesis` that name regression coefficients
// only added to its restrictions, over `rows`: its SSE / DFE. `first` as
// above. None when no equation names only regression coefficients, or when
// the fit cannot be made or leaves no error degrees of freedom.
std::optional<double> RestrictedPreliminaryArMse(const OlsModel& model, const ArErrorsPlan& plan,
                                                 ModelRowSource& rows, int first, int regression_count,
                                                 std::span<const variance::RestrictionRelation> hypothesis);

}  // namespace kestrel
