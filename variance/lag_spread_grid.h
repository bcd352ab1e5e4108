#pragma once
// The grid of a search for a higher maximum after a converged fit of a
// GARCH-family model with further ARCH or GARCH lags, one of which ends
// held at its bound 0 (likelihood_solve.h).
//
// A further lag's coefficient at 0 is the maximum of the smaller model
// along that direction, where the bound's multiplier is positive; a higher
// maximum with the lag in use can lie beyond a valley no run from the end
// crosses. PGARCH(2,1) on examples/data/garch.csv converged at log L
// -786.44734 with PARCHA2 = 0 (its PARCHB2 then unidentified, left at
// its start); the maximum, -786.30941, has PARCHA2 0.018 beside PARCHB2
// on the edge 1 of the power term, and a run reaches it from a start that
// gives lag 2 a tenth of PARCHA1 with PARCHB2 0.9, although the
// likelihood there is 0.04 below the end. So the grid moves a share of the
// first lag's coefficient to each further lag held at 0 (the persistence,
// and with it the variance constant's meaning, stays), and, for PGARCH,
// sets that lag's asymmetry PARCHB to each of a few values across
// [-1, 1]; the run starts from its best point even when that is below the
// end, as the grid after a one-lag end held at a bound does. QGARCH's
// second set is a shift of the innovation, (e - QARCHB)^2: with QARCHA2
// at 0 its QARCHB2 is unidentified and stays near its start 0, and
// QGARCH(2,1) on garch.csv converged there (OPTIMIZER=NLP, -787.79252)
// where its maximum, -787.05628, has QARCHB2 1.71; a run from the spread
// start reaches it with QARCHB2 at 0.5 to 2 (in the response's units), not
// at 0 or -1. So for QGARCH the shift of that lag is set to -1 and 1
// residual standard deviations (the optimiser's units) as well; not to 0,
// whose point, the best of the grid there, led the run back to the bound.
//
// Each point costs one pass over the rows: two per further GARCH lag and
// two (PGARCH: six, QGARCH: four) per further ARCH lag held at 0, then one
// refit. EGARCH
// coefficients have no bound 0 and get no such grid.
#include <span>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"
#include "variance/second_starts.h"

namespace kestrel::variance {

// The grid points around `end` within `set`'s bounds and rows; empty when
// the model has no further lag, or `end` holds none of them at its bound 0.
std::vector<std::vector<double>> LagSpreadStarts(const SecondStartLayout& layout, std::span<const double> end,
                                                 const optimizer::LinearConstraintSet& set);

}  // namespace kestrel::variance
