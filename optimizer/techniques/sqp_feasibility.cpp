/*
 * Moves the iterate towards feasibility by minimising phi, half the squared norm of the row and
 * bound violations, with the quasi-Newton technique. SolveFeasibilitySubproblem sets up a nested
 * context whose evaluator copies each trial point into the outer iterate and evaluates the outer
 * problem there. Trial points thus overwrite the outer x and the workspace values, so the start is
 * saved first and put back when phi has not fallen.
 */
#include "optimizer/techniques/sqp_feasibility.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>

#include "module/machine_constants.h"
#include "optimizer/context/evaluation.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/quasi_newton.h"
#include "optimizer/techniques/sqp_evaluation.h"
#include "optimizer/techniques/step_length_search.h"

namespace kestrel::optimizer {

namespace {

constexpr double kNormLimit = machine::kRootLargest / 100.0;  // |v| at or above: phi overflows
constexpr double kLargestStepFactor = 0.1;
constexpr double kFirstStepMultiplier = 2.0;  // INSTEP of the run
constexpr double kPrecision = 0.4;
constexpr int kCallsPerIteration = 10;

// Violation of the lower (side 0) or upper (side 1) bound of parameter j.
double BoundViolation(const ProblemShape& shape, const IterateState& iterate,
                      const ConstraintData& constraintData, int j, int side) {
  if (shape.hasBounds == 0) return 0.0;
  if (side == 0) {
    const double lo = constraintData.lowerBounds[j];
    // The result is zero or negative, and a bound of -DBL_MAX counts as absent. With lo = 0, x =
    // -1 gives -1 and x = 2 gives 0.
    return lo > -DBL_MAX ? std::min(iterate.x[j] - lo, 0.0) : 0.0;
  }
  const double up = constraintData.upperBounds[j];
  return up < DBL_MAX ? std::min(up - iterate.x[j], 0.0) : 0.0;
}

double RowPart(const ProblemShape& shape, int k, double c) {
  const bool equality = k < shape.linearEqualityRowCount + shape.nonlinearEqualityCount;
  // Signed, unlike RowViolation, because the gradient needs the sign of an equality's c. c = 3
  // gives 3 for an equality and 0 for an inequality; c = -2 gives -2 for both.
  return equality ? c : std::min(c, 0.0);
}

// The subproblem's objective phi and its gradient, evaluated on the
// problem's own values and Jacobian (the problem's point follows the
// subproblem's).
class ViolationEvaluator final : public ProblemEvaluator {
 public:
  ViolationEvaluator(const SearchParts& problem, SqpWorkspace& ws) : problem_(problem), ws_(ws) {}

  bool Provides(EvalTarget target) const override {
    return target == EvalTarget::kObjective || target == EvalTarget::kGradient;
  }

  EvalStatus Evaluate(const Evaluation& e) override {
    if (e.target == EvalTarget::kObjective) return Objective(e);
    if (e.target == EvalTarget::kGradient) return Gradient(e);
    return EvalStatus::kFailed;
  }

 private:
  EvalStatus Objective(const Evaluation& e) {
    ++e.counters->funcCallCount;
    std::ranges::copy(e.x, problem_.Iterate().x.begin());
    // This evaluates the problem's objective too, so a point where f fails also fails for phi.
    if (!EvaluateSqpValues(problem_, ws_)) {
      *e.objective = DBL_MAX;
      return EvalStatus::kFailed;
    }
    *e.objective = ViolationObjective(problem_.Shape(), problem_.Iterate(), problem_.Constraints(), ws_);
    return *e.objective == DBL_MAX ? EvalStatus::kFailed : EvalStatus::kOk;
  }

  // The gradient of phi at the point of the last objective call.
  EvalStatus Gradient(const Evaluation& e) {
    const std::size_t n = e.gradient.size();
    ++e.counters->gradCallCount;
    if (!EvaluateSqpJacobian(problem_, ws_)) {
      *e.objective = DBL_MAX;
      return EvalStatus::kFailed;
    }
    std::fill(e.gradient.begin(), e.gradient.end(), 0.0);
    for (int k = 0; k < ws_.rowCount(); ++k) {
      // Each violated row adds v times its gradient, the derivative of v * v / 2. The values come
      // from the preceding objective call, so x must not have moved since.
      const double v = RowPart(problem_.Shape(), k, ws_.values[k]);
      if (v == 0.0) continue;
      const double* row = ws_.jacobian.data() + static_cast<std::size_t>(k) * n;
      for (std::size_t j = 0; j < n; ++j) e.gradient[j] += v * row[j];
    }
    for (std::size_t j = 0; j < n; ++j) {
      const int p = static_cast<int>(j);
      // The upper-bound violation up - x falls as x grows, hence the minus sign. With x = 3 and up
      // = 2 it is -1 and adds +1 to the gradient, so descent lowers x.
      e.gradient[j] += BoundViolation(problem_.Shape(), problem_.Iterate(), problem_.Constraints(), p, 0) -
                       BoundViolation(problem_.Shape(), problem_.Iterate(), problem_.Constraints(), p, 1);
    }
    return EvalStatus::kOk;
  }

  const SearchParts problem_;
  SqpWorkspace& ws_;
};

// Stops at a small gradient of phi or at the run's limits.
// The feasibility subproblem's own stop: its gradient tolerance and limits.
class FeasibilityHooks final : public IterationHooks {
 public:
  int AtIteration(const IterationParts& fc, int code) override {
    if (code != hook::kAfterIteration && code != hook::kBeforeFirstIteration) return code;
    if (fc.Progress().maxProjGradient <= sqp_feasibility::kGradientTolerance) return termination::kAbsGConv;
    if (fc.Counters().iterationCount >= fc.Stopping().maxIter ||
        fc.Counters().funcCallCount >= fc.Stopping().maxFunc)
      return termination::kIterationOrCallLimit;
    return 0;
  }
};

}  // namespace

double ViolationObjective(const ProblemShape& shape, const IterateState& iterate,
                          const ConstraintData& constraintData, const SqpWorkspace& ws) {
  // |v| scaled by its largest entry, so that the squares cannot overflow.
  double largest = 0.0;
  for (int k = 0; k < ws.rowCount(); ++k)
    largest = std::max(largest, std::fabs(RowPart(shape, k, ws.values[k])));
  for (int j = 0; j < shape.paramCount; ++j) {
    largest = std::max({largest, -BoundViolation(shape, iterate, constraintData, j, 0),
                        -BoundViolation(shape, iterate, constraintData, j, 1)});
  }
  if (largest == 0.0) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < ws.rowCount(); ++k) {
    const double t = RowPart(shape, k, ws.values[k]) / largest;
    sum += t * t;
  }
  for (int j = 0; j < shape.paramCount; ++j) {
    for (int side = 0; side < 2; ++side) {
      const double t = BoundViolation(shape, iterate, constraintData, j, side) / largest;
      sum += t * t;
    }
  }
  // Violations 3 and 4: largest is 4, sum is 0.5625 + 1 = 1.5625, norm is 4 * 1.25 = 5 and phi is
  // 12.5.
  const double norm = largest * std::sqrt(sum);
  if (norm >= kNormLimit) return DBL_MAX;
  return 0.5 * norm * norm;
}

int SolveFeasibilitySubproblem(const SearchParts& run, SqpWorkspace& ws) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  ConstraintData& constraints = run.Constraints();
  assert(ws.n() == shape.paramCount);
  const int n = shape.paramCount;
  // A view of ws.work, not a copy: its first n entries must stay untouched until the start may be
  // restored at the end.
  const std::span<double> start = ws.work;
  std::ranges::copy(Leading(iterate.x, n), start.begin());
  // A start that cannot be evaluated counts as DBL_MAX, so the run is still tried and a point with
  // a smaller phi beats it.
  const double phi0 = EvaluateSqpValues(run, ws) ? ViolationObjective(shape, iterate, constraints, ws)
                                                 : DBL_MAX;
  if (phi0 <= sqp_feasibility::kNothingToDo) return sqp_feasibility::kAlreadyFeasible;

  ViolationEvaluator evaluator(run, ws);
  OptimizerContext& fc = ws.feasibility;
  const std::int32_t limit = run.Stopping().feasibilityMaxIter;
  fc.printLevel = 0.0;
  fc.maxIter = limit;
  fc.maxFunc = kCallsPerIteration * limit;
  fc.minIter = 2;
  fc.lsPrecision = kPrecision;
  const double step_factor = settings.stepFactor > 0.0 && settings.stepFactor <= 1.0 ? settings.stepFactor
                                                                                     : 1.0;
  // A setting of 0.05 is kept and 0.5 becomes 0.1; one outside (0, 1] was replaced by 1 above and
  // so also ends at 0.1.
  fc.stepFactor = std::min(step_factor, kLargestStepFactor);
  fc.maxStepCap = DBL_MAX;
  fc.cappedSearchCount = 0;
  fc.instep = kFirstStepMultiplier;
  fc.updateKind = Code(UpdateKind::kBfgs);
  fc.updateRoutine = &UpdateFactorBfgs;
  fc.lineSearchRoutine = &SearchStepLength;
  fc.initialHessianValue = kUnset;
  fc.restartLimit = INT_MAX;
  fc.hessianStorage = 0;
  fc.hessianAtStart = 0;
  fc.objectiveSense = 0;
  // The nested problem is declared unconstrained because phi already charges for violated bounds,
  // linear rows and nonlinear rows.
  fc.hasBounds = 0;
  fc.hasLinear = 0;
  fc.hasNonlinear = 0;
  fc.constraintMode = 0;
  fc.activeSetOperations = nullptr;
  fc.ridge = 0.0;
  fc.tolRetry = 0;
  fc.fdCode = 0;
  fc.evalError = 0;
  fc.evaluator = &evaluator;
  FeasibilityHooks hooks;
  fc.hooks = &hooks;
  std::ranges::copy(Leading(start, n), fc.x.begin());
  OptimizeQuasiNewton(fc);
  // The evaluator and hooks are locals of this call while fc belongs to the workspace, so the
  // pointers are cleared before they can dangle.
  fc.evaluator = nullptr;
  fc.hooks = nullptr;

  // The point reached, unless phi did not go down there.
  std::ranges::copy(Leading(fc.x, n), iterate.x.begin());
  // Evaluated afresh because the last trial point need not be the one in fc.x, and ws.values must
  // match x.
  const double phi1 = EvaluateSqpValues(run, ws) ? ViolationObjective(shape, iterate, constraints, ws)
                                                 : DBL_MAX;
  if (phi1 >= phi0) {
    std::ranges::copy(Leading(start, n), iterate.x.begin());
    // Brings the row values back in line with the restored x; ws.jacobian is not recomputed here.
    EvaluateSqpValues(run, ws);
  }
  // A decrease that is too small is reported as kNotImproved, yet the new point is kept; the start
  // comes back only when phi1 >= phi0.
  return sqp_feasibility::kRequiredDecrease * phi0 > phi1 ? sqp_feasibility::kImproved
                                                          : sqp_feasibility::kNotImproved;
}

}  // namespace kestrel::optimizer
