#pragma once
// The likelihood-ratio and Lagrange-multiplier tests of one TEST
// hypothesis on the regression coefficients after a HETERO fit
// (variance/likelihood_hypothesis_statistics.h): the model is estimated again with the
// hypothesis' equations added to its restrictions, by the same engine as
// the unrestricted fit.
#include <span>

#include "variance/hetero_estimation.h"
#include "variance/likelihood_hypothesis_statistics.h"

namespace kestrel::variance {

// `model` is the unrestricted fit's request; `unrestricted_log_likelihood`
// its result; `hypothesis` the k equations (relation kEqual), n
// coefficients each.
LikelihoodTests ComputeHeteroLikelihoodTests(const HeteroEstimationRequest& model,
                                             double unrestricted_log_likelihood,
                                             std::span<const RestrictionRelation> hypothesis);

}  // namespace kestrel::variance
