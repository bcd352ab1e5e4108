#pragma once
// The LR and LM rows of TEST hypotheses after a likelihood fit (a GARCH or
// a HETERO model on the default engine): each hypothesis, written over the
// regression coefficients, becomes equations over the model's whole
// parameter vector; a restricted fit gives the statistics, and its
// failures their messages.
#include <functional>
#include <span>

#include "procedure/restrictions/tested_fit.h"
#include "variance/likelihood_hypothesis_statistics.h"

namespace kestrel {

// The statistics of the equations (k relations over the n parameters).
using RestrictedFitTests =
    std::function<variance::LikelihoodTests(std::span<const variance::RestrictionRelation> hypothesis)>;

// `shift` is the number of places before the regression coefficients in
// a hypothesis row (the intercept's place of a model without intercept,
// when the rows keep it); the first `regression_count` parameters are the
// regression coefficients.
LikelihoodTestHook LikelihoodTestHookOf(RestrictedFitTests compute, int parameter_count, int regression_count,
                                        int shift);

}  // namespace kestrel
