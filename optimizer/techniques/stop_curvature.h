#pragma once
// The curvature check a quasi-Newton run makes before it accepts a GCONV
// stop. GCONV reads -g'd of the quasi-Newton direction, and the projected
// gradient check beside it reads the gradient relative to CONVERGE=; on a
// flat likelihood both hold near a saddle point, where the gradient is
// small but the objective still falls along a direction B does not see.
// The Hessian at x can tell: the check searches along a direction of
// negative curvature on the active face, and refutes the stop only when it
// finds a point clearly better, by more than kClearGainRelative
// max(|f|, 1). A smaller gain is no evidence against the stop: along a
// parameter the objective does not determine at x (an ARCH term's shift
// whose weight is held at 0), the curvature is 0 up to the Hessian's
// rounding, and its sign says nothing.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// A gain smaller than this share of max(|f|, 1) leaves the stop standing.
inline constexpr double kClearGainRelative = 1e-6;

// Restarts from the Hessian after a GCONV stop, at most this many a run;
// beyond them a stop stands on the first-order tests alone.
inline constexpr int kMaxStopCurvatureRestarts = 20;

// Restarts in a row after negative curvature along which no better point
// was found; at a further such stop the stop stands.
inline constexpr int kMaxFruitlessCurvatureRestarts = 2;

enum class StopCurvature {
  kNotRefuted,  // no clearly better point along negative curvature, or no Hessian: the stop stands
  kImproved,    // a clearly better point: x, f and the gradient are there
  // Negative curvature, but no better point found along it: x, f and the
  // gradient as before. The point is no minimum, and the run goes on.
  kNegativeCurvature,
  kFailed,  // the objective or gradient failed when x was evaluated again
};

// Searches along a direction of negative curvature of the Hessian at x.
// When the stop stands, x, f, the gradient, the factor in packedHessian
// and the direction arrays are as they were before the call.
StopCurvature CheckCurvatureAtStop(const SolverParts& run);

}  // namespace kestrel::optimizer
