#include "variance/garch_active_constraints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::variance {

namespace {

using Kind = optimizer::ActiveConstraint::Kind;

std::int32_t StateOf(Kind kind) {
  switch (kind) {
    case Kind::kLowerBound:
      return optimizer::bound_state::kAtLower;
    case Kind::kUpperBound:
      return optimizer::bound_state::kAtUpper;
    case Kind::kFixed:
      return optimizer::bound_state::kFixed;
    case Kind::kLinearRow:
    case Kind::kNonlinear:
      break;
  }
  return optimizer::bound_state::kFree;
}

// True when the optimiser removed rows before the run, so that its row
// numbers no longer follow the set's.
bool RowsRenumbered(const optimizer::OptimizerOutcome& outcome) {
  return outcome.removed_rows.repeatedRows + outcome.removed_rows.dependentEqualities > 0;
}

double ActiveRowResidual(const VarianceConstraintSet& set, int row, std::span<const double> x) {
  const std::size_t n = x.size();
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += set.rows[sizes::Index(row) * n + j] * x[j];
  return sum - set.rhs[sizes::Index(row)];
}

// Weight constraint j is in the list already: a run that enforced the
// weights after a first end that met no gradient test (likelihood_solve.h)
// reported its active ones with their multipliers.
bool Listed(std::span<const optimizer::ActiveConstraint> weights, int j) {
  return std::any_of(weights.begin(), weights.end(),
                     [j](const optimizer::ActiveConstraint& a) { return a.index == j; });
}

}  // namespace

ActiveConstraintsAtEstimates FindActiveConstraints(const VarianceModelShape& shape,
                                                   const VarianceConstraintSet& set,
                                                   const optimizer::OptimizerOutcome& outcome,
                                                   std::span<const double> x, double missing) {
  const int n = shape.parameter_count;
  const std::size_t un = sizes::Index(n);
  KESTREL_ASSERT(x.size() == un);
  ActiveConstraintsAtEstimates out;
  std::vector<std::int32_t> bound_state(un, optimizer::bound_state::kFree);
  std::vector<optimizer::ActiveConstraint> bounds, linear, weights;
  std::vector<double> linear_rows, weight_rows;

  const bool renumbered = RowsRenumbered(outcome);
  for (const optimizer::ActiveConstraint& a : outcome.active_set) {
    if (a.kind == Kind::kLinearRow) {
      if (renumbered) continue;
      linear.push_back(a);
      const auto first = set.rows.begin() + static_cast<std::ptrdiff_t>(sizes::Index(a.index) * un);
      linear_rows.insert(linear_rows.end(), first, first + static_cast<std::ptrdiff_t>(un));
    } else if (a.kind == Kind::kNonlinear) {
      weights.push_back(a);
    } else {
      bound_state[sizes::Index(a.index)] = StateOf(a.kind);
    }
  }
  // Bounds in parameter order, as the covariance takes them.
  for (int p = 0; p < n; ++p) {
    if (bound_state[sizes::Index(p)] == optimizer::bound_state::kFree) continue;
    for (const optimizer::ActiveConstraint& a : outcome.active_set) {
      if (a.index == p && StateOf(a.kind) != optimizer::bound_state::kFree) {
        bounds.push_back(a);
        break;
      }
    }
  }
  if (renumbered) {
    // The rows by their residual at the estimates; their multipliers are
    // not known then.
    for (int r = 0; r < set.row_count(); ++r) {
      const double b = set.rhs[sizes::Index(r)];
      if (std::fabs(ActiveRowResidual(set, r, x)) > kActiveWeightTolerance * (std::fabs(b) + 1.0)) continue;
      linear.push_back({Kind::kLinearRow, r, missing});
      const auto first = set.rows.begin() + static_cast<std::ptrdiff_t>(sizes::Index(r) * un);
      linear_rows.insert(linear_rows.end(), first, first + static_cast<std::ptrdiff_t>(un));
    }
  }

  if (set.weights.exists) {
    const std::size_t count = sizes::Index(set.weights.count);
    std::vector<double> values(count), jacobian(count * un);
    if (EvaluateWeightConstraints(shape, set.weights, x, values, jacobian) != ArchWeightStatus::kOk) {
      out.ok = false;
      return out;
    }
    if (!set.weights_enforced) {
      for (std::size_t j = 0; j < count; ++j) {
        if (std::fabs(values[j]) <= kActiveWeightTolerance && !Listed(weights, static_cast<int>(j)))
          weights.push_back({Kind::kNonlinear, static_cast<int>(j), missing});
      }
    }
    for (const optimizer::ActiveConstraint& a : weights) {
      const auto first = jacobian.begin() + static_cast<std::ptrdiff_t>(sizes::Index(a.index) * un);
      weight_rows.insert(weight_rows.end(), first, first + static_cast<std::ptrdiff_t>(un));
    }
  } else {
    weights.clear();
  }

  out.rows = ActiveConstraintRows(n, bound_state, linear_rows, weight_rows);
  out.active = bounds;
  out.active.insert(out.active.end(), linear.begin(), linear.end());
  out.active.insert(out.active.end(), weights.begin(), weights.end());
  out.count = static_cast<int>(out.active.size());
  KESTREL_ASSERT(out.rows.size() == sizes::Index(out.count) * un);
  return out;
}

}  // namespace kestrel::variance
