#pragma once
// The constraints active at the estimates of a GARCH-family fit, in the
// order the covariance takes them (bounds, linear rows, weight
// constraints), each with its multiplier, and their rows.
//
// Bounds and linear rows are the optimiser's active set, less each linear
// row that combines the bounds and rows before it (an equality given twice,
// which the host's engine reports active twice): the covariance takes every
// restriction once. The ARCH(infinity) weight constraints come from the
// optimiser's set when it enforced them; otherwise (they serve only after
// the run) they are evaluated at the estimates and those within the
// feasibility tolerance of 0 are active.
#include <span>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

// A weight constraint with a value this close to 0 is active.
inline constexpr double kActiveWeightTolerance = 1e-8;

struct ActiveConstraintsAtEstimates {
  bool ok = true;  // false: the weight constraints cannot be evaluated at the estimates
  std::vector<optimizer::ActiveConstraint> active;
  int count = 0;             // k
  std::vector<double> rows;  // k rows of n
};

ActiveConstraintsAtEstimates FindActiveConstraints(const VarianceModelShape& shape,
                                                   const VarianceConstraintSet& set,
                                                   const optimizer::OptimizerOutcome& outcome,
                                                   std::span<const double> x, double missing);

}  // namespace kestrel::variance
