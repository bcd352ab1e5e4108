#pragma once
// The active-set operations that the QP iteration drives. The full active
// set with linear and nonlinear constraints (null-space basis, factor
// updates) plugs in through this record; BoundActiveSetOperations() gives
// the bounds-only set kept here. Each operation takes the parts of an
// SolverParts (context/part_sets.h): never the tables.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// The updateKind with which a caller whose packedHessian holds the
// Cholesky factor L of its reduced Hessian (L L' = Z'BZ over the free space
// before the change) asks the active set to keep that factor in step with
// the change (the general active set does; the bounds-only set leaves the
// factor to its caller). Other values leave packedHessian alone.
inline constexpr int kUpdateCarriesReducedFactor = 2;

struct ActiveSetOperations {
  // Number of bounds and linear constraints violated beyond
  // feasibilityTol x 10^k x (|b| + 1); with `mark` also sets boundState.
  int (*countViolations)(const SolverParts& run, int mark, int k) = nullptr;
  // Moves x into the feasible region: 0 nothing done, > 0 moved, < 0
  // failure with x restored.
  int (*makeStartFeasible)(const SolverParts& run, int mode) = nullptr;
  // Rebuilds the active set at x from the gradient there (freeIndexList
  // free first, the counts, boundState); with `factor` also factors the
  // reduced Hessian into packedWork (mode 2). Negative on failure.
  int (*setupActiveSet)(const SolverParts& run, int factor) = nullptr;
  // Activates free parameters that reached a bound; sets skipTests to the
  // number activated.
  int (*activateReachedBounds)(const SolverParts& run, int updateKind) = nullptr;
  // Multipliers of the active constraints; releases the one with the most
  // negative multiplier (skipTests 1, activeSetChange its index + 1).
  // Negative when the factor must be rebuilt.
  int (*computeProjectedStep)(const SolverParts& run, int updateKind) = nullptr;
};

const ActiveSetOperations& BoundActiveSetOperations();

// The active-set operations a routine runs with: the caller's set when one
// is installed, else the bounds-only set.
inline const ActiveSetOperations& InstalledOperations(const RoutineSlots& slots) {
  return slots.activeSetOperations != nullptr ? *slots.activeSetOperations : BoundActiveSetOperations();
}

}  // namespace kestrel::optimizer
