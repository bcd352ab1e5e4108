#pragma once
// Every array of the optimiser's context for one problem, allocated once
// when the problem's sizes are known and attached to a context before the
// run; nothing is allocated while the optimiser iterates. Sizes, with
// n' = n + 1 (the SQP techniques keep a spare entry behind the parameters)
// and T = linear rows + nonlinear constraints:
//   vectors of the iterate, bounds, scaling, multipliers' work: n' each;
//   the second-order multipliers and their factor's work and pivots: n' each;
//   packed Hessian, its copy, the reduced Hessian and the constraint factor:
//   n'(n'+1)/2 each; the null-space basis n' x n' (identity at the start);
//   the technique work block 16 (n' + T + 1) + 4 n'^2; the multipliers
//   2 n' + T; the active lists max(n', T) + 1 and n' + 1 + T; the linear
//   rows T x n with their right-hand sides; the nonlinear values and their
//   Jacobian (c and c x n); the SQP technique's own storage.
#include <cstdint>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

struct ProblemSizes {
  int parameters = 0;
  int linearRows = 0;
  int nonlinear = 0;
};

class OptimizerWorkspace {
 public:
  explicit OptimizerWorkspace(const ProblemSizes& sizes);
  OptimizerWorkspace(const OptimizerWorkspace&) = delete;
  OptimizerWorkspace& operator=(const OptimizerWorkspace&) = delete;

  // Points the arrays of the iterate, the bounds, the active set and the
  // techniques' work at this workspace, with the free list in natural order
  // and the null-space basis the identity; sets the sizes (paramCount,
  // packedCount, nonlinearCount).
  void Attach(ProblemShape& shape, IterateState& iterate, WorkAreas& work, ConstraintData& constraints,
              ActiveSetState& activeSet);
  // Also the records a full run uses besides: the monitor's convergence
  // counters, the evaluation flags, the SQP storage, the difference
  // intervals and the constant-gradient flags.
  void AttachRunRecords(StoppingRules& stopping, RoutineSlots& slots, WorkAreas& work);

  SqpWorkspace& sqp() { return sqp_; }

  const ProblemSizes& sizes() const { return sizes_; }

 private:
  using Vec = std::vector<double>;
  using Ints = std::vector<std::int32_t>;

  ProblemSizes sizes_;
  SqpWorkspace sqp_;
  ConvergenceCounters counters_;
  ParameterLimits limits_;
  Vec x_, x_saved_, gradient_, gradient_saved_, direction_, technique_work_, diff_, hessian_, packed_work_,
      scaling_, reduced_gradient_, lower_, upper_, multipliers_, row_work_, rotation_work_, null_space_,
      constraint_factor_, reduced_hessian_, lagrangian_gradient_, nonlinear_values_, nonlinear_jacobian_,
      linear_rows_, linear_rhs_, function_values_, fd_work_, forward_intervals_, central_intervals_,
      newton_multipliers_, factor_work_;
  Ints bound_state_, free_index_, active_list_, work_list_, order_work_, free_order_, pivot_index_;
  std::vector<std::int16_t> constant_gradient_flags_;
};

}  // namespace kestrel::optimizer
