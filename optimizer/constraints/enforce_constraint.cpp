/*
 * Moves x until one violated bound or linear row holds, releasing an active constraint when the
 * active set leaves no way forward. The target's violation has a constant gradient, and each step
 * follows the negative of its projection on the null space. Run alternates Step, which moves x and
 * activates what it reaches, with Release, which frees a direction. The gradient, direction,
 * reducedGradient and rowWork areas are overwritten on the way, and reducedGradient must match the
 * current basis before each step.
 */
#include "optimizer/constraints/enforce_constraint.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/reached_bounds.h"
#include "optimizer/constraints/release_choice.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/ratio_test.h"

namespace kestrel::optimizer {

namespace {

constexpr double kNoStep = machine::kSmallestNormalTimes1e1;
constexpr double kNoRate = machine::kSmallestNormal;
constexpr double kNegligibleMove = machine::kUnitRoundoffDecimal;

enum class Outcome { kDone, kRelease, kNextIteration };

class Enforcer {
 public:
  Enforcer(const ActiveSetChangeParts& run, ProgressMeasures& progress, int code)
      : run_(run), progress_(progress), n_(run.Shape().paramCount) {
    // Codes run through lower bounds, upper bounds, then rows. With n = 3, code 1 is the lower
    // bound of parameter 1, code 4 its upper bound and code 7 general row 1.
    if (code < n_) {
      kind_ = bound_state::kAtLower;
      index_ = code;
    } else if (code < 2 * n_) {
      kind_ = bound_state::kAtUpper;
      index_ = code - n_;
    } else {
      kind_ = kGeneralConstraint;
      index_ = code - 2 * n_;
    }
    // Caps the loop in Run, where releases and activations might otherwise alternate without end;
    // 2 rows and 3 parameters allow 25 rounds.
    limit_ = 5 * (run.Shape().linearRowCount + n_);
    tol_ = FeasibilityTolerance(run.Settings(), run.ActiveSet().tolRetry);
  }

  EnforceResult Run() {
    SetTargetGradient();
    int iterations = 0;
    for (;;) {
      Outcome outcome = Outcome::kRelease;
      if (NullDimension() > 0) outcome = Step();
      if (outcome == Outcome::kDone) return result_;
      if (outcome == Outcome::kRelease) {
        const ReleaseChoice released = Release();
        if (released != ReleaseChoice::kReleased)
          return released == ReleaseChoice::kInconsistent ? EnforceResult::kInconsistent
                                                          : EnforceResult::kStuck;
        result_ = EnforceResult::kEnforced;
      }
      if (++iterations >= limit_) return EnforceResult::kIterationLimit;
    }
  }

 private:
  int FreeCount() const { return n_ - run_.ActiveSet().activeBoundCount; }
  int NullDimension() const { return FreeCount() - run_.ActiveSet().activeLinearCount; }

  // Stores the gradient of the violation: b - a'x gives -a for a row, l - x gives -1 for a lower
  // bound and x - u gives +1 for an upper one. It stays fixed during the run; only its reduced
  // form changes with the basis.
  void SetTargetGradient() {
    const std::span<double> g = run_.Iterate().gradient;
    if (kind_ == kGeneralConstraint) {
      ReadLinearRow(run_.Slots(), run_.Shape(), run_.Constraints(), index_, Leading(g, n_));
      for (int i = 0; i < n_; ++i) g[i] = -g[i];
    } else {
      for (int i = 0; i < n_; ++i) g[i] = 0.0;
      g[index_] = kind_ == bound_state::kAtLower ? -1.0 : 1.0;
    }
    ReducedOrderVector(run_.Shape(), run_.Settings(), run_.ActiveSet(), Leading(g, run_.Shape().paramCount),
                       Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
  }

  // a'v for the row being enforced (v: n values).
  double RowResidual(std::span<const double> v) {
    KESTREL_ASSERT(v.size() == sizes::Count(n_));
    ReadLinearRow(run_.Slots(), run_.Shape(), run_.Constraints(), index_,
                  RowWork(run_.Shape(), run_.ActiveSet()));
    double s = 0.0;
    for (int i = 0; i < n_; ++i) s += run_.ActiveSet().rowWork[i] * v[i];
    return s;
  }

  Outcome Step() {
    const int F = FreeCount();
    const int nz = NullDimension();
    const std::span<double> w = run_.Iterate().direction;
    const std::span<const double> c = run_.ActiveSet().reducedGradient;
    for (int i = 0; i < n_; ++i) w[i] = 0.0;
    const bool explicit_basis = BasisIsExplicit(run_.Shape(), run_.Settings(), run_.ActiveSet());
    for (int t = 0; t < F; ++t) {
      double s = 0.0;
      if (explicit_basis) {
        for (int m = 0; m < nz; ++m) s += BasisAt(run_.Shape(), run_.ActiveSet(), t, m) * c[m];
      } else {
        s = c[t];
      }
      // Parameters held at a bound keep w = 0 and so stay on it. The minus sign makes w a
      // direction that lowers the violation.
      w[run_.ActiveSet().freeIndexList[t]] = -s;
    }
    bool moves = false;
    for (int i = 0; i < n_; ++i) {
      const double xi = run_.Iterate().x[i];
      if (std::fabs(w[i]) <= kNegligibleMove * std::max(1.0, std::fabs(xi))) w[i] = 0.0;
      // A component counts as movement only if adding it changes |x| in floating point. If none
      // does, the active set blocks the target and something must be released.
      if (std::fabs(xi) + std::fabs(w[i]) > std::fabs(xi)) moves = true;
    }
    if (!moves) return Outcome::kRelease;
    // One-based code of the target, parameters before rows: with n = 3, parameter 1 gives 2 and
    // row 1 gives 5.
    const int limit = kind_ == kGeneralConstraint ? n_ + index_ + 1 : index_ + 1;
    int blocking = 0;
    if (FindBlockingConstraint(run_.Shape(), run_.Settings(), run_.Slots(), run_.Constraints(),
                               run_.ActiveSet(), progress_, 0, 1, limit,
                               Leading(run_.Iterate().x, run_.Shape().paramCount),
                               Leading(w, run_.Shape().paramCount), blocking, {}) == kInconsistent)
      return Outcome::kRelease;
    const double v = progress_.maxFeasibleStep;
    if (v <= kNoStep) return Outcome::kRelease;
    double s = v;
    if (kind_ == kGeneralConstraint) {
      // The step that brings a'x to b: with a = (1, 2), x = 0, b = 10 and w = (1, 2) the rate p is
      // 5 and s is 2. A rate that does not raise a'x gives 0, which leads to a release below.
      const double p = RowResidual(Leading(w, n_));
      const double ax = RowResidual(Leading(run_.Iterate().x, n_));
      s = p <= kNoRate ? 0.0 : (run_.Constraints().linearRhs[index_] - ax) / p;
    } else {
      const double x = run_.Iterate().x[index_];
      const double l = run_.Constraints().lowerBounds[index_];
      const double u = run_.Constraints().upperBounds[index_];
      const double wj = w[index_];
      // Only a violated side limits the step: x = 3 with u = 1 and wj = -1 gives s = 2. When both
      // sides hold, s stays at v.
      if (l > x) {
        s = wj <= kNoRate ? 0.0 : (l - x) / wj;
      } else if (x > u) {
        s = -wj <= kNoRate ? 0.0 : (u - x) / wj;
      }
    }
    if (s < v) {
      progress_.maxFeasibleStep = s;
      if (s <= kNoStep) return Outcome::kRelease;
    }
    const double step = progress_.maxFeasibleStep;
    for (int i = 0; i < n_; ++i) run_.Iterate().x[i] += step * w[i];
    // Hands over reducedGradient as the reduced vector, so that it follows the changes of basis
    // and the next Step can use it as it is.
    ReducedProblem carried;
    carried.vector = run_.ActiveSet().reducedGradient;
    if (ActivateReachedBounds(run_, carried, true) == kInconsistent)
      return Done(EnforceResult::kInconsistent);
    return TargetTest();
  }

  Outcome TargetTest() {
    ReducedProblem carried;
    carried.vector = run_.ActiveSet().reducedGradient;
    if (kind_ == kGeneralConstraint) {
      // Dependent rows follow the active ones in the list, so this length covers both.
      const int listed = run_.ActiveSet().activeLinearCount + run_.ActiveSet().dependentConstraintCount;
      if (FindInList(Leading(run_.ActiveSet().activeConstraintList, listed), 0, listed, index_) >= 0)
        return Done(EnforceResult::kEnforced);
      const double b = run_.Constraints().linearRhs[index_];
      const double d = RowResidual(Leading(run_.Iterate().x, n_)) - b;
      const double m = RowTolerance(tol_, b);
      if (std::fabs(d) <= m) {
        // A dependent row is recorded aside; either way the row now holds.
        if (AddActiveConstraint(run_, false, false, kGeneralConstraint, index_, carried) ==
            AddResult::kInconsistent)
          return Done(EnforceResult::kInconsistent);
        return Done(EnforceResult::kEnforced);
      }
      // The row holds with slack and need not become active. With b = 10 and m = 0.01, a'x = 10.5
      // ends here, while 9.5 needs another move.
      if (d > m) return Done(EnforceResult::kEnforced);
      return AfterMove();
    }
    if (run_.ActiveSet().boundState[index_] != bound_state::kFree) return Done(EnforceResult::kEnforced);
    const double x = run_.Iterate().x[index_];
    const double l = run_.Constraints().lowerBounds[index_];
    const double u = run_.Constraints().upperBounds[index_];
    if (HasLowerBound(l)) {
      const double t = BoundTolerance(tol_, l);
      if (std::fabs(x - l) <= t) {
        if (AddActiveConstraint(run_, false, false, bound_state::kAtLower, index_, carried) ==
            AddResult::kInconsistent)
          return Done(EnforceResult::kInconsistent);
        return Done(result_);
      }
      // Here result_ only marks that x is still below l; the last line of this method tests the
      // mark and AfterMove clears it.
      if (x - l < -t) result_ = EnforceResult::kOppositeBound;
    }
    if (HasUpperBound(u)) {
      const double t = BoundTolerance(tol_, u);
      if (std::fabs(u - x) <= t) {
        if (AddActiveConstraint(run_, false, false, bound_state::kAtUpper, index_, carried) ==
            AddResult::kInconsistent)
          return Done(EnforceResult::kInconsistent);
        return Done(result_);
      }
      if (u - x < -t) return AfterMove();
    }
    return result_ == EnforceResult::kEnforced ? Done(EnforceResult::kEnforced) : AfterMove();
  }

  Outcome Done(EnforceResult result) {
    result_ = result;
    return Outcome::kDone;
  }

  // Activations may have used up the last null-space direction, in which case a release must come
  // before the next step.
  Outcome AfterMove() {
    result_ = EnforceResult::kEnforced;
    return NullDimension() == 0 ? Outcome::kRelease : Outcome::kNextIteration;
  }

  // Frees one active constraint, chosen from the target's reduced gradient. With nothing active
  // there is nothing to free, and Run reports kStuck.
  ReleaseChoice Release() {
    if (run_.ActiveSet().activeBoundCount + run_.ActiveSet().activeLinearCount == 0)
      return ReleaseChoice::kNothingToRelease;
    // The reduced target gradient afresh: the bound-held entries carry the
    // target's gradient (zero for a bound target other than its own).
    ReducedOrderVector(run_.Shape(), run_.Settings(), run_.ActiveSet(),
                       Leading(run_.Iterate().gradient, run_.Shape().paramCount),
                       Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
    const int F = FreeCount();
    if (kind_ != kGeneralConstraint) {
      for (int i = F; i < n_; ++i) run_.ActiveSet().reducedGradient[i] = 0.0;
    }
    const ReleaseChoice released = SelectConstraintToRelease(
        run_, Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
    // The release gave the null space a new direction, so the reduced gradient is formed again for
    // the next Step.
    if (released == ReleaseChoice::kReleased)
      ReducedOrderVector(run_.Shape(), run_.Settings(), run_.ActiveSet(),
                         Leading(run_.Iterate().gradient, run_.Shape().paramCount),
                         Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
    return released;
  }

  ActiveSetChangeParts run_;
  ProgressMeasures& progress_;
  int n_;
  int kind_ = 0;
  int index_ = 0;
  int limit_ = 0;
  double tol_ = 0.0;
  EnforceResult result_ = EnforceResult::kEnforced;
};

}  // namespace

// Writes Q'g over the F free parameters first, its null-space part leading, then the entries of
// the held parameters unchanged. Without an explicit basis this is a plain reordering: g = (5, 6,
// 7) with freeIndexList (0, 2, 1) gives (5, 7, 6). The spans must not overlap, since g is still
// read after out has been written.
void ReducedOrderVector(const ProblemShape& shape, const TechniqueSettings& settings,
                        const ActiveSetState& activeSet, std::span<const double> g, std::span<double> out) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(g.size() == sizes::Count(n) && out.size() == g.size());
  const int F = n - activeSet.activeBoundCount;
  const bool explicit_basis = BasisIsExplicit(shape, settings, activeSet);
  for (int i = 0; i < F; ++i) {
    if (!explicit_basis) {
      out[i] = g[activeSet.freeIndexList[i]];
      continue;
    }
    double s = 0.0;
    for (int t = 0; t < F; ++t) s += BasisAt(shape, activeSet, t, i) * g[activeSet.freeIndexList[t]];
    out[i] = s;
  }
  for (int i = F; i < n; ++i) out[i] = g[activeSet.freeIndexList[i]];
}

EnforceResult EnforceViolatedConstraint(const ActiveSetChangeParts& run, ProgressMeasures& progress,
                                        int code) {
  return Enforcer(run, progress, code).Run();
}

}  // namespace kestrel::optimizer
