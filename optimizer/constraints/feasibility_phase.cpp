/*
 * Drives x towards the bounds and linear inequality rows by descending on the sum of their
 * violations. The outer loop measures the sum and its gradient and releases a constraint by its
 * multipliers; the inner loop builds a direction, runs a ratio test, then activates a constraint,
 * takes a step or searches along the line. Data passes through shared arrays: SumViolations fills
 * gradient, which becomes reducedGradient and then direction. So gradient must belong to the
 * current x, and reducedGradient must be rebuilt after a release or an added blocking constraint.
 */
#include "optimizer/constraints/feasibility_phase.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/constraints/basis_rebuild.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/enforce_constraint.h"
#include "optimizer/constraints/reached_bounds.h"
#include "optimizer/constraints/release_choice.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

constexpr int kOuterLimit = 100;
constexpr double kVanishing = machine::kRootSmallestNormalTenDigits;
constexpr double kLeastChange = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kLargestScale = 100.0;
constexpr double kExpansionLimit = 10.0;
// A trial sum must fall below this factor times the old one, so a fall of rounding size is not
// taken for progress.
constexpr double kDecrease = 1.0 - machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kRatioGuard = machine::kUnitRoundoffDecimal;

// The search covers the active and the dependent count together, so a row set aside as dependent
// is skipped by the scans just like an active one.
bool InActiveOrDependent(const ActiveSetState& activeSet, int row) {
  return FindInList(Leading(activeSet.activeConstraintList,
                            activeSet.activeLinearCount + activeSet.dependentConstraintCount),
                    0, activeSet.activeLinearCount + activeSet.dependentConstraintCount, row) >= 0;
}

// a_row'v, the row left in activeSet.rowWork.
double RowDot(const RoutineSlots& slots, const ProblemShape& shape, const ConstraintData& constraints,
              const ActiveSetState& activeSet, int row, std::span<const double> v) {
  KESTREL_ASSERT(v.size() == sizes::Count(shape.paramCount));
  ReadLinearRow(slots, shape, constraints, row, RowWork(shape, activeSet));
  double s = 0.0;
  for (int i = 0; i < shape.paramCount; ++i) s += activeSet.rowWork[i] * v[i];
  return s;
}

// A code of -1 means no candidate. The blocking step is minimised and the satisfying step
// maximised, hence the opposite starting values. A blocking code can come with a step of DBL_MAX,
// so test the code, not the step.
struct Candidates {
  double blockingStep = DBL_MAX;
  int blockingCode = -1;
  double satisfyingStep = -1.0;
  int satisfyingCode = -1;
};

class Phase {
 public:
  // The tolerance is fixed here while Feasible reads tolRetry anew, so tolRetry has to stay
  // unchanged while the object is in use. The inner limit grows with the problem: 3 parameters and
  // 2 rows give 2 * 5 + 4 = 14 passes.
  explicit Phase(const SolverParts& run) : run_(run), n_(run.Shape().paramCount) {
    tol_ = FeasibilityTolerance(run.Settings(), run.ActiveSet().tolRetry);
    inner_limit_ = 2 * (n_ + run.Shape().linearRowCount) + 4;
  }

  PhaseOneOutcome Run(bool keepPoint) {
    if (BuildNullSpaceBasis(run_, keepPoint) == kInconsistent) return PhaseOneOutcome::kInconsistent;
    if (!CorrectWorkingSet(run_)) return PhaseOneOutcome::kWorkingSetViolated;
    if (Feasible()) return PhaseOneOutcome::kFeasible;
    if (NullDimension() < 0) return PhaseOneOutcome::kTooManyActive;
    for (int outer = 0; outer < kOuterLimit; ++outer) {
      double sum = 0.0;
      // This call also writes the gradient that ReleaseForTheSum reads. The sum leaves out
      // equality rows, listed rows and bounds of parameters that are not free, so it can be zero
      // while the full count still finds a violation.
      if (SumViolations(run_.Slots(), run_.Shape(), run_.Settings(), run_.Iterate(), run_.Constraints(),
                        run_.ActiveSet(), sum,
                        Leading(run_.Iterate().gradient, run_.Shape().paramCount)) == 0)
        return Feasible() ? PhaseOneOutcome::kFeasible : PhaseOneOutcome::kSumZeroYetViolated;
      const ReleaseChoice released = ReleaseForTheSum();
      if (released == ReleaseChoice::kInconsistent) return PhaseOneOutcome::kInconsistent;
      const std::optional<PhaseOneOutcome> result = Inner(sum, released == ReleaseChoice::kReleased);
      if (result.has_value()) return *result;
    }
    return PhaseOneOutcome::kIterationLimit;
  }

 private:
  // The sum's gradient in reduced order, a release chosen by its
  // multipliers, and the reduced gradient again in the basis the release left.
  ReleaseChoice ReleaseForTheSum() {
    ReducedGradientOfSum();
    const ReleaseChoice released = SelectConstraintToRelease(
        run_, Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
    if (released == ReleaseChoice::kReleased) ReducedGradientOfSum();
    return released;
  }

  // Inner calls this again without a new gradient. That works because a failed search puts x back,
  // so gradient still belongs to x.
  void ReducedGradientOfSum() {
    ReducedOrderVector(run_.Shape(), run_.Settings(), run_.ActiveSet(),
                       Leading(run_.Iterate().gradient, run_.Shape().paramCount),
                       Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
  }

  // Inner's answer after a step: the phase ends when the point is feasible,
  // else the outer iteration goes on (no value).
  std::optional<PhaseOneOutcome> FeasibleOrContinue() {
    if (Feasible()) return PhaseOneOutcome::kFeasible;
    return std::nullopt;
  }

  int FreeCount() const { return n_ - run_.ActiveSet().activeBoundCount; }
  // With 5 parameters, 2 held bounds and 1 active row, 3 parameters are free and the null space
  // has dimension 2.
  int NullDimension() const { return FreeCount() - run_.ActiveSet().activeLinearCount; }
  bool Feasible() {
    return CountViolations(run_, run_.Progress(), false, false, run_.ActiveSet().tolRetry) ==
           ViolationState::kNoViolation;
  }

  double ReducedNorm() const { return ScaledNorm(Leading(run_.ActiveSet().reducedGradient, FreeCount())); }

  // Steps 6 to 14 of one outer iteration; adds and releases inside it are
  // counted so that a degenerate vertex cannot cycle for ever.
  std::optional<PhaseOneOutcome> Inner(double sum, bool releasedAlready) {
    PhaseOneOutcome status = releasedAlready ? PhaseOneOutcome::kFeasible : PhaseOneOutcome::kNoDirection;
    for (int inner = 0; inner < inner_limit_; ++inner) {
      const int F = FreeCount();
      const int nz = NullDimension();
      // Without a null space or a noticeable reduced gradient there is no descent direction left,
      // so the answer rests on feasibility alone.
      if (nz <= 0 || ReducedNorm() <= F * tol_)
        return Feasible() ? PhaseOneOutcome::kFeasible : PhaseOneOutcome::kStuck;
      const double scale = Direction();
      if (scale <= 0.0) return status;
      const Candidates cand = RatioTest();
      bool line_search = false;
      if (cand.blockingCode >= 0) {
        // A blocking constraint further away does not cap the step: the search judges by the sum,
        // which also counts a free parameter's bound or an unlisted inequality row that a trial
        // point breaks.
        if (cand.blockingStep > tol_) {
          run_.Progress().maxFeasibleStep = DBL_MAX;
          line_search = true;
        } else {
          // The constraint is practically reached, so it joins the active set without a step and
          // the next pass looks for a direction that respects it.
          if (AddBlocking(cand.blockingCode) == kInconsistent) return PhaseOneOutcome::kInconsistent;
          continue;
        }
      } else if (cand.satisfyingCode >= 0) {
        // Nothing blocks, so x goes the whole way to the furthest violated row the direction can
        // satisfy; nearer ones are passed on the way.
        run_.Progress().maxFeasibleStep = cand.satisfyingStep;
        for (int i = 0; i < n_; ++i) run_.Iterate().x[i] += cand.satisfyingStep * run_.Iterate().direction[i];
        return FeasibleOrContinue();
      } else {
        run_.Progress().maxFeasibleStep = DBL_MAX;
        line_search = true;
      }
      if (line_search && LineSearch(sum, scale)) {
        ReducedProblem carried;
        carried.vector = run_.ActiveSet().reducedGradient;
        if (ActivateReachedBounds(run_, carried, false) == kInconsistent)
          return PhaseOneOutcome::kInconsistent;
        return FeasibleOrContinue();
      }
      // The search found no decrease: release a constraint and go on.
      const ReleaseChoice released = ReleaseForTheSum();
      if (released == ReleaseChoice::kInconsistent) return PhaseOneOutcome::kInconsistent;
      // x is back at the base point, so a new direction needs a released constraint; with none to
      // release the phase is stuck.
      if (released != ReleaseChoice::kReleased) return PhaseOneOutcome::kStuck;
      status = PhaseOneOutcome::kFeasible;
    }
    return PhaseOneOutcome::kIterationLimit;
  }

  // w = -Z d (or -d over the free parameters), scaled by 2^k until it moves
  // x measurably. Returns the scale, or 0 when w vanishes.
  double Direction() {
    const int F = FreeCount();
    const int nz = NullDimension();
    const std::span<double> w = run_.Iterate().direction;
    // Parameters held at a bound keep a zero entry and so do not move. Without an explicit basis,
    // freeIndexList {0, 2} and reduced values {3, -1} give w = {-3, 0, 1}.
    for (int i = 0; i < n_; ++i) w[i] = 0.0;
    const bool explicit_basis = BasisIsExplicit(run_.Shape(), run_.Settings(), run_.ActiveSet());
    double total = 0.0;
    for (int j = 0; j < F; ++j) {
      double s = 0.0;
      if (explicit_basis) {
        for (int m = 0; m < nz; ++m)
          s += BasisAt(run_.Shape(), run_.ActiveSet(), j, m) * run_.ActiveSet().reducedGradient[m];
      } else {
        s = run_.ActiveSet().reducedGradient[j];
      }
      w[run_.ActiveSet().freeIndexList[j]] = -s;
      total += std::fabs(s);
    }
    if (total <= kVanishing) return 0.0;
    double scale = 1.0;
    for (;;) {
      double change = 0.0;
      for (int i = 0; i < n_; ++i) {
        // Adding x and taking it away again keeps just the part of the move that survives
        // rounding: x = 1e20 with w = 1 gives 0.
        const double moved = (scale * w[i] + run_.Iterate().x[i]) - run_.Iterate().x[i];
        change += moved * moved;
      }
      if (change >= kLeastChange) break;
      scale *= 2.0;
      // The scale doubles from 1, and 128 is the first value above the limit, so it is the largest
      // that can be returned.
      if (scale > kLargestScale) break;
    }
    for (int i = 0; i < n_; ++i) w[i] *= scale;
    return scale;
  }

  Candidates RatioTest() {
    Candidates cand;
    const std::span<const double> w = run_.Iterate().direction;
    // The first candidate in scan order wins ties.
    auto blocking = [&](double step, int code) {
      if (cand.blockingCode < 0 || step < cand.blockingStep) {
        cand.blockingStep = step;
        cand.blockingCode = code;
      }
    };
    if (run_.Shape().hasBounds != 0) {
      for (int j = 0; j < n_; ++j) {
        if (run_.ActiveSet().boundState[j] != bound_state::kFree || std::fabs(w[j]) < tol_) continue;
        const double x = run_.Iterate().x[j];
        const double l = run_.Constraints().lowerBounds[j];
        const double u = run_.Constraints().upperBounds[j];
        // A bound already touched or broken does not block; the room must exceed the tolerance.
        // With x = 3, l = 1 and w = -0.5 the room is 2 and the step 4.
        if (HasLowerBound(l) && w[j] < -tol_ && x - l > BoundTolerance(tol_, l)) {
          const double room = x - l;
          // A component tiny against the room would give a huge quotient, so the step becomes
          // DBL_MAX instead.
          blocking(-w[j] <= std::max(room, 1.0) * kRatioGuard ? DBL_MAX : room / -w[j], j);
        }
        if (HasUpperBound(u) && w[j] > tol_ && u - x > BoundTolerance(tol_, u)) {
          const double room = u - x;
          blocking(w[j] <= std::max(room, 1.0) * kRatioGuard ? DBL_MAX : room / w[j], n_ + j);
        }
      }
    }
    if (run_.Shape().hasLinear != 0) {
      for (int r = run_.Shape().linearEqualityRowCount; r < run_.Shape().linearRowCount; ++r) {
        if (InActiveOrDependent(run_.ActiveSet(), r)) continue;
        const double p = RowDot(run_.Slots(), run_.Shape(), run_.Constraints(), run_.ActiveSet(), r,
                                Leading(w, run_.Shape().paramCount));
        if (std::fabs(p) < tol_) continue;
        double ax = 0.0;
        // RowDot has left row r in rowWork, so nothing may overwrite it before this loop.
        for (int i = 0; i < n_; ++i) ax += run_.ActiveSet().rowWork[i] * run_.Iterate().x[i];
        const double v = ax - run_.Constraints().linearRhs[r];
        const double t = RowTolerance(tol_, run_.Constraints().linearRhs[r]);
        // Here v is the slack and p its change per unit step. Slack 2 with p = -0.5 blocks at step
        // 4; slack -3 with p = 1.5 is made good at step 2.
        if (v > t && p < -tol_) {
          blocking(-v / p, 2 * n_ + r);
        } else if (v < -t && p > tol_ && -v / p > cand.satisfyingStep) {
          cand.satisfyingStep = -v / p;
          cand.satisfyingCode = 2 * n_ + r;
        }
      }
    }
    return cand;
  }

  // Undoes the coding of RatioTest: with 4 parameters, code 2 is the lower bound of parameter 2,
  // code 6 its upper bound and code 9 is row 1.
  int AddBlocking(int code) {
    ReducedProblem carried;
    carried.vector = run_.ActiveSet().reducedGradient;
    AddResult added = AddResult::kAdded;
    if (code < n_) {
      added = AddActiveConstraint(run_, false, false, bound_state::kAtLower, code, carried);
    } else if (code < 2 * n_) {
      added = AddActiveConstraint(run_, false, false, bound_state::kAtUpper, code - n_, carried);
    } else {
      added = AddActiveConstraint(run_, false, false, kGeneralConstraint, code - 2 * n_, carried);
    }
    if (added == AddResult::kInconsistent) return kInconsistent;
    // The addition may have changed the basis, and Inner's next pass tests the reduced gradient at
    // once.
    ReducedGradientOfSum();
    return 0;
  }

  // Expansion from the direction's own scale while the sum falls, then
  // contraction; true when a point with a smaller sum was accepted. A
  // failed search puts x back at the base point.
  bool LineSearch(double sumAtBase, double scale) {
    const std::span<double> base = run_.Work().diffVector;
    const std::span<const double> w = run_.Iterate().direction;
    for (int i = 0; i < n_; ++i) base[i] = run_.Iterate().x[i];
    double rmin = DBL_MAX;
    for (int j = 0; j < n_; ++j) {
      // Negligible components are left out of rmin, the step at which the contraction gives up; if
      // none remain, the search fails before x is touched.
      if (std::fabs(w[j]) > std::max(kVanishing, kVanishing * kLeastChange * std::fabs(base[j])))
        rmin = std::min(rmin, kLeastChange * std::fabs(base[j]) / std::fabs(w[j]));
    }
    if (rmin == DBL_MAX) return false;
    auto trial = [&](double v) {
      for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = base[i] + v * w[i];
      double s = 0.0;
      // The empty span leaves gradient as it was at the base point, which Inner relies on after a
      // failed search.
      const int any = SumViolations(run_.Slots(), run_.Shape(), run_.Settings(), run_.Iterate(),
                                    run_.Constraints(), run_.ActiveSet(), s, {});
      return std::pair<bool, double>{any == 0, s};
    };
    double v = scale;
    double best = 0.0;
    double recent = sumAtBase;
    for (;;) {
      const auto [none, s] = trial(v);
      if (none) return true;
      // A gain must beat the last accepted sum, not just the base. From a scale of 1 the trials
      // are at most 1, 2, 4 and 8, because 16 is past the limit.
      if (s < kDecrease * recent) {
        best = v;
        recent = s;
        v *= 2.0;
        if (v < kExpansionLimit) continue;
      }
      break;
    }
    if (best > 0.0) {
      // The last trial may have been a worse point, so x is set again to the best one.
      trial(best);
      return true;
    }
    // Reached when the first trial brought no gain. From v = 1 the next trials are 0.5, 0.05 and
    // 0.005, and the first one at or below rmin is still tried before giving up.
    v /= 2.0;
    for (;;) {
      const auto [none, s] = trial(v);
      if (none || s < kDecrease * sumAtBase) return true;
      if (v <= rmin) break;
      v /= 10.0;
    }
    for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = base[i];
    return false;
  }

  SolverParts run_;
  int n_;
  double tol_ = 0.0;
  int inner_limit_ = 0;
};

}  // namespace

int SumViolations(const RoutineSlots& slots, const ProblemShape& shape, const TechniqueSettings& settings,
                  const IterateState& iterate, const ConstraintData& constraints,
                  const ActiveSetState& activeSet, double& sum, std::span<double> g) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(g.empty() || g.size() == sizes::Count(n));
  const double tol = FeasibilityTolerance(settings, activeSet.tolRetry);
  std::fill(g.begin(), g.end(), 0.0);
  double total = 0.0;
  bool any = false;
  if (shape.hasBounds != 0) {
    for (int j = 0; j < n; ++j) {
      if (activeSet.boundState[j] != bound_state::kFree) continue;
      const double x = iterate.x[j];
      const double l = constraints.lowerBounds[j];
      const double u = constraints.upperBounds[j];
      // The tolerance decides whether a violation counts, but the full distance is added: l = 0
      // and x = -0.5 add 0.5 and put -1 into g[j], the slope of l - x.
      if (HasLowerBound(l) && l - x > BoundTolerance(tol, l)) {
        total += l - x;
        if (!g.empty()) g[j] -= 1.0;
        any = true;
      }
      if (HasUpperBound(u) && x - u > BoundTolerance(tol, u)) {
        total += x - u;
        if (!g.empty()) g[j] += 1.0;
        any = true;
      }
    }
  }
  if (shape.hasLinear != 0) {
    for (int r = shape.linearEqualityRowCount; r < shape.linearRowCount; ++r) {
      if (InActiveOrDependent(activeSet, r)) continue;
      const double v = RowDot(slots, shape, constraints, activeSet, r, Leading(iterate.x, n)) -
                       constraints.linearRhs[r];
      if (v < -RowTolerance(tol, constraints.linearRhs[r])) {
        total -= v;
        if (!g.empty()) {
          // The violation is b - a'x, so its gradient is -a, taken from the row RowDot left in
          // rowWork.
          for (int i = 0; i < n; ++i) g[i] -= activeSet.rowWork[i];
        }
        any = true;
      }
    }
  }
  sum = total;
  return any ? 1 : 0;
}

PhaseOneOutcome RunFeasibilityPhase(const SolverParts& run, bool keepPoint) {
  return Phase(run).Run(keepPoint);
}

}  // namespace kestrel::optimizer
