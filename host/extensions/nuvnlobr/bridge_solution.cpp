#include "host/extensions/nuvnlobr/bridge_solution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace nuvhost::nuvnlobr {

namespace {

bool BridgeSlackReached(const BridgeEvaluator& evaluator, double slack, double reference) {
  return slack <= evaluator.active_slack() * (1.0 + std::fabs(reference));
}

bool FixedByBounds(const BridgeEvaluator& evaluator, std::span<const double> x, std::size_t i) {
  const int index = static_cast<int>(i);
  const double lower = evaluator.Lower(index);
  return std::isfinite(lower) && lower == evaluator.Upper(index) && x[i] == lower;
}

// A parameter fixed by its bounds is an equality on its own coordinate: its
// multiplier is the Lagrangian gradient's component there once the active
// rows and nonlinear constraints are accounted for (gradient = sum of
// multiplier x constraint gradient, the fixed parameter's unit vector
// included). An engine that removes fixed parameters from its problem
// reports no multiplier for them, which left the optimality conditions a
// residual of the gradient's size.
bool SetFixedMultipliers(BridgeEvaluator& evaluator, std::span<const double> x,
                         std::span<const double> gradient, std::span<const double> nonlinear) {
  nuv::BridgeProblemRecord& problem = evaluator.problem();
  const ProblemShape& s = evaluator.shape();
  const auto n = static_cast<std::size_t>(s.parameters);
  bool any_fixed = false;
  for (std::size_t i = 0; i < n && !any_fixed; ++i) any_fixed = FixedByBounds(evaluator, x, i);
  if (!any_fixed) return true;
  const double* row_multipliers = problem.result->result_vector + n;
  double* bound_multipliers = problem.result->result_vector + n + static_cast<std::size_t>(s.constraints());
  const std::int32_t* active_list = problem.evaluation->active_list;
  std::vector<double> lagrangian(gradient.begin(), gradient.end());
  std::vector<double> jacobian;
  if (s.nonlinear > 0) {
    jacobian.resize(static_cast<std::size_t>(s.nonlinear) * n);
    if (!evaluator.NonlinearJacobian(x, nonlinear, jacobian)) return false;
  }
  for (int c = 0; c < s.constraints(); ++c) {
    const double multiplier = row_multipliers[c];
    if (active_list[c] != nuv::kBridgeConstraintActive || multiplier == 0.0) continue;
    std::span<const double> normal = c < s.linear_rows
                                         ? evaluator.WrittenRow(c)
                                         : std::span<const double>(jacobian).subspan(
                                               static_cast<std::size_t>(c - s.linear_rows) * n, n);
    for (std::size_t j = 0; j < n; ++j) lagrangian[j] -= multiplier * normal[j];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (FixedByBounds(evaluator, x, i)) bound_multipliers[i] = lagrangian[i];
  }
  return true;
}

// Evaluates at the stored solution and marks each row and nonlinear
// constraint; the multipliers of constraints found inactive become 0, and
// a parameter fixed by its bounds takes the multiplier it holds. The
// stored multipliers of the rows are those of the rows as written.
bool MarkActiveConstraints(BridgeEvaluator& evaluator) {
  nuv::BridgeProblemRecord& problem = evaluator.problem();
  const ProblemShape& s = evaluator.shape();
  const auto n = static_cast<std::size_t>(s.parameters);
  std::span<const double> x(problem.evaluation->solution, n);
  double value = 0.0;
  std::vector<double> gradient(n);
  if (!evaluator.ObjectiveGradient(x, value, gradient)) return false;
  *problem.evaluation->objective_cell = value;
  std::vector<double> nonlinear(static_cast<std::size_t>(s.nonlinear));
  if (!evaluator.NonlinearValues(x, nonlinear)) return false;
  double scale = 1.0;
  for (double g : gradient) scale = std::max(scale, std::fabs(g));
  double* row_multipliers = problem.result->result_vector + n;
  for (int c = 0; c < s.constraints(); ++c) {
    // A row's slack and multiplier are measured as the engine saw the row:
    // the tolerances then hold alike in whatever units it was written.
    double slack = 0.0;
    double reference = 0.0;
    double& multiplier = row_multipliers[c];
    double engine_multiplier = multiplier;
    if (c < s.linear_rows) {
      std::span<const double> row = evaluator.EngineRow(c);
      double activity = 0.0;
      for (std::size_t j = 0; j < n; ++j) activity += row[j] * x[j];
      reference = evaluator.EngineRowRhs(c);
      slack = activity - reference;
      engine_multiplier = evaluator.EngineMultiplier(c, multiplier);
    } else {
      slack = nonlinear[static_cast<std::size_t>(c - s.linear_rows)];
    }
    const bool active = evaluator.IsEquality(c) ||
                        (BridgeSlackReached(evaluator, slack, reference) &&
                         engine_multiplier >= -evaluator.negative_multiplier() * scale);
    problem.evaluation->active_list[c] = active ? nuv::kBridgeConstraintActive
                                                : nuv::kBridgeConstraintInactive;
    if (!active) multiplier = 0.0;
  }
  return SetFixedMultipliers(evaluator, x, gradient, nonlinear);
}

}  // namespace

bool StoreSolution(BridgeEvaluator& evaluator, std::span<double> x, const SolverMultipliers& multipliers) {
  nuv::BridgeProblemRecord& problem = evaluator.problem();
  const ProblemShape& s = evaluator.shape();
  const auto n = static_cast<std::size_t>(s.parameters);
  const auto m = static_cast<std::size_t>(s.constraints());
  double* result = problem.result->result_vector;
  double* bound_multipliers = result + n + m;
  for (std::size_t i = 0; i < n; ++i) {
    const double lower = evaluator.Lower(static_cast<int>(i));
    const double upper = evaluator.Upper(static_cast<int>(i));
    bound_multipliers[i] = 0.0;
    // A bound the solution reaches and holds (its multiplier is the larger)
    // is where the parameter is reported: on it, not a rounding off it.
    if (std::isfinite(lower) && BridgeSlackReached(evaluator, x[i] - lower, lower) &&
        multipliers.lower[i] >= multipliers.upper[i]) {
      x[i] = lower;
      bound_multipliers[i] = multipliers.lower[i];
    } else if (std::isfinite(upper) && BridgeSlackReached(evaluator, upper - x[i], upper)) {
      x[i] = upper;
      bound_multipliers[i] = multipliers.upper[i];
    }
  }
  std::copy(x.begin(), x.end(), result);
  std::copy(x.begin(), x.end(), problem.evaluation->solution);
  const int linear_rows = s.linear_rows;
  for (std::size_t c = 0; c < multipliers.rows.size(); ++c) {
    const int constraint = static_cast<int>(c);
    result[n + c] = constraint < linear_rows ? evaluator.WrittenMultiplier(constraint, multipliers.rows[c])
                                             : multipliers.rows[c];
  }
  problem.result->first_own_multiplier = static_cast<std::int32_t>(n);
  return MarkActiveConstraints(evaluator);
}

bool RefreshActiveSet(BridgeEvaluator& evaluator) { return MarkActiveConstraints(evaluator); }

}  // namespace nuvhost::nuvnlobr
