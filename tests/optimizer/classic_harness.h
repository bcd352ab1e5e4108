#pragma once
// Runs a classic problem (classic_problems.h) with one of the optimiser's
// techniques: owns every array of the context, installs slots that evaluate
// the problem and count the calls, and an iteration hook that stops when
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

class ProblemRun {
 public:
  ProblemRun(const ProblemRun&) = delete;
  ProblemRun& operator=(const ProblemRun&) = delete;

  explicit ProblemRun(const ClassicProblem& problem)
      : problem_(problem),
        workspace_(ProblemSizes{problem.n, static_cast<int>(problem.rows.size()), problem.nonlinearCount}) {
    const int n = problem.n;
    const int rows = static_cast<int>(problem.rows.size());
    const int total = rows + problem.nonlinearCount;
    probe_gradient_.assign(static_cast<std::size_t>(n + 1), 0.0);
    gradient_plus_.assign(static_cast<std::size_t>(n + 1), 0.0);
    for (int r = 0; r < rows; ++r) {
      std::copy(problem.rows[r].a.begin(), problem.rows[r].a.end(), std::back_inserter(row_coefficients_));
      row_rhs_.push_back(problem.rows[r].b);
    }

    workspace_.Attach(ctx);
    std::copy(problem.start.begin(), problem.start.end(), ctx.x);
    ctx.scalarObjective = 1;
    ctx.hasNonlinear = problem.nonlinearCount > 0 ? 1 : 0;
    ctx.nonlinearEqualityCount = problem.nonlinearEqualities;
    ctx.constraintMode = total > 0 ? 1 : 0;
    if (total > 0) ctx.activeSetOperations = &GeneralActiveSetOperations();
    ctx.derivativeLevel = 1;
    ctx.lsPrecision = kUnset;

    ctx.runState = this;
    slots.objective = &ProblemRun::Objective;
    slots.gradient = &ProblemRun::Gradient;
    slots.hessian = &ProblemRun::Hessian;
    slots.constraints = &ProblemRun::Constraints;
    slots.jacobian = &ProblemRun::Jacobian;
    ctx.iterationHook = &ProblemRun::Hook;

    LinearConstraintSet set;
    set.lower = problem.lower;
    set.upper = problem.upper;
    set.coefficients = row_coefficients_;
    set.rhs = row_rhs_;
    set.equalityRows = static_cast<int>(std::count_if(problem.rows.begin(), problem.rows.end(),
                                                      [](const LinearConstraint& c) { return c.equality; }));
    install = InstallLinearConstraints(ctx, set, nullptr);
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

  Vec X() const { return Vec(ctx.x, ctx.x + problem_.n); }
  // Gradient of the problem at the current point (independent of the run).
  Vec GradientAtX() {
    Vec g(static_cast<std::size_t>(problem_.n));
    problem_.gradient(ctx.x, g.data());
    return g;
  }
  const ClassicProblem& problem() const { return problem_; }

  OptimizerContext ctx;
  ContextSlots slots{ctx};
  LinearConstraintInstall install;  // what the installation removed
  double gtol = 1e-10;
  double maxIterations = 2000.0;
  int maxCalls = 20000;
  int hookCalls = 0;
  std::vector<int> finalCodes;  // codes other than 1 and 10 the hook saw

 private:
  static ProblemRun& Of(OptimizerContext& c) { return *static_cast<ProblemRun*>(c.runState); }

  static int Objective(OptimizerContext& c) {
    ProblemRun& r = Of(c);
    c.evalError = 0;
    if (++c.funcCallCount > r.maxCalls) {
      c.evalError = 1;
      return 1;
    }
    c.f = r.problem_.f(c.x);
    c.functionValues[0] = c.f;
    if (!std::isfinite(c.f)) {
      c.evalError = 1;
      return 1;
    }
    return 0;
  }
  static int Gradient(OptimizerContext& c) {
    ProblemRun& r = Of(c);
    c.evalError = 0;
    ++c.gradCallCount;
    r.problem_.gradient(c.x, c.gradient);
    for (int i = 0; i < r.problem_.n; ++i) {
      if (!std::isfinite(c.gradient[i])) {
        c.evalError = 1;
        return 1;
      }
    }
    return 0;
  }
  // Central differences of the analytic gradient; leaves the gradient too.
  static int Hessian(OptimizerContext& c) {
    ProblemRun& r = Of(c);
    const int n = r.problem_.n;
    ++c.hessCallCount;
    c.evalError = 0;
    for (int j = 0; j < n; ++j) {
      const double keep = c.x[j];
      const double h = 1e-5 * std::max(1.0, std::fabs(keep));
      c.x[j] = keep + h;
      r.problem_.gradient(c.x, r.probe_gradient_.data());
      for (int i = 0; i < n; ++i) r.gradient_plus_[static_cast<std::size_t>(i)] = r.probe_gradient_[i];
      c.x[j] = keep - h;
      r.problem_.gradient(c.x, r.probe_gradient_.data());
      c.x[j] = keep;
      for (int i = j; i < n; ++i) {
        const double value = (r.gradient_plus_[static_cast<std::size_t>(i)] - r.probe_gradient_[i]) / (2 * h);
        if (i == j) {
          c.packedHessian[PackedIndex(i, j)] = value;
        } else {
          // Average with the mirrored element computed at column i later.
          c.packedHessian[PackedIndex(i, j)] = 0.5 * value;
        }
      }
      for (int i = 0; i < j; ++i) {
        const double value = (r.gradient_plus_[static_cast<std::size_t>(i)] - r.probe_gradient_[i]) / (2 * h);
        c.packedHessian[PackedIndex(j, i)] += 0.5 * value;
      }
    }
    r.problem_.gradient(c.x, c.gradient);
    return 0;
  }
  static int Constraints(OptimizerContext& c) {
    ProblemRun& r = Of(c);
    c.evalError = 0;
    if (r.problem_.constraints != nullptr) r.problem_.constraints(c.x, c.nonlinearValues);
    return 0;
  }
  static int Jacobian(OptimizerContext& c) {
    ProblemRun& r = Of(c);
    c.evalError = 0;
    ++c.jacobianCalls;
    if (r.problem_.jacobian != nullptr) r.problem_.jacobian(c.x, c.nonlinearJacobian);
    return 0;
  }
  static int Hook(OptimizerContext& c, int code, std::intptr_t, std::intptr_t) {
    ProblemRun& r = Of(c);
    ++r.hookCalls;
    if (code != hook::kAfterIteration && code != hook::kBeforeFirstIteration) {
      r.finalCodes.push_back(code);
      return code;
    }
    // SQP: the Lagrangian gradient, the violations and the complementarity
    // terms (in slope = |g'd| + sum |lambda c|) vanish at a KKT point.
    const double measure = c.sqpWorkspace != nullptr
                               ? std::max({c.lagrangianGradientMax, c.maxViolation, c.slope})
                               : c.maxProjGradient;
    if (measure <= r.gtol * std::max(1.0, std::fabs(c.f))) return termination::kAbsGConv;
    // An iteration that changed f by no more than rounding: nothing more
    // can be gained in floating point.
    if (code == hook::kAfterIteration && std::fabs(c.fPrevious - c.f) <= kRoundingChange * std::fabs(c.f)) {
      return termination::kFConv;
    }
    if (c.iterationCount >= r.maxIterations) return termination::kIterationOrCallLimit;
    return 0;
  }

  ClassicProblem problem_;
  Vec row_coefficients_, row_rhs_;
  OptimizerWorkspace workspace_;
  Vec probe_gradient_, gradient_plus_;
};

}  // namespace kestrel::optimizer::test
