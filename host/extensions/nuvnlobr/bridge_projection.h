#pragma once
// The optimality measures of a solved bridge problem: the active
// constraints with their multipliers (from the result records), the
// gradient of the Lagrangian, and the gradient projected onto the null
// space of the active constraints' gradients (one value per free
// dimension), which vanishes at a constrained optimum.
#include <span>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"

namespace nuvhost::nuvnlobr {

// kFixed: a parameter whose lower and upper bounds are equal (held at
// both).
enum class ActiveKind { kLowerBound, kUpperBound, kFixed, kLinear, kNonlinear };

struct ActiveConstraint {
  ActiveKind kind = ActiveKind::kLinear;
  int index = 0;  // parameter, linear row or nonlinear constraint
  double multiplier = 0;
};

struct ProjectedGradient {
  bool ok = false;
  std::vector<ActiveConstraint> active;
  // grad f - sum of multiplier x active constraint gradient.
  std::vector<double> lagrangian_gradient;
  double largest_lagrangian_gradient = 0;
  int active_count = 0;
  // Z'g with Z an orthonormal basis of the null space of the active
  // constraints' gradients.
  std::vector<double> projected;
  // The active constraints' gradients (one row each, in the order of
  // `active`), for a projection in other coordinates.
  std::vector<std::vector<double>> normals;
};

// Z'g for Z an orthonormal basis of the null space of `normals` (the rows
// of the active constraints' gradients), built from the unit vectors in
// their order: one value per free dimension.
std::vector<double> ProjectOntoFreeSpace(const std::vector<std::vector<double>>& normals,
                                         std::span<const double> gradient);

// At x, the stored solution of the evaluator's problem, with gradient g.
ProjectedGradient ProjectGradient(BridgeEvaluator& evaluator, std::span<const double> x,
                                  std::span<const double> gradient);

}  // namespace nuvhost::nuvnlobr
