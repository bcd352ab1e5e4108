#pragma once
// The active-set operations that the QP iteration drives. The full active
// set with linear and nonlinear constraints (null-space basis, factor
// updates) plugs in through this record; BoundActiveSetOperations() gives
// the bounds-only set kept here. Each operation takes the parts of an
// SolverParts (context/part_sets.h): never the tables.
#include <cstdint>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Whether counting the violations also classifies the point: the bound
// states (and, with linear rows, the active rows) at the tolerance counted.
enum class ViolationMarking : std::int32_t { kCountOnly = 0, kMarkStates = 1 };

// Where making the start feasible puts a value on or beyond one of its
// bounds. Either way the projection onto the linear rows keeps the nearest
// point of their affine set.
enum class StartPlacement : std::int32_t {
  kOntoBound = -1,    // on the bound (the techniques, the QP iteration, the probes)
  kIntoInterior = 2,  // 0.1 of the range inside (half of a range narrower than 4)
};

// How the start was made feasible: positive when x moved, negative on
// failure.
enum class [[nodiscard]] StartFeasibility : std::int32_t{
    kAlreadyFeasible = 0,  // or no bounds and no linear rows
    kPlacedInBounds = 1,
    kProjected = 2,     // after an attempt or phase 1
    kWidened = 3,       // only with a widened tolerance (tolRetry raised)
    kNoWorkspace = -1,  // the basis arrays are missing
    kInfeasible = -2,   // x put back to the start point
    kInconsistent = optimizer::kInconsistent,
};
constexpr std::int32_t Code(StartFeasibility result) { return static_cast<std::int32_t>(result); }
constexpr bool Failed(StartFeasibility result) { return Code(result) < 0; }

// What rebuilding the active set gave.
enum class [[nodiscard]] SetupStatus : std::int32_t{
    kReady = 0,
    kFactorFailed = -1,  // a pivot of the reduced Hessian the set-up was to factor fell below the tolerance
    kInconsistent = optimizer::kInconsistent,
};
constexpr std::int32_t Code(SetupStatus status) { return static_cast<std::int32_t>(status); }
constexpr bool Failed(SetupStatus status) { return Code(status) < 0; }

// What the release step left the caller's factor of the reduced Hessian
// with.
enum class [[nodiscard]] ReleaseStatus : std::int32_t{
    kFactorHolds = 0,           // nothing released
    kFactorMustBeRebuilt = -1,  // a constraint was released, or the release reported a problem
    kInconsistent = optimizer::kInconsistent,
};
constexpr bool FactorMustBeRebuilt(ReleaseStatus status) { return static_cast<std::int32_t>(status) < 0; }

// What the caller of a change of the active set does with the factor of its
// reduced Hessian.
enum class FactorHandling : std::int32_t {
  kNoFactor = 0,         // none to keep (sparse storage, or the last update was skipped)
  kCallerRefactors = 1,  // the caller factors again after the change; packedHessian is left alone
  // packedHessian holds the Cholesky factor L of the reduced Hessian
  // (L L' = Z'BZ over the free space before the change), and the active set
  // keeps it in step with the change (the general active set does; the
  // bounds-only set leaves the factor to its caller).
  kCarriesReducedFactor = 2,
};

// A caller that factors its reduced Hessian itself (FactorKeeper::kTechnique)
// may leave the set-up's status unread: without a factor to make, the set-up
// fails only on an inconsistent active set (constraintMode 2, lists out of
// step), and such a caller goes on with the classification made.
struct ActiveSetOperations {
  // Number of bounds and linear constraints violated beyond
  // feasibilityTol x 10^k x (|b| + 1); with kMarkStates also sets boundState.
  int (*countViolations)(const SolverParts& run, ViolationMarking marking, int k) = nullptr;
  // Moves x into the feasible region; a failure restores x.
  StartFeasibility (*makeStartFeasible)(const SolverParts& run, StartPlacement placement) = nullptr;
  // Rebuilds the active set at x from the gradient there (freeIndexList
  // free first, the counts, boundState); when the active set keeps the
  // factor, also factors the reduced Hessian into packedWork.
  SetupStatus (*setupActiveSet)(const SolverParts& run, FactorKeeper factorKeeper) = nullptr;
  // Activates free parameters that reached a bound; sets skipTests to the
  // number activated and returns it (or kInconsistent).
  int (*activateReachedBounds)(const SolverParts& run, FactorHandling handling) = nullptr;
  // Multipliers of the active constraints; releases the one with the most
  // negative multiplier (skipTests 1, activeSetChange its index + 1).
  ReleaseStatus (*computeProjectedStep)(const SolverParts& run, FactorHandling handling) = nullptr;
};

const ActiveSetOperations& BoundActiveSetOperations();

// The set-up's factor, when the active set keeps it: the reduced Hessian of
// the iterate's Hessian over the free space just set up, factored (Cholesky)
// into packedWork. Work: diffVector.
SetupStatus FactorReducedHessianInWork(const SolverParts& run);

// The active-set operations a routine runs with: the caller's set when one
// is installed, else the bounds-only set.
inline const ActiveSetOperations& InstalledOperations(const RoutineSlots& slots) {
  return slots.activeSetOperations != nullptr ? *slots.activeSetOperations : BoundActiveSetOperations();
}

}  // namespace kestrel::optimizer
