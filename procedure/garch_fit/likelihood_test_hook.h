#pragma once
// The LR and LM rows of TEST hypotheses after a likelihood fit (a GARCH or
// a HETERO model on the default engine): each hypothesis, written over the
// regression coefficients (of a GARCH model: over all its parameters), becomes equations over the model's
// whole parameter vector; a restricted fit gives the statistics, and its failures their messages.
#include <functional>
#include <span>

#include "procedure/restrictions/tested_fit.h"
#include "variance/likelihood_fit_result.h"
#include "variance/likelihood_hypothesis_statistics.h"

namespace kestrel {

// The statistics of the equations (k relations over the n parameters).
using RestrictedFitTests =
    std::function<variance::LikelihoodTests(std::span<const variance::RestrictionRelation> hypothesis)>;

// How the model's own fit ended: a second start reached the clearly higher
// log L `higher_point` without converging (warning 328/571).
struct UnrestrictedFitEnd {
  bool higher_point_known = false;
  double log_likelihood = 0;
  double higher_point = 0;
};

UnrestrictedFitEnd UnrestrictedFitEndOf(const variance::LikelihoodFitResult& fit);

// `shift` is the number of places before the first parameter in a
// hypothesis row (the intercept's place of a model without intercept, when
// the rows keep it); a row names the first `regression_count` parameters
// (the regression coefficients of a HETERO model, every parameter of a
// GARCH model).
// When the restricted fit stands and reached its maximum but the model's
// own fit is known to be below a higher point of its likelihood
// (`unrestricted`), LR from it would be understated by an unknown amount:
// LR and LM are missing, with warning 328/662 naming both log-likelihoods.
// (A restricted fit that stopped short is reported as such first.)
LikelihoodTestHook LikelihoodTestHookOf(RestrictedFitTests compute, int parameter_count, int regression_count,
                                        int shift, UnrestrictedFitEnd unrestricted = {});

}  // namespace kestrel
