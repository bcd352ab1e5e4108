#include "variance/grid_kinds.h"

#include <array>

#include "variance/grid_second_start.h"
#include "variance/lag_spread_grid.h"

namespace kestrel::variance {

namespace {

// How far (log L) below a converged end the best high-share grid point
// may lie and still be refitted from (grid_second_start.h): the ends that
// need those points lie 0.1 to 0.5 below the higher maximum, and their best
// point 0.006 below to 0.34 above the end.
constexpr double kHighShareMargin = 0.5;

constexpr std::array<GridKind, 4> kGridKinds = {
    // Persistence and its split (EGARCH: EGARCH1, EARCH1, THETA).
    GridKind{GridStarts, false, kOnlyAboveTheEnd, messages::kGridStartHigherMaximum},
    // A high persistence almost all in GARCH1, after an end with most of
    // its persistence there.
    GridKind{HighShareGridStarts, false, kHighShareMargin, messages::kGridStartHigherMaximum},
    // PGARCH after an end within 0.01 of the edge |PARCHB1| = 1 of the
    // power term: the interior maximum lies beyond a ridge, so its points are refitted from
    // whatever the likelihood there.
    GridKind{PowerEdgeGridStarts, false, kAnyBelowTheEnd, messages::kPowerEdgeStartHigherMaximum},
    // A first lag spread over a further lag held at 0: a valley lies
    // between the end and the higher maximum (lag_spread_grid.h).
    GridKind{LagSpreadStarts, true, kAnyBelowTheEnd, messages::kLagSpreadStartHigherMaximum},
};

}  // namespace

std::span<const GridKind> GridKinds() { return kGridKinds; }

}  // namespace kestrel::variance
