#include "optimizer/techniques/sqp.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/guarded_dot.h"
#include "optimizer/numerics/initial_hessian.h"
#include "optimizer/numerics/iteration_parts.h"
#include "optimizer/numerics/modified_cholesky.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/probes.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/run_end.h"
#include "optimizer/techniques/sqp_evaluation.h"
#include "optimizer/techniques/sqp_feasibility.h"
#include "optimizer/techniques/sqp_stop_check.h"
#include "optimizer/techniques/sqp_subproblem.h"
#include "optimizer/techniques/sqp_trace.h"
#include "optimizer/techniques/sqp_workspace.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

namespace {

constexpr double kFirstWeight = 1e-20;
constexpr double kNoUpdateCurvature = 1e-12;  // s'Bs below, and s'y too uncertain to damp by: no update
// Relative accuracy taken for each term of the Lagrangian gradient (the
// objective gradient, a multiplier times a constraint gradient): that of
// an analytic gradient summed over many observations, with room to spare.
constexpr double kGradientAccuracy = 1e-11;
constexpr double kSqpDampingShare = 0.1;  // s'y below this share of s'Bs: damped y
constexpr double kBoundTol = 1e-8;
constexpr double kFeasibilityNorm = 0.1;  // |c| above: feasibility subproblem first
constexpr double kFeasibilityRetryViolation = 1e-4;
constexpr int kWatchdogIterations = 6;   // without a new best point: back to it
constexpr int kPoorRatioIterations = 2;  // ... or this many with a poor reduction ratio
constexpr double kPoorRatio = 0.1;
constexpr double kTargetRelative = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kSmallestFactor = machine::kSmallestNormalTimes1e5;
constexpr double kNegligible = machine::kSmallestNormalTimes1e4;
constexpr double kNegligibleSum = machine::kSmallestNormalTimes1e3;
constexpr double kRelativeRounding = machine::kUnitRoundoffDecimal;
constexpr int kMaxTrials = 25;
constexpr int kMeritVariantAverage = 1;
// Restarts from the best point after failed subproblems, with no iteration
// reported between them, before the run ends without progress.
constexpr int kMaxSubproblemRestarts = 1;
// Restarts granted to stops refused for a wrong-sign multiplier; beyond
// them such a stop only goes on iterating.
constexpr int kMaxWrongSignRestarts = 20;
// Restarts from the Hessian after a GCONV stop where the Hessian showed
// negative curvature, at most this many a run.
constexpr int kMaxCurvatureRestarts = 20;

// The monitor's stops that rest on the quadratic model: the Lagrangian
// gradient with the subproblem's multipliers (-B d) and |g'd| + sum
// |lambda c|.
bool StopOnModelMeasures(int code) {
  return code == Code(Termination::kAbsGConv) || code == Code(Termination::kGConv) ||
         code == Code(Termination::kFConv2);
}

// What the iteration did with the factor, as the iteration history marks
// it (the values are the numbers the history reads in updateSkipped).
enum class SqpUpdateState : std::int32_t {
  kNormal = 0,
  kAboveBest = 1,  // the merit function ended above the best point's
  kSkipped = 2,    // no update: s'Bs < 1e-12
  kDamped = 3,     // a damped update
};

void RecordUpdateState(RunCounters& counters, SqpUpdateState state) {
  counters.updateSkipped = static_cast<std::int32_t>(state);
}

// Whether the feasibility subproblem was tried since the last reset, and
// how it went.
enum class FeasibilityAttempt { kNotTried, kSucceeded, kFailed };

class SqpRun {
 public:
  SqpRun(const SolverParts& run, SqpWorkspace& ws)
      : run_(run), ws_(ws), n_(run.Shape().paramCount), rows_(ws.rowCount()) {}
  int Run();

 private:
  enum class Next { kStart, kIterate, kEnd, kRetry, kReturn };

  int EqualityRows() const {
    return run_.Shape().linearEqualityRowCount + run_.Shape().nonlinearEqualityCount;
  }
  // Row k of the Jacobian of the constraint rows (n values).
  std::span<const double> JacobianRow(int k) const {
    return std::span<const double>(ws_.jacobian)
        .subspan(static_cast<std::size_t>(k) * n_, static_cast<std::size_t>(n_));
  }
  double Penalty(std::span<const double> c) const;
  double CurvatureError(std::span<const double> s) const;
  double RowsNorm() const;
  bool EvaluateValues();
  bool EvaluatePoint();
  bool EvaluateAfterStep();
  Termination InitialFactor();
  void UpdateMultipliers();
  void WeightsAndMerit();
  // The step along d with the merit function; sets ratio_ and the predicted reduction.
  Termination SearchStep(double& predicted);
  void UpdateFactor(double alpha);
  void KeepBest();
  void MarkBounds();
  Next Start();
  Next Iterate();
  Next End(Termination code);
  Next EndAtLimit(int code);
  Next FeasibilityRetry();

  const SolverParts run_;
  SqpWorkspace& ws_;
  const int n_;
  const int rows_;

  double f_cur_ = 0.0, psi_cur_ = 0.0;
  double f_best_ = 0.0, psi_best_ = 0.0, v_best_ = 0.0;
  double best_iteration_ = 0.0, return_mark_ = 0.0;
  FeasibilityAttempt feasibility_ = FeasibilityAttempt::kNotTried;
  bool started_ = false;
  bool hessian_routine_ = false;
  bool strict_ = true;
  double gd_ = 0.0;
  double ltd_squared_ = 0.0;
  double ratio_ = -1.0;
  Termination end_code_ = Termination::kSuccess;
  int result_ = 0;
  int subproblem_restarts_ = 0;  // restarts after failed subproblems since the last reported iteration
  int wrong_sign_restarts_ = 0;  // restarts for a stop refused by a wrong-sign multiplier
  int curvature_restarts_ = 0;   // restarts from the Hessian after a GCONV stop at negative curvature
  bool trace_end_ = true;        // false: a direct failure returns without the closing trace
};

double SqpRun::Penalty(std::span<const double> c) const {
  KESTREL_ASSERT(c.size() >= static_cast<std::size_t>(rows_));
  double p = 0.0;
  for (int k = 0; k < rows_; ++k) p += ws_.weights[k] * RowViolation(run_.Shape(), k, c[k]);
  return p;
}

// A bound on the error of s'y for the step s: each component of y is the
// difference of two Lagrangian gradients whose terms are known to
// kGradientAccuracy of their size, about the same at both ends of a short
// step. The terms cancel near a solution, so the bound is taken from
// their sizes, not from the Lagrangian gradient they sum to.
double SqpRun::CurvatureError(std::span<const double> s) const {
  KESTREL_ASSERT(s.size() >= static_cast<std::size_t>(n_));
  double error = 0.0;
  for (int j = 0; j < n_; ++j) {
    double terms = std::fabs(run_.Iterate().gradient[j]) + std::fabs(ws_.boundMultipliers[j]);
    for (int k = 0; k < rows_; ++k) terms += std::fabs(ws_.multipliers[k] * JacobianRow(k)[j]);
    error += std::fabs(s[j]) * 2.0 * terms;
  }
  return kGradientAccuracy * error;
}

// Euclidean norm of the row values, scaled against overflow.
double SqpRun::RowsNorm() const {
  double largest = 0.0;
  for (int k = 0; k < rows_; ++k) largest = std::max(largest, std::fabs(ws_.values[k]));
  if (largest == 0.0) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < rows_; ++k) {
    const double t = ws_.values[k] / largest;
    sum += t * t;
  }
  return largest * std::sqrt(sum);
}

// f, c and the merit value at x.
bool SqpRun::EvaluateValues() {
  if (!EvaluateSqpValues(run_, ws_)) return false;
  run_.Progress().meritValue = run_.Iterate().f + Penalty(ws_.values);
  return true;
}

bool SqpRun::EvaluatePoint() { return EvaluateValues() && EvaluateSqpDerivatives(run_, ws_); }

// Derivatives at the accepted point; when derivatives must follow an
// objective evaluation at the same point, the values first.
bool SqpRun::EvaluateAfterStep() {
  if (run_.Settings().refreshObjective != 0 && run_.Counters().evalPurpose > purpose::kObjective &&
      !EvaluateValues())
    return false;
  return EvaluateSqpDerivatives(run_, ws_);
}

// The factor L of the first Lagrangian Hessian approximation B = L L':
// the modified Cholesky factor of the Hessian at the first start when
// hessianAtStart asks for it, else the diagonal of the quasi-Newton start
// with every element at least 1. Returns kSuccess, or kObjectiveFailedAtStart
// / kDerivativesFailedAtStart when the objective refresh / the Hessian failed.
Termination SqpRun::InitialFactor() {
  const std::span<double> l = ws_.factor;
  if (hessian_routine_) {
    if (run_.Settings().refreshObjective != 0 && run_.Counters().evalPurpose > purpose::kObjective &&
        !EvaluateObjectiveSlot(run_))
      return Termination::kObjectiveFailedAtStart;
    if (!EvaluateHessianSlot(run_)) return Termination::kDerivativesFailedAtStart;
    std::ranges::copy(Leading(run_.Iterate().packedHessian, PackedSize(n_)), l.begin());
    ModifiedCholesky(n_, run_.Settings().singularityTol, Leading(l, PackedSize(n_)));
    return Termination::kSuccess;
  }
  if (std::isfinite(run_.Settings().initialHessianValue))
    run_.Settings().initialHessianValue = std::max(run_.Settings().initialHessianValue, kNegligible);
  run_.Progress().ridge = 0.0;
  // The full-space stage with a finish of the enumeration cannot fail.
  [[maybe_unused]] const int built = ZNLPHIN(
      run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(), run_.Progress(),
      kFullSpace, StartMatrixSource::kBuilt, StartScaling::kNone, InitialHessianFinish::kCholeskyFactor,
      Leading(l, PackedSize(n_)));
  KESTREL_ASSERT(built == 0);
  if (n_ > 0 && l[0] < 1.0) {
    for (int i = 0; i < n_; ++i) l[PackedIndex(i, i)] = 1.0;
  }
  return Termination::kSuccess;
}

// g'd, slope, the Lagrangian value and gradient (with the bound
// multipliers), their largest components and the largest violation.
void SqpRun::UpdateMultipliers() {
  const double* d = ws_.step.data();
  gd_ = 0.0;
  for (int j = 0; j < n_; ++j) gd_ += d[j] * run_.Iterate().gradient[j];
  double lambda_c = 0.0;
  double abs_lambda_c = 0.0;
  for (int k = 0; k < rows_; ++k) {
    lambda_c += ws_.multipliers[k] * ws_.values[k];
    abs_lambda_c += std::fabs(ws_.multipliers[k] * ws_.values[k]);
  }
  run_.Progress().slope = std::fabs(gd_) + abs_lambda_c;
  run_.Progress().lagrangianValue = run_.Iterate().f - lambda_c;
  const std::span<double> lg = run_.ActiveSet().lagrangianGradient;
  for (int j = 0; j < n_; ++j) lg[j] = run_.Iterate().gradient[j] - ws_.boundMultipliers[j];
  for (int k = 0; k < rows_; ++k) {
    const double lambda = ws_.multipliers[k];
    if (lambda == 0.0) continue;
    const double* row = ws_.jacobian.data() + static_cast<std::size_t>(k) * n_;
    for (int j = 0; j < n_; ++j) lg[j] -= lambda * row[j];
  }
  run_.Progress().lagrangianGradientMax = 0.0;
  run_.Progress().maxProjGradient = 0.0;
  for (int j = 0; j < n_; ++j) {
    run_.Progress().lagrangianGradientMax = std::max(run_.Progress().lagrangianGradientMax, std::fabs(lg[j]));
    run_.Progress().maxProjGradient = std::max(run_.Progress().maxProjGradient,
                                               std::fabs(run_.Iterate().gradient[j]));
  }
  run_.Progress().maxViolation = 0.0;
  for (int k = 0; k < rows_; ++k)
    run_.Progress().maxViolation = std::max(run_.Progress().maxViolation,
                                            RowViolation(run_.Shape(), k, ws_.values[k]));
}

// Penalty weights for the latest multipliers, and the current and best
// merit values under them.
void SqpRun::WeightsAndMerit() {
  const double* d = ws_.step.data();
  const int q = EqualityRows();
  double* r = ws_.linearizedChange.data();
  double* p = ws_.predictedReduction.data();
  double* w = ws_.weights.data();
  const double* lambda = ws_.multipliers.data();
  double u = 0.0;
  for (int k = 0; k < rows_; ++k) {
    r[k] = DotUnderflowSafe(JacobianRow(k), {d, static_cast<std::size_t>(n_)});
    const double c = ws_.values[k];
    p[k] = k < q ? std::fabs(c) - std::fabs(c + r[k]) : std::max(0.0, -c) - std::max(0.0, -(c + r[k]));
    u += w[k] * p[k];
  }
  // L'd, |L'd|^2 and B d = L (L'd).
  double* t = ws_.work.data();
  for (int j = 0; j < n_; ++j) {
    double s = 0.0;
    for (int i = j; i < n_; ++i) s += ws_.factor[PackedIndex(i, j)] * d[i];
    t[j] = s;
  }
  ltd_squared_ = DotUnderflowSafe({t, static_cast<std::size_t>(n_)}, {t, static_cast<std::size_t>(n_)});
  for (int i = 0; i < n_; ++i) {
    double s = 0.0;
    for (int j = 0; j <= i; ++j) s += ws_.factor[PackedIndex(i, j)] * t[j];
    ws_.bd[i] = s;
  }

  if (run_.Settings().meritVariant == kMeritVariantAverage) {
    for (int k = 0; k < rows_; ++k)
      w[k] = std::max(std::fabs(lambda[k]), 0.5 * (std::fabs(lambda[k]) + w[k]));
  } else {
    if (gd_ + 0.5 * ltd_squared_ <= 0.0 || u >= 1.5 * std::fabs(gd_) || rows_ < 1) return;
    // Weights s|lambda_k| that make the predicted penalty reduction twice
    // |g'd|; entries whose weight already exceeds that keep it.
    double target = 2.0 * std::fabs(gd_);
    double total = 0.0;
    for (int k = 0; k < rows_; ++k) {
      if (lambda[k] == 0.0) {
        target -= w[k] * p[k];
        p[k] = 0.0;
      } else {
        total += std::fabs(lambda[k] * p[k]);
      }
    }
    if (total <= kNegligibleSum) return;
    double s = 0.0;
    for (;;) {
      s = target / total;
      bool removed = false;
      for (int k = 0; k < rows_; ++k) {
        if (p[k] != 0.0 && w[k] > s * std::fabs(lambda[k])) {
          target -= w[k] * p[k];
          total -= std::fabs(lambda[k] * p[k]);
          p[k] = 0.0;
          removed = true;
        }
      }
      if (!removed || std::fabs(total) <= kNegligible) break;
    }
    for (int k = 0; k < rows_; ++k) {
      if (p[k] > 0.0) w[k] = s * std::fabs(lambda[k]);
    }
  }
  psi_cur_ = f_cur_ + Penalty(ws_.values);
  psi_best_ = f_best_ + Penalty(ws_.bestValues);
  if (run_.Counters().iterationCount > best_iteration_ && psi_best_ >= psi_cur_) KeepBest();
}

void SqpRun::KeepBest() {
  psi_best_ = psi_cur_;
  f_best_ = f_cur_;
  v_best_ = run_.Progress().maxViolation;
  best_iteration_ = run_.Counters().iterationCount;
  std::ranges::copy(Leading(run_.Iterate().x, n_), ws_.bestPoint.begin());
  std::copy_n(ws_.values.data(), rows_, ws_.bestValues.data());
}

// The step factor along d that the merit function accepts. Returns kSuccess,
// or kObjectiveFailedAtSolution (values failed at a negligible factor) /
// kNoProgress (no acceptable factor); x and the values are those of the last
// trial.
Termination SqpRun::SearchStep(double& predicted) {
  const double* d = ws_.step.data();
  const int q = EqualityRows();
  double alpha = (run_.Counters().iterationCount < 5 || run_.Counters().itersSinceRestart == 0)
                     ? run_.Settings().stepFactor
                     : 1.0;
  const double h = run_.Progress().meritValue;
  const double lb = run_.Progress().lagrangianValue;
  const double fb = run_.Iterate().f;
  std::ranges::copy(Leading(run_.Iterate().x, n_), run_.Iterate().xSaved.begin());
  std::copy_n(ws_.values.data(), rows_, ws_.valuesSaved.data());
  std::ranges::copy(Leading(run_.ActiveSet().lagrangianGradient, n_), run_.Iterate().gradientSaved.begin());
  const double target = h - kTargetRelative * std::fabs(h);
  double u = -1.0;
  double v = 0.0;
  double t = h;
  Termination result = Termination::kSuccess;
  for (int k = 0;;) {
    bool moved = false;
    for (int j = 0; j < n_; ++j) {
      run_.Iterate().x[j] = alpha * d[j] + run_.Iterate().xSaved[j];
      if (std::fabs(run_.Iterate().x[j] - run_.Iterate().xSaved[j]) >
          kTargetRelative * (std::fabs(run_.Iterate().x[j]) + std::fabs(run_.Iterate().xSaved[j])))
        moved = true;
    }
    if (!moved) {
      if (k > 0 && h > t) {
        v = target;
      } else {
        result = Termination::kNoProgress;
      }
      break;
    }
    ++k;
    if (!EvaluateValues()) {
      if (alpha > kSmallestFactor) {
        alpha *= 0.1;
        if (k > kMaxTrials) {
          result = Termination::kNoProgress;
          break;
        }
        continue;
      }
      result = Termination::kObjectiveFailedAtSolution;
      break;
    }
    t = run_.Progress().meritValue;
    v = fb + alpha * gd_;
    double lambda_c = 0.0;
    for (int i = 0; i < rows_; ++i) {
      const double c = ws_.valuesSaved[i] + alpha * ws_.linearizedChange[i];
      v += ws_.weights[i] * (i < q ? std::fabs(c) : std::max(0.0, -c));
      lambda_c += ws_.multipliers[i] * ws_.values[i];
    }
    run_.Progress().lagrangianValue = run_.Iterate().f - lambda_c;
    if (!strict_ && (h >= t || lb >= run_.Progress().lagrangianValue)) break;
    u = 0.0;
    if (v > target) {
      if (h >= t) {
        v = target;
        break;
      }
      if (gd_ > 0.0 || alpha <= kSmallestFactor) {
        result = Termination::kNoProgress;
        break;
      }
      alpha *= 0.1;
    } else {
      const double predicted_reduction = std::fabs(h - v);
      if (predicted_reduction <= kNegligible) {
        u = 1.0;
      } else {
        const double achieved = std::fabs(h - t);
        u = (achieved <= kRelativeRounding * predicted_reduction || achieved <= kNegligible)
                ? 0.0
                : (h - t) / (h - v);
      }
      double threshold = 0.1;
      if (k <= 5)
        threshold = run_.Counters().itersSinceRestart == 0
                        ? 0.5
                        : (run_.Counters().itersSinceRestart == 1 ? 0.2 : 0.1);
      if (u >= threshold) break;
      alpha *= (run_.Counters().itersSinceRestart == 0 && u < 0.01) ? 0.1 : std::max(0.1, 0.5 / (1.0 - u));
    }
    if (k > kMaxTrials) {
      result = Termination::kNoProgress;
      break;
    }
  }
  run_.Progress().stepLength = alpha;
  predicted = v;
  ratio_ = u;
  return result;
}

// Damped quasi-Newton update of L with s = x - xSaved and y the change of
// the Lagrangian gradient (same multipliers at both points).
void SqpRun::UpdateFactor(double alpha) {
  const std::span<double> s = run_.Iterate().xSaved;
  const std::span<double> y = run_.Iterate().gradientSaved;
  double sy = 0.0;
  for (int j = 0; j < n_; ++j) {
    s[j] = run_.Iterate().x[j] - s[j];
    y[j] = run_.ActiveSet().lagrangianGradient[j] - y[j];
    sy += s[j] * y[j];
  }
  const double sbs = alpha * alpha * ltd_squared_;
  // No update for a step too short to matter. s'Bs under the floor says
  // so only in the units of f: where f or the parameters are small (a flat
  // ridge, parameters of size 1e-6) every step falls under it while y
  // still holds the curvature to many digits, B is never corrected, and
  // the run creeps or stops far from the minimum. The step is too short
  // only when s'y is also too uncertain to tell whether it reaches the
  // damping threshold.
  if (sbs < kNoUpdateCurvature && kSqpDampingShare * sbs <= CurvatureError(s)) {
    RecordUpdateState(run_.Counters(), SqpUpdateState::kSkipped);
    return;
  }
  bool damped = false;
  if (sy < kSqpDampingShare * sbs) {
    RecordUpdateState(run_.Counters(), SqpUpdateState::kDamped);
    damped = true;
    const double theta = (1.0 - kSqpDampingShare) * sbs / (sbs - sy);
    for (int j = 0; j < n_; ++j) y[j] = theta * y[j] + (1.0 - theta) * alpha * ws_.bd[j];
  }
  const double scale = (run_.Counters().itersSinceRestart == 0 && !damped) ? 1.0 : 0.0;
  const std::span<double> w(ws_.work);
  const auto n = static_cast<std::size_t>(n_);
  // The caller's update routine; without one, the formula of updateKind.
  // It works over all n parameters; the run counts what it applies.
  const UpdateRoutine update = InstalledUpdate(run_.Slots(), run_.Settings());
  if (update(FactorForm::kCholesky,
             {Leading(s, n), Leading(y, n), std::span<double>(ws_.factor).first(PackedSize(n_)), w.first(n),
              w.subspan(n, n), w.subspan(2 * n, n)},
             scale != 0.0, alpha, run_.Counters()) == 0)
    ++run_.Counters().updateCount;
}

// Bound states of the point for the caller (fixed, at a bound, free).
void SqpRun::MarkBounds() {
  int held = 0;
  for (int i = 0; i < n_; ++i) {
    const double lo = run_.Constraints().lowerBounds[i];
    const double up = run_.Constraints().upperBounds[i];
    const double x = run_.Iterate().x[i];
    int state = bound_state::kFree;
    if (run_.Shape().hasBounds != 0) {
      if (lo > -DBL_MAX && up < DBL_MAX && up - lo <= kBoundTol * (1.0 + std::fabs(lo))) {
        state = bound_state::kFixed;
      } else if (lo > -DBL_MAX && x - lo <= kBoundTol * (1.0 + std::fabs(lo))) {
        state = bound_state::kAtLower;
      } else if (up < DBL_MAX && up - x <= kBoundTol * (1.0 + std::fabs(up))) {
        state = bound_state::kAtUpper;
      }
    }
    run_.ActiveSet().boundState[i] = state;
    if (state != bound_state::kFree) ++held;
  }
  run_.ActiveSet().activeBoundCount = held;
}

SqpRun::Next SqpRun::Start() {
  run_.Counters().itersSinceRestart = 0;
  if (run_.Counters().iterationCount != 0) ++run_.Counters().restartCount;
  RecordUpdateState(run_.Counters(), SqpUpdateState::kNormal);
  strict_ = run_.Settings().meritVariant != kMeritVariantAverage;
  // The subproblem keeps the bounds; a start outside them is moved in.
  if (run_.Shape().hasBounds != 0) {
    for (int i = 0; i < n_; ++i)
      run_.Iterate().x[i] = std::min(run_.Constraints().upperBounds[i],
                                     std::max(run_.Constraints().lowerBounds[i], run_.Iterate().x[i]));
  }
  std::ranges::copy(Leading(run_.Iterate().x, n_), run_.Iterate().xSaved.begin());
  std::fill(ws_.weights.begin(), ws_.weights.end(), kFirstWeight);
  if (!EvaluatePoint()) {
    result_ = Code(Termination::kObjectiveFailedAtStart);
    return Next::kReturn;
  }
  // A restart the monitor did not pass (after a stop declined for a
  // wrong-sign multiplier or for curvature, or after a failed subproblem)
  // ends at a limit reached on the way, at its evaluated start point.
  if (run_.Counters().iterationCount != 0) {
    if (const int limit = IterationOrCallLimitEnd(run_.Stopping(), run_.Counters()); limit != 0) {
      UpdateMultipliers();
      MarkBounds();
      return EndAtLimit(limit);
    }
  }
  if (feasibility_ == FeasibilityAttempt::kNotTried) {
    f_cur_ = f_best_ = run_.Iterate().f;
    psi_cur_ = psi_best_ = run_.Progress().meritValue;
    std::ranges::copy(Leading(run_.Iterate().x, n_), ws_.bestPoint.begin());
    std::copy_n(ws_.values.data(), rows_, ws_.bestValues.data());
    if (run_.Stopping().feasibilityMaxIter > 0 && RowsNorm() > kFeasibilityNorm) {
      feasibility_ = SolveFeasibilitySubproblem(run_, ws_) == sqp_feasibility::kImproved
                         ? FeasibilityAttempt::kSucceeded
                         : FeasibilityAttempt::kFailed;
      return Next::kStart;
    }
  }
  if (!started_) {
    started_ = true;
    // The start point's measures, with no multipliers yet.
    std::fill(ws_.step.begin(), ws_.step.end(), 0.0);
    std::fill(ws_.multipliers.begin(), ws_.multipliers.end(), 0.0);
    std::fill(ws_.boundMultipliers.begin(), ws_.boundMultipliers.end(), 0.0);
    UpdateMultipliers();
    MarkBounds();
    const int answer = CallIterationHooks(IterationPartsOf(run_), hook::kBeforeFirstIteration);
    if (answer == kHookRestart) return Next::kStart;
    RecordUpdateState(run_.Counters(), SqpUpdateState::kNormal);
    if (answer != 0) {
      result_ = answer;
      return Next::kRetry;
    }
  }
  const Termination factored = InitialFactor();
  if (factored != Termination::kSuccess) {
    result_ = Code(factored);
    trace_end_ = false;
    return Next::kReturn;
  }
  hessian_routine_ = false;
  if (SolveSqpSubproblem(run_, ws_).result != SqpSubproblemResult::kSolved) {
    if (feasibility_ == FeasibilityAttempt::kSucceeded) {
      std::copy_n(ws_.bestPoint.begin(), n_, run_.Iterate().x.begin());
      feasibility_ = FeasibilityAttempt::kFailed;
      return Next::kStart;
    }
    end_code_ = Termination::kNoProgress;
    return Next::kEnd;
  }
  if (feasibility_ == FeasibilityAttempt::kSucceeded) {
    f_cur_ = f_best_ = run_.Iterate().f;
    psi_cur_ = psi_best_ = run_.Progress().meritValue;
    std::ranges::copy(Leading(run_.Iterate().x, n_), ws_.bestPoint.begin());
    std::copy_n(ws_.values.data(), rows_, ws_.bestValues.data());
  }
  UpdateMultipliers();
  v_best_ = run_.Progress().maxViolation;
  best_iteration_ = run_.Counters().iterationCount;
  return_mark_ = run_.Counters().iterationCount - kWatchdogIterations;
  return Next::kIterate;
}

SqpRun::Next SqpRun::Iterate() {
  WeightsAndMerit();
  TraceSqpIteration(run_.Shape(), run_.Settings(), run_.Iterate(), run_.Counters(), run_.Progress(), ws_,
                    {best_iteration_, f_best_, psi_best_});
  const double psi_base = psi_cur_;
  run_.Progress().meritValue = psi_cur_;
  run_.Progress().fPrevious = run_.Iterate().f;
  double predicted = 0.0;
  if (SearchStep(predicted) != Termination::kSuccess) {
    std::ranges::copy(Leading(run_.Iterate().xSaved, n_), run_.Iterate().x.begin());
    end_code_ = Termination::kNoProgress;
    return Next::kEnd;
  }
  const double alpha = run_.Progress().stepLength;
  psi_cur_ = run_.Progress().meritValue;
  f_cur_ = run_.Iterate().f;
  run_.Progress().fDecrease = run_.Progress().fPrevious - run_.Iterate().f;
  if (!EvaluateAfterStep()) {
    end_code_ = Termination::kDerivativesFailedAtSolution;
    return Next::kEnd;
  }
  // The Lagrangian gradient at the new point with the step's multipliers.
  const std::span<double> lg = run_.ActiveSet().lagrangianGradient;
  for (int j = 0; j < n_; ++j) lg[j] = run_.Iterate().gradient[j] - ws_.boundMultipliers[j];
  for (int k = 0; k < rows_; ++k) {
    const double lambda = ws_.multipliers[k];
    if (lambda == 0.0) continue;
    const double* row = ws_.jacobian.data() + static_cast<std::size_t>(k) * n_;
    for (int j = 0; j < n_; ++j) lg[j] -= lambda * row[j];
  }
  run_.Progress().maxViolation = 0.0;
  for (int k = 0; k < rows_; ++k)
    run_.Progress().maxViolation = std::max(run_.Progress().maxViolation,
                                            RowViolation(run_.Shape(), k, ws_.values[k]));
  UpdateFactor(alpha);

  // The next search is strict while the merit value stays above the
  // reference or the last return to the best point is recent.
  const double reference = run_.Counters().iterationCount > best_iteration_
                               ? psi_best_
                               : psi_base - 0.1 * (psi_base - predicted);
  strict_ = run_.Settings().meritVariant != kMeritVariantAverage &&
            (psi_cur_ > reference || run_.Counters().iterationCount < return_mark_ + kWatchdogIterations);
  run_.Counters().iterationCount += 1;
  ++run_.Counters().itersSinceRestart;

  // Best point and watchdog.
  if ((f_cur_ <= f_best_ && run_.Progress().maxViolation <= v_best_) ||
      run_.Progress().maxViolation < 0.5 * v_best_ || psi_cur_ <= psi_best_) {
    KeepBest();
    if (run_.Counters().itersSinceRestart > 3) feasibility_ = FeasibilityAttempt::kNotTried;
  } else if (run_.Counters().iterationCount >= best_iteration_ + kWatchdogIterations ||
             (run_.Counters().iterationCount > best_iteration_ + kPoorRatioIterations && ratio_ > 0.0 &&
              ratio_ < kPoorRatio)) {
    best_iteration_ = return_mark_ = run_.Counters().iterationCount;
    std::copy_n(ws_.bestPoint.begin(), n_, run_.Iterate().x.begin());
    if (!EvaluatePoint()) {
      end_code_ = Termination::kObjectiveFailedAtSolution;
      return Next::kEnd;
    }
    psi_cur_ = psi_best_ = run_.Progress().meritValue;
    f_cur_ = f_best_ = run_.Iterate().f;
    run_.Progress().maxViolation = 0.0;
    for (int k = 0; k < rows_; ++k)
      run_.Progress().maxViolation = std::max(run_.Progress().maxViolation,
                                              RowViolation(run_.Shape(), k, ws_.values[k]));
    v_best_ = run_.Progress().maxViolation;
  }

  if (SolveSqpSubproblem(run_, ws_).result != SqpSubproblemResult::kSolved) {
    // Restart from the best point; when that has just failed the same way,
    // the same step from the same point would fail again without end.
    if (++subproblem_restarts_ > kMaxSubproblemRestarts) {
      end_code_ = Termination::kNoProgress;
      return Next::kEnd;
    }
    std::copy_n(ws_.bestPoint.begin(), n_, run_.Iterate().x.begin());
    return Next::kStart;
  }
  UpdateMultipliers();
  if (psi_cur_ > psi_best_) RecordUpdateState(run_.Counters(), SqpUpdateState::kAboveBest);
  MarkBounds();
  int answer = CallIterationHooks(IterationPartsOf(run_), hook::kAfterIteration);
  if (answer == kHookRestart) return Next::kStart;
  const int granted = answer;
  if (StopOnModelMeasures(answer)) {
    // The monitor judged the model's measures; x itself must agree.
    switch (CheckSqpStop(run_.Shape(), run_.Stopping(), run_.Iterate(), run_.ActiveSet(), ws_)) {
      case SqpStopCheck::kConfirmed:
        // GCONV reads |g'd| of the step B gives: a B that overstates the
        // curvature along a flat valley makes it small while the maximum
        // is still far along the valley, and the first-order test at x,
        // with its relative gradient within GCONV, cannot tell. The
        // Hessian at x can: where it has a direction of negative
        // curvature on the face, the point is no minimum. A better point
        // along that direction restarts the run from there; without one,
        // the run restarts from x with B built from the Hessian (made
        // positive definite), whose steps follow the valley. When that
        // has been done kMaxCurvatureRestarts times, the run ends with no
        // further progress instead of reporting convergence.
        if (answer == Code(Termination::kGConv) && Provides(run_.Slots(), EvalTarget::kHessian)) {
          const EvalMode saved_mode = run_.Counters().evalMode;
          run_.Counters().evalMode = eval_mode::kProbe;
          const int probe = ProbeByNegativeCurvature(run_, 1);
          run_.Counters().evalMode = saved_mode;
          if (probe == curvature::kImproved) return Next::kStart;
          // Without a better point the probe leaves x and f as they were;
          // after a search the values at x are evaluated again.
          if ((probe == curvature::kNoGain || probe == curvature::kRefused) && !EvaluatePoint()) {
            result_ = Code(Termination::kDerivativesFailedAtSolution);
            return Next::kReturn;
          }
          if (probe == curvature::kNoGain) {
            if (curvature_restarts_ >= kMaxCurvatureRestarts) {
              end_code_ = Termination::kNoProgress;
              return Next::kEnd;
            }
            ++curvature_restarts_;
            hessian_routine_ = true;
            return Next::kStart;
          }
        }
        break;
      case SqpStopCheck::kWrongSign:
        // B holds the face the subproblem keeps: rebuild it from x, where
        // the first subproblem releases what pulls the wrong way.
        if (wrong_sign_restarts_ < kMaxWrongSignRestarts) {
          ++wrong_sign_restarts_;
          return Next::kStart;
        }
        answer = 0;
        break;
      case SqpStopCheck::kGradientLeft:
        answer = 0;
        break;
    }
  }
  // The monitor granted the stop without checking the limits; declined, it
  // must not carry the run past them.
  if (const int limit = LimitEndOfDeclinedStop(granted, answer, run_.Stopping(), run_.Counters()); limit != 0)
    return EndAtLimit(limit);
  if (answer != 0) {
    RecordUpdateState(run_.Counters(), SqpUpdateState::kNormal);
    result_ = answer;
    return Next::kRetry;
  }
  subproblem_restarts_ = 0;
  const double limit = run_.Settings().restartLimit > 0.0 ? run_.Settings().restartLimit
                                                          : static_cast<double>(INT_MAX);
  if (static_cast<double>(run_.Counters().itersSinceRestart) >= limit) return Next::kStart;
  RecordUpdateState(run_.Counters(), SqpUpdateState::kNormal);
  return Next::kIterate;
}

// The end codes: back to the best point when it is better, the hook's last
// call, and the feasibility retry.
SqpRun::Next SqpRun::End(Termination code) {
  if (psi_cur_ > psi_best_ || code == Termination::kNoProgress) {
    // After a failed search x was put back but the values are the last
    // trial's: the point is evaluated again either way.
    if (psi_cur_ > psi_best_) std::copy_n(ws_.bestPoint.begin(), n_, run_.Iterate().x.begin());
    if (!EvaluatePoint()) {
      result_ = Code(Termination::kObjectiveFailedAtSolution);
      trace_end_ = false;
      return Next::kReturn;
    }
  }
  UpdateMultipliers();
  MarkBounds();
  const int answer = CallIterationHooks(IterationPartsOf(run_), Code(code));
  if (answer == kHookRestart) return Next::kStart;
  RecordUpdateState(run_.Counters(), SqpUpdateState::kNormal);
  result_ = answer != 0 ? answer : Code(code);
  return Next::kRetry;
}

// Ends the run at an iteration or call limit the monitor did not check,
// with the code the monitor gives it.
SqpRun::Next SqpRun::EndAtLimit(int code) {
  run_.Counters().returnCode = code;
  result_ = code;
  return Next::kReturn;
}

SqpRun::Next SqpRun::FeasibilityRetry() {
  if (feasibility_ == FeasibilityAttempt::kNotTried && result_ == Code(Termination::kNoProgress) &&
      run_.Progress().maxViolation > kFeasibilityRetryViolation && run_.Stopping().feasibilityMaxIter > 0 &&
      SolveFeasibilitySubproblem(run_, ws_) == sqp_feasibility::kImproved) {
    feasibility_ = FeasibilityAttempt::kSucceeded;
    return Next::kStart;
  }
  return Next::kReturn;
}

int SqpRun::Run() {
  if (run_.Settings().stepFactor <= 0.0 || run_.Settings().stepFactor > 1.0) run_.Settings().stepFactor = 1.0;
  hessian_routine_ = run_.Settings().hessianAtStart != 0;
  ResetRunCounts(run_.Counters());
  run_.ActiveSet().skipTests = 0;
  run_.ActiveSet().dependentConstraintCount = 0;
  run_.ActiveSet().dependentBoundCount = 0;
  run_.ActiveSet().activeLinearCount = 0;
  run_.ActiveSet().activeBoundCount = 0;
  run_.Iterate().lineSearchDirection = ws_.step;
  Next next = Next::kStart;
  while (next != Next::kReturn) {
    switch (next) {
      case Next::kStart:
        next = Start();
        break;
      case Next::kIterate:
        next = Iterate();
        break;
      case Next::kEnd:
        next = End(end_code_);
        break;
      case Next::kRetry:
        next = FeasibilityRetry();
        break;
      case Next::kReturn:
        break;
    }
  }
  if (trace_end_)
    TraceSqpEnd(run_.Shape(), run_.Settings(), run_.Iterate(), run_.Counters(), run_.Progress(), ws_,
                result_);
  return result_;
}

}  // namespace

int OptimizeSqp(const SolverParts& run) {
  SqpWorkspace* const ws = run.Work().sqpWorkspace;
  if (ws == nullptr || ws->n() != run.Shape().paramCount || run.Settings().constraintMode == 2)
    return kInconsistent;
  return SqpRun(run, *ws).Run();
}

}  // namespace kestrel::optimizer
