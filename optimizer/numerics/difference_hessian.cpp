/*
 * Builds second derivatives into packed or diagonal storage by differencing objective values or
 * gradients. Each variant records f and the mode, copies x and moves it off the bounds, evaluates
 * trial points with x put back after each, and finally restores or re-evaluates what the trials
 * overwrote. The value variants repeat a whole pass with shorter steps after a failure and then
 * difference a gradient as well; the gradient variants shorten the step of the failing coordinate
 * alone. The Hessian is zeroed beforehand because terms accumulate in place.
 */
#include "optimizer/numerics/difference_hessian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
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

// Calls to PackedIndex in this code pass the larger index first, so one triangle is stored.
// Diagonal storage has n entries and is indexed by i directly.
double& Diag(const TechniqueSettings& settings, const IterateState& iterate, int i) {
  return DiagonalStorage(settings) ? iterate.packedHessian[i] : iterate.packedHessian[PackedIndex(i, i)];
}

// The floor is about 1.11e-15, scaled up by |x| beyond 1. Halving stops once a step has come down
// to it, which bounds the number of retries.
bool AboveFloor(double step, double x) { return step > kStepFloor * std::max(1.0, std::fabs(x)); }

void RestoreHessianPoint(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work) {
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = work.diffVector[i];
}

// Saves and restores what every variant must give back.
struct SavedState {
  IterateState& iterate;
  RunCounters& counters;
  EvalMode mode;
  double f;
  // Must be built before the first evaluation, because it reads f and the mode as the caller left
  // them. x, the gradient and the function values are not covered and remain the variant's task.
  SavedState(const EvaluationParts& run, EvalMode new_mode)
      : iterate(run.Iterate()), counters(run.Counters()), mode(counters.evalMode), f(iterate.f) {
    ++counters.hessCallCount;
    counters.evalMode = new_mode;
  }
  FdResult Finish(FdResult result) {
    iterate.f = f;
    counters.evalMode = mode;
    return result;
  }
};

// Work of the gradient-based variants: fdWork, or a block of the call's own
// when the context has none; the m function values at the base point, then
// n doubles for one gradient.
class GradientScratch {
 public:
  explicit GradientScratch(const DifferenceParts& run)
      : values_count_(sizes::Count(run.Shape().functionCount)),
        data_(Leading(run.Work().fdWork, run.Shape().paramCount + run.Shape().functionCount)) {
    if (data_.empty()) {
      own_.assign(static_cast<std::size_t>(run.Shape().paramCount + run.Shape().functionCount), 0.0);
      // data_ now views own_, so the spans handed out last no longer than this object.
      data_ = own_;
    }
  }
  // The m function values at the base point.
  std::span<double> values() { return data_.first(values_count_); }
  // One gradient's n values.
  std::span<double> gradient() { return data_.subspan(values_count_); }

 private:
  std::size_t values_count_;
  std::vector<double> own_;
  std::span<double> data_;
};

// What every variant sets up before it differences: the step factor (eta,
// or eta^(2/3) for the central and value-based variants), the stored
// intervals of that kind (empty when none are used), and x moved inside the
// bounds by those steps, with x as it came saved in diffVector first for the
// restore.
struct DifferencingStart {
  double factor = 0.0;
  std::span<const double> stored;
  bool moved = false;
};

DifferencingStart StartDifferencing(const DifferenceParts& run, bool central) {
  const ProblemShape& shape = run.Shape();
  const TechniqueSettings& settings = run.Settings();
  const WorkAreas& work = run.Work();
  const double eta = DifferenceEta(settings.fdDigits);
  DifferencingStart start;
  start.factor = central ? CentralEta(eta) : eta;
  if (UsesStoredIntervals(settings))
    start.stored = Leading(
        std::span<const double>(central ? work.fdCentralIntervals : work.fdForwardIntervals),
        shape.paramCount);
  // MoveInsideBounds makes the same copy but runs just when there are bounds, while the central
  // gradient variant restores from diffVector in either case.
  for (int i = 0; i < shape.paramCount; ++i) work.diffVector[i] = run.Iterate().x[i];
  start.moved = shape.hasBounds != 0 &&
                MoveInsideBounds(shape, run.Iterate(), work, run.Constraints(), run.ActiveSet(), central,
                                 start.factor, start.stored);
  return start;
}

// Evaluates f at x with x_i += a and x_j += b (j < 0: only x_i moves).
bool ValueAt(const DifferenceParts& run, int i, double a, int j, double b, double& out) {
  IterateState& iterate = run.Iterate();
  // Writing the old values back, rather than subtracting the steps again, keeps rounding from
  // shifting x over many trials. j must differ from i, or the second write would replace the
  // first.
  const double xi = iterate.x[i];
  const double xj = j >= 0 ? iterate.x[j] : 0.0;
  iterate.x[i] = xi + a;
  if (j >= 0) iterate.x[j] = xj + b;
  const bool ok = EvaluateObjectiveSlot(run);
  iterate.x[i] = xi;
  if (j >= 0) iterate.x[j] = xj;
  out = iterate.f;
  return ok;
}

// One pass of a value-based variant with retry factor s. Returns kSuccess, or the
// failure code with *coordinate the coordinate moved at the failure.
using ValuePass = FdResult (*)(const DifferenceParts& run, double factor, std::span<const double> stored,
                               double s, double f_base, int& coordinate);

// Must be called while x is at the base point, so that a parameter's step stays the same
// throughout a pass. With x = 3, factor 1e-4 and s = 0.5 it is 2e-4.
double ValueStep(const IterateState& iterate, int i, double factor, std::span<const double> stored,
                 double s) {
  return (1.0 + std::fabs(iterate.x[i])) * (!stored.empty() ? stored[i] : factor) * s;
}

// Needs a zeroed Hessian and ascending i. Coordinate i leaves its singly stepped difference in the
// entries of later rows, and row i completes the entries that earlier coordinates left, so those
// values need no array of their own.
FdResult ForwardValuePass(const DifferenceParts& run, double factor, std::span<const double> stored, double s,
                          double f_base, int& coordinate) {
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  const int n = run.Shape().paramCount;
  KESTREL_ASSERT(stored.empty() || SpanHolds(stored, n));
  const bool diagonal = DiagonalStorage(settings);
  for (int i = 0; i < n; ++i) {
    const double hi = ValueStep(run.Iterate(), i, factor, stored, s);
    coordinate = i;
    double f_i = 0.0;
    if (!ValueAt(run, i, hi, -1, 0.0, f_i)) return FdResult::kStepOutFailed;
    Diag(settings, iterate, i) += f_i - f_base;
    if (!diagonal) {
      for (int k = i + 1; k < n; ++k) iterate.packedHessian[PackedIndex(k, i)] -= f_i - f_base;
    }
    double f_minus = 0.0;
    if (!ValueAt(run, i, -hi, -1, 0.0, f_minus)) return FdResult::kStepBackFailed;
    // The entry held f_i - f_base, so this gives (f_i - 2 f_base + f_minus) / hi^2.
    Diag(settings, iterate, i) = (Diag(settings, iterate, i) - f_base + f_minus) / hi / hi;
    if (diagonal) continue;
    for (int j = 0; j < i; ++j) {
      const double hj = ValueStep(run.Iterate(), j, factor, stored, s);
      coordinate = j;
      double f_ij = 0.0;
      if (!ValueAt(run, i, hi, j, hj, f_ij)) return FdResult::kMixedStepFailed;
      double& h_ij = iterate.packedHessian[PackedIndex(i, j)];
      // h_ij arrives as f_base - f_j, left when coordinate j was handled, so the result is (f_ij -
      // f_i - f_j + f_base) / (hi hj). For f = x y at (1, 1) with steps of 0.1 that is 1.21 - 1.1
      // - 1.1 + 1 = 0.01, divided by 0.01, which gives 1.
      h_ij = (h_ij - f_i + f_ij) / hi / hj;
    }
  }
  return FdResult::kSuccess;
}

// Unlike the forward pass, this assigns each entry whole from its own evaluations and carries
// nothing between rows. It costs four evaluations per parameter and, in packed storage, four more
// per pair.
FdResult CentralValuePass(const DifferenceParts& run, double factor, std::span<const double> stored, double s,
                          double f_base, int& coordinate) {
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  const int n = run.Shape().paramCount;
  KESTREL_ASSERT(stored.empty() || SpanHolds(stored, n));
  const bool diagonal = DiagonalStorage(settings);
  for (int i = 0; i < n; ++i) {
    const double t = ValueStep(run.Iterate(), i, factor, stored, s);
    coordinate = i;
    double w = 0.0, d = 0.0, f2 = 0.0, g2 = 0.0;
    if (!ValueAt(run, i, t, -1, 0.0, w) || !ValueAt(run, i, 2.0 * t, -1, 0.0, f2))
      return FdResult::kStepOutFailed;
    if (!ValueAt(run, i, -t, -1, 0.0, d) || !ValueAt(run, i, -2.0 * t, -1, 0.0, g2))
      return FdResult::kStepBackFailed;
    // Five-point second difference: the terms collect to (16 w + 16 d - 30 f_base - f2 - g2) / (12
    // t^2). For f = x^2 at 0 with t = 1 that is (32 - 8) / 12 = 2.
    Diag(settings, iterate, i) = (15.0 * (w - 2.0 * f_base + d) + w + d - f2 - g2) / (12.0 * t) / t;
    if (diagonal) continue;
    for (int j = i + 1; j < n; ++j) {
      const double big_j = ValueStep(run.Iterate(), j, factor, stored, s);
      coordinate = j;
      double pp = 0.0, pm = 0.0, mp = 0.0, mm = 0.0;
      if (!ValueAt(run, i, t, j, big_j, pp) || !ValueAt(run, i, t, j, -big_j, pm))
        return FdResult::kMixedStepFailed;
      if (!ValueAt(run, i, -t, j, big_j, mp) || !ValueAt(run, i, -t, j, -big_j, mm))
        return FdResult::kMixedStepBackFailed;
      // The base value and the pure second-order terms cancel, leaving the cross derivative: for f
      // = x y at the origin with unit steps, (1 + 1 + 1 + 1) / 4 = 1.
      iterate.packedHessian[PackedIndex(j, i)] = (pp - pm - mp + mm) / (4.0 * big_j) / t;
    }
  }
  return FdResult::kSuccess;
}

FdResult EstimateFromValues(const DifferenceParts& run, ValuePass pass) {
  const ProblemShape& shape = run.Shape();
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  const WorkAreas& work = run.Work();
  SavedState saved(run, eval_mode::kDifferenceHessianValues);
  const int m = shape.functionCount;
  const double eta = DifferenceEta(settings.fdDigits);
  // Central even for the forward pass, which also evaluates at x - hi and so needs room on both
  // sides of x.
  const DifferencingStart start = StartDifferencing(run, true);
  const double eta_c = start.factor;
  const std::span<const double> stored = start.stored;
  const bool moved = start.moved;
  // Without a base value there is nothing to difference from. kNoUsableStep then tells the caller
  // that the original point itself could still be evaluated.
  if (moved && !EvaluateObjectiveSlot(run)) {
    RestoreHessianPoint(shape, iterate, work);
    return saved.Finish(EvaluateObjectiveSlot(run) ? FdResult::kNoUsableStep : FdResult::kFinalObjective);
  }
  const double f_base = moved ? iterate.f : saved.f;
  // AccumulateFdGradient later reads these as its base values, and they refill functionValues if x
  // did not move.
  if (shape.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) work.fdWork[j] = iterate.functionValues[j];
  }
  FdResult result = FdResult::kSuccess;
  double s = 1.0;
  // A failed pass leaves partly formed terms, so the next one starts from zero, with the step of
  // all parameters halved. Clearing the gradient keeps it from holding entry values if no pass
  // succeeds.
  for (;;) {
    for (int i = 0; i < shape.paramCount; ++i) iterate.gradient[i] = 0.0;
    ZeroHessian(shape, settings, iterate);
    int coordinate = 0;
    result = pass(run, eta_c, stored, s, f_base, coordinate);
    if (result == FdResult::kSuccess) break;
    // With stored intervals s alone is held against the floor, whatever their size. Without them,
    // eta_c = 1e-4 and |x| up to 1 allow 37 halvings.
    const double common = !stored.empty() ? s : eta_c * s;
    if (!AboveFloor(common, iterate.x[coordinate])) break;
    s *= 0.5;
  }
  // The gradient is taken at the same, possibly shifted, point as the Hessian. The last digit of
  // fdCode chooses its kind: 2001 differences forward with eta, 2002 centrally with eta_c.
  if (result == FdResult::kSuccess) {
    const bool forward_gradient = settings.fdCode % 10 == 1;
    result = AccumulateFdGradient(run, forward_gradient ? 0 : 1, forward_gradient ? eta : eta_c, f_base);
  }
  // The function values in hand belong to the shifted point or a trial, so the original x is
  // evaluated again; a failure there replaces the result.
  if (moved) {
    RestoreHessianPoint(shape, iterate, work);
    if (!EvaluateObjectiveSlot(run)) return saved.Finish(FdResult::kFinalObjective);
    return saved.Finish(result);
  }
  if (shape.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) iterate.functionValues[j] = work.fdWork[j];
  }
  return saved.Finish(result);
}

// Adds the difference quotient dg of the gradient along e_i to the Hessian,
// symmetrised.
void AccumulateGradientColumn(const ProblemShape& shape, const TechniqueSettings& settings,
                              const IterateState& iterate, int i, std::span<const double> dg) {
  KESTREL_ASSERT(SpanHolds(dg, shape.paramCount));
  // Columns i and j each supply one estimate of an off-diagonal entry, and adding half of each
  // averages them: 2.0 and 2.2 end as 2.1. The diagonal has a single estimate and takes it in
  // full. This holds if the Hessian starts at zero and each column is added once.
  Diag(settings, iterate, i) += dg[i];
  if (DiagonalStorage(settings)) return;
  for (int j = 0; j < i; ++j) iterate.packedHessian[PackedIndex(i, j)] += 0.5 * dg[j];
  for (int k = i + 1; k < shape.paramCount; ++k) iterate.packedHessian[PackedIndex(k, i)] += 0.5 * dg[k];
}

double GradientStep(double x0, double factor) {
  // Storing the sum as a double first makes the result the move x really makes after rounding,
  // which is what the quotient has to be divided by.
  const volatile double moved = x0 + (1.0 + std::fabs(x0)) * factor;
  return std::max(moved - x0, kStepFloor * std::fabs(x0));
}

// Runs attempt(h), halving h after each failure while it stays above the
// step floor at x0; returns the last attempt's result (kSuccess: h worked).
template <typename Attempt>
FdResult WithHalvingStep(double x0, double& h, Attempt attempt) {
  // attempt must put x back itself, as the next try starts from x0. h changes in the caller, who
  // then divides by the length that worked. One try is made even if h starts at or below the
  // floor.
  for (;;) {
    const FdResult code = attempt(h);
    if (code == FdResult::kSuccess || !AboveFloor(h, x0)) return code;
    h *= 0.5;
  }
}

// Re-evaluates objective and gradient at the restored point.
FdResult ReevaluateAtRestoredPoint(const DifferenceParts& run) {
  RestoreHessianPoint(run.Shape(), run.Iterate(), run.Work());
  if (!EvaluateObjectiveSlot(run)) return FdResult::kFinalObjective;
  if (!EvaluateGradientSlot(run)) return FdResult::kFinalGradient;
  return FdResult::kSuccess;
}

}  // namespace

FdResult EstimateHessianFromValuesForward(const DifferenceParts& run) {
  return EstimateFromValues(run, ForwardValuePass);
}
FdResult EstimateHessianFromValuesCentral(const DifferenceParts& run) {
  return EstimateFromValues(run, CentralValuePass);
}

FdResult EstimateHessianFromGradientsForward(const DifferenceParts& run) {
  const ProblemShape& shape = run.Shape();
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  SavedState saved(run, eval_mode::kDifferenceHessianGradients);
  const int n = shape.paramCount;
  const int m = shape.functionCount;
  GradientScratch work(run);
  const std::span<double> scratch = work.values();
  const std::span<double> g0 = work.gradient();
  const DifferencingStart start = StartDifferencing(run, false);
  const double eta = start.factor;
  const std::span<const double> stored = start.stored;
  const bool moved = start.moved;

  // Evaluated even when x stayed put, so the function values and gradient need not be current on
  // entry.
  bool base_ok = EvaluateObjectiveSlot(run);
  if (base_ok && shape.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) scratch[j] = iterate.functionValues[j];
  }
  base_ok = base_ok && EvaluateGradientSlot(run);
  if (!base_ok) {
    // The base failure is what the caller learns, whatever the restored
    // point's re-evaluation gives.
    if (moved) static_cast<void>(ReevaluateAtRestoredPoint(run));
    return saved.Finish(FdResult::kBaseFailed);
  }
  // iterate.gradient holds first the trial gradient and then the quotient, so the base gradient
  // has to live elsewhere.
  for (int k = 0; k < n; ++k) g0[k] = iterate.gradient[k];
  ZeroHessian(shape, settings, iterate);
  FdResult result = FdResult::kSuccess;
  // The difference quotient of column i is formed in the gradient itself.
  for (int i = 0; i < n && result == FdResult::kSuccess; ++i) {
    const double x0 = iterate.x[i];
    double h = GradientStep(x0, !stored.empty() ? stored[i] : eta);
    result = WithHalvingStep(x0, h, [&](double step) {
      iterate.x[i] = x0 + step;
      FdResult code = FdResult::kSuccess;
      if (!EvaluateObjectiveSlot(run)) {
        code = FdResult::kTrialObjectiveFailed;
      } else if (!EvaluateGradientSlot(run)) {
        code = FdResult::kTrialGradientFailed;
      }
      iterate.x[i] = x0;
      return code;
    });
    if (result != FdResult::kSuccess) break;
    for (int k = 0; k < n; ++k) iterate.gradient[k] = (iterate.gradient[k] - g0[k]) / h;
    AccumulateGradientColumn(shape, settings, iterate, i, Leading(iterate.gradient, n));
  }
  // g0 belongs to the shifted point here, so the original x needs fresh values. If x did not move,
  // the saved copies still fit and are written back, after a failed column too.
  if (moved) {
    const FdResult final_result = ReevaluateAtRestoredPoint(run);
    return saved.Finish(final_result != FdResult::kSuccess ? final_result : result);
  }
  for (int k = 0; k < n; ++k) iterate.gradient[k] = g0[k];
  if (shape.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) iterate.functionValues[j] = scratch[j];
  }
  return saved.Finish(result);
}

FdResult EstimateHessianFromGradientsCentral(const DifferenceParts& run) {
  const ProblemShape& shape = run.Shape();
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  SavedState saved(run, eval_mode::kDifferenceHessianGradients);
  const int n = shape.paramCount;
  GradientScratch work(run);
  // Holds the gradient at x + h while the one at x - h is evaluated into iterate.gradient. The
  // base gradient cancels out of the central quotient and is not computed.
  const std::span<double> g_plus = work.gradient();
  // The point is re-evaluated at the end whether or not it moved.
  const DifferencingStart start = StartDifferencing(run, true);
  const double eta_c = start.factor;
  const std::span<const double> stored = start.stored;
  ZeroHessian(shape, settings, iterate);
  FdResult result = FdResult::kSuccess;
  for (int i = 0; i < n && result == FdResult::kSuccess; ++i) {
    const double x0 = iterate.x[i];
    double h = GradientStep(x0, !stored.empty() ? stored[i] : eta_c);
    result = WithHalvingStep(x0, h, [&](double step) {
      iterate.x[i] = x0 + step;
      bool ok = EvaluateObjectiveSlot(run) && EvaluateGradientSlot(run);
      if (ok) {
        for (int k = 0; k < n; ++k) g_plus[k] = iterate.gradient[k];
        iterate.x[i] = x0 - step;
        ok = EvaluateObjectiveSlot(run) && EvaluateGradientSlot(run);
      }
      iterate.x[i] = x0;
      return ok ? FdResult::kSuccess : FdResult::kNoUsableStep;
    });
    if (result != FdResult::kSuccess) break;
    // The two points lie 2h apart: gradients of 5 and 1 with h = 0.5 give 4. h is the length that
    // worked, after any halving.
    for (int k = 0; k < n; ++k) iterate.gradient[k] = (g_plus[k] - iterate.gradient[k]) / (2.0 * h);
    AccumulateGradientColumn(shape, settings, iterate, i, Leading(iterate.gradient, n));
  }
  // No base values were saved and iterate.gradient may hold a quotient or a trial, so both are
  // evaluated afresh. This also runs after a failed column, and a failure here takes the place of
  // that result.
  const FdResult final_result = ReevaluateAtRestoredPoint(run);
  return saved.Finish(final_result != FdResult::kSuccess ? final_result : result);
}

// The thousands digit selects the variant: 2001 gives 2, and so does 12001, as higher digits are
// dropped. Digits other than 1 to 3, zero included, take the central gradient variant.
FdResult EstimateHessianByCode(const DifferenceParts& run) {
  switch ((run.Settings().fdCode / 1000) % 10) {
    case 1:
      return EstimateHessianFromValuesForward(run);
    case 2:
      return EstimateHessianFromValuesCentral(run);
    case 3:
      return EstimateHessianFromGradientsForward(run);
    default:
      return EstimateHessianFromGradientsCentral(run);
  }
}

}  // namespace kestrel::optimizer
