#pragma once
// Runs a classic problem (classic_problems.h) with one of the optimiser's
// techniques: owns every array of the context, is the context's evaluator
// (it evaluates the problem and counts the calls; a test may replace a
// target's evaluation by a routine in `slots`), and installs an iteration hook that stops when
// the largest projected-gradient component falls below gtol x max(1, |f|)
// (ABSGCONV), when an iteration changes f by no more than rounding (FCONV
// with the machine epsilon), or after maxIterations iterations.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/constraints/general_operations.h"
#include "optimizer/constraints/linear_constraint_install.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/optimizer_workspace.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/quasi_newton.h"
#include "optimizer/techniques/sqp.h"
#include "optimizer/techniques/sqp_workspace.h"
#include "optimizer/techniques/step_length_search.h"
#include "optimizer/techniques/trust_region.h"
#include "tests/optimizer/classic_problems.h"
#include "tests/optimizer/context_slots.h"

namespace kestrel::optimizer::test {

inline constexpr double kRoundingChange = 2.220446049250313e-16;

enum class Technique { kBfgs, kDfp, kTrustRegion, kSqp };

inline const char* TechniqueName(Technique t) {
  switch (t) {
    case Technique::kBfgs:
      return "BFGS";
    case Technique::kDfp:
      return "DFP";
    case Technique::kTrustRegion:
      return "TrustRegion";
    case Technique::kSqp:
      return "SQP";
  }
  return "unknown";
}

// Test listings show a technique by its name.
inline void PrintTo(Technique t, std::ostream* os) { *os << TechniqueName(t); }

class ProblemRun final : public ProblemEvaluator, public IterationHooks {
 public:
  ProblemRun(const ProblemRun&) = delete;
  ProblemRun& operator=(const ProblemRun&) = delete;

  explicit ProblemRun(const ClassicProblem& problem)
      : problem_(problem),
        workspace_(ProblemSizes{problem.n, static_cast<int>(problem.rows.size()), problem.nonlinearCount}) {
    const int n = problem.n;
    const int rows = static_cast<int>(problem.rows.size());
    const int total = rows + problem.nonlinearCount;
    probe_.assign(static_cast<std::size_t>(2 * (n + 1)), 0.0);
    gradient_plus_.assign(static_cast<std::size_t>(n + 1), 0.0);
    for (int r = 0; r < rows; ++r) {
      std::copy(problem.rows[r].a.begin(), problem.rows[r].a.end(), std::back_inserter(row_coefficients_));
      row_rhs_.push_back(problem.rows[r].b);
    }

    workspace_.Attach(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(), ctx.ActiveSet());
    std::ranges::copy(problem.start, ctx.x.begin());
    ctx.scalarObjective = 1;
    ctx.hasNonlinear = problem.nonlinearCount > 0 ? 1 : 0;
    ctx.nonlinearEqualityCount = problem.nonlinearEqualities;
    ctx.constraintMode = total > 0 ? 1 : 0;
    if (total > 0) ctx.activeSetOperations = &GeneralActiveSetOperations();
    ctx.derivativeLevel = 1;
    ctx.lsPrecision = kUnset;

    ctx.evaluator = this;
    ctx.hooks = this;

    LinearConstraintSet set;
    set.lower = problem.lower;
    set.upper = problem.upper;
    set.coefficients = row_coefficients_;
    set.rhs = row_rhs_;
    set.equalityRows = static_cast<int>(std::count_if(problem.rows.begin(), problem.rows.end(),
                                                      [](const LinearConstraint& c) { return c.equality; }));
    install = InstallLinearConstraints({ctx.Shape(), ctx.Settings(), ctx.Slots(), ctx.Constraints(),
                                        ctx.Iterate(), ctx.Work(), ctx.ActiveSet(), ctx.Tables()},
                                       set, std::nullopt);
  }

  // Runs the technique from the problem's start; returns its result.
  int Run(Technique technique) {
    switch (technique) {
      case Technique::kBfgs:
      case Technique::kDfp:
        ctx.technique = 11;
        ctx.updateKind = technique == Technique::kDfp ? 2 : 1;
        ctx.updateRoutine = technique == Technique::kDfp ? &UpdateFactorDfp : &UpdateFactorBfgs;
        ctx.lineSearchRoutine = &SearchStepLength;
        return OptimizeQuasiNewton(ctx);
      case Technique::kTrustRegion:
        ctx.technique = 2;
        return OptimizeTrustRegion(ctx);
      case Technique::kSqp:
        ctx.technique = 11;
        ctx.sqpWorkspace = &workspace_.sqp();
        return OptimizeSqp(ctx);
    }
    return kInconsistent;
  }

  Vec X() const {
    auto x = Leading(ctx.x, problem_.n);
    return Vec(x.begin(), x.end());
  }
  // Gradient of the problem at the current point (independent of the run).
  Vec GradientAtX() {
    Vec g(static_cast<std::size_t>(problem_.n));
    problem_.gradient(ctx.x.data(), g.data());
    return g;
  }
  const ClassicProblem& problem() const { return problem_; }

  // The problem provides every target but the least-squares Jacobian (the
  // constraint targets do nothing for a problem without constraints).
  bool Provides(EvalTarget target) const override {
    return target != EvalTarget::kLeastSquaresJacobian || slots.Provides(target);
  }

  // A routine a test put in `slots` for the target replaces the problem's
  // own evaluation.
  EvalStatus Evaluate(const Evaluation& e) override {
    switch (e.target) {
      case EvalTarget::kObjective:
        return slots.objective != nullptr ? slots.Evaluate(e) : Objective(e);
      case EvalTarget::kGradient:
        return slots.gradient != nullptr ? slots.Evaluate(e) : Gradient(e);
      case EvalTarget::kHessian:
        return slots.hessian != nullptr ? slots.Evaluate(e) : Hessian(e);
      case EvalTarget::kConstraints:
        if (slots.constraints != nullptr) return slots.Evaluate(e);
        if (problem_.constraints != nullptr) problem_.constraints(e.x.data(), e.constraintValues.data());
        return EvalStatus::kOk;
      case EvalTarget::kConstraintJacobian:
        if (slots.jacobian != nullptr) return slots.Evaluate(e);
        ++e.counters->jacobianCalls;
        if (problem_.jacobian != nullptr) problem_.jacobian(e.x.data(), e.constraintJacobian.data());
        return EvalStatus::kOk;
      case EvalTarget::kLeastSquaresJacobian:
        return slots.Evaluate(e);
    }
    return EvalStatus::kFailed;
  }

  OptimizerContext ctx;
  ContextSlots slots{ctx};          // routines that replace the problem's own evaluations (none by default)
  LinearConstraintInstall install;  // what the installation removed
  double gtol = 1e-10;
  double maxIterations = 2000.0;
  int maxCalls = 20000;
  int hookCalls = 0;
  std::vector<int> finalCodes;  // codes other than 1 and 10 the hook saw

 private:
  EvalStatus Objective(const Evaluation& e) {
    if (++e.counters->funcCallCount > maxCalls) return EvalStatus::kFailed;
    *e.objective = problem_.f(e.x.data());
    if (!e.functionValues.empty()) e.functionValues[0] = *e.objective;
    return std::isfinite(*e.objective) ? EvalStatus::kOk : EvalStatus::kFailed;
  }
  EvalStatus Gradient(const Evaluation& e) {
    ++e.counters->gradCallCount;
    problem_.gradient(e.x.data(), e.gradient.data());
    for (const double g : e.gradient) {
      if (!std::isfinite(g)) return EvalStatus::kFailed;
    }
    return EvalStatus::kOk;
  }
  // Central differences of the analytic gradient; leaves the gradient too.
  // Kept out of line: the objective and gradient calls of Evaluate() stay
  // short.
  [[gnu::noinline]] EvalStatus Hessian(const Evaluation& e) {
    const int n = problem_.n;
    ++e.counters->hessCallCount;
    double* x = probe_.data() + n + 1;
    std::copy(e.x.begin(), e.x.end(), x);
    for (int j = 0; j < n; ++j) {
      const double keep = x[j];
      const double h = 1e-5 * std::max(1.0, std::fabs(keep));
      x[j] = keep + h;
      problem_.gradient(x, probe_.data());
      for (int i = 0; i < n; ++i) gradient_plus_[static_cast<std::size_t>(i)] = probe_[i];
      x[j] = keep - h;
      problem_.gradient(x, probe_.data());
      x[j] = keep;
      for (int i = j; i < n; ++i) {
        const double value = (gradient_plus_[static_cast<std::size_t>(i)] - probe_[i]) / (2 * h);
        if (i == j) {
          e.hessian[PackedIndex(i, j)] = value;
        } else {
          // Average with the mirrored element computed at column i later.
          e.hessian[PackedIndex(i, j)] = 0.5 * value;
        }
      }
      for (int i = 0; i < j; ++i) {
        const double value = (gradient_plus_[static_cast<std::size_t>(i)] - probe_[i]) / (2 * h);
        e.hessian[PackedIndex(j, i)] += 0.5 * value;
      }
    }
    problem_.gradient(e.x.data(), e.gradient.data());
    return EvalStatus::kOk;
  }
  // The run's own stop: a small gradient measure, a change of f within
  // rounding, or the iteration limit.
  int AtIteration(const IterationParts& c, int code) override {
    ProblemRun& r = *this;
    ++r.hookCalls;
    if (code != hook::kAfterIteration && code != hook::kBeforeFirstIteration) {
      r.finalCodes.push_back(code);
      return code;
    }
    // SQP: the Lagrangian gradient, the violations and the complementarity
    // terms (in slope = |g'd| + sum |lambda c|) vanish at a KKT point.
    const double measure = c.Work().sqpWorkspace != nullptr
                               ? std::max({c.Progress().lagrangianGradientMax, c.Progress().maxViolation,
                                           c.Progress().slope})
                               : c.Progress().maxProjGradient;
    if (measure <= r.gtol * std::max(1.0, std::fabs(c.Iterate().f))) return termination::kAbsGConv;
    // An iteration that changed f by no more than rounding: nothing more
    // can be gained in floating point.
    if (code == hook::kAfterIteration &&
        std::fabs(c.Progress().fPrevious - c.Iterate().f) <= kRoundingChange * std::fabs(c.Iterate().f)) {
      return termination::kFConv;
    }
    if (c.Counters().iterationCount >= r.maxIterations) return termination::kIterationOrCallLimit;
    return 0;
  }

  ClassicProblem problem_;
  Vec row_coefficients_, row_rhs_;
  OptimizerWorkspace workspace_;
  Vec probe_;  // the probe's gradient, then the probe's point
  Vec gradient_plus_;
};

}  // namespace kestrel::optimizer::test
