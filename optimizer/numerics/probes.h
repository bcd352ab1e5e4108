#pragma once
// The two post-convergence probes the iteration monitor runs after a stop.
// Both evaluate through the run's slots, use the active-set operations
// of the slots' activeSetOperations (the bounds-only set when null), and report a
// better point only when its objective is strictly below the value at the
// point where the run stopped.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr std::int32_t kProbeSeed = 3;

// Coordinate moves, moves along the null space of the active constraints,
// and up to 20 random moves (10 with `reduce`), of size probeStep (0.1 when
// unset; a tenth of it with `reduce`); a small gain along a descent
// direction of the stored gradient is refined by a golden-section search.
// Returns 1 with x and f at the better point, else 0 with x and f as at the
// start (after a feasibility repair of the start).
int ProbeByPerturbation(const SolverParts& run, int reduce);

// Results of the negative-curvature probe.
namespace curvature {
inline constexpr int kImproved = 0;
inline constexpr int kSingular = 1;          // no negative curvature, but a zero pivot
inline constexpr int kPositiveDefinite = 2;  // or nothing free
inline constexpr int kNoGain = 3;            // negative curvature, no better point
inline constexpr int kRefused = -1;          // no gradient source, or evaluation failed
}  // namespace curvature

// Evaluates the Hessian at x, reduces it to the free space, and searches
// along a direction of negative curvature found by a pivoted Cholesky
// factorisation (golden section, or the bounded search under nonlinear
// constraints). A curvature that is not negative after all (a rounding case)
// counts as no negative curvature.
int ProbeByNegativeCurvature(const SolverParts& run, int projection);

}  // namespace kestrel::optimizer
