#pragma once
// Storage of one run of the SQP technique: the quadratic subproblem's own
// context with every array it reaches (sized for the step, the relaxation
// variable and the subproblem's rows), the context of the feasibility
// subproblem (it shares the subproblem's arrays, which are idle while it
// runs), the Cholesky factor of the Lagrangian Hessian approximation, the
// multipliers and merit weights of the constraints, the best point of the
// watchdog and the values kept across a step. Made once per problem, before
// the run: the technique allocates nothing itself.
//
// Constraint rows, in the subproblem's order: linear equalities, nonlinear
// equalities, linear inequalities, nonlinear inequalities; value c = a'x - b
// or c_j(x), which must be 0 (the first equalityRows()) or >= 0. The bounds
// stay bounds of the subproblem, so that x never leaves them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

class SqpWorkspace {
 public:
  // n parameters, linearRows linear rows and nonlinearCount nonlinear
  // constraints of the problem.
  SqpWorkspace(int n, int linearRows, int nonlinearCount);
  SqpWorkspace(const SqpWorkspace&) = delete;
  SqpWorkspace& operator=(const SqpWorkspace&) = delete;

  int n() const { return n_; }
  int rowCount() const { return rows_; }

  // The quadratic subproblem over z = (d, xi): minimise
  // qpLinear'z + z'Hz/2, H = B bordered by the relaxation's curvature.
  OptimizerContext qp;
  ConvergenceCounters qpCounters;
  std::vector<double> qpLinear;      // linear term (n + 1)
  std::vector<double> qpHessian;     // H, packed (n + 1)
  std::vector<std::int32_t> rowMap;  // subproblem row -> constraint row
  std::vector<double> screenBasis;   // orthonormal basis of kept equality rows
  double qpScale = 1.0;              // gradient scale of the subproblem's stopping test

  // The feasibility subproblem's context (n parameters, unconstrained).
  OptimizerContext feasibility;
  ConvergenceCounters feasibilityCounters;

  std::vector<double> factor;              // L with B = L L', packed (n)
  std::vector<double> multipliers;         // of the rows (equalities any sign, inequalities >= 0)
  std::vector<double> boundMultipliers;    // of the bounds (n; an upper bound's negative)
  std::vector<double> weights;             // merit weights of the rows
  std::vector<double> values;              // c at x
  std::vector<double> valuesSaved;         // c at the start of the step
  std::vector<double> jacobian;            // row gradients at x, n each
  std::vector<double> linearizedChange;    // r_k = a_k'd
  std::vector<double> predictedReduction;  // P_k
  std::vector<double> step;                // d of the last subproblem (n)
  std::vector<double> bd;                  // B d (n)
  std::vector<double> bestPoint;           // watchdog: the best point (n)
  std::vector<double> bestValues;          // c there
  std::vector<double> work;                // 3 work vectors of n
  std::vector<double> normalMatrix;        // least-squares system of the multipliers
  std::vector<double> normals;             // active constraint normals, one row of n each
  std::vector<double> solution;            // their multipliers

  // The technique's trace goes to the log whatever the print level; the
  // blocks it wrote are counted.
  bool traceWanted = false;
  int traceBlocksWritten = 0;

 private:
  int n_ = 0;
  int rows_ = 0;
  std::vector<double> x_, x_saved_, gradient_, gradient_saved_, direction_, reduced_direction_, diff_,
      packed_hessian_, packed_work_, scaling_, reduced_gradient_, lower_, upper_, multipliers_, newton_,
      row_work_, rotation_, basis_, constraint_factor_, reduced_hessian_, rows_dense_, rhs_;
  std::vector<std::int32_t> bound_state_, free_list_, active_list_, work_list_, pivots_, order_work_;
};

}  // namespace kestrel::optimizer
