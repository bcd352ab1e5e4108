#include "optimizer/techniques/sqp.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "optimizer/constraints/general_operations.h"
#include "optimizer/framework/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/qp_active_set.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/sqp_workspace.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

namespace {

constexpr int kMeritTrials = 26;
constexpr double kArmijo = 0.1;
constexpr double kNoUpdateCurvature = 1e-12;  // s'Bs below: no update
constexpr double kQpGradientTol = 1e-11;
constexpr double kQpIterations = 500.0;
constexpr double kQpFeasibility = 1e-8;
constexpr double kBoundTol = 1e-8;

// The subproblem's slots: objective g'd + d'Bd/2, its gradient, B.
SqpWorkspace& Of(OptimizerContext& qp) { return *static_cast<SqpWorkspace*>(qp.runState); }

int QpObjective(OptimizerContext& qp) {
  SqpWorkspace& ws = Of(qp);
  const int n = qp.paramCount;
  qp.evalError = 0.0;
  ++qp.funcCallCount;
  double* bd = ws.work.data();
  MultiplyPackedSymmetric(n, nullptr, ws.hessian.data(), qp.x, bd);
  double f = 0.0;
  for (int i = 0; i < n; ++i) f += ws.qpGradient[i] * qp.x[i] + 0.5 * qp.x[i] * bd[i];
  qp.f = f;
  return 0;
}

int QpGradient(OptimizerContext& qp) {
  SqpWorkspace& ws = Of(qp);
  const int n = qp.paramCount;
  qp.evalError = 0.0;
  ++qp.gradCallCount;
  MultiplyPackedSymmetric(n, nullptr, ws.hessian.data(), qp.x, qp.gradient);
  for (int i = 0; i < n; ++i) qp.gradient[i] += ws.qpGradient[i];
  return 0;
}

int QpHessian(OptimizerContext& qp) {
  SqpWorkspace& ws = Of(qp);
  for (std::size_t k = 0; k < PackedSize(qp.paramCount); ++k) qp.packedHessian[k] = ws.hessian[k];
  return QpGradient(qp);
}

void QpRow(OptimizerContext& qp, int row, double* out) {
  const int n = qp.paramCount;
  for (int j = 0; j < n; ++j) out[j] = qp.linearRows[static_cast<std::size_t>(row) * n + j];
}

// Stops the subproblem when its projected gradient vanishes with no
// active-set change pending.
int QpHook(OptimizerContext& qp, int code, std::intptr_t, std::intptr_t) {
  if (code != hook::kAfterIteration && code != hook::kBeforeFirstIteration) return code;
  if (qp.skipTests == 0 && qp.maxProjGradient <= kQpGradientTol * Of(qp).qpScale)
    return termination::kAbsGConv;
  if (qp.iterationCount >= kQpIterations) return termination::kIterationOrCallLimit;
  return 0;
}

class SqpRun {
 public:
  SqpRun(OptimizerContext& ctx, SqpWorkspace& ws)
      : ctx_(ctx), ws_(ws), n_(ctx.paramCount), rows_(ws.rowCount()) {}
  int Run();

 private:
  enum class Next { kStart, kIterate, kReturn };

  // Source of subproblem row k: a linear row (>= 0) or nonlinear
  // constraint -(j + 1).
  int Source(int k) const;
  bool IsEquality(int k) const { return k < ctx_.linearEqualityRowCount + ctx_.nonlinearEqualityCount; }
  bool EvaluateValues();
  bool EvaluateDerivatives();
  double Merit() const;
  double Violation() const;
  void InitialFactor();
  bool SolveSubproblem();
  bool SubproblemMultipliers();
  double KktResidual();
  void MarkBounds();
  Next Start();
  Next Iterate();
  Next Finish(int code);

  OptimizerContext& ctx_;
  SqpWorkspace& ws_;
  const int n_;
  const int rows_;
  bool started_ = false;
  bool weights_set_ = false;
  int result_ = 0;
};

int SqpRun::Source(int k) const {
  const int le = ctx_.linearEqualityRowCount;
  const int me = ctx_.nonlinearEqualityCount;
  const int li = ctx_.linearRowCount - le;
  if (k < le) return k;
  if (k < le + me) return -(k - le + 1);
  if (k < le + me + li) return le + (k - le - me);
  return -(me + (k - le - me - li) + 1);
}

// f and the constraint values at x.
bool SqpRun::EvaluateValues() {
  if (!EvaluateObjectiveSlot(ctx_)) return false;
  if (ctx_.nonlinearCount > 0 && !EvaluateConstraintSlot(ctx_)) return false;
  for (int k = 0; k < rows_; ++k) {
    const int source = Source(k);
    if (source < 0) {
      ws_.values[k] = ctx_.nonlinearValues[-source - 1];
      continue;
    }
    ctx_.linearRowRoutine(ctx_, source, ctx_.rowWork);
    double ax = 0.0;
    for (int j = 0; j < n_; ++j) ax += ctx_.rowWork[j] * ctx_.x[j];
    ws_.values[k] = ax - ctx_.linearRhs[source];
  }
  return true;
}

// g and the constraint gradients at x.
bool SqpRun::EvaluateDerivatives() {
  if (!EvaluateGradientSlot(ctx_)) return false;
  if (ctx_.nonlinearCount > 0) {
    ctx_.evalPurpose = purpose::kGradient;
    if (ctx_.jacobianRoutine(ctx_) != 0 || ctx_.evalError != 0.0) return false;
  }
  for (int k = 0; k < rows_; ++k) {
    const int source = Source(k);
    double* row = ws_.jacobian.data() + static_cast<std::size_t>(k) * n_;
    if (source < 0) {
      const double* j = ctx_.nonlinearJacobian + static_cast<std::size_t>(-source - 1) * n_;
      for (int i = 0; i < n_; ++i) row[i] = j[i];
    } else {
      ctx_.linearRowRoutine(ctx_, source, row);
    }
  }
  return true;
}

double SqpRun::Merit() const {
  double merit = ctx_.f;
  for (int k = 0; k < rows_; ++k) {
    const double c = ws_.values[k];
    merit += ws_.weights[k] * (IsEquality(k) ? std::fabs(c) : std::max(0.0, -c));
  }
  return merit;
}

double SqpRun::Violation() const {
  double largest = 0.0;
  for (int k = 0; k < rows_; ++k) {
    const double c = ws_.values[k];
    largest = std::max(largest, IsEquality(k) ? std::fabs(c) : std::max(0.0, -c));
  }
  return largest;
}

// B = v I with v = clamp(0.2 max |g_i|, 0.01, 100), as the quasi-Newton start.
void SqpRun::InitialFactor() {
  double largest = 0.0;
  for (int i = 0; i < n_; ++i) largest = std::max(largest, std::fabs(ctx_.gradient[i]));
  const double v = std::min(100.0, std::max(0.01, 0.2 * largest));
  std::fill(ws_.factor.begin(), ws_.factor.end(), 0.0);
  for (int i = 0; i < n_; ++i) ws_.factor[PackedIndex(i, i)] = std::sqrt(v);
}

bool SqpRun::SolveSubproblem() {
  OptimizerContext& qp = ws_.qp;
  // B = L L'.
  for (int i = 0; i < n_; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k <= j; ++k) s += ws_.factor[PackedIndex(i, k)] * ws_.factor[PackedIndex(j, k)];
      ws_.hessian[PackedIndex(i, j)] = s;
    }
  }
  ws_.qpGradient = ctx_.gradient;
  ws_.qpScale = 1.0;
  for (int i = 0; i < n_; ++i) ws_.qpScale = std::max(ws_.qpScale, std::fabs(ctx_.gradient[i]));
  qp.hasBounds = ctx_.hasBounds;
  for (int i = 0; i < n_; ++i) {
    const double lo = ctx_.lowerBounds[i];
    const double up = ctx_.upperBounds[i];
    qp.lowerBounds[i] = lo > -DBL_MAX ? lo - ctx_.x[i] : kNoLowerBound;
    qp.upperBounds[i] = up < DBL_MAX ? up - ctx_.x[i] : kNoUpperBound;
    qp.x[i] = 0.0;
    qp.boundState[i] = bound_state::kFree;
    qp.freeIndexList[i] = i;
    for (int j = 0; j < n_; ++j) qp.nullSpaceBasis[static_cast<std::size_t>(i) * n_ + j] = i == j ? 1.0 : 0.0;
  }
  for (int k = 0; k < rows_; ++k) {
    const double* row = ws_.jacobian.data() + static_cast<std::size_t>(k) * n_;
    for (int j = 0; j < n_; ++j) qp.linearRows[static_cast<std::size_t>(k) * n_ + j] = row[j];
    qp.linearRhs[k] = -ws_.values[k];
  }
  qp.hasLinear = rows_ > 0 ? 1 : 0;
  qp.linearRowCount = rows_;
  qp.linearEqualityRowCount = ctx_.linearEqualityRowCount + ctx_.nonlinearEqualityCount;
  qp.constraintCount = rows_ > 0 ? rows_ + 2 * n_ : 0;
  qp.constraintMode = rows_ > 0 ? 1 : 0;
  qp.activeBoundCount = 0;
  qp.activeLinearCount = 0;
  qp.dependentBoundCount = 0;
  qp.dependentConstraintCount = 0;
  qp.tolRetry = 0;
  qp.feasibilityTol = ctx_.feasibilityTol;
  qp.dependenceTol = ctx_.dependenceTol;
  qp.singularityTol = ctx_.singularityTol;
  qp.evalError = 0.0;
  qp.iterationCount = 0.0;
  qp.funcCallCount = 0;
  qp.gradCallCount = 0;
  qp.maxIter = kQpIterations;
  qp.maxFunc = 10 * kQpIterations;
  qp.absGConv = kQpGradientTol;
  qp.runState = &ws_;
  qp.objectiveRoutine = &QpObjective;
  qp.gradientRoutine = &QpGradient;
  qp.hessianRoutine = &QpHessian;
  qp.linearRowRoutine = &QpRow;
  qp.iterationHook = &QpHook;
  qp.activeSetOperations = rows_ > 0 ? &GeneralActiveSetOperations() : &BoundActiveSetOperations();
  const int result = SolveQpActiveSet(qp, *qp.activeSetOperations);
  if (result <= 0 || result >= termination::kRestart) return false;
  // The subproblem's point must satisfy its constraints.
  for (int k = 0; k < rows_; ++k) {
    double ad = 0.0;
    for (int j = 0; j < n_; ++j) ad += qp.linearRows[static_cast<std::size_t>(k) * n_ + j] * qp.x[j];
    const double v = ad - qp.linearRhs[k];
    const double tol = kQpFeasibility * (1.0 + std::fabs(qp.linearRhs[k]));
    if (IsEquality(k) ? std::fabs(v) > tol : v < -tol) return false;
  }
  return SubproblemMultipliers();
}

// g + Bd = sum of multiplier x normal over the subproblem's active bounds
// and rows, by least squares (normal equations with pivoting; a dependent
// normal gets 0).
bool SqpRun::SubproblemMultipliers() {
  OptimizerContext& qp = ws_.qp;
  int count = 0;
  std::fill(ws_.multipliers.begin(), ws_.multipliers.end(), 0.0);
  std::fill(ws_.boundMultipliers.begin(), ws_.boundMultipliers.end(), 0.0);
  double* normals = ws_.normals.data();
  // Bounds first (code i), then rows (code n + k).
  std::int32_t* which = qp.constraintWorkList;
  for (int i = 0; i < n_; ++i) {
    const int state = qp.boundState[i];
    if (state == bound_state::kFree) continue;
    double* row = normals + static_cast<std::size_t>(count) * n_;
    for (int j = 0; j < n_; ++j) row[j] = 0.0;
    row[i] = state == bound_state::kAtUpper ? -1.0 : 1.0;
    which[count++] = i;
  }
  for (int t = 0; t < qp.activeLinearCount; ++t) {
    const int k = qp.activeConstraintList[t];
    if (k < 0 || k >= rows_) continue;
    double* row = normals + static_cast<std::size_t>(count) * n_;
    for (int j = 0; j < n_; ++j) row[j] = qp.linearRows[static_cast<std::size_t>(k) * n_ + j];
    which[count++] = n_ + k;
  }
  QpGradient(qp);  // g + Bd at the solution
  const int m = count;
  double* a = ws_.normalMatrix.data();  // m x (m + 1)
  const int stride = m + 1;
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < m; ++c) {
      double s = 0.0;
      for (int j = 0; j < n_; ++j)
        s += normals[static_cast<std::size_t>(r) * n_ + j] * normals[static_cast<std::size_t>(c) * n_ + j];
      a[r * stride + c] = s;
    }
    double s = 0.0;
    for (int j = 0; j < n_; ++j) s += normals[static_cast<std::size_t>(r) * n_ + j] * qp.gradient[j];
    a[r * stride + m] = s;
  }
  // Symmetric positive semidefinite: eliminate in order, skipping a pivot
  // that vanishes against the diagonal's scale (a dependent normal).
  double* lambda = ws_.solution.data();
  for (int c = 0; c < m; ++c) {
    const double pivot = a[c * stride + c];
    if (!(pivot > 1e-12)) continue;
    for (int r = c + 1; r < m; ++r) {
      const double factor = a[r * stride + c] / pivot;
      for (int k = c; k <= m; ++k) a[r * stride + k] -= factor * a[c * stride + k];
    }
  }
  for (int r = m - 1; r >= 0; --r) {
    const double pivot = a[r * stride + r];
    if (!(pivot > 1e-12)) {
      lambda[r] = 0.0;
      continue;
    }
    double v = a[r * stride + m];
    for (int k = r + 1; k < m; ++k) v -= a[r * stride + k] * lambda[k];
    lambda[r] = v / pivot;
  }
  for (int r = 0; r < m; ++r) {
    const int code = which[r];
    if (code < n_) {
      ws_.boundMultipliers[code] = qp.boundState[code] == bound_state::kAtUpper ? -lambda[r] : lambda[r];
    } else {
      ws_.multipliers[code - n_] = lambda[r];
    }
  }
  return true;
}

// Largest component of g - sum lambda_k a_k - bound multipliers at x, with
// the constraint gradients of x; also the Lagrangian gradient's largest
// component for the context.
double SqpRun::KktResidual() {
  double largest = 0.0;
  for (int i = 0; i < n_; ++i) {
    double r = ctx_.gradient[i] - ws_.boundMultipliers[i];
    for (int k = 0; k < rows_; ++k)
      r -= ws_.multipliers[k] * ws_.jacobian[static_cast<std::size_t>(k) * n_ + i];
    largest = std::max(largest, std::fabs(r));
  }
  return largest;
}

void SqpRun::MarkBounds() {
  int held = 0;
  for (int i = 0; i < n_; ++i) {
    const double lo = ctx_.lowerBounds[i];
    const double up = ctx_.upperBounds[i];
    const double x = ctx_.x[i];
    int state = bound_state::kFree;
    if (lo > -DBL_MAX && up < DBL_MAX && up - lo <= kBoundTol * (1.0 + std::fabs(lo))) {
      state = bound_state::kFixed;
    } else if (lo > -DBL_MAX && x - lo <= kBoundTol * (1.0 + std::fabs(lo))) {
      state = bound_state::kAtLower;
    } else if (up < DBL_MAX && up - x <= kBoundTol * (1.0 + std::fabs(up))) {
      state = bound_state::kAtUpper;
    }
    ctx_.boundState[i] = state;
    if (state != bound_state::kFree) ++held;
  }
  ctx_.activeBoundCount = held;
}

SqpRun::Next SqpRun::Finish(int code) {
  MarkBounds();
  assert(ctx_.iterationHook != nullptr);
  const int answer = ctx_.iterationHook(ctx_, code, 0, 0);
  if (answer == kHookRestart) return Next::kStart;
  result_ = answer;
  return Next::kReturn;
}

SqpRun::Next SqpRun::Start() {
  if (ctx_.iterationCount != 0.0) ++ctx_.restartCount;
  ctx_.itersSinceRestart = 0;
  // The subproblem keeps the bounds; a start outside them is moved in.
  for (int i = 0; i < n_; ++i)
    ctx_.x[i] = std::min(ctx_.upperBounds[i], std::max(ctx_.lowerBounds[i], ctx_.x[i]));
  if (!EvaluateValues()) return Finish(technique_code::kObjectiveFailedAtStart);
  if (!EvaluateDerivatives()) return Finish(technique_code::kDerivativesFailedAtStart);
  InitialFactor();
  weights_set_ = false;
  ctx_.maxProjGradient = DBL_MAX;
  if (!started_) {
    started_ = true;
    const int answer = ctx_.iterationHook(ctx_, hook::kBeforeFirstIteration, 0, 0);
    if (answer == kHookRestart) return Next::kStart;
    if (answer != 0) {
      result_ = answer;
      return Next::kReturn;
    }
  }
  return Next::kIterate;
}

SqpRun::Next SqpRun::Iterate() {
  ctx_.fPrevious = ctx_.f;
  if (!SolveSubproblem()) return Finish(technique_code::kNoProgress);
  const double* d = ws_.qp.x;
  for (int k = 0; k < rows_; ++k) {
    const double magnitude = std::fabs(ws_.multipliers[k]);
    ws_.weights[k] = weights_set_ ? std::max(magnitude, 0.5 * (ws_.weights[k] + magnitude)) : magnitude;
  }
  weights_set_ = true;
  const double merit = Merit();
  double slope = 0.0;
  for (int i = 0; i < n_; ++i) slope += ctx_.gradient[i] * d[i];
  for (int k = 0; k < rows_; ++k) {
    const double c = ws_.values[k];
    slope -= ws_.weights[k] * (IsEquality(k) ? std::fabs(c) : std::max(0.0, -c));
  }
  ctx_.slope = std::fabs(slope);
  if (!(slope < 0.0)) return Finish(technique_code::kNoProgress);

  for (int i = 0; i < n_; ++i) {
    ctx_.xSaved[i] = ctx_.x[i];
    ws_.gradient[i] = ctx_.gradient[i];
  }
  std::copy(ws_.values.begin(), ws_.values.end(), ws_.valuesSaved.begin());
  std::copy(ws_.jacobian.begin(), ws_.jacobian.end(), ws_.jacobianSaved.begin());
  double alpha = 1.0;
  bool accepted = false;
  for (int trial = 0; trial < kMeritTrials && !accepted; ++trial) {
    for (int i = 0; i < n_; ++i) ctx_.x[i] = ctx_.xSaved[i] + alpha * d[i];
    if (!EvaluateValues()) {
      alpha *= 0.1;
      continue;
    }
    const double trial_merit = Merit();
    if (trial_merit <= merit + kArmijo * alpha * slope) {
      accepted = true;
      break;
    }
    // Minimiser of the parabola through the merit's value and slope at 0
    // and its value at alpha, kept within [0.1, 0.5] alpha.
    const double denominator = 2.0 * (trial_merit - merit - slope * alpha);
    const double next = denominator > 0.0 ? -slope * alpha * alpha / denominator : 0.5 * alpha;
    alpha = std::min(0.5 * alpha, std::max(0.1 * alpha, next));
  }
  if (!accepted || !EvaluateDerivatives()) {
    for (int i = 0; i < n_; ++i) ctx_.x[i] = ctx_.xSaved[i];
    ctx_.f = ctx_.fPrevious;
    std::copy(ws_.valuesSaved.begin(), ws_.valuesSaved.end(), ws_.values.begin());
    std::copy(ws_.jacobianSaved.begin(), ws_.jacobianSaved.end(), ws_.jacobian.begin());
    for (int i = 0; i < n_; ++i) ctx_.gradient[i] = ws_.gradient[i];
    return Finish(accepted ? technique_code::kFinalGradientFailed : technique_code::kNoProgress);
  }
  ctx_.stepLength = alpha;
  ctx_.fDecrease = ctx_.fPrevious - ctx_.f;
  ctx_.iterationCount += 1.0;
  ++ctx_.itersSinceRestart;

  // s and the change of the Lagrangian gradient with the new multipliers.
  for (int i = 0; i < n_; ++i) {
    ws_.step[i] = alpha * d[i];
    double y = ctx_.gradient[i] - ws_.gradient[i];
    for (int k = 0; k < rows_; ++k) {
      const std::size_t at = static_cast<std::size_t>(k) * n_ + i;
      y -= ws_.multipliers[k] * (ws_.jacobian[at] - ws_.jacobianSaved[at]);
    }
    ws_.change[i] = y;
  }
  double sbs = 0.0;
  for (int i = 0; i < n_; ++i) {
    double lts = 0.0;
    for (int k = i; k < n_; ++k) lts += ws_.factor[PackedIndex(k, i)] * ws_.step[k];
    sbs += lts * lts;
  }
  ctx_.updateSkipped = 2;
  if (sbs >= kNoUpdateCurvature) {
    double* w = ws_.work.data();
    UpdateFactorBfgs(ws_.updateContext, kUpdateModeCholesky, nullptr, ws_.step.data(), ws_.change.data(),
                     ws_.factor.data(), w, w + n_, w + 2 * n_);
    ctx_.updateSkipped = 0;
  }

  const double residual = KktResidual();
  ctx_.lagrangianGradientMax = residual;
  ctx_.meritValue = Merit();
  ctx_.maxViolation = Violation();
  ctx_.maxProjGradient = std::max(residual, ctx_.maxViolation);
  MarkBounds();
  const int answer = ctx_.iterationHook(ctx_, hook::kAfterIteration, 0, 0);
  if (answer == kHookRestart) return Next::kStart;
  if (answer != 0) {
    result_ = answer;
    return Next::kReturn;
  }
  return Next::kIterate;
}

int SqpRun::Run() {
  ctx_.iterationCount = 0.0;
  ctx_.funcCallCount = 0;
  ctx_.gradCallCount = 0;
  ctx_.restartCount = 0;
  Next next = Next::kStart;
  while (next != Next::kReturn) next = next == Next::kStart ? Start() : Iterate();
  return result_;
}

}  // namespace

int OptimizeSqp(OptimizerContext& ctx) {
  if (ctx.sqpWorkspace == nullptr || ctx.sqpWorkspace->n() != ctx.paramCount) return kInconsistent;
  return SqpRun(ctx, *ctx.sqpWorkspace).Run();
}

}  // namespace kestrel::optimizer
