#pragma once
// The feasible set of a GARCH-family likelihood problem: bounds of the
// parameters, linear constraint rows and the ARCH(infinity) weight
// constraints, built from the model's form alone. One definition serves the
// module's own optimiser (through optimizer::InstallLinearConstraints and
// the nonlinear-constraint slots) and the engine bridge (which reads the
// same bounds, rows and weights).
//
// Parameter vector (0-based positions): regression and autoregressive
// coefficients (F of them), then the variance block
//     [omega] alpha_1..alpha_q [second set psi_1..psi_q] gamma_1..gamma_p [lambda]
// (omega absent without ARCH0; the second set for QGARCH, TGARCH, PGARCH;
// lambda for PGARCH), then THETA (EGARCH), DELTA (ARCH-in-mean), TDFI
// (Student t), STARTUP (STARTUP=ESTIMATE), then the HETERO coefficients.
//
// The set, with eps = 1.053671212772351e-8:
//
// | model                       | bounds and rows                                         |
// |-----------------------------|---------------------------------------------------------|
// | NONNEG                      | omega >= eps; alpha, gamma >= 0                          |
// | STATIONARY                  | as NONNEG; sum alpha + sum gamma <= 1 - eps              |
// | INTEG                       | omega >= 0; alpha, gamma >= eps; sum alpha + sum gamma = 1 |
// |                             | (one coefficient in all: it is fixed at 1)               |
// | NELSONCAO, no weight set    | omega >= eps; alpha, gamma >= 0                          |
// | NELSONCAO with weight set   | omega >= eps; alpha of lags a_1 .. a_1 + g_1 - 1 >= 0;   |
// |                             | one GARCH lag: gamma in [0, 1 - eps]; more: sum gamma    |
// |                             | <= 1 - eps; the ARCH(infinity) weights >= 0              |
// | QGARCH                      | omega, alpha, gamma >= 0                                 |
// | TGARCH                      | omega, alpha, gamma >= 0; alpha_i + psi_i >= 0           |
// | PGARCH                      | omega, alpha, gamma >= 0; lambda >= eps                  |
// | EGARCH, NOCONSTRAINT        | none                                                     |
// | Student t                   | TDFI in [eps, 0.5 - eps] (degrees of freedom above 2)    |
// | STARTUP=ESTIMATE            | STARTUP >= eps                                           |
// | HETERO COEF=NONNEG / ZERO / UNIT | eta >= 0 / eta = 0 / eta = 1 (UNREST: none)         |
// | RESTRICT                    | one row per relation                                     |
//
// A row with a single coefficient c at parameter j becomes a bound (rhs/c;
// for c < 0 an at-least row bounds j from above), and a lower bound above
// the upper bound fixes the parameter at the upper bound. Every stored
// inequality reads a'x >= b, equalities first: the form
// optimizer::InstallLinearConstraints takes.
//
// The weight constraints are enforced by the optimiser (sequential
// quadratic programming) only with the quasi-Newton technique and a single
// GARCH lag; otherwise they serve after the run to find the active ones,
// and the likelihood refuses points where they fail.
#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"
#include "variance/arch_weight_constraints.h"
#include "variance/constraint_choices.h"
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

// TDFI = 1/degrees of freedom stays below this (0.5 - eps).
inline constexpr double kLargestInverseDegrees = 0.4999999894632879;

// The model's form as the feasible set needs it.
struct VarianceModelShape {
  int parameter_count = 0;  // n
  int first_variance = 0;   // F: regression and autoregressive coefficients
  bool has_arch0 = true;    // omega estimated
  ArchWeightModel lags;     // ARCH and GARCH lag lists
  VarianceFamily family = VarianceFamily::kNelsonCao;
  bool arch_in_mean = false;       // DELTA
  bool student_t = false;          // TDFI
  bool startup_estimated = false;  // STARTUP
  bool trust_region = false;       // the trust-region technique
  int hetero_count = 0;
  HeteroCoefficients hetero_coefficients = HeteroCoefficients::kUnrestricted;
};

// Positions of the variance parameters in the vector.
struct VarianceParameterPositions {
  int arch0 = -1;  // -1 without ARCH0
  int first_arch = 0;
  int first_second_set = -1;  // -1 unless QGARCH, TGARCH, PGARCH
  int first_garch = 0;
  int lambda = -1;       // PGARCH
  int theta = -1;        // EGARCH
  int delta = -1;        // ARCH-in-mean
  int tdfi = -1;         // Student t
  int startup = -1;      // STARTUP=ESTIMATE
  int first_hetero = 0;  // H
  int block_length = 0;  // B
};

VarianceParameterPositions PositionsOf(const VarianceModelShape& shape);

// The function-call limit and the least number of iterations before a
// convergence stop that MAXITER= implies.
double FunctionCallLimit(int max_iterations);
int MinimumIterations(int max_iterations);

struct VarianceConstraintSet {
  // Constraint kind: 0 nothing to install; 1 lower bounds only; 2 lower and
  // upper bounds; 2 + m with m linear rows (single-coefficient rows
  // counted, as they were written before becoming bounds).
  int kind = 0;
  std::vector<double> lower;  // n values; optimizer::kNoLowerBound for none
  std::vector<double> upper;  // n values; optimizer::kNoUpperBound for none
  std::vector<double> rows;   // n per stored row, equalities first, then a'x >= b
  std::vector<double> rhs;
  int equality_rows = 0;
  // Counts of the installed problem.
  int fixed = 0;             // parameters with equal bounds
  int one_sided = 0;         // finite bound sides of the other parameters
  int nonzeros = 0;          // coefficients of the stored rows
  int constraint_total = 0;  // weight constraints + rows + fixed + one-sided
  bool has_bounds = false;
  bool has_linear = false;
  // The ARCH(infinity) weight constraints, and whether the optimiser
  // enforces them.
  ArchWeightShape weights;
  bool weights_enforced = false;

  int row_count() const { return static_cast<int>(rhs.size()); }
  // The bounds and rows in the form InstallLinearConstraints takes; the
  // spans point into this record.
  optimizer::LinearConstraintSet AsLinearConstraintSet() const;
};

// Builds the set for the model and its RESTRICT relations (one row each).
VarianceConstraintSet BuildVarianceConstraintSet(const VarianceModelShape& shape,
                                                 std::span<const RestrictionRelation> restrictions);

// The weight set exists for this model (NELSONCAO, not integrated or
// stationary, with GARCH lags and a positive count).
ArchWeightShape WeightSetOf(const VarianceModelShape& shape);

// The weight constraints at the full parameter vector x (n values): their
// values (set.weights.count) and, when jacobian is not empty, one row of n
// derivatives per constraint (zero outside the ARCH and GARCH
// coefficients) -- what the optimiser's nonlinear-constraint and
// constraint-Jacobian slots fill, and what the driver evaluates after a
// run. kNoConstraints when the model has no weight set.
[[nodiscard]] ArchWeightStatus EvaluateWeightConstraints(const VarianceModelShape& shape,
                                                         const ArchWeightShape& weights,
                                                         std::span<const double> x, std::span<double> values,
                                                         std::span<double> jacobian);

// The rows of the constraints active at the estimates, in the order the
// covariance takes them: a unit row for each parameter not free (bound
// state nonzero: fixed, at its lower or at its upper bound), then the
// active linear rows (n coefficients each), then the gradients of the
// active weight constraints (rows of n). Returns k rows of n.
std::vector<double> ActiveConstraintRows(int n, std::span<const std::int32_t> bound_state,
                                         std::span<const double> active_linear_rows,
                                         std::span<const double> active_weight_gradients);

// Moves each start value that lies outside a bound a RESTRICT relation of
// one coefficient gives its parameter onto that bound. The optimiser would
// otherwise move it well into the interior of the bounds, which for a
// variance parameter can leave a point where the likelihood cannot be
// evaluated (GARCH1 >= 0.2 from the start 0.1 under TYPE=NONNEG moves it to
// 1.2, past stationarity). The bounds are those of `set`, built with
// `restrictions`.
void PlaceStartOnRestrictionBounds(const VarianceConstraintSet& set,
                                   std::span<const RestrictionRelation> restrictions,
                                   std::span<double> start);

// True when x satisfies the bounds, the rows and the weight constraints
// within `tolerance` (scaled by 1 + |bound| for bounds and rows): the one
// test of feasibility for both optimisers' points.
bool InsideVarianceConstraintSet(const VarianceModelShape& shape, const VarianceConstraintSet& set,
                                 std::span<const double> x, double tolerance);

}  // namespace kestrel::variance
