#pragma once
// One run of the module's own optimiser on the problem an estimation driver
// has described in an OptimizerContext, in two calls:
//
//  - preparation (mode 1): the start is made feasible for the bounds and
//    linear constraints (repaired under nonlinear constraints when that
//    fails), the objective, the nonlinear constraints, the gradient and the
//    constraint Jacobian are evaluated at the start (evalMode 2), the
//    difference intervals are chosen when fdIntervalOption asks for them,
//    the derivative checks run when derivativeCheck and the request ask for
//    them, and the active set is set up; with a print detail the start
//    point is listed;
//  - run (mode 2): the technique runs (evalMode 4) and is timed (startTime
//    holds the elapsed seconds afterwards), everything is evaluated once
//    more at the solution (evalMode -1), the tolerance exponent at which
//    the solution is feasible is found, the active set with its
//    multipliers is set up there, and the results are printed by the
//    context's print level (3: detail 2, 4 and above: detail 3).
//
// Where an evaluation failed the quantities it should have produced are
// left missing, so that nothing later reads stale numbers. The result is
// also stored in ctx.returnCode.
//
// Results (Termination, termination.h; the tables print their codes).
// Preparation: kSuccess; kInfeasibleStart (x back at the caller's start);
// kObjectiveFailedAtStart when the objective or the nonlinear constraints
// failed at the start; kDerivativesFailedAtStart when the gradient or the
// constraint Jacobian failed there; kTechniqueUnsuitable when the
// trust-region technique was asked for a problem with nonlinear
// constraints, which it cannot treat (refused in both modes before
// anything is evaluated; the drivers switch such a problem to the
// quasi-Newton technique). Run: kIterationOrCallLimit for a non-positive
// iteration or function-call limit; kTimeLimit for a non-positive time
// limit; kObjectiveFailedAtSolution when the objective or the constraints
// failed at the solution; kDerivativesFailedAtSolution when the gradient or
// the Jacobian failed there; otherwise the technique's own result.
// kInconsistent (both modes) when a routine of the optimiser met an
// internal inconsistency or the technique code is unknown: the caller ends
// the step with the internal-check completion code.
//
// Findings (group 549), all the preparation's, in the outcome: 10 the start
// given by the user was moved into the feasible region; 46 (feasibility
// tolerance) the start cannot be made feasible; 47, 48, 49, 181, 182, 183
// from the fast derivative checks; 261, 262 (parameter name) and 49 from
// the detailed tests. The run itself finds nothing to tell: it ends in its
// termination.
#include <cstdint>

#include "module/host/findings.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/termination.h"

namespace kestrel::optimizer {

// Which of the two calls of a run: the preparation or the run itself.
enum class OptimizerRunMode : std::int32_t { kPrepare = 1, kRun = 2 };
namespace optimizer_run_mode {
inline constexpr OptimizerRunMode kPrepare = OptimizerRunMode::kPrepare;
inline constexpr OptimizerRunMode kRun = OptimizerRunMode::kRun;
}  // namespace optimizer_run_mode

// Which derivative check the preparation runs when derivativeCheck asks
// for one.
enum class DerivativeCheckKind : std::int32_t { kNone = 0, kGradient = 1, kLeastSquaresJacobian = 2 };
namespace derivative_check_kind {
inline constexpr DerivativeCheckKind kNone = DerivativeCheckKind::kNone;
inline constexpr DerivativeCheckKind kGradient = DerivativeCheckKind::kGradient;
inline constexpr DerivativeCheckKind kLeastSquaresJacobian = DerivativeCheckKind::kLeastSquaresJacobian;
}  // namespace derivative_check_kind

// Messages of group 549 the run reports itself.
namespace optimizer_run_message {
inline constexpr int kStartMovedIntoFeasibleRegion = 10;
inline constexpr int kStartInfeasible = 46;
}  // namespace optimizer_run_message

struct OptimizerRunRequest {
  OptimizerRunMode mode = optimizer_run_mode::kPrepare;
  // Preparation: 2 or 3 lists the start point at that detail (with the
  // start function values when there is more than one function) when the
  // print level is not 0; an unusable start is then listed as such. The
  // estimation drivers pass 0.
  int print_detail = 0;
  // Preparation: a derivative_check_kind value; the check runs only when
  // the context's derivativeCheck is non-zero (2 adds the detailed tests).
  DerivativeCheckKind check_kind = derivative_check_kind::kNone;
  // Preparation: non-zero checks the Jacobian of the nonlinear constraints.
  int jacobian_check = 0;
  // The user gave start values (INITIAL=): moving them is worth a note.
  bool start_values_given = false;
  // Seconds on a clock; null reads the clock of the context's monitor
  // services, or the host's clock.
  double (*clock)() = nullptr;
};

struct OptimizerRunOutcome {
  int result = optimizer::Code(optimizer::Termination::kSuccess);
  // A failed read of the streamed least-squares Jacobian during the
  // derivative check: the host's status (the caller ends the step with the
  // utility-file failure code); 0 otherwise.
  std::int32_t jacobian_read_status = 0;
  // What the preparation found (the messages above), in the order found.
  Findings findings;
};

OptimizerRunOutcome RunOptimizer(optimizer::OptimizerContext& ctx, const OptimizerRunRequest& request);

}  // namespace kestrel::optimizer
