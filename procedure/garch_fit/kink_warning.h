#pragma once
// The log's warning that a GARCH-family fit's estimates sit on a kink of
// its likelihood (variance/likelihood_kinks.h), naming the parameters whose
// standard errors it makes invalid.
#include <span>
#include <string>

#include "variance/likelihood_kinks.h"

namespace kestrel {

// `names` are the model's parameter names with the intercept's place first
// (left out of the parameters under `drop_intercept`). Nothing when no row
// lies on a kink.
void WarnEstimatesOnKink(const variance::KinksFound& kinks, std::span<const std::string> names,
                         bool drop_intercept);

}  // namespace kestrel
