#pragma once
// The likelihood-ratio and Lagrange-multiplier tests of one TEST
// hypothesis after a GARCH-family fit (variance/likelihood_hypothesis_statistics.h): the
// model is estimated again with the hypothesis' equations added to its
// restrictions, by the same engine as the unrestricted fit.
#include <span>

#include "variance/garch_estimation.h"
#include "variance/likelihood_hypothesis_statistics.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

using GarchLikelihoodTests = LikelihoodTests;

// `model` is the unrestricted fit's request (its engine, COVEST= and
// restrictions); `unrestricted_log_likelihood` its result; `hypothesis`
// the k equations (relation kEqual), n coefficients each.
GarchLikelihoodTests ComputeGarchLikelihoodTests(const GarchEstimationRequest& model,
                                                 double unrestricted_log_likelihood,
                                                 std::span<const RestrictionRelation> hypothesis);

}  // namespace kestrel::variance
