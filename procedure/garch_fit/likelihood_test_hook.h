#pragma once
// The LR and LM rows of TEST hypotheses after a likelihood fit (a GARCH or
// a HETERO model on the default engine): each hypothesis, written over the
// regression coefficients (of a GARCH model: over all its parameters), becomes equations over the model's
// whole parameter vector; a restricted fit gives the statistics, and its failures their messages.
#include <functional>
#include <span>

#include "procedure/restrictions/tested_fit.h"
#include "variance/likelihood_hypothesis_statistics.h"

namespace kestrel {

// The statistics of the equations (k relations over the n parameters).
using RestrictedFitTests =
    std::function<variance::LikelihoodTests(std::span<const variance::RestrictionRelation> hypothesis)>;

// `shift` is the number of places before the first parameter in a
// hypothesis row (the intercept's place of a model without intercept, when
// the rows keep it); a row names the first `regression_count` parameters
// (the regression coefficients of a HETERO model, every parameter of a
// GARCH model).
LikelihoodTestHook LikelihoodTestHookOf(RestrictedFitTests compute, int parameter_count, int regression_count,
                                        int shift);

}  // namespace kestrel
