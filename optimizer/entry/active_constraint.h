#pragma once
// A constraint the optimiser left active, on its own so that the records
// that report one (the estimation results) need not include the optimiser's
// request and outcome.
#include <cstdint>

namespace kestrel::optimizer {

// One constraint active at the solution with its Lagrange multiplier (the
// user's sign: for a maximised objective, of the user's objective).
struct ActiveConstraint {
  enum class Kind : std::int32_t { kLowerBound, kUpperBound, kFixed, kLinearRow, kNonlinear };
  Kind kind = Kind::kLowerBound;
  int index = 0;  // parameter, linear row (as the caller numbered them) or nonlinear constraint
  double multiplier = 0.0;
};

}  // namespace kestrel::optimizer
