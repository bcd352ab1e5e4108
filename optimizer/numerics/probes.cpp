#include "optimizer/numerics/probes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/uniform_random.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/array_views.h"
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

constexpr double kNoStep = machine::kSmallestNormalTimes1e2;
constexpr int kRandomPasses = 20;
constexpr int kRandomPassesReduced = 10;
constexpr int kStartRepairs = 3;

// Line-search settings of the probes, restored on destruction.
class ProbeSearchSettings {
 public:
  explicit ProbeSearchSettings(OptimizerContext& ctx)
      : ctx_(ctx),
        level_(ctx.derivativeLevel),
        instep_(ctx.instep),
        step_(ctx.stepLength),
        damp_(ctx.stepFactor) {
    ctx.derivativeLevel = 0;
    ctx.instep = 2.0;
    ctx.stepLength = 1.0;
    ctx.stepFactor = 1.0;
  }
  ~ProbeSearchSettings() {
    ctx_.derivativeLevel = level_;
    ctx_.instep = instep_;
    ctx_.stepFactor = damp_;
  }
  double saved_step() const { return step_; }

 private:
  OptimizerContext& ctx_;
  std::int32_t level_;
  double instep_, step_, damp_;
};

class Perturbation {
 public:
  Perturbation(OptimizerContext& ctx, int reduce)
      : ctx_(ctx), ops_(InstalledOperations(ctx)), reduce_(reduce != 0) {}

  int Run() {
    if (ctx_.constraintMode == 2) return kInconsistent;
    double s = ctx_.probeStep;
    if (IsUnset(s) || s <= DBL_MIN) s = 0.1;
    if (reduce_) s *= 0.1;
    step_ = s;
    root_ = std::sqrt(s);
    constrained_ = ctx_.hasBounds != 0 || ctx_.hasLinear != 0;
    null_moves_ = ctx_.hasLinear != 0 && ctx_.constraintMode != 0;
    if (!EvaluateStart()) return 0;
    if (constrained_ && ctx_.constraintMode != 0) ops_.setupActiveSet(ctx_, 0);
    start_violation_ = MeasureMaxViolation(ctx_, ctx_.ActiveSet());
    v_ = ctx_.f;
    w_ = v_;
    free_ = FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet());
    n_ = ctx_.paramCount;
    for (int i = 0; i < n_; ++i) ctx_.xSaved[i] = ctx_.x[i];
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
    int last_count = -1;
    for (int repair = 0; repair <= kStartRepairs; ++repair) {
      if (!EvaluateObjectiveSlot(ctx_)) return false;
      if (!constrained_) return true;
      const int count = ops_.countViolations(ctx_, 1, 0);
      if (count == 0) return true;
      if (count == last_count || ops_.makeStartFeasible(ctx_, -1) < 0) return false;
      last_count = count;
    }
    return false;
  }

  void RestoreStart() {
    ctx_.f = v_;
    for (int i = 0; i < n_; ++i) ctx_.x[i] = ctx_.xSaved[i];
  }

  // Evaluates x and keeps it when strictly better and no more violated.
  bool Try() {
    if (!EvaluateObjectiveSlot(ctx_)) return false;
    const double f = ctx_.f;
    if (MeasureMaxViolation(ctx_, ctx_.ActiveSet()) > start_violation_ || !(f < w_)) return false;
    w_ = f;
    for (int i = 0; i < n_; ++i) ctx_.diffVector[i] = ctx_.x[i];
    improved_ = true;
    return true;
  }

  bool Fixed(int i) const {
    return ctx_.hasBounds != 0 && ctx_.boundState != nullptr && ctx_.boundState[i] == bound_state::kFixed;
  }

  void CoordinateMoves() {
    for (int i = 0; i < n_; ++i) {
      if (Fixed(i)) continue;
      const double x0 = ctx_.xSaved[i];
      const double delta = std::max(step_, step_ * std::fabs(x0));
      double up = x0 + delta;
      if (ctx_.hasBounds != 0 && ctx_.upperBounds[i] < DBL_MAX) up = std::min(up, ctx_.upperBounds[i]);
      if (up != x0) {
        ctx_.x[i] = up;
        Try();
      }
      double down = x0 - delta;
      if (ctx_.hasBounds != 0 && ctx_.lowerBounds[i] > -DBL_MAX) down = std::max(down, ctx_.lowerBounds[i]);
      if (down != x0) {
        ctx_.x[i] = down;
        Try();
      }
      ctx_.x[i] = x0;
    }
  }

  // x = x0 + alpha d for the null-space direction d held in x.
  void StepAlongNullSpaceDirection() {
    const double norm = ScaledNorm({ctx_.x, static_cast<std::size_t>(n_)});
    if (norm > DBL_MIN) {
      for (int i = 0; i < n_; ++i) ctx_.x[i] *= root_ / norm;
    }
    for (int i = 0; i < n_; ++i) ctx_.direction[i] = ctx_.x[i];
    int blocking = 0;
    FindBlockingConstraint(ctx_.Shape(), ctx_.Settings(), ctx_.Slots(), ctx_.Constraints(), ctx_.ActiveSet(),
                           ctx_.Progress(), 0, 0, 0, ArrayView(ctx_.xSaved, ctx_.paramCount),
                           ArrayView(ctx_.direction, ctx_.paramCount), blocking, {});
    const double alpha = ctx_.maxFeasibleStep;
    for (int i = 0; i < n_; ++i) ctx_.x[i] = ctx_.xSaved[i] + alpha * ctx_.direction[i];
  }

  double Z(int j, int k) const { return ctx_.nullSpaceBasis[static_cast<std::size_t>(j) * n_ + k]; }
  int FreeParameter(int j) const { return ctx_.freeIndexList != nullptr ? ctx_.freeIndexList[j] : j; }
  int FreeCount() const { return n_ - ctx_.activeBoundCount; }

  void NullSpaceMoves() {
    if (!null_moves_ || free_ <= 0) return;
    for (int k = 0; k < free_; ++k) {
      for (double sign : {1.0, -1.0}) {
        for (int i = 0; i < n_; ++i) ctx_.x[i] = 0.0;
        for (int j = 0; j < FreeCount(); ++j) ctx_.x[FreeParameter(j)] = sign * step_ * Z(j, k);
        StepAlongNullSpaceDirection();
        Try();
      }
      for (int i = 0; i < n_; ++i) ctx_.x[i] = ctx_.xSaved[i];
    }
  }

  double Draw() { return (UniformRandom(seed_) - 0.5) * (2.0 * step_); }

  void BringIntoBox(int i) {
    const double lo = ctx_.lowerBounds[i];
    const double up = ctx_.upperBounds[i];
    double& xi = ctx_.x[i];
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
    if (up < DBL_MAX) xi = std::min(xi, up);
    if (lo > -DBL_MAX) xi = std::max(xi, lo);
  }

  bool RandomMoves() {
    const int passes = reduce_ ? kRandomPassesReduced : kRandomPasses;
    for (int pass = 0; pass < passes; ++pass) {
      for (int i = 0; i < n_; ++i) {
        const double t = Draw();
        const double x0 = ctx_.xSaved[i];
        const double step = std::fabs(t * x0) > std::fabs(t) ? t * x0 : t;
        ctx_.x[i] = x0 + step;
        if (ctx_.hasBounds != 0) BringIntoBox(i);
      }
      if (Try()) return true;
      if (null_moves_ && free_ > 0) {
        for (int i = 0; i < n_; ++i) ctx_.x[i] = 0.0;
        for (int k = 0; k < free_; ++k) {
          const double t = Draw();
          for (int j = 0; j < FreeCount(); ++j) ctx_.x[FreeParameter(j)] += t * Z(j, k);
        }
        StepAlongNullSpaceDirection();
        if (ops_.countViolations(ctx_, 0, ctx_.tolRetry) == 0 && Try()) return true;
      }
    }
    return false;
  }

  void UseBestTrial() {
    for (int i = 0; i < n_; ++i) ctx_.x[i] = ctx_.diffVector[i];
    ctx_.f = w_;
  }

  int Finish() {
    UseBestTrial();
    ctx_.fPrevious = v_;
    for (int i = 0; i < n_; ++i) ctx_.direction[i] = ctx_.diffVector[i] - ctx_.xSaved[i];
    if (ctx_.derivativeLevel == 0 || ctx_.hasNonlinear != 0) return 1;
    double slope = 0.0;
    for (int i = 0; i < n_; ++i) slope += ctx_.direction[i] * ctx_.gradient[i];
    const double n_tol = ctx_.fConv * std::max(std::fabs(v_), ctx_.fSize);
    const double t_tol = ctx_.absFConv > n_tol ? ctx_.absFConv : std::max(-0.25 * slope, n_tol);
    if (slope >= -1e-8 || v_ - w_ > t_tol) return 1;
    // Refine along the step. Whatever the search gives, the best trial
    // point found stays the fallback: it is feasible and strictly better.
    if (constrained_) {
      int blocking = 0;
      FindBlockingConstraint(ctx_.Shape(), ctx_.Settings(), ctx_.Slots(), ctx_.Constraints(),
                             ctx_.ActiveSet(), ctx_.Progress(), 0, 1, 0,
                             ArrayView(ctx_.xSaved, ctx_.paramCount),
                             ArrayView(ctx_.direction, ctx_.paramCount), blocking, {});
      if (ctx_.maxFeasibleStep <= kNoStep) return 1;
    } else {
      ctx_.maxFeasibleStep = DBL_MAX;
    }
    ctx_.f = v_;
    int searched = 0;
    {
      ProbeSearchSettings settings(ctx_);
      searched = SearchStepGolden(ctx_);
      ctx_.stepLength = settings.saved_step();
    }
    if (searched != 0 || !(ctx_.f < w_)) {
      UseBestTrial();
      return 1;
    }
    if (ctx_.constraintMode != 0 && constrained_) ops_.setupActiveSet(ctx_, 0);
    return 1;
  }

  OptimizerContext& ctx_;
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
  explicit ProbeStorage(OptimizerContext& ctx)
      : ctx_(ctx),
        hessian_(ctx.packedHessian),
        reduced_(ctx.reducedHessian),
        fd_work_(ctx.fdWork),
        pivots_(ctx.pivotIndex) {}
  ~ProbeStorage() {
    ctx_.packedHessian = hessian_;
    ctx_.reducedHessian = reduced_;
    ctx_.fdWork = fd_work_;
    ctx_.pivotIndex = pivots_;
  }
  double* Take(std::vector<double>& owner, std::size_t count) {
    owner.assign(count, 0.0);
    return owner.data();
  }
  std::vector<double> hessian, reduced, fd_work, work;
  std::vector<std::int32_t> pivots;

 private:
  OptimizerContext& ctx_;
  double* hessian_;
  double* reduced_;
  double* fd_work_;
  std::int32_t* pivots_;
};

int SetupForModel(const ActiveSetParts& run) { return InstalledOperations(run.Slots()).setupActiveSet(run, 0); }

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
    if (!(R[PackedIndex(p, p)] > DBL_MIN)) return b;
    if (p != b) {
      for (int k = 0; k < b; ++k) std::swap(R[PackedIndex(b, k)], R[PackedIndex(p, k)]);
      for (int k = b + 1; k < p; ++k) std::swap(R[PackedIndex(k, b)], R[PackedIndex(p, k)]);
      for (int k = p + 1; k < m; ++k) std::swap(R[PackedIndex(k, b)], R[PackedIndex(k, p)]);
      std::swap(R[PackedIndex(b, b)], R[PackedIndex(p, p)]);
      std::swap(order[b], order[p]);
    }
    const double root = std::sqrt(R[PackedIndex(b, b)]);
    R[PackedIndex(b, b)] = root;
    for (int i = b + 1; i < m; ++i) R[PackedIndex(i, b)] /= root;
    for (int i = b + 1; i < m; ++i) {
      for (int j = b + 1; j <= i; ++j) R[PackedIndex(i, j)] -= R[PackedIndex(i, b)] * R[PackedIndex(j, b)];
    }
  }
  return m;
}

}  // namespace

int ProbeByPerturbation(OptimizerContext& ctx, int reduce) { return Perturbation(ctx, reduce).Run(); }

int ProbeByNegativeCurvature(OptimizerContext& ctx, int projection) {
  if (ctx.derivativeLevel == 0) return curvature::kRefused;
  const ActiveSetOperations& ops = InstalledOperations(ctx);
  const bool constrained = ctx.hasLinear != 0 || ctx.hasNonlinear != 0;
  const bool use_projection = projection != 0 && (!constrained || ctx.constraintMode != 0);
  if (!use_projection) {
    if (ctx.hasNonlinear != 0) return curvature::kRefused;
    projection = 0;
  }
  const int n = ctx.paramCount;
  const bool diagonal = ctx.hessianStorage == storage::kDiagonal;
  if (use_projection && (ctx.hasBounds != 0 || constrained)) ops.countViolations(ctx, 1, ctx.tolRetry);

  ProbeStorage storage(ctx);
  const bool reduced = constrained && ctx.activeBoundCount + ctx.activeLinearCount > 0;
  if (ctx.packedHessian == nullptr) {
    ctx.packedHessian = storage.Take(storage.hessian, diagonal ? static_cast<std::size_t>(n) : PackedSize(n));
  }
  if (!reduced) {
    ctx.reducedHessian = ctx.packedHessian;
  } else if (ctx.reducedHessian == nullptr || ctx.reducedHessian == ctx.packedHessian) {
    ctx.reducedHessian = storage.Take(storage.reduced, PackedSize(n));
  }
  if (ctx.fdWork == nullptr) ctx.fdWork = storage.Take(storage.fd_work, static_cast<std::size_t>(n + 2));
  if (ctx.pivotIndex == nullptr) {
    storage.pivots.assign(static_cast<std::size_t>(n), 0);
    ctx.pivotIndex = storage.pivots.data();
  }
  double* work = storage.Take(storage.work, static_cast<std::size_t>(n));
  // Diagonal storage is handled from the Hessian itself, not a packed
  // reduced copy that would not fit the diagonal's storage.
  double* const reduced_storage = ctx.reducedHessian;
  if (diagonal) ctx.reducedHessian = nullptr;
  const int model = EvaluateLocalModel(ctx, projection != 0 ? &SetupForModel : nullptr, ArrayView(work, n));
  ctx.reducedHessian = reduced_storage;
  if (model != 0) return curvature::kRefused;
  const int k = ctx.activeBoundCount + ctx.activeLinearCount;
  if (k >= n) return curvature::kPositiveDefinite;
  const int m = n - k;
  const double v = ctx.f;
  for (int i = 0; i < n; ++i) ctx.xSaved[i] = ctx.x[i];
  double* d = ctx.direction;
  for (int i = 0; i < n; ++i) d[i] = 0.0;

  if (diagonal) {
    int chosen = -1;
    bool singular = false;
    for (int j = 0; j < m; ++j) {
      const int p = ctx.hasBounds != 0 && ctx.freeIndexList != nullptr ? ctx.freeIndexList[j] : j;
      const double h = ctx.packedHessian[p];
      if (h < -DBL_MIN && (chosen < 0 || h < ctx.packedHessian[chosen])) chosen = p;
      if (h >= -DBL_MIN && h < DBL_MIN) singular = true;
    }
    if (chosen < 0) return singular ? curvature::kSingular : curvature::kPositiveDefinite;
    d[chosen] = -1.0;
  } else {
    double* R = ctx.reducedHessian;
    double scale = 0.0;
    for (int j = 0; j < m; ++j) scale = std::max(scale, std::fabs(R[PackedIndex(j, j)]));
    const int k0 = PivotedCholesky(m, ArrayView(R, PackedSize(m)), ArrayView(ctx.pivotIndex, m));
    if (k0 == m) return curvature::kPositiveDefinite;
    int p = k0;
    for (int q = k0 + 1; q < m; ++q) {
      if (R[PackedIndex(q, q)] < R[PackedIndex(p, p)]) p = q;
    }
    if (p != k0) {
      for (int q = 0; q < k0; ++q) std::swap(R[PackedIndex(k0, q)], R[PackedIndex(p, q)]);
      for (int q = k0 + 1; q < p; ++q) std::swap(R[PackedIndex(q, k0)], R[PackedIndex(p, q)]);
      for (int q = p + 1; q < m; ++q) std::swap(R[PackedIndex(q, k0)], R[PackedIndex(q, p)]);
      std::swap(R[PackedIndex(k0, k0)], R[PackedIndex(p, p)]);
      std::swap(ctx.pivotIndex[k0], ctx.pivotIndex[p]);
    }
    const double t = R[PackedIndex(k0, k0)];
    // A curvature within rounding of zero is no direction to follow.
    if (!(t < -DBL_MIN) || t >= -64.0 * machine::kEpsilon * scale) return curvature::kSingular;
    double* y = ctx.rotationWork != nullptr ? ctx.rotationWork : work;
    for (int i = 0; i < m; ++i) y[i] = 0.0;
    for (int i = k0 - 1; i >= 0; --i) {
      double sum = R[PackedIndex(k0, i)];
      for (int j = i + 1; j < k0; ++j) sum -= R[PackedIndex(j, i)] * y[j];
      const double lii = R[PackedIndex(i, i)];
      y[i] = lii == 0.0 ? 0.0 : sum / lii;
    }
    y[k0] = -1.0;
    // The pivoted factorisation wrote this order: a permutation of 0 .. m-1.
    ScatterAlongCheckedList(PivotList(ArrayView(ctx.pivotIndex, m), m), PermutedPart(ArrayView(y, m), m));
    if (k > 0 || ctx.hasBounds != 0) {
      ScatterReduced(ctx.Shape(), ctx.Settings(), ctx.ActiveSet(), ArrayView(y, n), ArrayView(d, n));
    } else {
      for (int i = 0; i < n; ++i) d[i] = y[i];
    }
  }

  // Check the curvature at x0 with the Hessian evaluated there again. A
  // failed evaluation does not end the probe: the test reads the Hessian the
  // call leaves.
  [[maybe_unused]] const int reevaluated = EvaluateObjectiveAndHessian(DifferencePartsOf(ctx));
  double* hd = work;
  if (diagonal) {
    for (int i = 0; i < n; ++i) hd[i] = ctx.packedHessian[i] * d[i];
  } else {
    MultiplyPackedSymmetric(n, {}, ArrayView(ctx.packedHessian, PackedSize(n)), ArrayView(d, n),
                            ArrayView(hd, n));
  }
  ctx.f = v;
  if (DotUnderflowSafe(ArrayView(d, n), ArrayView(hd, n)) >= 0.0) return curvature::kSingular;
  const double norm = ScaledNorm({d, static_cast<std::size_t>(n)});
  if (norm <= DBL_MIN) return curvature::kNoGain;
  // Scale to the size of the point; at x = 0 to unit length.
  const double length = std::max(ScaledNorm({ctx.x, static_cast<std::size_t>(n)}), 1.0);
  for (int i = 0; i < n; ++i) d[i] *= length / norm;

  if (ctx.hasBounds != 0 || constrained) {
    int blocking = 0;
    FindBlockingConstraint(ctx.Shape(), ctx.Settings(), ctx.Slots(), ctx.Constraints(), ctx.ActiveSet(),
                           ctx.Progress(), 0, 1, 0, ArrayView(ctx.xSaved, ctx.paramCount),
                           ArrayView(d, ctx.paramCount), blocking, {});
    if (blocking == kNoBlockingConstraint) ctx.maxFeasibleStep = DBL_MAX;
    if (ctx.maxFeasibleStep <= kNoStep) return curvature::kNoGain;
  } else {
    ctx.maxFeasibleStep = DBL_MAX;
  }
  int searched = 0;
  double saved_step = 0.0;
  {
    ProbeSearchSettings settings(ctx);
    saved_step = settings.saved_step();
    searched = ctx.hasNonlinear != 0 ? SearchStepBounded(ctx) : SearchStepGolden(ctx);
  }
  auto give_back = [&] {
    ctx.f = v;
    for (int i = 0; i < n; ++i) ctx.x[i] = ctx.xSaved[i];
    ctx.stepLength = saved_step;
    return curvature::kNoGain;
  };
  if (searched != 0 || ctx.stepLength <= DBL_MIN || !(ctx.f < v)) return give_back();
  ctx.stepLength = saved_step;
  if (ctx.hasNonlinear != 0) {
    const double violation = MeasureGeneralViolation(ctx, ctx.ActiveSet());
    if (violation > ctx.maxViolation) return give_back();
    ctx.maxViolation = violation;
  }
  return curvature::kImproved;
}

}  // namespace kestrel::optimizer
