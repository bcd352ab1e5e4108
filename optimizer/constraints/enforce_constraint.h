#pragma once
// Moves x within the current active set until one violated bound or linear
// row (the target) holds: along the projected steepest-descent direction of
// a linear function that measures the target (-x_j for a lower bound, x_j
// for an upper bound, -a'x for a row), with a ratio test against the bounds
// and rows that come before the target in code order. When no move is
// possible an active constraint with a negative multiplier for that
// function is released.
#include <cstdint>
#include <span>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// What an enforcement achieved.
enum class [[nodiscard]] EnforceResult : std::int32_t{
    kEnforced = 0,
    kOppositeBound = -1,   // the other bound of the target parameter was reached
    kStuck = -2,           // no step and nothing to release
    kIterationLimit = -3,  // 5(L + n) iterations
    kInconsistent = optimizer::kInconsistent,
};

// `code`: 0 .. n-1 the lower bound of parameter code, n .. 2n-1 the upper
// bound of parameter code - n, 2n + r linear row r. Returns kEnforced or one
// of the failures above. Uses gradient (the target's
// gradient), reducedGradient, direction, multipliers; the ratio test's step
// goes to progress.maxFeasibleStep.
EnforceResult EnforceViolatedConstraint(const ActiveSetChangeParts& run, ProgressMeasures& progress,
                                        int code);

// The reduced-order form of the full vector g (n entries) into out (n
// entries): Q'g over the free rows (the free components with an implicit
// basis), then the bound-held entries in free-list order.
void ReducedOrderVector(const ProblemShape& shape, const TechniqueSettings& settings,
                        const ActiveSetState& activeSet, std::span<const double> g, std::span<double> out);

}  // namespace kestrel::optimizer
