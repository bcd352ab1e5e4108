#pragma once
// Storage of one run of the SQP technique: the quadratic subproblem's own
// context with every array it reaches (sized for the subproblem's
// variables, rows and constraint codes), the Cholesky factor of the
// Lagrangian Hessian approximation, the multipliers and merit weights of
// the nonlinear constraints, and the values kept across a step. Made once
// per problem, before the run: the technique allocates nothing itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optimizer/framework/optimizer_context.h"

namespace kestrel::optimizer {

class SqpWorkspace {
 public:
  // n parameters, linearRows linear rows and nonlinearCount nonlinear
  // constraints of the problem.
  SqpWorkspace(int n, int linearRows, int nonlinearCount);
  SqpWorkspace(const SqpWorkspace&) = delete;
  SqpWorkspace& operator=(const SqpWorkspace&) = delete;

  int n() const { return n_; }
  int rowCount() const { return rows_; }  // subproblem rows: linear, then nonlinear

  // The subproblem: minimise g'd + d'Bd/2 over d subject to the bounds
  // moved to x and the linear and linearised nonlinear constraints.
  OptimizerContext qp;
  ConvergenceCounters qpCounters;
  const double* qpGradient = nullptr;  // g of the subproblem's objective (n)
  const double* qpHessian = nullptr;   // B, packed (n)

  // The constraints in the subproblem's row order: linear equalities,
  // nonlinear equalities, linear inequalities, nonlinear inequalities;
  // value = a'x - b or c_j(x), which must be 0 or >= 0.
  std::vector<double> factor;            // L with B = L L', packed (n)
  std::vector<double> hessian;           // B, packed (n)
  std::vector<double> multipliers;       // of the constraints, row order
  std::vector<double> boundMultipliers;  // of the bounds (n; upper bounds negative)
  std::vector<double> weights;           // merit weights, row order
  std::vector<double> values;            // constraint values at x, row order
  std::vector<double> valuesSaved;       // ... at the start of the step
  std::vector<double> jacobian;          // constraint gradients at x, one row of n each
  std::vector<double> jacobianSaved;     // ... at the start of the step
  std::vector<double> gradient;          // g at the start of the step (n)
  std::vector<double> step;              // s (n)
  std::vector<double> change;            // y (n)
  std::vector<double> work;              // 3 work vectors of n
  std::vector<double> normalMatrix;      // least-squares system of the multipliers
  std::vector<double> normals;           // active constraint normals, one row of n each
  std::vector<double> solution;          // their multipliers
  double qpScale = 1.0;                  // gradient scale of the subproblem's stopping test
  OptimizerContext updateContext;        // the factor update's view (n free parameters)

 private:
  int n_ = 0;
  int rows_ = 0;
  std::vector<double> x_, x_saved_, gradient_, gradient_saved_, direction_, reduced_direction_, diff_,
      packed_hessian_, packed_work_, scaling_, reduced_gradient_, lower_, upper_, multipliers_, newton_,
      row_work_, rotation_, basis_, constraint_factor_, reduced_hessian_, rows_dense_, rhs_;
  std::vector<std::int32_t> bound_state_, free_list_, active_list_, work_list_, pivots_, order_work_;
};

}  // namespace kestrel::optimizer
