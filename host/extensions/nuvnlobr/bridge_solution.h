#pragma once
// What the engine hands back for a solved problem: the solution (placed on
// the bounds it holds), the multipliers in the procedure's sign, and the
// active-constraint list, which marks a constraint active when its slack
// is within tolerance and its multiplier is not negative.
#include <span>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"

namespace nuvhost::nuvnlobr {

// The relative slack within which a constraint or bound counts as
// reached, and the negative multiplier (relative to the gradient's size)
// below which a constraint pulls the wrong way and is not active, are the
// evaluator's (NLOPTIONS LCEPSILON and LCDEACT, else 1e-6 each).

// Multipliers as the solver returns them, in the procedure's sign: rows
// (>= 0 for a held inequality; gradient = sum of multiplier x row
// gradient + bound terms), those of the linear rows for the rows as the
// engine is given them (at unit size, bridge_evaluator.h), and one per
// parameter at its lower and upper bound (each >= 0). The result record
// takes the rows' multipliers for the rows as written.
struct SolverMultipliers {
  std::span<const double> rows;
  std::span<const double> lower;
  std::span<const double> upper;
};

// Places x on the bounds it holds, stores solution and multipliers in the
// result records, evaluates objective, gradient and constraints there and
// builds the active list. False when the final evaluation fails.
bool StoreSolution(BridgeEvaluator& evaluator, std::span<double> x, const SolverMultipliers& multipliers);

// At the stored solution: objective, gradient and constraint values again,
// the active list rebuilt from their slacks and the stored multipliers.
bool RefreshActiveSet(BridgeEvaluator& evaluator);

}  // namespace nuvhost::nuvnlobr
