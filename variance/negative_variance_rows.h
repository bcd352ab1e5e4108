#pragma once
// A free parameter whose variance in the computed covariance is negative
// has no standard error: the matrix the covariance inverts is not positive
// definite in its direction, so the likelihood is not curved there as at a
// maximum. That is where a run stops at a kink of the likelihood (EGARCH's
// |z| with a residual exactly 0: the difference Hessian of the regression
// coefficients grows without bound as its step shrinks, and its inverse
// gives them negative variances), or at a point that is not a maximum. The
// parameter's row and column of the covariance become missing, and the
// estimates table shows its standard error, t value and p-value missing
// (a negative variance once showed as a standard error of 0 with
// p < .0001). Only a negative value beyond the rounding of the matrix
// counts: a parameter held at a bound (its row cleared to 0) or one that
// active constraints determine (a variance of 0 up to rounding) keeps its
// standard error of 0.
#include <span>
#include <vector>

#include "variance/likelihood_fit_result.h"

namespace kestrel::variance {

// Marks the rows (packed covariance of order states.size(), with the
// parameters' states at the estimates) and returns their positions.
std::vector<int> MissNegativeVarianceRows(std::span<const GarchParameterState> states,
                                          std::span<const char> parameter_status, std::span<double> packed,
                                          double missing);

}  // namespace kestrel::variance
