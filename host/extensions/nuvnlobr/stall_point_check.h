#pragma once
// Whether an active-set run that stalled ended at a minimum of the
// objective. SLSQP stalls (finds no step that lowers the objective, short
// of the gradient criterion) in two kinds of place: at a kink of the
// objective, where the gradient is not 0 (EGARCH's |z| and PGARCH's |e|^l
// where a residual is exactly 0), and where it cannot find its way on
// (steep, curved ground next to a cusp). At a kink minimum every
// one-sided directional derivative is >= 0, so no small step in any
// direction lowers the objective; elsewhere some direction does, and the
// parameter axes or the run's own last steps are where such a direction
// shows. The check tries both, at two step sizes, each way, and measures
// each one-sided slope as the relative gradient criterion measures the
// gradient: a stall where every slope is within the criterion is the
// criterion met at a kink, where the gradient itself can never meet it.
// Next to a cusp (a slope without bound, PGARCH's |e|^lambda with
// lambda < 1) the slopes of the cusp's walls hide a way down along the
// ridge of cusps the run stalled on; a rise per unit of step that grows as
// the step shrinks shows one, and such a stall is not taken for a minimum.
#include <cstddef>
#include <span>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

// A change of the objective within this much of max(|f|, 1) is its
// rounding (some 500 units in the last place of a sum over the rows): the
// active-set run stalls on changes no larger, and a trial point lower by no
// more is no lower point.
inline constexpr double kObjectiveRounding = 1e-13;

// The point the run stalled at, with what the search around it may use.
struct StalledPoint {
  std::span<const double> x;  // the whole parameter vector
  double objective = 0;       // at x
  std::span<const std::size_t> free;
  // The run's iterates, oldest first (the last few steps give directions).
  std::span<const IterationRecord> history;
  // Objective calls the search may make before it gives up (the call limit
  // left to the run).
  int calls_left = 0;
  // The relative gradient criterion (GCONV): a slope that lowers the
  // objective by more than this times max(|f|, 1) per unit of relative
  // step (the step in max(|x_j|, 1) units) is a way down.
  double relative_gradient = 0;
};

// True when no feasible point a small step from `point.x` along a free
// parameter's axis or along one of the run's last steps (either way) is
// lower than the objective there by more than the criterion allows for
// that step, and its rounding, and no such direction rises like a cusp's
// wall. A point the objective cannot be evaluated
// at is no lower point. False as well when the call budget runs out first,
// or without a criterion.
bool NoLowerPointAround(BridgeEvaluator& evaluator, const StalledPoint& point);

}  // namespace nuvhost::nuvnlobr
