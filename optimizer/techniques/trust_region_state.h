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

// Assessment states (assessState) and what the driver does with them.
namespace assess_state {
inline constexpr int kAcceptGradientTests = 3;  // accept; radius factor from the gradient tests
inline constexpr int kAccept = 4;               // accept; radius factor decided
inline constexpr int kRecompute = 5;            // new step with radius radiusFactor x stepNorm
inline constexpr int kSingularTest = 6;         // new step with radius singularRadius, not evaluated
inline constexpr int kXConvergence = 7;
inline constexpr int kFunctionConvergence = 8;
inline constexpr int kBothConvergence = 9;
inline constexpr int kSingularConvergence = 11;
inline constexpr int kDeferredConvergence = 14;  // savedState: a convergence finding deferred once
}  // namespace assess_state

// What the driver does with x after an assessment (restoreAction).
enum class RestoreAction : std::int32_t {
  kNone = 0,
  kBackToStart = 1,     // x = xSaved
  kSaveStep = 2,        // keep this step as the saved one
  kBringBackSaved = 3,  // x = xSaved + saved step
};

struct TrustRegionState {
  OptimizerContext* context = nullptr;
  std::int32_t assessState = assess_state::kAccept;
  std::int32_t savedState = 0;
  std::int32_t convergenceKind = 0;  // assessState - 4 after a convergence state, else 0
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
