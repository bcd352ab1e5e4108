#pragma once
// Repair of an infeasible start that the feasible start could not mend
// (nonlinear constraints): damped Gauss-Newton steps on half the sum of the
// squared violations of bounds, linear rows and nonlinear constraints, the
// Gauss-Newton matrix factored by the modified Cholesky method of Gill and
// Murray with a growing shift when the step is not a descent direction.
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// How a repair ended.
enum class [[nodiscard]] RepairOutcome : std::int32_t{
    kFeasible = 0,
    kImproved = 3,        // still violated, but less than at entry
    kCannotMeasure = -1,  // x unchanged
    kStepLimit = -3,      // x restored
    kNoProgress = -5,     // x restored
};

struct ViolationMeasure {
  double largest = 0.0;
  double sumOfSquares = 0.0;
};

// What measuring the violation of the constraints found.
enum class [[nodiscard]] Violation : std::int32_t{
    kViolated = 1,         // some constraint is violated beyond its tolerance
    kNone = 0,             // every constraint holds
    kValuesFailed = -1,    // the nonlinear constraints could not be evaluated
    kJacobianFailed = -2,  // nor their Jacobian
};

// True when the measure could not be taken.
constexpr bool MeasureFailed(Violation violation) {
  return violation == Violation::kValuesFailed || violation == Violation::kJacobianFailed;
}

// Whether some constraint is violated beyond feasibilityTol (by kind: fixed
// parameters eps|l|, bounds eps(1 + |bound|), rows max(eps, eps(1 + |b|)),
// nonlinear constraints eps), and by how much in `measure`. With
// `withGradient` the gradient of the measure goes to the iterate's gradient
// and its Gauss-Newton matrix to H (packed, n(n+1)/2 values; may be empty
// without the gradient). evalMode reads 10 (with gradient) or 11 during the
// call.
Violation MeasureConstraintViolation(const SolverParts& run, bool withGradient, ViolationMeasure& measure,
                                     std::span<double> H);

// `moreSteps`: at most 20 steps, else 10. Uses gradientSaved (x at entry),
// xSaved (x at each step start), gradient, direction, packedHessian and
// packedWork (or reducedHessian) for the factor.
RepairOutcome RepairInfeasibleStart(const SolverParts& run, bool moreSteps);

}  // namespace kestrel::optimizer
