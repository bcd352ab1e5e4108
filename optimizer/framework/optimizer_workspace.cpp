/*
 * Owns the storage of one optimisation problem and lends it to the context. The constructor sizes
 * and zeroes every block from the problem's dimensions; Attach then points the context's arrays at
 * the blocks and sets the sizes and starting index list, and AttachRunRecords adds the records a
 * full run needs. The context holds references into this object, so the workspace has to outlive
 * the run and its vectors must not be resized after attaching.
 */
#include "optimizer/framework/optimizer_workspace.h"

#include <algorithm>
#include <cstddef>

#include "module/host/debug_assert.h"

namespace kestrel::optimizer {

namespace {

// At least one element is allocated, so a problem without linear rows or nonlinear constraints
// still gets blocks with a valid first element.
std::size_t WorkspaceSize(long long count) { return static_cast<std::size_t>(std::max(count, 1LL)); }

std::vector<double> Doubles(long long count) { return std::vector<double>(WorkspaceSize(count), 0.0); }

std::vector<std::int32_t> IntBlock(long long count) {
  return std::vector<std::int32_t>(WorkspaceSize(count), 0);
}

long long PackedOf(long long n) { return n * (n + 1) / 2; }

}  // namespace

OptimizerWorkspace::OptimizerWorkspace(const ProblemSizes& sizes)
    : sizes_(sizes), sqp_(sizes.parameters, sizes.linearRows, sizes.nonlinear) {
  KESTREL_ASSERT(sizes.parameters > 0 && sizes.linearRows >= 0 && sizes.nonlinear >= 0);
  // Held as long long so that the products below are formed in 64 bits: with n = 50000 the
  // null-space basis alone has over 2.5 billion entries, more than an int can hold.
  const long long n = sizes.parameters;
  const long long n1 = n + 1;
  const long long total = static_cast<long long>(sizes.linearRows) + sizes.nonlinear;
  x_ = Doubles(n1);
  x_saved_ = Doubles(n1);
  gradient_ = Doubles(n1);
  gradient_saved_ = Doubles(n1);
  direction_ = Doubles(n1);
  // With n = 2, one linear row and one nonlinear constraint, n1 is 3 and total is 2, which gives
  // 16 * 6 + 4 * 9 = 132 doubles.
  technique_work_ = Doubles(16 * (n1 + total + 1) + 4 * n1 * n1);
  diff_ = Doubles(n1 + 1);
  hessian_ = Doubles(PackedOf(n1));
  packed_work_ = Doubles(PackedOf(n1));
  scaling_ = Doubles(n1);
  reduced_gradient_ = Doubles(n1);
  lower_ = Doubles(n1);
  upper_ = Doubles(n1);
  // For the same sizes this is 2 * 3 + 2 = 8 entries; an active set stores its bound multipliers
  // first and those of the general constraints behind them.
  multipliers_ = Doubles(2 * n1 + total);
  row_work_ = Doubles(n1);
  rotation_work_ = Doubles(2 * n1);
  null_space_ = Doubles(n1 * n1);
  constraint_factor_ = Doubles(PackedOf(n1));
  reduced_hessian_ = Doubles(PackedOf(n1));
  lagrangian_gradient_ = Doubles(n1);
  nonlinear_values_ = Doubles(sizes.nonlinear);
  nonlinear_jacobian_ = Doubles(sizes.nonlinear * n);
  linear_rows_ = Doubles(sizes.linearRows * n);
  linear_rhs_ = Doubles(sizes.linearRows);
  function_values_ = Doubles(2);
  fd_work_ = Doubles(n1 + 2);
  forward_intervals_ = Doubles(n);
  central_intervals_ = Doubles(n);
  bound_state_ = IntBlock(n1);
  free_index_ = IntBlock(n1);
  // The maximum covers both cases: more parameters than constraints, or more constraints than
  // parameters.
  active_list_ = IntBlock(std::max(n1, total) + 1);
  work_list_ = IntBlock(n1 + 1 + total);
  order_work_ = IntBlock(4 * n1 + 4);
  free_order_ = IntBlock(n1);
  newton_multipliers_ = Doubles(n1);
  factor_work_ = Doubles(n1);
  pivot_index_ = IntBlock(n1);
  constant_gradient_flags_.assign(WorkspaceSize(n), 0);
}

void OptimizerWorkspace::Attach(ProblemShape& shape, IterateState& iterate, WorkAreas& work,
                                ConstraintData& constraints, ActiveSetState& activeSet) {
  const int n = sizes_.parameters;
  shape.paramCount = n;
  // The count uses n, not n + 1, so it is smaller than the allocated block: for n = 2 it is 3 of 6
  // entries. It fits 32 bits up to n = 65535.
  shape.packedCount = static_cast<std::int32_t>(PackedOf(n));
  shape.nonlinearCount = sizes_.nonlinear;
  for (int i = 0; i < n; ++i) {
    // At the start every parameter is in the list in its own place, so no bound counts as active
    // yet.
    free_index_[static_cast<std::size_t>(i)] = i;
    // Only the diagonal is written; the zeros around it come from the constructor. Rows are n
    // apart although the block has room for n + 1: for n = 3 the ones go to 0, 4 and 8 of 16
    // entries.
    null_space_[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] =
        1.0;  // stride n
  }
  iterate.x = x_;
  iterate.xSaved = x_saved_;
  iterate.gradient = gradient_;
  iterate.gradientSaved = gradient_saved_;
  iterate.direction = direction_;
  work.reducedDirection = technique_work_;
  work.diffVector = diff_;
  iterate.packedHessian = hessian_;
  work.packedWork = packed_work_;
  work.scalingVector = scaling_;
  activeSet.reducedGradient = reduced_gradient_;
  constraints.lowerBounds = lower_;
  constraints.upperBounds = upper_;
  activeSet.boundState = bound_state_;
  activeSet.freeIndexList = free_index_;
  activeSet.activeConstraintList = active_list_;
  activeSet.constraintWorkList = work_list_;
  work.orderWork = order_work_;
  work.freeOrder = free_order_;
  activeSet.multipliers = multipliers_;
  activeSet.newtonMultipliers = newton_multipliers_;
  work.factorWork = factor_work_;
  work.pivotIndex = pivot_index_;
  activeSet.rowWork = row_work_;
  activeSet.rotationWork = rotation_work_;
  activeSet.nullSpaceBasis = null_space_;
  activeSet.constraintFactor = constraint_factor_;
  activeSet.reducedHessian = reduced_hessian_;
  activeSet.lagrangianGradient = lagrangian_gradient_;
  constraints.nonlinearValues = nonlinear_values_;
  constraints.nonlinearJacobian = nonlinear_jacobian_;
  constraints.linearRows = linear_rows_;
  constraints.linearRhs = linear_rhs_;
  iterate.functionValues = function_values_;
  work.fdWork = fd_work_;
}

void OptimizerWorkspace::AttachRunRecords(StoppingRules& stopping, RoutineSlots& slots, WorkAreas& work) {
  // The context receives the addresses of members here, not copies, so counters and flags changed
  // during the run live in this workspace.
  stopping.convergenceCounters = &counters_;
  // From here on the evaluator finds a limits record and reads its uncounted flags; without one it
  // counts every objective and gradient call.
  slots.limits = &limits_;
  work.sqpWorkspace = &sqp_;
  // The FiniteDiff result table reads these intervals and the flags below, one entry per
  // parameter.
  work.fdForwardIntervals = forward_intervals_;
  work.fdCentralIntervals = central_intervals_;
  work.constantGradientFlags = constant_gradient_flags_;
}

}  // namespace kestrel::optimizer
