#include "variance/garch_active_constraints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/framework/optimizer_context.h"
#include "variance/independent_rows.h"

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

  for (const optimizer::ActiveConstraint& a : outcome.active_set) {
    if (a.kind == Kind::kLinearRow) {
      linear.push_back(a);
    } else if (a.kind == Kind::kNonlinear) {
      weights.push_back(a);
    } else {
      bound_state[sizes::Index(a.index)] = StateOf(a.kind);
    }
  }
  // Bounds in parameter order, as the covariance takes them.
  ReducedRows span(un);
  std::vector<double> unit(un, 0.0);
  for (int p = 0; p < n; ++p) {
    if (bound_state[sizes::Index(p)] == optimizer::bound_state::kFree) continue;
    for (const optimizer::ActiveConstraint& a : outcome.active_set) {
      if (a.index == p && StateOf(a.kind) != optimizer::bound_state::kFree) {
        bounds.push_back(a);
        break;
      }
    }
    unit[sizes::Index(p)] = 1.0;
    (void)span.Take(unit, 0.0);
    unit[sizes::Index(p)] = 0.0;
  }
  // A row that combines the bounds and the rows before it restricts
  // nothing they do not (an equality given twice, or once scaled, which the
  // host's engine keeps active twice): taken twice, it would project out a
  // direction the fit is free to move in.
  std::vector<optimizer::ActiveConstraint> independent;
  for (const optimizer::ActiveConstraint& a : linear) {
    const std::span<const double> row(set.rows.data() + sizes::Index(a.index) * un, un);
    if (span.Take(row, 0.0) != ReducedRows::Fit::kIndependent) continue;
    independent.push_back(a);
    linear_rows.insert(linear_rows.end(), row.begin(), row.end());
  }
  linear = std::move(independent);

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
