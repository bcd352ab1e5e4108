/*
 * Sets up and solves the quadratic model of one SQP step in the optimizer context ws.qp.
 * SolveSqpSubproblem creates a Subproblem, which tries the plain rows first and, if that fails,
 * the form with the extra variable xi. Both tries take the same path: objective, bounds and start,
 * rows, screening, configuration, solver, row check, then step and multipliers. The stages share
 * the arrays of ws and ws.qp, whose row stride is n or n + 1 depending on the form, so they must
 * agree on the width and keep their order. While the solver runs, QpEvaluator supplies function
 * values and derivatives and QpHooks decides when to stop.
 */
#include "optimizer/techniques/sqp_subproblem.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/constraints/general_operations.h"
#include "optimizer/constraints/linear_constraint_install.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/evaluation.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/qp_active_set.h"
#include "optimizer/techniques/sqp_multipliers.h"

namespace kestrel::optimizer {

namespace {

constexpr double kQpGradientTol = 1e-11;
constexpr double kQpIterations = 500.0;
constexpr double kQpFeasibility = 1e-8;
constexpr double kRelaxationCost = 1e6;  // least |cost| of xi
constexpr double kRelaxationCostPerGradient = 1000.0;
// Small against the linear cost: on [0, 1] the slope in xi stays close to -cost, so xi is still
// pushed towards 1, while its diagonal entry in H is positive.
constexpr double kRelaxationCurvature = 1e-6;  // xi's curvature per unit of |cost|
constexpr double kEqualFloor = machine::kSmallestNormalTimes1e1;
constexpr double kEqualRelative = machine::kUnitRoundoffTimes1e1Decimal;

// Tolerance of a comparison with the reference value v.
double Tol(double v) { return std::max(kEqualFloor, kEqualRelative * std::fabs(v)); }

// The subproblem's objective qpLinear'z + z'Hz/2, its gradient and H.
class QpEvaluator final : public ProblemEvaluator {
 public:
  QpEvaluator(const SqpWorkspace& ws, const WorkAreas& work) : ws_(ws), work_(work) {}

  bool Provides(EvalTarget target) const override {
    return target == EvalTarget::kObjective || target == EvalTarget::kGradient ||
           target == EvalTarget::kHessian;
  }

  EvalStatus Evaluate(const Evaluation& e) override {
    switch (e.target) {
      case EvalTarget::kObjective:
        Objective(e);
        return EvalStatus::kOk;
      case EvalTarget::kGradient:
        Gradient(e);
        return EvalStatus::kOk;
      case EvalTarget::kHessian:
        KESTREL_ASSERT(e.hessian.size() == PackedSize(static_cast<int>(e.x.size())));
        std::copy_n(ws_.qpHessian.data(), e.hessian.size(), e.hessian.begin());
        // A Hessian request fills the gradient too, so e.gradient must have the size of e.x here
        // as well, and gradCallCount goes up.
        Gradient(e);
        return EvalStatus::kOk;
      default:
        return EvalStatus::kFailed;
    }
  }

 private:
  void Objective(const Evaluation& e) {
    const int n = static_cast<int>(e.x.size());
    ++e.counters->funcCallCount;
    // The product Hz is written to the context's diffVector, so nothing kept there survives an
    // objective call. ScreenSubproblemRows uses the same array, but is done with it before the
    // solver starts.
    const std::span<double> hz = work_.diffVector;
    MultiplyPackedSymmetric(n, {}, ws_.qpHessian, e.x, Leading(hz, n));
    double f = 0.0;
    for (int i = 0; i < n; ++i) f += ws_.qpLinear[i] * e.x[i] + 0.5 * e.x[i] * hz[i];
    *e.objective = f;
  }

  void Gradient(const Evaluation& e) {
    const int n = static_cast<int>(e.x.size());
    KESTREL_ASSERT(e.gradient.size() == e.x.size());
    ++e.counters->gradCallCount;
    MultiplyPackedSymmetric(n, {}, ws_.qpHessian, e.x, e.gradient);
    for (int i = 0; i < n; ++i) e.gradient[i] += ws_.qpLinear[i];
  }

  const SqpWorkspace& ws_;
  const WorkAreas& work_;
};

// Stops the subproblem when its projected gradient vanishes with no
// active-set change pending.
// The subproblem's own stop: its gradient tolerance at the workspace's
// scale, and its iteration limit.
class QpHooks final : public IterationHooks {
 public:
  explicit QpHooks(const SqpWorkspace& ws) : ws_(ws) {}
  int AtIteration(const IterationParts& qp, int code) override {
    // Other hook points hand their code back unchanged. At these two the incoming code is replaced
    // by 0 or by one of the two stops below.
    if (code != hook::kAfterIteration && code != hook::kBeforeFirstIteration) return code;
    // The tolerance grows with qpScale: in the relaxed form, where the cost is at least 1e6, it is
    // at least 1e-11 * 1e6 = 1e-5. A nonzero skipTests holds this stop back, but not the iteration
    // limit.
    if (qp.ActiveSet().skipTests == 0 && qp.Progress().maxProjGradient <= kQpGradientTol * ws_.qpScale)
      return termination::kAbsGConv;
    if (qp.Counters().iterationCount >= kQpIterations) return termination::kIterationOrCallLimit;
    return 0;
  }

 private:
  const SqpWorkspace& ws_;
};

// Two rows (a, ra) and (b, rb) of one width equal within the tolerance.
bool RowsEqual(std::span<const double> a, double ra, std::span<const double> b, double rb) {
  KESTREL_ASSERT(a.size() == b.size());
  // The tolerance is taken from the first row's values, entry by entry, so a large entry does not
  // hide a difference in a small one.
  if (std::fabs(rb - ra) > Tol(ra)) return false;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (std::fabs(b[j] - a[j]) > Tol(a[j])) return false;
  }
  return true;
}

// The row's coefficients of the step (its leading part) are all negligible.
bool ZeroStepPart(std::span<const double> stepPart, double rhs) {
  for (std::size_t j = 0; j < stepPart.size(); ++j) {
    // The coefficients are measured against the right-hand side, not against each other; for rhs =
    // 0 just the floor kEqualFloor remains.
    if (std::fabs(stepPart[j]) > Tol(rhs)) return false;
  }
  return true;
}

// Row k of the subproblem's dense linear rows (stride width).
std::span<const double> LinearRowOf(const ConstraintData& qp, int k, int width) {
  return Block(std::span<const double>(qp.linearRows), static_cast<std::size_t>(k) * width, width);
}

// Runs the two forms for one SQP iteration. Configure stores the addresses of evaluator_ and
// hooks_ in qp_, so the solver may use them only while this object lives, and a new object has to
// configure qp_ again.
class Subproblem {
 public:
  Subproblem(const SearchParts& run, SqpWorkspace& ws)
      : run_(run),
        ws_(ws),
        qp_(ws.qp),
        n_(run.Shape().paramCount),
        rows_(ws.rowCount()),
        evaluator_(ws, ws.qp) {}

  SqpSubproblemOutcome Solve() {
    SqpSubproblemOutcome outcome = SolveForm(false);
    // The relaxed try replaces the first outcome, so a final failure carries kSolverFailed or
    // kRelaxationVanished. It rebuilds everything, because the first try has changed the start
    // point and compacted the rows.
    if (outcome.result != SqpSubproblemResult::kSolved) outcome = SolveForm(true);
    if (outcome.result != SqpSubproblemResult::kSolved) {
      std::fill(ws_.step.begin(), ws_.step.end(), 0.0);
      std::fill(ws_.multipliers.begin(), ws_.multipliers.end(), 0.0);
      std::fill(ws_.boundMultipliers.begin(), ws_.boundMultipliers.end(), 0.0);
    }
    return outcome;
  }

 private:
  int EqualityRows() const {
    return run_.Shape().linearEqualityRowCount + run_.Shape().nonlinearEqualityCount;
  }

  SqpSubproblemOutcome SolveForm(bool relaxed) {
    SqpSubproblemOutcome outcome;
    outcome.relaxed = relaxed;
    const int width = relaxed ? n_ + 1 : n_;
    BuildObjective(relaxed);
    BuildBounds(relaxed);
    BuildRows(relaxed);
    // Has to come after BuildRows, whose rows it compacts, and before Configure, which reads the
    // row count it leaves.
    outcome.droppedRows = ScreenSubproblemRows(ws_, rows_, EqualityRows(), width);
    Configure(width);
    const int result = SolveQpActiveSet(qp_, qp_.Stopping(), *qp_.activeSetOperations);
    // An accepted solver code is not enough: the point must also pass the row check. In the plain
    // form a failure here is what leads to the relaxed one.
    if (result <= 0 || result >= termination::kRestart || !SatisfiesRows()) {
      outcome.result = relaxed ? SqpSubproblemResult::kSolverFailed : SqpSubproblemResult::kNoSolution;
      return outcome;
    }
    if (relaxed) {
      outcome.relaxation = qp_.x[n_];
      // With xi this small the relaxed rows ask for almost none of the violation to be removed, so
      // the step is not taken over.
      if (outcome.relaxation <= sqp_subproblem::kSmallestRelaxation) {
        outcome.result = SqpSubproblemResult::kRelaxationVanished;
        return outcome;
      }
    }
    std::ranges::copy(Leading(qp_.x, n_), ws_.step.begin());
    Multipliers();
    return outcome;
  }

  // H = L L' bordered (relaxed) by the curvature of xi; linear term (g, w).
  void BuildObjective(bool relaxed) {
    const int width = relaxed ? n_ + 1 : n_;
    const std::span<double> h = ws_.qpHessian;
    std::ranges::fill(Leading(h, PackedSize(width)), 0.0);
    // The inner sum ends at j because L is lower triangular. For L with rows (2, 0) and (1, 3),
    // the packed H is 4, 2, 10.
    for (int i = 0; i < n_; ++i) {
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k <= j; ++k) s += ws_.factor[PackedIndex(i, k)] * ws_.factor[PackedIndex(j, k)];
        h[PackedIndex(i, j)] = s;
      }
    }
    double largest = 0.0;
    for (int i = 0; i < n_; ++i) {
      ws_.qpLinear[i] = run_.Iterate().gradient[i];
      largest = std::max(largest, std::fabs(run_.Iterate().gradient[i]));
    }
    ws_.qpScale = std::max(1.0, largest);
    if (relaxed) {
      // With a largest gradient entry of 5000 the cost is 5e6, the curvature 5 and qpScale 5e6.
      // The other entries of xi's row in H stay 0 from the fill above, so H does not couple xi
      // with d.
      const double cost = std::max(kRelaxationCostPerGradient * largest, kRelaxationCost);
      ws_.qpLinear[n_] = -cost;
      h[PackedIndex(n_, n_)] = kRelaxationCurvature * cost;
      ws_.qpScale = std::max(ws_.qpScale, cost);
    }
  }

  void BuildBounds(bool relaxed) {
    for (int i = 0; i < n_; ++i) {
      const double lo = run_.Constraints().lowerBounds[i];
      const double up = run_.Constraints().upperBounds[i];
      // Bounds are shifted so that z = 0 is the current point: x = 2 in [0, 5] becomes [-2, 3]. An
      // infinite bound is replaced by its marker instead of being shifted.
      qp_.lowerBounds[i] = run_.Shape().hasBounds != 0 && lo > -DBL_MAX ? lo - run_.Iterate().x[i]
                                                                        : kNoLowerBound;
      qp_.upperBounds[i] = run_.Shape().hasBounds != 0 && up < DBL_MAX ? up - run_.Iterate().x[i]
                                                                       : kNoUpperBound;
      qp_.x[i] = 0.0;
    }
    if (relaxed) {
      qp_.lowerBounds[n_] = 0.0;
      qp_.upperBounds[n_] = 1.0;
      qp_.x[n_] = 0.0;
    }
  }

  void BuildRows(bool relaxed) {
    const int width = relaxed ? n_ + 1 : n_;
    const int q = EqualityRows();
    for (int k = 0; k < rows_; ++k) {
      const std::span<double> row = From(qp_.linearRows, static_cast<std::size_t>(k) * width);
      std::ranges::copy(Block(std::span<const double>(ws_.jacobian), static_cast<std::size_t>(k) * n_, n_),
                        row.begin());
      const double c = ws_.values[k];
      if (!relaxed) {
        // The solver's rows read a'd = rhs or a'd >= rhs, so the constraint value moves to the
        // right with its sign changed.
        qp_.linearRhs[k] = -c;
      } else if (k < q) {
        row[n_] = c;
        qp_.linearRhs[k] = 0.0;
      } else {
        // A violated row with c = -3 becomes a'd - 3 xi >= 0, which at xi = 1 is the plain a'd >=
        // 3. A satisfied one with c = 2 stays a'd >= -2 and does not involve xi. Either way d = 0,
        // xi = 0 is feasible.
        row[n_] = std::min(c, 0.0);
        qp_.linearRhs[k] = c >= 0.0 ? -c : 0.0;
      }
    }
  }

  void Configure(int width) {
    qp_.paramCount = width;
    qp_.packedCount = static_cast<int>(PackedSize(width));
    // Set even for a problem without bounds; BuildBounds has then stored the no-bound markers for
    // the parameters.
    qp_.hasBounds = 1;
    for (int i = 0; i < width; ++i) {
      qp_.boundState[i] = bound_state::kFree;
      qp_.freeIndexList[i] = i;
      // The identity basis belongs to the state set here: all variables free and no active bound
      // or row. Changing one without the other would start the solver from an inconsistent active
      // set.
      for (int j = 0; j < width; ++j)
        qp_.nullSpaceBasis[static_cast<std::size_t>(i) * width + j] = i == j ? 1.0 : 0.0;
    }
    const bool rows = qp_.linearRowCount > 0;
    qp_.hasLinear = rows ? 1 : 0;
    // Counts the rows plus a lower and an upper bound per variable: 3 rows at width 4 give 11.
    // When screening leaves no row, the counts are 0 and the bound-only operations are chosen
    // below.
    qp_.constraintCount = rows ? qp_.linearRowCount + 2 * width : 0;
    qp_.constraintMode = rows ? 1 : 0;
    qp_.activeBoundCount = 0;
    qp_.activeLinearCount = 0;
    qp_.dependentBoundCount = 0;
    qp_.dependentConstraintCount = 0;
    qp_.tolRetry = 0;
    qp_.feasibilityTol = run_.Settings().feasibilityTol;
    qp_.dependenceTol = run_.Settings().dependenceTol;
    qp_.singularityTol = run_.Settings().singularityTol;
    qp_.evalError = 0;
    qp_.iterationCount = 0;
    qp_.funcCallCount = 0;
    qp_.gradCallCount = 0;
    qp_.maxIter = kQpIterations;
    qp_.maxFunc = 10 * kQpIterations;
    // This is the unscaled tolerance; QpHooks applies the one scaled by qpScale.
    qp_.absGConv = kQpGradientTol;
    qp_.evaluator = &evaluator_;
    qp_.linearRowRoutine = &ReadDenseLinearRow;
    qp_.hooks = &hooks_;
    qp_.activeSetOperations = rows ? &GeneralActiveSetOperations() : &BoundActiveSetOperations();
  }

  // The solver's point must satisfy the subproblem's rows and bounds.
  bool SatisfiesRows() const {
    const int width = qp_.paramCount;
    for (int k = 0; k < qp_.linearRowCount; ++k) {
      const std::span<const double> row = From(qp_.linearRows, static_cast<std::size_t>(k) * width);
      double ad = 0.0;
      for (int j = 0; j < width; ++j) ad += row[j] * qp_.x[j];
      const double v = ad - qp_.linearRhs[k];
      const double tol = kQpFeasibility * (1.0 + std::fabs(qp_.linearRhs[k]));
      // Equalities are tested on both sides, inequalities only for falling short. Screening keeps
      // the equalities in front, which is why the index tells them apart. A right-hand side of -4
      // allows a deviation of 1e-8 * 5 = 5e-8.
      if (k < qp_.linearEqualityRowCount ? std::fabs(v) > tol : v < -tol) return false;
    }
    return true;
  }

  // g + Bd = sum of multiplier x normal over the active rows (their step
  // parts) and the active bounds of d, by least squares (normal equations;
  // a normal dependent on earlier ones gets 0). The rows come first, so
  // that among dependent normals the constraints, whose multipliers set
  // the merit weights, receive them rather than the bounds. xi's bound
  // gets none.
  void Multipliers() {
    const int width = qp_.paramCount;
    std::fill(ws_.multipliers.begin(), ws_.multipliers.end(), 0.0);
    std::fill(ws_.boundMultipliers.begin(), ws_.boundMultipliers.end(), 0.0);
    double* normals = ws_.normals.data();
    const std::span<std::int32_t> which = qp_.constraintWorkList;
    int count = 0;
    for (int t = 0; t < qp_.activeLinearCount; ++t) {
      const int k = qp_.activeConstraintList[t];
      // Entries outside the range of the linear rows are passed over, since they would index
      // beyond the kept rows.
      if (k < 0 || k >= qp_.linearRowCount) continue;
      // Normals are packed with stride n although the solver's rows have stride width, so xi's
      // coefficient is left out in the relaxed form.
      double* row = normals + static_cast<std::size_t>(count) * n_;
      std::ranges::copy(Block(qp_.linearRows, static_cast<std::size_t>(k) * width, n_), row);
      which[count++] = n_ + k;
    }
    for (int i = 0; i < n_; ++i) {
      const int state = qp_.boundState[i];
      if (state == bound_state::kFree) continue;
      double* row = normals + static_cast<std::size_t>(count) * n_;
      std::fill_n(row, n_, 0.0);
      // Each bound normal points inwards, as the inequality rows do, so one sign rule serves both.
      row[i] = state == bound_state::kAtUpper ? -1.0 : 1.0;
      which[count++] = i;
    }
    EvaluateGradientSlot(qp_);  // g + Bd at the solution (first n components)
    const int m = count;
    double* lambda = ws_.solution.data();
    const auto order = static_cast<std::size_t>(n_);
    const auto normal_count = static_cast<std::size_t>(m);
    LeastSquaresMultipliers({normals, normal_count * order}, Leading(qp_.gradient, order), ws_.normalMatrix,
                            {lambda, normal_count});
    for (int r = 0; r < m; ++r) {
      const int code = which[r];
      // Codes below n are bounds, the others kept rows. For n = 3, code 1 is the bound of
      // parameter 1 and code 4 is kept row 1.
      if (code < n_) {
        // The stored value is the signed pull along the parameter: positive for an active lower
        // bound, negative for an upper one. CheckSqpStop relies on this to tell the side.
        ws_.boundMultipliers[code] = qp_.boundState[code] == bound_state::kAtUpper ? -lambda[r] : lambda[r];
      } else {
        // rowMap turns the kept index into the constraint's own index; dropped rows keep the 0 set
        // at the start.
        ws_.multipliers[ws_.rowMap[code - n_]] = lambda[r];
      }
    }
  }

  const SearchParts run_;
  SqpWorkspace& ws_;
  OptimizerContext& qp_;
  const int n_;
  const int rows_;
  QpEvaluator evaluator_;
  // Initialised from ws_, which therefore has to be declared before it.
  QpHooks hooks_{ws_};
};

}  // namespace

// Goes through the rows once, testing each against those kept so far and moving survivors to the
// front. Equality rows must come first, because the kept ones then form the leading block that
// qp.linearEqualityRowCount describes.
int ScreenSubproblemRows(SqpWorkspace& ws, int rows, int equalityRows, int width) {
  OptimizerContext& qp = ws.qp;
  assert(width == ws.n() || width == ws.n() + 1);
  const int step_width = ws.n();
  // The right-hand side counts as one more coefficient. After (1, 0 | 1), the row (2, 0 | 2)
  // leaves no residual and is dropped, while the contradicting (2, 0 | 3) leaves 0.71 of its norm
  // 3.61.
  const int augmented = width + 1;
  double* basis = ws.screenBasis.data();
  const std::span<double> v = qp.diffVector;  // augmented row (width + 1 <= n + 2 entries)
  int basis_count = 0;
  int kept = 0;
  int kept_equalities = 0;
  for (int k = 0; k < rows; ++k) {
    const std::span<const double> row_span = LinearRowOf(qp, k, width);
    const double* row = row_span.data();
    const double rhs = qp.linearRhs[k];
    // Looks at the step coefficients alone, so a relaxed row that has nothing but a xi coefficient
    // is dropped too.
    bool drop = ZeroStepPart(row_span.first(static_cast<std::size_t>(step_width)), rhs);
    // The kept rows include equalities, so an inequality that repeats an equality is dropped as
    // already implied by it.
    for (int e = 0; e < kept && !drop; ++e)
      drop = RowsEqual(LinearRowOf(qp, e, width), qp.linearRhs[e], row_span, rhs);
    if (!drop && k < equalityRows) {
      // Gram-Schmidt (twice) of the augmented row against the kept ones.
      std::copy_n(row, width, v.begin());
      v[width] = rhs;
      double norm = 0.0;
      for (int j = 0; j < augmented; ++j) norm += v[j] * v[j];
      norm = std::sqrt(norm);
      // The second pass removes what rounding left of the kept directions after the first; without
      // it a nearly dependent row could seem independent.
      for (int pass = 0; pass < 2; ++pass) {
        for (int b = 0; b < basis_count; ++b) {
          const double* q = basis + static_cast<std::size_t>(b) * augmented;
          double dot = 0.0;
          for (int j = 0; j < augmented; ++j) dot += q[j] * v[j];
          for (int j = 0; j < augmented; ++j) v[j] -= dot * q[j];
        }
      }
      double residual = 0.0;
      for (int j = 0; j < augmented; ++j) residual += v[j] * v[j];
      residual = std::sqrt(residual);
      // The residual is judged relative to the row's own norm, so scaling a row does not change
      // the verdict. More than `augmented` independent vectors of that length cannot exist, which
      // also bounds the basis.
      if (residual <= qp.dependenceTol * norm || basis_count >= augmented) {
        drop = true;
      } else {
        double* q = basis + static_cast<std::size_t>(basis_count++) * augmented;
        for (int j = 0; j < augmented; ++j) q[j] = v[j] / residual;
      }
    }
    if (drop) continue;
    // Here kept < k, so the copy goes to an earlier row and does not overlap its source or touch
    // rows still to be read.
    if (kept != k) {
      std::copy_n(row, width, From(qp.linearRows, static_cast<std::size_t>(kept) * width).begin());
      qp.linearRhs[kept] = rhs;
    }
    // If row 1 of three is dropped, rowMap holds 0, 2.
    ws.rowMap[kept] = k;
    if (k < equalityRows) ++kept_equalities;
    ++kept;
  }
  qp.linearRowCount = kept;
  qp.linearEqualityRowCount = kept_equalities;
  return rows - kept;
}

SqpSubproblemOutcome SolveSqpSubproblem(const SearchParts& run, SqpWorkspace& ws) {
  assert(ws.n() == run.Shape().paramCount);
  return Subproblem(run, ws).Solve();
}

}  // namespace kestrel::optimizer
