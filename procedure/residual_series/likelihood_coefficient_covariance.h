#pragma once
// The covariance of the regression coefficients of a likelihood fit (GARCH
// or HETERO) as the passes after the fit read it: order E - 1 with the
// intercept's place first (the OUTPUT limits, the graphs' leverage).
#include <vector>

#include "procedure/run_state.h"

namespace kestrel {

// The regression block of the covariance of all the fit's estimates, which
// has no intercept place under NOINT; a position without a covariance and
// the intercept's place under NOINT hold zeros.
std::vector<double> LikelihoodCoefficientCovariance(const FittedModel& fitted);

}  // namespace kestrel
