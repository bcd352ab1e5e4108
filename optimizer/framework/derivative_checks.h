#pragma once
// Fast checks of the problem's analytic derivatives before a run: one
// directional difference per check, so that a check costs a few function
// evaluations and one derivative evaluation whatever the number of
// parameters.
//
// The test point t is x with coordinates near 0 moved away from 0 (and,
// with bounds, room left for the step below each upper bound); the
// direction is d_j = |t_j| (1 when t_j = 0); the shifted point is t + c d.
// Each tested function F gets the score of how far the actual change
// F(t + c d) - F(t) lies from the predicted change c F'(t) d, relative to
// |F(t)| + |F(t + c d)|: 0 at 2D digits of agreement or more, 1 at D digits
// or fewer (D = -log10 c). A score of at least 0.75 (gradients, least-squares
// Jacobians) or 0.8 (constraint Jacobians) is a warning.
//
// x is the caller's vector again after every result; the checks only warn.
#include <cstdint>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// How a check went.
enum class [[nodiscard]] DerivativeCheckCode : std::int32_t{
    kTested = 0,             // the test ran (warnings may have been found)
    kNoTestPoint = 1,        // a coordinate near 0 cannot move (or, constraints: no room)
    kNoRoom = 2,             // no room for the step below an upper bound (gradient check)
    kShiftedFailed = -1,     // the evaluation at the shifted point failed
    kTestPointFailed = -2,   // the evaluation at the test point failed
    kDerivativeFailed = -3,  // the derivative evaluation failed
    kRestoreFailed = -4,     // the evaluation at the restored x failed
};

namespace derivative_check {
inline constexpr int kGradient = 0;              // CheckDerivatives kind: the objective's gradient
inline constexpr int kLeastSquaresJacobian = 1;  // CheckDerivatives kind: the least-squares Jacobian
}  // namespace derivative_check

// The caller issues for an outcome messages::kGradientDisagrees or
// kConstraintJacobianDisagrees, kValueNotReproduced, and
// kGradientCheckFailed, kJacobianCheckFailed or kConstraintCheckFailed.

struct DerivativeCheckOutcome {
  DerivativeCheckCode code = DerivativeCheckCode::kTested;
  // Some score reached the warning threshold: the caller issues message
  // 47 (gradient, least-squares Jacobian) or 48 (constraint Jacobian). With
  // a non-zero print level the message text also went into the printed
  // output as a note (noteFailed: the output refused it).
  bool disagreement = false;
  bool noteFailed = false;
  // The objective gave another value at the same point (message 49).
  bool valueNotReproduced = false;
  // A failed streamed-Jacobian read: the host status (the caller ends the
  // step with the utility-file failure code).
  std::int32_t jacobianReadStatus = 0;
};

// Checks the gradient (kind 0) or the least-squares Jacobian (kind 1, with
// shiftedValues holding functionCount doubles; products and scores go to
// functionWork, the Jacobian product comes from the Jacobian file).
// Uses xSaved and diffVector as scratch; evalPurpose is 1 on return.
DerivativeCheckOutcome CheckDerivatives(const SolverParts& run, const TableOutputs& tables, int kind,
                                        std::span<double> shiftedValues);

// Checks the Jacobian of the nonlinear constraints; products and
// shiftedValues hold nonlinearCount doubles each (products receives the
// scores). Returns kTested at once without nonlinear constraints.
DerivativeCheckOutcome CheckConstraintJacobian(const SolverParts& run, const TableOutputs& tables,
                                               std::span<double> products, std::span<double> shiftedValues);

}  // namespace kestrel::optimizer
