/*
 * Builds all storage for one run of the SQP technique in a single constructor. It sizes and fills
 * the vectors first, then points the quadratic subproblem's context at the private ones, and last
 * copies that context to make the feasibility one, changing what differs. The order matters: a
 * vector given new storage after the binding would leave both contexts on the old one, so no
 * vector bound here may be resized later.
 */
#include "optimizer/techniques/sqp_workspace.h"

#include <algorithm>

#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
// Keeps at least one element, so a problem without rows still gets real storage; counts must
// therefore come from rowCount() or n(), not from a vector's size.
std::size_t Size(int count) { return static_cast<std::size_t>(std::max(count, 1)); }
}  // namespace

SqpWorkspace::SqpWorkspace(int n, int linearRows, int nonlinearCount)
    : n_(n), rows_(linearRows + nonlinearCount) {
  const int n1 = n + 1;
  // With n = 3, two linear rows and one nonlinear constraint, rows_ is 3 and n1 is 4, so codes is
  // 3 + 8 + 2 = 13.
  const int codes = rows_ + 2 * n1 + 2;  // bounds, rows and room for the dependent ones
  qpLinear.assign(Size(n1), 0.0);
  qpHessian.assign(PackedSize(n1), 0.0);
  rowMap.assign(Size(rows_), 0);
  screenBasis.assign(Size((n1 + 1) * (n1 + 1)), 0.0);
  factor.assign(PackedSize(n), 0.0);
  multipliers.assign(Size(rows_), 0.0);
  boundMultipliers.assign(Size(n), 0.0);
  weights.assign(Size(rows_), 0.0);
  values.assign(Size(rows_), 0.0);
  valuesSaved.assign(Size(rows_), 0.0);
  jacobian.assign(Size(rows_ * n), 0.0);
  linearizedChange.assign(Size(rows_), 0.0);
  predictedReduction.assign(Size(rows_), 0.0);
  step.assign(Size(n), 0.0);
  bd.assign(Size(n), 0.0);
  bestPoint.assign(Size(n), 0.0);
  bestValues.assign(Size(rows_), 0.0);
  work.assign(Size(3 * n), 0.0);
  normalMatrix.assign(Size(codes * (codes + 1)), 0.0);
  normals.assign(Size(codes * n), 0.0);
  solution.assign(Size(codes), 0.0);

  x_.assign(Size(n1), 0.0);
  x_saved_.assign(Size(n1), 0.0);
  gradient_.assign(Size(n1), 0.0);
  gradient_saved_.assign(Size(n1), 0.0);
  direction_.assign(Size(n1), 0.0);
  reduced_direction_.assign(Size(6 * n1), 0.0);
  diff_.assign(Size(n1 + 1), 0.0);
  packed_hessian_.assign(PackedSize(n1), 0.0);
  packed_work_.assign(PackedSize(n1), 0.0);
  scaling_.assign(Size(n1), 1.0);
  reduced_gradient_.assign(Size(n1), 0.0);
  // A parameter whose bounds are not written later stays unbounded.
  lower_.assign(Size(n1), kNoLowerBound);
  upper_.assign(Size(n1), kNoUpperBound);
  multipliers_.assign(Size(codes), 0.0);
  newton_.assign(Size(codes), 0.0);
  row_work_.assign(Size(n1), 0.0);
  rotation_.assign(Size(2 * n1), 0.0);
  basis_.assign(Size(n1 * n1), 0.0);
  constraint_factor_.assign(PackedSize(n1), 0.0);
  reduced_hessian_.assign(PackedSize(n1), 0.0);
  // Each row has n + 1 entries, one more than a jacobian row, because the subproblem also has the
  // relaxation variable.
  rows_dense_.assign(Size(rows_ * n1), 0.0);
  rhs_.assign(Size(rows_), 0.0);
  bound_state_.assign(Size(n1), 0);
  free_list_.assign(Size(n1), 0);
  active_list_.assign(Size(codes), 0);
  work_list_.assign(Size(codes + n1), 0);
  pivots_.assign(Size(n1), 0);
  order_work_.assign(Size(4 * n1 + 4), 0);

  qp.paramCount = n;
  qp.packedCount = static_cast<int>(PackedSize(n));
  qp.scalarObjective = 1;
  qp.technique = Code(Technique::kQpSubproblem);
  qp.derivativeLevel = 4;
  qp.x = x_;
  qp.xSaved = x_saved_;
  qp.gradient = gradient_;
  qp.gradientSaved = gradient_saved_;
  qp.direction = direction_;
  qp.reducedDirection = reduced_direction_;
  qp.diffVector = diff_;
  qp.packedHessian = packed_hessian_;
  qp.packedWork = packed_work_;
  qp.scalingVector = scaling_;
  qp.reducedGradient = reduced_gradient_;
  qp.lowerBounds = lower_;
  qp.upperBounds = upper_;
  qp.multipliers = multipliers_;
  qp.newtonMultipliers = newton_;
  qp.rowWork = row_work_;
  qp.rotationWork = rotation_;
  qp.nullSpaceBasis = basis_;
  qp.constraintFactor = constraint_factor_;
  qp.reducedHessian = reduced_hessian_;
  qp.linearRows = rows_dense_;
  qp.linearRhs = rhs_;
  qp.boundState = bound_state_;
  qp.freeIndexList = free_list_;
  qp.activeConstraintList = active_list_;
  qp.constraintWorkList = work_list_;
  qp.pivotOrder = pivots_;
  qp.orderWork = order_work_;
  qp.convergenceCounters = &qpCounters;

  // The feasibility subproblem runs the quasi-Newton technique on the
  // arrays of the quadratic subproblem, unconstrained in n parameters.
  feasibility = qp;
  feasibility.paramCount = n;
  feasibility.packedCount = static_cast<int>(PackedSize(n));
  feasibility.technique = Code(Technique::kFeasibilitySubproblem);
  feasibility.derivativeLevel = 1;
  // The copied context still points at qpCounters; without this line both subproblems would count
  // into the same record.
  feasibility.convergenceCounters = &feasibilityCounters;
}

}  // namespace kestrel::optimizer
