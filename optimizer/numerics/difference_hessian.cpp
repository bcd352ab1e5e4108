#include "optimizer/numerics/difference_hessian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "module/host/debug_assert.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/difference_gradient.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {

bool UsesStoredIntervals(const TechniqueSettings& settings) {
  return settings.fdIntervalOption == 1 || settings.fdIntervalOption == 3;
}

bool DiagonalStorage(const TechniqueSettings& settings) {
  return settings.hessianStorage == storage::kDiagonal;
}

std::size_t HessianLength(const ProblemShape& shape, const TechniqueSettings& settings) {
  return DiagonalStorage(settings) ? static_cast<std::size_t>(shape.paramCount)
                                   : PackedSize(shape.paramCount);
}

void ZeroHessian(const ProblemShape& shape, const TechniqueSettings& settings, IterateState& iterate) {
  const std::size_t length = HessianLength(shape, settings);
  for (std::size_t p = 0; p < length; ++p) iterate.packedHessian[p] = 0.0;
}

double& Diag(const TechniqueSettings& settings, const IterateState& iterate, int i) {
  return DiagonalStorage(settings) ? iterate.packedHessian[i] : iterate.packedHessian[PackedIndex(i, i)];
}

bool AboveFloor(double step, double x) { return step > kStepFloor * std::max(1.0, std::fabs(x)); }

void RestoreHessianPoint(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work) {
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = work.diffVector[i];
}

// Saves and restores what every variant must give back.
struct SavedState {
  OptimizerContext& ctx;
  EvalMode mode;
  double f;
  SavedState(OptimizerContext& c, EvalMode new_mode) : ctx(c), mode(c.evalMode), f(c.f) {
    ++ctx.hessCallCount;
    ctx.evalMode = new_mode;
  }
  int Finish(int result) {
    ctx.f = f;
    ctx.evalMode = mode;
    return result;
  }
};

// Work of the gradient-based variants: fdWork, or a block of the call's own
// when the context has none; the m function values at the base point, then
// n doubles for one gradient.
class GradientScratch {
 public:
  explicit GradientScratch(const OptimizerContext& ctx) : data_(ctx.fdWork) {
    if (data_ == nullptr) {
      own_.assign(static_cast<std::size_t>(ctx.paramCount + ctx.functionCount), 0.0);
      data_ = own_.data();
    }
  }
  double* data() { return data_; }

 private:
  std::vector<double> own_;
  double* data_;
};

// Evaluates f at x with x_i += a and x_j += b (j < 0: only x_i moves).
bool ValueAt(OptimizerContext& ctx, int i, double a, int j, double b, double& out) {
  const double xi = ctx.x[i];
  const double xj = j >= 0 ? ctx.x[j] : 0.0;
  ctx.x[i] = xi + a;
  if (j >= 0) ctx.x[j] = xj + b;
  const bool ok = EvaluateObjectiveSlot(ctx);
  ctx.x[i] = xi;
  if (j >= 0) ctx.x[j] = xj;
  out = ctx.f;
  return ok;
}

// One pass of a value-based variant with retry factor s. Returns 0, or the
// failure code with *coordinate the coordinate moved at the failure.
using ValuePass = int (*)(OptimizerContext& ctx, double factor, std::span<const double> stored, double s,
                          double f_base, int& coordinate);

double ValueStep(const IterateState& iterate, int i, double factor, std::span<const double> stored,
                 double s) {
  return (1.0 + std::fabs(iterate.x[i])) * (!stored.empty() ? stored[i] : factor) * s;
}

int ForwardValuePass(OptimizerContext& ctx, double factor, std::span<const double> stored, double s,
                     double f_base, int& coordinate) {
  const int n = ctx.paramCount;
  KESTREL_ASSERT(stored.empty() || SpanHolds(stored, n));
  const bool diagonal = DiagonalStorage(ctx);
  for (int i = 0; i < n; ++i) {
    const double hi = ValueStep(ctx, i, factor, stored, s);
    coordinate = i;
    double f_i = 0.0;
    if (!ValueAt(ctx, i, hi, -1, 0.0, f_i)) return -2;
    Diag(ctx.Settings(), ctx.Iterate(), i) += f_i - f_base;
    if (!diagonal) {
      for (int k = i + 1; k < n; ++k) ctx.packedHessian[PackedIndex(k, i)] -= f_i - f_base;
    }
    double f_minus = 0.0;
    if (!ValueAt(ctx, i, -hi, -1, 0.0, f_minus)) return -3;
    Diag(ctx.Settings(), ctx.Iterate(), i) = (Diag(ctx.Settings(), ctx.Iterate(), i) - f_base + f_minus) /
                                             hi / hi;
    if (diagonal) continue;
    for (int j = 0; j < i; ++j) {
      const double hj = ValueStep(ctx, j, factor, stored, s);
      coordinate = j;
      double f_ij = 0.0;
      if (!ValueAt(ctx, i, hi, j, hj, f_ij)) return -4;
      double& h_ij = ctx.packedHessian[PackedIndex(i, j)];
      h_ij = (h_ij - f_i + f_ij) / hi / hj;
    }
  }
  return 0;
}

int CentralValuePass(OptimizerContext& ctx, double factor, std::span<const double> stored, double s,
                     double f_base, int& coordinate) {
  const int n = ctx.paramCount;
  KESTREL_ASSERT(stored.empty() || SpanHolds(stored, n));
  const bool diagonal = DiagonalStorage(ctx);
  for (int i = 0; i < n; ++i) {
    const double t = ValueStep(ctx, i, factor, stored, s);
    coordinate = i;
    double w = 0.0, d = 0.0, f2 = 0.0, g2 = 0.0;
    if (!ValueAt(ctx, i, t, -1, 0.0, w) || !ValueAt(ctx, i, 2.0 * t, -1, 0.0, f2)) return -2;
    if (!ValueAt(ctx, i, -t, -1, 0.0, d) || !ValueAt(ctx, i, -2.0 * t, -1, 0.0, g2)) return -3;
    Diag(ctx.Settings(), ctx.Iterate(), i) = (15.0 * (w - 2.0 * f_base + d) + w + d - f2 - g2) / (12.0 * t) /
                                             t;
    if (diagonal) continue;
    for (int j = i + 1; j < n; ++j) {
      const double big_j = ValueStep(ctx, j, factor, stored, s);
      coordinate = j;
      double pp = 0.0, pm = 0.0, mp = 0.0, mm = 0.0;
      if (!ValueAt(ctx, i, t, j, big_j, pp) || !ValueAt(ctx, i, t, j, -big_j, pm)) return -4;
      if (!ValueAt(ctx, i, -t, j, big_j, mp) || !ValueAt(ctx, i, -t, j, -big_j, mm)) return -5;
      ctx.packedHessian[PackedIndex(j, i)] = (pp - pm - mp + mm) / (4.0 * big_j) / t;
    }
  }
  return 0;
}

int EstimateFromValues(OptimizerContext& ctx, ValuePass pass) {
  SavedState saved(ctx, eval_mode::kDifferenceHessianValues);
  const int m = ctx.functionCount;
  const double eta = DifferenceEta(ctx.fdDigits);
  const double eta_c = CentralEta(eta);
  const std::span<const double> stored = UsesStoredIntervals(ctx)
                                             ? ArrayView(static_cast<const double*>(ctx.fdCentralIntervals),
                                                         ctx.paramCount)
                                             : std::span<const double>();
  for (int i = 0; i < ctx.paramCount; ++i) ctx.diffVector[i] = ctx.x[i];
  const bool moved = ctx.hasBounds != 0 &&
                     MoveInsideBounds(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(),
                                      ctx.ActiveSet(), true, eta_c, stored);
  if (moved && !EvaluateObjectiveSlot(ctx)) {
    RestoreHessianPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    return saved.Finish(EvaluateObjectiveSlot(ctx) ? fd_result::kNoUsableStep : fd_result::kFinalObjective);
  }
  const double f_base = moved ? ctx.f : saved.f;
  if (ctx.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) ctx.fdWork[j] = ctx.functionValues[j];
  }
  int result = 0;
  double s = 1.0;
  for (;;) {
    for (int i = 0; i < ctx.paramCount; ++i) ctx.gradient[i] = 0.0;
    ZeroHessian(ctx.Shape(), ctx.Settings(), ctx.Iterate());
    int coordinate = 0;
    result = pass(ctx, eta_c, stored, s, f_base, coordinate);
    if (result == 0) break;
    const double common = !stored.empty() ? s : eta_c * s;
    if (!AboveFloor(common, ctx.x[coordinate])) break;
    s *= 0.5;
  }
  if (result == 0) {
    const bool forward_gradient = ctx.fdCode % 10 == 1;
    result = AccumulateFdGradient(ctx, forward_gradient ? 0 : 1, forward_gradient ? eta : eta_c, f_base);
  }
  if (moved) {
    RestoreHessianPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    if (!EvaluateObjectiveSlot(ctx)) return saved.Finish(fd_result::kFinalObjective);
    return saved.Finish(result);
  }
  if (ctx.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) ctx.functionValues[j] = ctx.fdWork[j];
  }
  return saved.Finish(result);
}

// Adds the difference quotient dg of the gradient along e_i to the Hessian,
// symmetrised.
void AccumulateGradientColumn(const ProblemShape& shape, const TechniqueSettings& settings,
                              const IterateState& iterate, int i, std::span<const double> dg) {
  KESTREL_ASSERT(SpanHolds(dg, shape.paramCount));
  Diag(settings, iterate, i) += dg[i];
  if (DiagonalStorage(settings)) return;
  for (int j = 0; j < i; ++j) iterate.packedHessian[PackedIndex(i, j)] += 0.5 * dg[j];
  for (int k = i + 1; k < shape.paramCount; ++k) iterate.packedHessian[PackedIndex(k, i)] += 0.5 * dg[k];
}

double GradientStep(double x0, double factor) {
  const volatile double moved = x0 + (1.0 + std::fabs(x0)) * factor;
  return std::max(moved - x0, kStepFloor * std::fabs(x0));
}

// Runs attempt(h), halving h after each failure while it stays above the
// step floor at x0; returns the last attempt's code (0: h worked).
template <typename Attempt>
int WithHalvingStep(double x0, double& h, Attempt attempt) {
  for (;;) {
    const int code = attempt(h);
    if (code == 0 || !AboveFloor(h, x0)) return code;
    h *= 0.5;
  }
}

// Re-evaluates objective and gradient at the restored point.
int ReevaluateAtRestoredPoint(OptimizerContext& ctx) {
  RestoreHessianPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
  if (!EvaluateObjectiveSlot(ctx)) return fd_result::kFinalObjective;
  if (!EvaluateGradientSlot(ctx)) return fd_result::kFinalGradient;
  return 0;
}

}  // namespace

int EstimateHessianFromValuesForward(OptimizerContext& ctx) {
  return EstimateFromValues(ctx, ForwardValuePass);
}
int EstimateHessianFromValuesCentral(OptimizerContext& ctx) {
  return EstimateFromValues(ctx, CentralValuePass);
}

int EstimateHessianFromGradientsForward(OptimizerContext& ctx) {
  SavedState saved(ctx, eval_mode::kDifferenceHessianGradients);
  const int n = ctx.paramCount;
  const int m = ctx.functionCount;
  GradientScratch work(ctx);
  double* scratch = work.data();
  double* g0 = scratch + m;
  const double eta = DifferenceEta(ctx.fdDigits);
  const std::span<const double> stored = UsesStoredIntervals(ctx)
                                             ? ArrayView(static_cast<const double*>(ctx.fdForwardIntervals),
                                                         ctx.paramCount)
                                             : std::span<const double>();
  for (int i = 0; i < n; ++i) ctx.diffVector[i] = ctx.x[i];
  const bool moved = ctx.hasBounds != 0 &&
                     MoveInsideBounds(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(),
                                      ctx.ActiveSet(), false, eta, stored);

  bool base_ok = EvaluateObjectiveSlot(ctx);
  if (base_ok && ctx.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) scratch[j] = ctx.functionValues[j];
  }
  base_ok = base_ok && EvaluateGradientSlot(ctx);
  if (!base_ok) {
    if (moved) ReevaluateAtRestoredPoint(ctx);
    return saved.Finish(fd_result::kBaseFailed);
  }
  for (int k = 0; k < n; ++k) g0[k] = ctx.gradient[k];
  ZeroHessian(ctx.Shape(), ctx.Settings(), ctx.Iterate());
  int result = 0;
  // The difference quotient of column i is formed in the gradient itself.
  for (int i = 0; i < n && result == 0; ++i) {
    const double x0 = ctx.x[i];
    double h = GradientStep(x0, !stored.empty() ? stored[i] : eta);
    result = WithHalvingStep(x0, h, [&](double step) {
      ctx.x[i] = x0 + step;
      int code = 0;
      if (!EvaluateObjectiveSlot(ctx)) {
        code = -3;
      } else if (!EvaluateGradientSlot(ctx)) {
        code = -2;
      }
      ctx.x[i] = x0;
      return code;
    });
    if (result != 0) break;
    for (int k = 0; k < n; ++k) ctx.gradient[k] = (ctx.gradient[k] - g0[k]) / h;
    AccumulateGradientColumn(ctx.Shape(), ctx.Settings(), ctx.Iterate(), i, ArrayView(ctx.gradient, n));
  }
  if (moved) {
    const int final_result = ReevaluateAtRestoredPoint(ctx);
    return saved.Finish(final_result != 0 ? final_result : result);
  }
  for (int k = 0; k < n; ++k) ctx.gradient[k] = g0[k];
  if (ctx.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) ctx.functionValues[j] = scratch[j];
  }
  return saved.Finish(result);
}

int EstimateHessianFromGradientsCentral(OptimizerContext& ctx) {
  SavedState saved(ctx, eval_mode::kDifferenceHessianGradients);
  const int n = ctx.paramCount;
  const int m = ctx.functionCount;
  GradientScratch work(ctx);
  double* scratch = work.data();
  double* g_plus = scratch + m;
  const double eta_c = CentralEta(DifferenceEta(ctx.fdDigits));
  const std::span<const double> stored = UsesStoredIntervals(ctx)
                                             ? ArrayView(static_cast<const double*>(ctx.fdCentralIntervals),
                                                         ctx.paramCount)
                                             : std::span<const double>();
  for (int i = 0; i < n; ++i) ctx.diffVector[i] = ctx.x[i];
  if (ctx.hasBounds != 0)
    MoveInsideBounds(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(), ctx.ActiveSet(), true, eta_c,
                     stored);
  ZeroHessian(ctx.Shape(), ctx.Settings(), ctx.Iterate());
  int result = 0;
  for (int i = 0; i < n && result == 0; ++i) {
    const double x0 = ctx.x[i];
    double h = GradientStep(x0, !stored.empty() ? stored[i] : eta_c);
    result = WithHalvingStep(x0, h, [&](double step) {
      ctx.x[i] = x0 + step;
      bool ok = EvaluateObjectiveSlot(ctx) && EvaluateGradientSlot(ctx);
      if (ok) {
        for (int k = 0; k < n; ++k) g_plus[k] = ctx.gradient[k];
        ctx.x[i] = x0 - step;
        ok = EvaluateObjectiveSlot(ctx) && EvaluateGradientSlot(ctx);
      }
      ctx.x[i] = x0;
      return ok ? 0 : fd_result::kNoUsableStep;
    });
    if (result != 0) break;
    for (int k = 0; k < n; ++k) ctx.gradient[k] = (g_plus[k] - ctx.gradient[k]) / (2.0 * h);
    AccumulateGradientColumn(ctx.Shape(), ctx.Settings(), ctx.Iterate(), i, ArrayView(ctx.gradient, n));
  }
  const int final_result = ReevaluateAtRestoredPoint(ctx);
  return saved.Finish(final_result != 0 ? final_result : result);
}

int EstimateHessianByCode(OptimizerContext& ctx) {
  switch ((ctx.fdCode / 1000) % 10) {
    case 1:
      return EstimateHessianFromValuesForward(ctx);
    case 2:
      return EstimateHessianFromValuesCentral(ctx);
    case 3:
      return EstimateHessianFromGradientsForward(ctx);
    default:
      return EstimateHessianFromGradientsCentral(ctx);
  }
}

}  // namespace kestrel::optimizer
