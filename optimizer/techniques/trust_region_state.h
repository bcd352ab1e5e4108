#pragma once
// The record that the trust-region driver, its step routine and its step
// assessment share for one run (one record per run, held by the driver).
// The predicted reduction of the current step lives in the context's
// `slope`, its shift in `stepParameter`, the decrease in `fDecrease` and the
// relative change of x in `stepLength`.
#include <cstdint>

#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Relative accuracy of the assessment's function and singularity tests:
// 10^-14 formed by fourteen divisions by ten, 1.0000000000000002e-14 (one
// ulp above the double nearest 10^-14).
inline constexpr double kTrustRegionRelativeTol = machine::detail::TimesPowerOfTen(1.0, -14);
static_assert(kTrustRegionRelativeTol == 1.0000000000000002e-14);

// Assessment states (assessState) and what the driver does with them. The
// values are the states' numbers as the assessment has always been written;
// nothing computes with them.
enum class AssessState : std::int32_t {
  kNone = 0,                      // savedState before the first trial of a run
  kShrinkAfterSmallDecrease = 1,  // new step with radius radiusFactor x stepNorm
  kAcceptShrinking = 2,           // accept; the next radius shrinks by radiusFactor
  kAcceptGradientTests = 3,       // accept; radius factor from the gradient tests
  kAccept = 4,                    // accept; radius factor decided
  kRecompute = 5,                 // new step with radius radiusFactor x stepNorm
  kSingularTest = 6,              // new step with radius singularRadius, not evaluated
  kXConvergence = 7,
  kFunctionConvergence = 8,
  kBothConvergence = 9,
  kSingularConvergence = 11,
  kDeferredConvergence = 14,  // savedState: a convergence finding deferred once
};

// True for the states that end the iteration on a convergence finding.
constexpr bool IsConvergence(AssessState state) {
  switch (state) {
    case AssessState::kXConvergence:
    case AssessState::kFunctionConvergence:
    case AssessState::kBothConvergence:
    case AssessState::kSingularConvergence:
    case AssessState::kDeferredConvergence:
      return true;
    default:
      return false;
  }
}

// True for the states after which the driver computes a new step at a
// radius radiusFactor x stepNorm.
constexpr bool RecomputesAtFactor(AssessState state) {
  return state == AssessState::kShrinkAfterSmallDecrease || state == AssessState::kRecompute;
}

// The convergence state of the x and relative-function tests: x alone,
// the function alone, or both.
constexpr AssessState ConvergenceOf(bool function_test, bool x_test) {
  if (function_test) return x_test ? AssessState::kBothConvergence : AssessState::kFunctionConvergence;
  return AssessState::kXConvergence;
}

// What the driver does with x after an assessment (restoreAction).
enum class RestoreAction : std::int32_t {
  kNone = 0,
  kBackToStart = 1,     // x = xSaved
  kSaveStep = 2,        // keep this step as the saved one
  kBringBackSaved = 3,  // x = xSaved + saved step
};

struct TrustRegionState {
  AssessState assessState = AssessState::kAccept;
  AssessState savedState = AssessState::kNone;
  // The convergence state that ended the last trial, kNone when none did.
  AssessState convergenceFinding = AssessState::kNone;
  RestoreAction restoreAction = RestoreAction::kNone;
  std::int32_t bestCallCount = 0;  // funcCallCount at the best point of the iteration
  std::int32_t model = 1;
  std::int32_t savedModel = 0;
  std::int32_t radiusChanges = 0;  // increases (> 0) or decreases (< 0) within the iteration
  std::int32_t stage = 0;          // negated while an oversized step is handled
  std::int32_t stageLimit = 1;
  double savedF = 0.0;
  double relativeChange = 0.0;
  double radiusFactor = 0.0;
  double decreaseFactor = 0.5;
  double increaseFactor = 2.0;
  double singularRadius = 1.0;
  double singularTol = kTrustRegionRelativeTol;
  double lastRadius = 0.0;  // radius of the previous step computation; 0 after a (re)start
  double newtonNorm = 0.0;  // |Newton step| when positive definite, else minus a shift bound
  double stepNorm = 0.0;    // scaled length of the current step
  double savedStepNorm = 0.0;
  double gradStep = 0.0;  // g's, negative for a descent step
  double savedGradStep = 0.0;
  double newtonReduction = 0.0;  // predicted reduction of the Newton step
  double savedReduction = 0.0;
  // Memory of the step computation between calls within an iteration.
  double maxHessianElement = 0.0;
  double eigenUpper = 0.0;
  double eigenLower = 0.0;
  double lastLowerShift = 0.0;
  double lastUpperShift = 0.0;
  double lastStepLength = 0.0;
  double newtonSlopeInverse = 0.0;
  double xConvTol = machine::kRootUnitRoundoffTimes1eMinus4Decimal;
  double relFunctionTol = kTrustRegionRelativeTol;
  double gradientNorm = 0.0;  // |scaled reduced gradient|
};

}  // namespace kestrel::optimizer
