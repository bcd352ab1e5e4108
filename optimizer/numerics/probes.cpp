/*
 * Looks for a lower objective near the point where a run has stopped, either by trying small moves
 * or by following negative curvature of the Hessian. Both entry points keep the stopping point in
 * xSaved, ask the ratio test how far a direction may go, and leave the direction in the shared run
 * state for a line search. A trial is kept only when its f is strictly lower. Two scope objects
 * guard the shared state: one swaps line-search settings, the other lends work arrays that are
 * absent and puts the old views back. The step length is the exception and is restored by hand
 * after each search.
 */
#include "optimizer/numerics/probes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/uniform_random.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/guarded_dot.h"
#include "optimizer/numerics/line_search.h"
#include "optimizer/numerics/local_model.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/permutation.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/scaled_norm.h"
#include "optimizer/numerics/violation.h"

namespace kestrel::optimizer {

namespace {

// Feasible steps at or below this count as no room to move, so no line search is started.
constexpr double kNoStep = machine::kSmallestNormalTimes1e2;
constexpr int kRandomPasses = 20;
constexpr int kRandomPassesReduced = 10;
// The loop in EvaluateStart runs from 0 to this value inclusive, so 3 allows four evaluations of
// the start.
constexpr int kStartRepairs = 3;

// Line-search settings of the probes, restored on destruction.
class ProbeSearchSettings {
 public:
  explicit ProbeSearchSettings(const SolverParts& run)
      : run_(run),
        level_(run.Settings().derivativeLevel),
        instep_(run.Settings().instep),
        step_(run.Progress().stepLength),
        damp_(run.Settings().stepFactor) {
    run.Settings().derivativeLevel = 0;
    run.Settings().instep = 2.0;
    run.Progress().stepLength = 1.0;
    run.Settings().stepFactor = 1.0;
  }
  // The step length is deliberately absent here: the search leaves its result there, and
  // ProbeByNegativeCurvature tests it after this object is gone. Each caller puts saved_step()
  // back itself.
  ~ProbeSearchSettings() {
    run_.Settings().derivativeLevel = level_;
    run_.Settings().instep = instep_;
    run_.Settings().stepFactor = damp_;
  }
  double saved_step() const { return step_; }

 private:
  const SolverParts run_;
  std::int32_t level_;
  double instep_, step_, damp_;
};

// Tries coordinate moves, then null-space moves, then random ones, going on to the next kind only
// while nothing better has been found. The stages share v_ (f at the start), w_ (best f so far)
// and diffVector (best x so far), which Try updates and Finish reads.
class Perturbation {
 public:
  Perturbation(const SolverParts& run, int reduce)
      : run_(run), ops_(InstalledOperations(run.Slots())), reduce_(reduce != 0) {}

  int Run() {
    if (run_.Settings().constraintMode == 2) return kInconsistent;
    double s = run_.Settings().probeStep;
    // An unset or vanishing step becomes 0.1, and reduction makes that 0.01. The null-space moves
    // use its square root as their length, so 0.01 gives moves of length 0.1.
    if (IsUnset(s) || s <= DBL_MIN) s = 0.1;
    if (reduce_) s *= 0.1;
    step_ = s;
    root_ = std::sqrt(s);
    constrained_ = run_.Shape().hasBounds != 0 || run_.Shape().hasLinear != 0;
    null_moves_ = run_.Shape().hasLinear != 0 && run_.Settings().constraintMode != 0;
    if (!EvaluateStart()) return 0;
    if (constrained_ && run_.Settings().constraintMode != 0)
      static_cast<void>(ops_.setupActiveSet(run_, FactorKeeper::kTechnique));
    // Measured once the active set is in place. Try uses it as a ceiling, so a start that is
    // slightly infeasible does not rule out trials that are no worse.
    start_violation_ = MeasureMaxViolation(run_, run_.ActiveSet());
    // The reference point is taken after any repair of the start, so RestoreStart returns to the
    // repaired point and not to the x the caller passed in.
    v_ = run_.Iterate().f;
    w_ = v_;
    free_ = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
    n_ = run_.Shape().paramCount;
    for (int i = 0; i < n_; ++i) run_.Iterate().xSaved[i] = run_.Iterate().x[i];
    CoordinateMoves();
    if (!(improved_ && w_ < v_)) NullSpaceMoves();
    if (!(improved_ && w_ < v_) && !RandomMoves()) {
      RestoreStart();
      return 0;
    }
    return Finish();
  }

 private:
  // Evaluates the start, repairing an infeasible one a bounded number of times.
  bool EvaluateStart() {
    // The count of the previous round; -1 can match no real count, so the first repair is always
    // attempted. An unchanged count means the last repair did not help, and the loop gives up
    // early.
    int last_count = -1;
    for (int repair = 0; repair <= kStartRepairs; ++repair) {
      if (!EvaluateObjectiveSlot(run_)) return false;
      if (!constrained_) return true;
      const int count = ops_.countViolations(run_, ViolationMarking::kMarkStates, 0);
      if (count == 0) return true;
      if (count == last_count || Failed(ops_.makeStartFeasible(run_, StartPlacement::kOntoBound)))
        return false;
      last_count = count;
    }
    return false;
  }

  void RestoreStart() {
    run_.Iterate().f = v_;
    for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
  }

  // Evaluates x and keeps it when strictly better and no more violated.
  bool Try() {
    if (!EvaluateObjectiveSlot(run_)) return false;
    const double f = run_.Iterate().f;
    // The negated comparison also rejects a NaN objective, which would pass a plain f >= w_ test.
    if (MeasureMaxViolation(run_, run_.ActiveSet()) > start_violation_ || !(f < w_)) return false;
    w_ = f;
    // Despite its name, diffVector holds the best trial point itself here, not a difference.
    // Finish forms the difference from xSaved later.
    for (int i = 0; i < n_; ++i) run_.Work().diffVector[i] = run_.Iterate().x[i];
    improved_ = true;
    return true;
  }

  bool Fixed(int i) const {
    return run_.Shape().hasBounds != 0 && !run_.ActiveSet().boundState.empty() &&
           run_.ActiveSet().boundState[i] == bound_state::kFixed;
  }

  // Every trial starts from xSaved with one coordinate changed, so gains in different coordinates
  // do not add up; the best single move wins.
  void CoordinateMoves() {
    for (int i = 0; i < n_; ++i) {
      if (Fixed(i)) continue;
      const double x0 = run_.Iterate().xSaved[i];
      // The move is relative for large values and absolute for small ones: with step 0.1, x0 = 50
      // moves by 5 and x0 = 0.3 moves by 0.1.
      const double delta = std::max(step_, step_ * std::fabs(x0));
      double up = x0 + delta;
      if (run_.Shape().hasBounds != 0 && run_.Constraints().upperBounds[i] < DBL_MAX)
        up = std::min(up, run_.Constraints().upperBounds[i]);
      // A coordinate already on its upper bound is clipped back to x0, and evaluating the start
      // again would gain nothing. The downward move has the same guard.
      if (up != x0) {
        run_.Iterate().x[i] = up;
        Try();
      }
      double down = x0 - delta;
      if (run_.Shape().hasBounds != 0 && run_.Constraints().lowerBounds[i] > -DBL_MAX)
        down = std::max(down, run_.Constraints().lowerBounds[i]);
      if (down != x0) {
        run_.Iterate().x[i] = down;
        Try();
      }
      // Puts the coordinate back whether or not a trial succeeded, since an improvement has
      // already been copied to diffVector.
      run_.Iterate().x[i] = x0;
    }
  }

  // x = x0 + alpha d for the null-space direction d held in x.
  void StepAlongNullSpaceDirection() {
    // Rescaling to length root_ means only the orientation of the incoming vector matters. A
    // vector of vanishing norm is left as it is, to avoid dividing by it.
    const double norm = ScaledNorm(Leading(run_.Iterate().x, n_));
    if (norm > DBL_MIN) {
      for (int i = 0; i < n_; ++i) run_.Iterate().x[i] *= root_ / norm;
    }
    for (int i = 0; i < n_; ++i) run_.Iterate().direction[i] = run_.Iterate().x[i];
    int blocking = 0;
    FindBlockingConstraint(run_.Shape(), run_.Settings(), run_.Slots(), run_.Constraints(), run_.ActiveSet(),
                           run_.Progress(), 0, 0, 0, Leading(run_.Iterate().xSaved, run_.Shape().paramCount),
                           Leading(run_.Iterate().direction, run_.Shape().paramCount), blocking, {});
    // The ratio test reports through the shared progress record, so the step has to be read after
    // the call and before another ratio test overwrites it.
    const double alpha = run_.Progress().maxFeasibleStep;
    for (int i = 0; i < n_; ++i)
      run_.Iterate().x[i] = run_.Iterate().xSaved[i] + alpha * run_.Iterate().direction[i];
  }

  // The basis is stored by rows with stride n_, even though only FreeCount() rows and free_
  // columns are used. Row j belongs to the parameter FreeParameter(j).
  double Z(int j, int k) const {
    return run_.ActiveSet().nullSpaceBasis[static_cast<std::size_t>(j) * n_ + k];
  }
  int FreeParameter(int j) const {
    return !run_.ActiveSet().freeIndexList.empty() ? run_.ActiveSet().freeIndexList[j] : j;
  }
  // Parameters not held by an active bound, which is the number of basis rows. It differs from
  // free_, the number of columns, when linear constraints are active too.
  int FreeCount() const { return n_ - run_.ActiveSet().activeBoundCount; }

  void NullSpaceMoves() {
    if (!null_moves_ || free_ <= 0) return;
    for (int k = 0; k < free_; ++k) {
      for (double sign : {1.0, -1.0}) {
        // Clearing x first leaves the parameters held by bounds at zero in the direction, so the
        // step does not move them.
        for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = 0.0;
        for (int j = 0; j < FreeCount(); ++j) run_.Iterate().x[FreeParameter(j)] = sign * step_ * Z(j, k);
        StepAlongNullSpaceDirection();
        Try();
      }
      for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
    }
  }

  // Centres the draw on zero and scales it by the step: a drawn 0.75 with step 0.1 gives 0.05, and
  // 0.25 gives -0.05.
  double Draw() { return (UniformRandom(seed_) - 0.5) * (2.0 * step_); }

  // Moves a trial value that left a two-sided box well inside it instead of onto the bound;
  // one-sided bounds are simply clipped. In the box 0 to 4 a value of 5 becomes 2, and in the box
  // 0 to 50 a value of 60 becomes 45.
  void BringIntoBox(int i) {
    const double lo = run_.Constraints().lowerBounds[i];
    const double up = run_.Constraints().upperBounds[i];
    double& xi = run_.Iterate().x[i];
    if (lo > -DBL_MAX && up < DBL_MAX) {
      const double width = up - lo;
      if (xi > up) {
        if (width < 10.0) {
          xi = lo + 0.5 * width;
        } else {
          xi = up - std::max(1.0, 0.1 * std::fabs(up));
          if (xi < lo) xi = lo + std::max(1.0, 0.1 * std::fabs(lo));
        }
      } else if (xi < lo) {
        xi = width < 10.0 ? lo + 0.5 * width : lo + std::max(1.0, 0.1 * std::fabs(lo));
      }
    }
    // These clips are needed even after the moves above, which can overshoot a box far from zero.
    // In the box 950 to 1000 a value of 1100 goes to 900, then to 1045, and only this line brings
    // it to 1000.
    if (up < DBL_MAX) xi = std::min(xi, up);
    if (lo > -DBL_MAX) xi = std::max(xi, lo);
  }

  // Stops at the first improvement, unlike the coordinate and null-space stages, which try all
  // their moves and keep the best. Each pass rebuilds x from xSaved, so a failed pass needs no
  // undoing.
  bool RandomMoves() {
    const int passes = reduce_ ? kRandomPassesReduced : kRandomPasses;
    for (int pass = 0; pass < passes; ++pass) {
      for (int i = 0; i < n_; ++i) {
        const double t = Draw();
        const double x0 = run_.Iterate().xSaved[i];
        // Takes the larger of the relative and absolute step: t = 0.05 with x0 = -4 gives -0.2,
        // while x0 = 0.5 gives 0.05.
        const double step = std::fabs(t * x0) > std::fabs(t) ? t * x0 : t;
        run_.Iterate().x[i] = x0 + step;
        if (run_.Shape().hasBounds != 0) BringIntoBox(i);
      }
      if (Try()) return true;
      if (null_moves_ && free_ > 0) {
        for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = 0.0;
        for (int k = 0; k < free_; ++k) {
          const double t = Draw();
          for (int j = 0; j < FreeCount(); ++j) run_.Iterate().x[FreeParameter(j)] += t * Z(j, k);
        }
        StepAlongNullSpaceDirection();
        // Counting violations first spares an objective evaluation at points that break a
        // constraint.
        if (ops_.countViolations(run_, ViolationMarking::kCountOnly, run_.ActiveSet().tolRetry) == 0 && Try())
          return true;
      }
    }
    return false;
  }

  void UseBestTrial() {
    for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Work().diffVector[i];
    run_.Iterate().f = w_;
  }

  // Reached only after Try has accepted a point, so diffVector and w_ are valid and the result is
  // 1 on every path. The rest only decides whether a line search may improve on that point.
  int Finish() {
    UseBestTrial();
    run_.Progress().fPrevious = v_;
    for (int i = 0; i < n_; ++i)
      run_.Iterate().direction[i] = run_.Work().diffVector[i] - run_.Iterate().xSaved[i];
    if (run_.Settings().derivativeLevel == 0 || run_.Shape().hasNonlinear != 0) return 1;
    double slope = 0.0;
    for (int i = 0; i < n_; ++i) slope += run_.Iterate().direction[i] * run_.Iterate().gradient[i];
    const double n_tol = run_.Stopping().fConv * std::max(std::fabs(v_), run_.Stopping().fSize);
    const double t_tol = run_.Stopping().absFConv > n_tol ? run_.Stopping().absFConv
                                                          : std::max(-0.25 * slope, n_tol);
    // Refines only when the slope is clearly downhill and the gain is small beside it. With slope
    // -0.4 and tiny tolerances t_tol is 0.1, so a gain of 0.05 is refined and a gain of 0.2 is
    // accepted as it stands.
    if (slope >= -1e-8 || v_ - w_ > t_tol) return 1;
    // Refine along the step. Whatever the search gives, the best trial
    // point found stays the fallback: it is feasible and strictly better.
    if (constrained_) {
      int blocking = 0;
      FindBlockingConstraint(run_.Shape(), run_.Settings(), run_.Slots(), run_.Constraints(),
                             run_.ActiveSet(), run_.Progress(), 0, 1, 0,
                             Leading(run_.Iterate().xSaved, run_.Shape().paramCount),
                             Leading(run_.Iterate().direction, run_.Shape().paramCount), blocking, {});
      if (run_.Progress().maxFeasibleStep <= kNoStep) return 1;
    } else {
      run_.Progress().maxFeasibleStep = DBL_MAX;
    }
    // The direction is measured from xSaved, so f goes back to the value there before the search.
    // w_ still holds the best trial for the comparison afterwards.
    run_.Iterate().f = v_;
    int searched = 0;
    {
      ProbeSearchSettings settings(run_);
      searched = SearchStepGolden(run_);
      run_.Progress().stepLength = settings.saved_step();
    }
    // The search has to beat the best trial, not merely the start; otherwise x and f are copied
    // back from that trial.
    if (searched != 0 || !(run_.Iterate().f < w_)) {
      UseBestTrial();
      return 1;
    }
    if (run_.Settings().constraintMode != 0 && constrained_)
      static_cast<void>(ops_.setupActiveSet(run_, FactorKeeper::kTechnique));
    return 1;
  }

  const SolverParts run_;
  const ActiveSetOperations& ops_;
  bool reduce_;
  bool constrained_ = false;
  bool null_moves_ = false;
  bool improved_ = false;
  double step_ = 0.1;
  double root_ = 0.0;
  double start_violation_ = 0.0;
  double v_ = 0.0;
  double w_ = 0.0;
  int free_ = 0;
  int n_ = 0;
  std::int32_t seed_ = kProbeSeed;
};

// Storage the negative-curvature probe installs for its call and gives back.
class ProbeStorage {
 public:
  explicit ProbeStorage(const SolverParts& run)
      : run_(run),
        hessian_(run.Iterate().packedHessian),
        reduced_(run.ActiveSet().reducedHessian),
        fd_work_(run.Work().fdWork),
        pivots_(run.Work().pivotIndex) {}
  // This body runs before the vectors are destroyed, so the run is back on its own views by the
  // time the lent storage is freed.
  ~ProbeStorage() {
    run_.Iterate().packedHessian = hessian_;
    run_.ActiveSet().reducedHessian = reduced_;
    run_.Work().fdWork = fd_work_;
    run_.Work().pivotIndex = pivots_;
  }
  // Zero-fills the owner and returns a view of it. Taking again from the same vector may
  // reallocate it and leave the earlier view dangling, so each owner is taken from once.
  std::span<double> Take(std::vector<double>& owner, std::size_t count) {
    owner.assign(count, 0.0);
    return owner;
  }
  std::vector<double> hessian, reduced, fd_work, work;
  std::vector<std::int32_t> pivots;

 private:
  const SolverParts run_;
  std::span<double> hessian_;
  std::span<double> reduced_;
  std::span<double> fd_work_;
  std::span<std::int32_t> pivots_;
};

// A plain function, because EvaluateLocalModel takes the setup step as a pointer. It passes the
// outcome on as an integer code.
int SetupForModel(const SolverParts& run) {
  return Code(InstalledOperations(run.Slots()).setupActiveSet(run, FactorKeeper::kTechnique));
}

// Pivoted Cholesky of the packed R (order m) in place, stopping at the first
// step whose largest remaining diagonal is at most DBL_MIN; returns that
// step (m when complete).
int PivotedCholesky(int m, std::span<double> R, std::span<std::int32_t> order) {
  KESTREL_ASSERT(R.size() >= PackedSize(m) && SpanHolds(order, m));
  for (int i = 0; i < m; ++i) order[i] = i;
  for (int b = 0; b < m; ++b) {
    int p = b;
    for (int k = b + 1; k < m; ++k) {
      if (R[PackedIndex(k, k)] > R[PackedIndex(p, p)]) p = k;
    }
    // The largest remaining diagonal is no longer positive, so the matrix is not positive
    // definite. Rows 0 to b-1 hold finished factor rows, and the trailing block holds what is left
    // after elimination, which the caller examines.
    if (!(R[PackedIndex(p, p)] > DBL_MIN)) return b;
    if (p != b) {
      // Exchanges rows and columns b and p within the lower triangle: the finished factor rows,
      // the stretch between b and p, the part below p, then the diagonal. For b = 0 and p = 2,
      // element (1,0) trades with (2,1) and (3,0) with (3,2). Element (p, b) maps onto itself and
      // is left out.
      for (int k = 0; k < b; ++k) std::swap(R[PackedIndex(b, k)], R[PackedIndex(p, k)]);
      for (int k = b + 1; k < p; ++k) std::swap(R[PackedIndex(k, b)], R[PackedIndex(p, k)]);
      for (int k = p + 1; k < m; ++k) std::swap(R[PackedIndex(k, b)], R[PackedIndex(k, p)]);
      std::swap(R[PackedIndex(b, b)], R[PackedIndex(p, p)]);
      std::swap(order[b], order[p]);
    }
    const double root = std::sqrt(R[PackedIndex(b, b)]);
    R[PackedIndex(b, b)] = root;
    for (int i = b + 1; i < m; ++i) R[PackedIndex(i, b)] /= root;
    // Subtracts the new column's outer product from the trailing block, so its diagonals are the
    // true pivots for the next choice.
    for (int i = b + 1; i < m; ++i) {
      for (int j = b + 1; j <= i; ++j) R[PackedIndex(i, j)] -= R[PackedIndex(i, b)] * R[PackedIndex(j, b)];
    }
  }
  return m;
}

}  // namespace

int ProbeByPerturbation(const SolverParts& run, int reduce) { return Perturbation(run, reduce).Run(); }

int ProbeByNegativeCurvature(const SolverParts& run, int projection) {
  if (run.Settings().derivativeLevel == 0) return curvature::kRefused;
  const ActiveSetOperations& ops = InstalledOperations(run.Slots());
  const bool constrained = run.Shape().hasLinear != 0 || run.Shape().hasNonlinear != 0;
  // Projection needs a constraint mode when general constraints exist. Without projection the
  // probe refuses nonlinear constraints and evaluates the model with no setup step.
  const bool use_projection = projection != 0 && (!constrained || run.Settings().constraintMode != 0);
  if (!use_projection) {
    if (run.Shape().hasNonlinear != 0) return curvature::kRefused;
    projection = 0;
  }
  const int n = run.Shape().paramCount;
  const bool diagonal = run.Settings().hessianStorage == storage::kDiagonal;
  if (use_projection && (run.Shape().hasBounds != 0 || constrained))
    ops.countViolations(run, ViolationMarking::kMarkStates, run.ActiveSet().tolRetry);

  ProbeStorage storage(run);
  const bool reduced = constrained &&
                       run.ActiveSet().activeBoundCount + run.ActiveSet().activeLinearCount > 0;
  if (run.Iterate().packedHessian.empty()) {
    run.Iterate().packedHessian = storage.Take(storage.hessian,
                                               diagonal ? static_cast<std::size_t>(n) : PackedSize(n));
  }
  // Here the reduced Hessian shares the Hessian's array, so the factorisation overwrites the
  // Hessian. Otherwise the two must be apart, and a view onto the same data is replaced by lent
  // storage.
  if (!reduced) {
    run.ActiveSet().reducedHessian = run.Iterate().packedHessian;
  } else if (run.ActiveSet().reducedHessian.empty() ||
             run.ActiveSet().reducedHessian.data() == run.Iterate().packedHessian.data()) {
    run.ActiveSet().reducedHessian = storage.Take(storage.reduced, PackedSize(n));
  }
  if (run.Work().fdWork.empty())
    run.Work().fdWork = storage.Take(storage.fd_work, static_cast<std::size_t>(n + 2));
  if (run.Work().pivotIndex.empty()) {
    storage.pivots.assign(static_cast<std::size_t>(n), 0);
    run.Work().pivotIndex = storage.pivots;
  }
  const std::span<double> work = storage.Take(storage.work, static_cast<std::size_t>(n));
  // Diagonal storage is handled from the Hessian itself, not a packed
  // reduced copy that would not fit the diagonal's storage.
  const std::span<double> reduced_storage = run.ActiveSet().reducedHessian;
  if (diagonal) run.ActiveSet().reducedHessian = {};
  const int model = EvaluateLocalModel(run, projection != 0 ? &SetupForModel : nullptr, Leading(work, n));
  run.ActiveSet().reducedHessian = reduced_storage;
  if (model != 0) return curvature::kRefused;
  // Read again after the model evaluation, whose setup step may have changed the active set. With
  // as many active constraints as parameters nothing is free to move.
  const int k = run.ActiveSet().activeBoundCount + run.ActiveSet().activeLinearCount;
  if (k >= n) return curvature::kPositiveDefinite;
  const int m = n - k;
  const double v = run.Iterate().f;
  for (int i = 0; i < n; ++i) run.Iterate().xSaved[i] = run.Iterate().x[i];
  const std::span<double> d = run.Iterate().direction;
  for (int i = 0; i < n; ++i) d[i] = 0.0;

  if (diagonal) {
    int chosen = -1;
    bool singular = false;
    // Picks the most negative diagonal entry among the free parameters: entries 2, -3 and -5
    // select the third. chosen is a parameter index, not a position in the free list, so it can
    // index d directly.
    for (int j = 0; j < m; ++j) {
      const int p = run.Shape().hasBounds != 0 && !run.ActiveSet().freeIndexList.empty()
                        ? run.ActiveSet().freeIndexList[j]
                        : j;
      const double h = run.Iterate().packedHessian[p];
      if (h < -DBL_MIN && (chosen < 0 || h < run.Iterate().packedHessian[chosen])) chosen = p;
      if (h >= -DBL_MIN && h < DBL_MIN) singular = true;
    }
    if (chosen < 0) return singular ? curvature::kSingular : curvature::kPositiveDefinite;
    d[chosen] = -1.0;
  } else {
    const std::span<double> R = run.ActiveSet().reducedHessian;
    // Taken before the factorisation overwrites the diagonal; it sets the size below which a
    // negative pivot is put down to rounding.
    double scale = 0.0;
    for (int j = 0; j < m; ++j) scale = std::max(scale, std::fabs(R[PackedIndex(j, j)]));
    const int k0 = PivotedCholesky(m, Leading(R, PackedSize(m)), Leading(run.Work().pivotIndex, m));
    if (k0 == m) return curvature::kPositiveDefinite;
    // The factorisation stopped because no remaining pivot is positive. The most negative one is
    // moved to position k0, with its factor row and its entry in the order, to give the strongest
    // curvature on offer.
    int p = k0;
    for (int q = k0 + 1; q < m; ++q) {
      if (R[PackedIndex(q, q)] < R[PackedIndex(p, p)]) p = q;
    }
    if (p != k0) {
      for (int q = 0; q < k0; ++q) std::swap(R[PackedIndex(k0, q)], R[PackedIndex(p, q)]);
      for (int q = k0 + 1; q < p; ++q) std::swap(R[PackedIndex(q, k0)], R[PackedIndex(p, q)]);
      for (int q = p + 1; q < m; ++q) std::swap(R[PackedIndex(q, k0)], R[PackedIndex(q, p)]);
      std::swap(R[PackedIndex(k0, k0)], R[PackedIndex(p, p)]);
      std::swap(run.Work().pivotIndex[k0], run.Work().pivotIndex[p]);
    }
    const double t = R[PackedIndex(k0, k0)];
    // A curvature within rounding of zero is no direction to follow.
    if (!(t < -DBL_MIN) || t >= -64.0 * machine::kEpsilon * scale) return curvature::kSingular;
    const std::span<double> y = !run.ActiveSet().rotationWork.empty() ? run.ActiveSet().rotationWork : work;
    for (int i = 0; i < m; ++i) y[i] = 0.0;
    // Back substitution with the transposed factor, so that (y, -1) has curvature exactly t. For
    // the matrix with rows (4, 2) and (2, -1), the factor is 2, the row entry 1 and t = -2; y =
    // 0.5, and the direction (0.5, -1) gives 1 - 2 - 1 = -2.
    for (int i = k0 - 1; i >= 0; --i) {
      double sum = R[PackedIndex(k0, i)];
      for (int j = i + 1; j < k0; ++j) sum -= R[PackedIndex(j, i)] * y[j];
      const double lii = R[PackedIndex(i, i)];
      y[i] = lii == 0.0 ? 0.0 : sum / lii;
    }
    // Positions after k0 stay zero. The vector is still in pivot order, and the scatter below
    // returns it to the order of the reduced space: with order (1, 0), (0.5, -1) becomes (-1,
    // 0.5).
    y[k0] = -1.0;
    // The pivoted factorisation wrote this order: a permutation of 0 .. m-1.
    ScatterAlongCheckedList(PivotList(Leading(run.Work().pivotIndex, m), m), PermutedPart(Leading(y, m), m));
    if (k > 0 || run.Shape().hasBounds != 0) {
      ScatterReduced(run.Shape(), run.Settings(), run.ActiveSet(), Leading(y, n), Leading(d, n));
    } else {
      for (int i = 0; i < n; ++i) d[i] = y[i];
    }
  }

  // Check the curvature at x0 with the Hessian evaluated there again. A
  // failed evaluation does not end the probe: the test reads the Hessian the
  // call leaves.
  [[maybe_unused]] const int reevaluated = EvaluateObjectiveAndHessian(DifferencePartsOf(run));
  // Reuses work, which y may also occupy; by now y has been carried over into d, so nothing is
  // lost.
  const std::span<double> hd = work;
  if (diagonal) {
    for (int i = 0; i < n; ++i) hd[i] = run.Iterate().packedHessian[i] * d[i];
  } else {
    MultiplyPackedSymmetric(n, {}, Leading(run.Iterate().packedHessian, PackedSize(n)), Leading(d, n),
                            Leading(hd, n));
  }
  // The evaluation above may have rewritten f, and both the search and the final comparison start
  // from the value at the stopping point.
  run.Iterate().f = v;
  if (DotUnderflowSafe(Leading(d, n), Leading(hd, n)) >= 0.0) return curvature::kSingular;
  const double norm = ScaledNorm(Leading(d, n));
  if (norm <= DBL_MIN) return curvature::kNoGain;
  // Scale to the size of the point; at x = 0 to unit length.
  const double length = std::max(ScaledNorm(Leading(run.Iterate().x, n)), 1.0);
  // With a point of norm 5 and a direction of norm 0.5 the factor is 10; a point of norm 0.2 is
  // treated as length 1.
  for (int i = 0; i < n; ++i) d[i] *= length / norm;

  if (run.Shape().hasBounds != 0 || constrained) {
    int blocking = 0;
    FindBlockingConstraint(run.Shape(), run.Settings(), run.Slots(), run.Constraints(), run.ActiveSet(),
                           run.Progress(), 0, 1, 0, Leading(run.Iterate().xSaved, run.Shape().paramCount),
                           Leading(d, run.Shape().paramCount), blocking, {});
    // With nothing in the way the search gets an unlimited step, whatever the ratio test left in
    // the record.
    if (blocking == kNoBlockingConstraint) run.Progress().maxFeasibleStep = DBL_MAX;
    if (run.Progress().maxFeasibleStep <= kNoStep) return curvature::kNoGain;
  } else {
    run.Progress().maxFeasibleStep = DBL_MAX;
  }
  int searched = 0;
  double saved_step = 0.0;
  {
    ProbeSearchSettings settings(run);
    saved_step = settings.saved_step();
    searched = run.Shape().hasNonlinear != 0 ? SearchStepBounded(run) : SearchStepGolden(run);
  }
  // Undoes a failed search: f, x and the step length return to their saved values. The other
  // search settings are already back, since the scope above has closed.
  auto give_back = [&] {
    run.Iterate().f = v;
    for (int i = 0; i < n; ++i) run.Iterate().x[i] = run.Iterate().xSaved[i];
    run.Progress().stepLength = saved_step;
    return curvature::kNoGain;
  };
  // Must come before the step length is restored, because it tests the step the search itself
  // took.
  if (searched != 0 || run.Progress().stepLength <= DBL_MIN || !(run.Iterate().f < v)) return give_back();
  run.Progress().stepLength = saved_step;
  if (run.Shape().hasNonlinear != 0) {
    const double violation = MeasureGeneralViolation(run, run.ActiveSet());
    // A lower objective bought with a larger constraint violation is rejected. maxViolation is
    // updated only on acceptance, so give_back has no need to restore it.
    if (violation > run.Progress().maxViolation) return give_back();
    run.Progress().maxViolation = violation;
  }
  return curvature::kImproved;
}

}  // namespace kestrel::optimizer
