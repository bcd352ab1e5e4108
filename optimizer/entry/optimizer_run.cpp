#include "optimizer/entry/optimizer_run.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/findings.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "optimizer/constraints/active_set_setup.h"
#include "optimizer/constraints/feasible_start.h"
#include "optimizer/constraints/start_repair.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_output.h"
#include "optimizer/framework/constraint_tables.h"
#include "optimizer/framework/derivative_checks.h"
#include "optimizer/framework/fd_intervals.h"
#include "optimizer/framework/gradient_agreement.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/framework/iteration_monitor.h"
#include "optimizer/framework/result_tables.h"
#include "optimizer/techniques/quasi_newton.h"
#include "optimizer/techniques/sqp.h"
#include "optimizer/techniques/trust_region.h"

namespace kestrel::optimizer {

namespace {

using optimizer::Leading;
using optimizer::OptimizerContext;
using optimizer::Termination;

// Technique codes the run dispatches on.
constexpr int kNoTechnique = 1;
constexpr int kTrustRegionTechnique = 2;
constexpr int kQuasiNewtonTechnique = 11;  // SQP with nonlinear constraints

// The search for the tolerance at which the solution is feasible starts at
// the feasibility tolerance (never below the floor) and gives up at the
// ceiling.
constexpr double kToleranceFloor = machine::kSmallestNormalTimes1e4;
constexpr double kToleranceCeiling = machine::kLargestOver1e4Decimal;

void FillMissing(std::span<double> values, std::size_t count) {
  std::ranges::fill(Leading(values, count), optimizer::kUnset);
}

std::size_t ParameterCount(const OptimizerContext& ctx) { return static_cast<std::size_t>(ctx.paramCount); }

std::size_t NonlinearCount(const OptimizerContext& ctx) {
  return ctx.hasNonlinear != 0 ? static_cast<std::size_t>(ctx.nonlinearCount) : 0;
}

void MissingGradient(OptimizerContext& ctx) { FillMissing(ctx.gradient, ParameterCount(ctx)); }

void MissingConstraintValues(OptimizerContext& ctx) {
  if (ctx.hasNonlinear != 0) FillMissing(ctx.nonlinearValues, NonlinearCount(ctx));
}

void MissingConstraintJacobian(OptimizerContext& ctx) {
  if (ctx.hasNonlinear != 0) FillMissing(ctx.nonlinearJacobian, NonlinearCount(ctx) * ParameterCount(ctx));
}

bool HasAnyConstraint(const OptimizerContext& ctx) {
  return ctx.hasBounds != 0 || ctx.hasLinear != 0 || ctx.hasNonlinear != 0;
}

double ReadClock(const OptimizerContext& ctx, const OptimizerRunRequest& request) {
  if (request.clock != nullptr) return request.clock();
  if (ctx.monitorServices != nullptr && ctx.monitorServices->clock != nullptr)
    return ctx.monitorServices->clock();
  return HostClock();
}

// The objective, the nonlinear constraints, the gradient and the constraint
// Jacobian at x, each left missing when its evaluation failed (and the later
// ones not tried). Returns kSuccess, or the code for a failed objective or
// constraint evaluation (values) or a failed gradient or Jacobian.
[[nodiscard]] Termination EvaluateEverything(OptimizerContext& ctx, Termination valuesFailed,
                                             Termination derivativesFailed) {
  MissingGradient(ctx);
  MissingConstraintValues(ctx);
  const bool objective_ok = optimizer::EvaluateObjectiveSlot(ctx);
  ctx.lastEvaluationObjective = ctx.f;
  if (!objective_ok) {
    ctx.f = optimizer::kUnset;
    if (ctx.hasNonlinear != 0) ctx.maxViolation = optimizer::kUnset;
    return valuesFailed;
  }
  if (ctx.hasNonlinear != 0 && optimizer::Provides(ctx, optimizer::EvalTarget::kConstraints) &&
      !optimizer::EvaluateConstraintSlot(ctx)) {
    ctx.maxViolation = optimizer::kUnset;
    MissingConstraintValues(ctx);
    return valuesFailed;
  }
  if (optimizer::Provides(ctx, optimizer::EvalTarget::kGradient) && !optimizer::EvaluateGradientSlot(ctx)) {
    MissingGradient(ctx);
    return derivativesFailed;
  }
  if (ctx.hasNonlinear != 0 && optimizer::Provides(ctx, optimizer::EvalTarget::kConstraintJacobian) &&
      !optimizer::EvaluateJacobianSlot(ctx)) {
    MissingConstraintJacobian(ctx);
    return derivativesFailed;
  }
  return Termination::kSuccess;
}

// ---- preparation ----

// Moves the start into the bounds and linear constraints (repairs it under
// nonlinear constraints when that fails). Returns kSuccess, kInfeasibleStart
// with x back at the caller's start, or kInconsistent.
[[nodiscard]] Termination MakeStartUsable(OptimizerContext& ctx, const OptimizerRunRequest& request,
                                          Findings& found) {
  if (ctx.hasBounds == 0 && ctx.hasLinear == 0) return Termination::kSuccess;
  const std::size_t n = ParameterCount(ctx);
  // The repair uses xSaved as scratch: the caller's start is kept here.
  const std::span<const double> point = Leading(ctx.x, n);
  const std::vector<double> start(point.begin(), point.end());
  std::ranges::copy(start, ctx.xSaved.begin());
  const optimizer::StartFeasibility placed = optimizer::MakeStartFeasible(
      ctx, optimizer::StartPlacement::kIntoInterior);
  if (placed == optimizer::StartFeasibility::kInconsistent) return Termination::kInconsistent;
  if (!optimizer::Failed(placed)) {
    if (placed != optimizer::StartFeasibility::kAlreadyFeasible && request.start_values_given) {
      found.Add(messages::kStartMovedIntoFeasibleRegion);
    }
    std::ranges::copy(Leading(ctx.x, n), ctx.xSaved.begin());
    return Termination::kSuccess;
  }
  if (ctx.hasNonlinear != 0 &&
      optimizer::RepairInfeasibleStart(ctx, true) == optimizer::RepairOutcome::kFeasible) {
    return Termination::kSuccess;
  }
  found.Add(messages::kStartInfeasible, ctx.feasibilityTol);
  std::ranges::copy(start, ctx.x.begin());
  std::ranges::copy(start, ctx.xSaved.begin());
  ctx.f = optimizer::kUnset;
  MissingGradient(ctx);
  if (ctx.hasNonlinear != 0) {
    ctx.maxViolation = optimizer::kUnset;
    MissingConstraintValues(ctx);
  }
  return Termination::kInfeasibleStart;
}

// The name of parameter k for a message: its name record, or X1, X2, ...
std::string ParameterName(const OptimizerContext& ctx, int k) {
  if (ctx.parameterNames.empty()) return "X" + std::to_string(k + 1);
  const optimizer::NameRecord& name = ctx.parameterNames[k];
  const int length = std::clamp<int>(name.length, 0, static_cast<int>(sizeof(name.text)));
  return std::string(name.text, static_cast<std::size_t>(length));
}

// The matrix the detailed tests fill (n(n+1)/2 doubles): the first packed
// Hessian block the context owns, or none (the tests then use their own).
// A diagonal or sparse Hessian block is too small for it.
std::span<double> DerivativeTestMatrix(const OptimizerContext& ctx) {
  const auto n = static_cast<std::size_t>(ctx.paramCount);
  const std::size_t packed = n * (n + 1) / 2;
  if (ctx.hessianStorage != optimizer::storage::kPacked) return {};
  if (ctx.hessianAllocated != 0) return Leading(ctx.packedHessian, packed);
  if (ctx.reducedHessianAllocated != 0) return Leading(ctx.reducedHessian, packed);
  if (ctx.hessianCopyAllocated != 0) return Leading(ctx.packedWork, packed);
  return {};
}

// What a fast check found (messages 47, 49 and, for any code but 0, 181 or
// 182).
void AddDerivativeCheckFindings(const optimizer::DerivativeCheckOutcome& check, bool leastSquaresJacobian,
                                Findings& found) {
  if (check.disagreement) found.Add(messages::kGradientDisagrees);
  if (check.valueNotReproduced) found.Add(messages::kValueNotReproduced);
  if (check.code == optimizer::DerivativeCheckCode::kTested) return;
  if (leastSquaresJacobian) {
    found.Add(messages::kJacobianCheckFailed);
  } else {
    found.Add(messages::kGradientCheckFailed);
  }
}

// What the check of the constraint Jacobian found (48, 49, 183).
void AddConstraintJacobianCheckFindings(const optimizer::DerivativeCheckOutcome& check, Findings& found) {
  if (check.disagreement) found.Add(messages::kConstraintJacobianDisagrees);
  if (check.valueNotReproduced) found.Add(messages::kValueNotReproduced);
  if (check.code != optimizer::DerivativeCheckCode::kTested) {
    found.Add(messages::kConstraintCheckFailed);
  }
}

void RunDetailedTests(OptimizerContext& ctx, Findings& found) {
  const optimizer::DerivativeTestOutcome tests = optimizer::PrintDerivativeTests(
      ctx, ctx.Tables(), optimizer::derivative_test_mode::kFull, DerivativeTestMatrix(ctx));
  if (tests.evaluationFailed) found.Add(messages::kEvaluationFailed);
  for (const int k : tests.parametersWithoutGradient) {
    const std::string name = ParameterName(ctx, k);
    found.Add(messages::kNoGradient, kestrel::MessageText{static_cast<int>(name.size()), name.data()});
  }
  if (tests.valueNotReproduced) found.Add(messages::kValueNotReproduced);
}

// The checks of the analytic derivatives that the context and the request
// ask for; they only warn. Returns true when any ran (x is the caller's
// again, but the derivatives held in the context may belong to a test
// point).
bool CheckDerivatives(OptimizerContext& ctx, const OptimizerRunRequest& request,
                      OptimizerRunOutcome& outcome) {
  Findings& found = outcome.findings;
  bool ran = false;
  if (ctx.derivativeCheck != 0 && request.check_kind != derivative_check_kind::kNone) {
    const bool jacobian = request.check_kind == derivative_check_kind::kLeastSquaresJacobian;
    KESTREL_ASSERT(!jacobian || !ctx.reducedDirection.empty());  // the shifted function values
    const optimizer::DerivativeCheckOutcome check = optimizer::CheckDerivatives(
        ctx, ctx.Tables(),
        jacobian ? optimizer::derivative_check::kLeastSquaresJacobian
                 : optimizer::derivative_check::kGradient,
        jacobian ? Leading(ctx.reducedDirection, ctx.functionCount) : std::span<double>());
    AddDerivativeCheckFindings(check, jacobian, found);
    if (check.jacobianReadStatus != 0) outcome.jacobian_read_status = check.jacobianReadStatus;
    if (ctx.derivativeCheck == 2) RunDetailedTests(ctx, found);
    ran = true;
  }
  if (request.jacobian_check != 0) {
    // The products and the shifted values: two vectors of the Jacobian block.
    KESTREL_ASSERT(ctx.hasNonlinear == 0 || !ctx.reducedDirection.empty());
    const auto m = static_cast<std::size_t>(ctx.hasNonlinear != 0 ? NonlinearCount(ctx) : 0);
    const std::span<double> block = !ctx.reducedDirection.empty() ? Leading(ctx.reducedDirection, 2 * m)
                                                                  : std::span<double>();
    const optimizer::DerivativeCheckOutcome check = optimizer::CheckConstraintJacobian(
        ctx, ctx.Tables(), block.first(m), block.subspan(m));
    AddConstraintJacobianCheckFindings(check, found);
    ran = true;
  }
  return ran;
}

// Classifies the constraints at x and, with the active-set switch, sets up
// the active set with its multipliers. kSuccess or kInconsistent.
[[nodiscard]] Termination SetUpActiveSet(OptimizerContext& ctx, optimizer::MultiplierMode multiplierMode,
                                         int k) {
  if (!HasAnyConstraint(ctx)) return Termination::kSuccess;
  // The set-up reads the classification; violations are counted elsewhere.
  static_cast<void>(optimizer::CountViolations(ctx.Solver(), ctx.Progress(), true, true, k));
  if (ctx.constraintMode == 0) return Termination::kSuccess;
  return optimizer::SetupActiveSet(ctx, false, multiplierMode, optimizer::ReducedProblem{}, {}) ==
                 optimizer::kInconsistent
             ? Termination::kInconsistent
             : Termination::kSuccess;
}

[[nodiscard]] Termination Prepare(OptimizerContext& ctx, const OptimizerRunRequest& request,
                                  OptimizerRunOutcome& outcome) {
  const bool listing = request.print_detail != 0 && ctx.printLevel != 0.0;
  const Termination usable = MakeStartUsable(ctx, request, outcome.findings);
  if (usable == Termination::kInfeasibleStart && listing) {
    optimizer::PrintOptimizationResults(ctx, optimizer::kUnusableStartDetail, 0);
  }
  if (usable != Termination::kSuccess) return usable;

  ctx.evalMode = optimizer::eval_mode::kPreparation;
  Termination result = EvaluateEverything(ctx, Termination::kObjectiveFailedAtStart,
                                          Termination::kDerivativesFailedAtStart);
  if (result != Termination::kSuccess) return result;
  ctx.fDecrease = ctx.leastSquares != 0 ? std::fabs(ctx.f) / 20.0 : optimizer::kUnset;

  bool moved_derivatives = false;
  if (ctx.fdIntervalOption != optimizer::fd_interval_option::kNone) {
    if (optimizer::ChooseFdIntervals(ctx, ctx.fdIntervalOption) != optimizer::FdIntervalResult::kSuccess) {
      return Termination::kInconsistent;
    }
    moved_derivatives = true;  // the search leaves difference derivatives behind
  }
  if (CheckDerivatives(ctx, request, outcome)) moved_derivatives = true;
  if (moved_derivatives) {
    // The interval search and the checks leave difference estimates or
    // derivatives of a shifted test point in the context: the start is
    // evaluated again so that the run starts from its own values.
    ctx.evalMode = optimizer::eval_mode::kPreparation;
    result = EvaluateEverything(ctx, Termination::kObjectiveFailedAtStart,
                                Termination::kDerivativesFailedAtStart);
    if (result != Termination::kSuccess) return result;
  }

  result = SetUpActiveSet(ctx, optimizer::MultiplierMode::kLagrange, ctx.tolRetry);
  if (result != Termination::kSuccess) return result;
  if (listing) {
    const int detail = -std::clamp(std::abs(request.print_detail), 2, 3);
    optimizer::PrintOptimizationResults(ctx, detail, 1);
  }
  return Termination::kSuccess;
}

// ---- run ----

// The technique's own result, or a refusal of the limits.
[[nodiscard]] Termination RunTechnique(OptimizerContext& ctx) {
  if (ctx.maxIter <= 0 || ctx.maxFunc <= 0) return Termination::kIterationOrCallLimit;
  if (ctx.maxTime <= 0.0) return Termination::kTimeLimit;
  switch (ctx.technique) {
    case kNoTechnique:
      return Termination::kSuccess;
    case kTrustRegionTechnique:
      return optimizer::TerminationOf(optimizer::OptimizeTrustRegion(ctx));
    case kQuasiNewtonTechnique:
      return optimizer::TerminationOf(ctx.hasNonlinear != 0 ? optimizer::OptimizeSqp(ctx)
                                                            : optimizer::OptimizeQuasiNewton(ctx));
    default:
      return Termination::kInconsistent;
  }
}

bool IsEvaluationFailure(Termination result) {
  return result == Termination::kObjectiveFailedAtStart || result == Termination::kDerivativesFailedAtStart ||
         result == Termination::kObjectiveFailedAtSolution ||
         result == Termination::kDerivativesFailedAtSolution;
}

// The smallest tolerance exponent k (tolerance feasibilityTol x 10^k) at
// which the solution satisfies every constraint, recorded with the bound
// states and the active list of that tolerance.
int FeasibleToleranceExponent(OptimizerContext& ctx) {
  int k = 0;
  double tolerance = std::max(ctx.feasibilityTol, kToleranceFloor);
  bool violated = optimizer::CountViolations(ctx.Solver(), ctx.Progress(), true, true, k) !=
                  optimizer::ViolationState::kNoViolation;
  while (violated && tolerance < kToleranceCeiling) {
    ++k;
    tolerance *= 10.0;
    violated = optimizer::CountViolations(ctx.Solver(), ctx.Progress(), true, true, k) !=
               optimizer::ViolationState::kNoViolation;
  }
  return k;
}

// Everything at the solution, evaluated once more; the evaluation does not
// count against the function-call limit, which the run may have used up.
[[nodiscard]] Termination EvaluateSolution(OptimizerContext& ctx) {
  ctx.evalMode = optimizer::eval_mode::kFinal;
  const std::int32_t calls = ctx.funcCallCount;
  ctx.funcCallCount = 0;
  const Termination result = EvaluateEverything(ctx, Termination::kObjectiveFailedAtSolution,
                                                Termination::kDerivativesFailedAtSolution);
  ctx.funcCallCount = calls;
  return result;
}

[[nodiscard]] Termination Run(OptimizerContext& ctx, const OptimizerRunRequest& request) {
  ctx.evalMode = optimizer::eval_mode::kRun;
  const double started = ReadClock(ctx, request);
  ctx.startTime = started;
  Termination result = RunTechnique(ctx);
  ctx.startTime = ReadClock(ctx, request) - started;
  if (result == Termination::kInconsistent) return result;

  if (!IsEvaluationFailure(result)) {
    const Termination evaluated = EvaluateSolution(ctx);
    if (evaluated != Termination::kSuccess) {
      result = evaluated;
    } else if (HasAnyConstraint(ctx)) {
      ctx.tolRetry = FeasibleToleranceExponent(ctx);
      const optimizer::MultiplierMode mode = ctx.useNewtonMultipliers != 0
                                                 ? optimizer::MultiplierMode::kNewtonThenLagrange
                                                 : optimizer::MultiplierMode::kLagrange;
      if (ctx.constraintMode != 0 && optimizer::SetupActiveSet(ctx, false, mode, optimizer::ReducedProblem{},
                                                               {}) == optimizer::kInconsistent) {
        return Termination::kInconsistent;
      }
    }
  }

  const int detail = optimizer::ResultDetailForPrintLevel(ctx.printLevel);
  if (detail != 0) {
    optimizer::PrintOptimizationResults(ctx, detail, 0);
  } else {
    // No result tables at this print level: the history still goes out.
    optimizer::CloseIterationHistory(ctx);
  }
  return result;
}

// The trust region treats bounds and linear constraints only: given
// nonlinear constraints it would ignore them and report convergence at a
// point that violates them (or run off to an unbounded objective).
bool TechniqueSuitsProblem(const OptimizerContext& ctx) {
  return !(ctx.technique == kTrustRegionTechnique && ctx.hasNonlinear != 0);
}

}  // namespace

OptimizerRunOutcome RunOptimizer(OptimizerContext& ctx, const OptimizerRunRequest& request) {
  OptimizerRunOutcome outcome;
  if (!TechniqueSuitsProblem(ctx)) {
    outcome.result = optimizer::Code(Termination::kTechniqueUnsuitable);
  } else {
    outcome.result = optimizer::Code(
        request.mode == optimizer_run_mode::kRun ? Run(ctx, request) : Prepare(ctx, request, outcome));
  }
  ctx.returnCode = outcome.result;
  return outcome;
}

}  // namespace kestrel::optimizer
