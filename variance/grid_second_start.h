#pragma once
// The grid of a search for a higher maximum after a converged GARCH-family
// fit with one ARCH and one GARCH lag (likelihood_solve.h).
//
// Neither optimiser searches for a global maximum. A GARCH(1,1) likelihood
// on a few hundred to a few thousand rows can have a second, higher
// maximum at a much higher persistence with a small ARCH term: gt33 (1,000
// rows, DIST=T) converged at GARCH1 0.563 and log L -1093.464 on the
// default path, where the maximum lies at GARCH1 0.969 and -1088.344. Where
// series are fitted from fixed starts, the widely used way out is to
// evaluate the likelihood on a small grid of persistence (ARCH1 + GARCH1)
// and of the share of GARCH1 in it, and to start from the best point. Here
// that grid is evaluated after the fit, at its end: every other parameter
// stays where the fit ended, and the variance constant is scaled so that
// the unconditional variance omega / (1 - persistence) stays where the end
// had it. A grid point above the end lies on the slope of a higher maximum
// than the end's; a refit from it finds that maximum.
//
// EGARCH has no persistence of that form: its grid is of EGARCH1 (the
// persistence of ln h), EARCH1 and THETA (the asymmetry, whose sign most
// series show negative), with the constant scaled to keep the
// unconditional mean of ln h, omega / (1 - EGARCH1). eg16 (300 rows)
// converged at EGARCH1 0.659, THETA 0.004; the grid point EGARCH1 0.97,
// EARCH1 0.1, THETA -0.3 lies 0.49 above that end, and the maximum at
// EGARCH1 0.970 0.76.
//
// Each grid point costs one evaluation of the likelihood (one pass over the
// rows); the grid has four points (twelve for EGARCH), about a tenth of a
// GARCH(1,1) fit's passes.
#include <span>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"
#include "variance/second_starts.h"

namespace kestrel::variance {

// The grid points around `end` in the problem's parameters (scaled, where
// the lag coefficients and EGARCH's constant have no unit and the variance
// constant of the other types is scaled by a factor), within `set`'s
// bounds and rows; empty for a model that has not one ARCH and one GARCH
// lag, or whose end leaves no variance constant to scale.
std::vector<std::vector<double>> GridStarts(const SecondStartLayout& layout, std::span<const double> end,
                                            const optimizer::LinearConstraintSet& set);

// The points of a high persistence carried almost all by GARCH1, formed
// only after an end whose GARCH1 holds at least 0.95 of a persistence
// below 0.98 (types with a variance constant); empty otherwise. Its best
// point is refitted from even a little below the end: between such an end
// and the higher maximum lies a valley the grid's points may not clear.
std::vector<std::vector<double>> HighShareGridStarts(const SecondStartLayout& layout,
                                                     std::span<const double> end,
                                                     const optimizer::LinearConstraintSet& set);

// PGARCH with one lag of each: after an end with PARCHB1 within 0.01 of
// the edge |PARCHB1| = 1, the point with PARCHB1 at 0.5 (its sign kept)
// and LAMBDA at 0.3, the variance constant scaled to keep the level of the
// variance; empty otherwise. It is refitted from whatever the likelihood
// there.
std::vector<std::vector<double>> PowerEdgeGridStarts(const SecondStartLayout& layout,
                                                     std::span<const double> end,
                                                     const optimizer::LinearConstraintSet& set);

// `x` lies within the bounds and satisfies the rows of `set`.
bool WithinLinearSet(const optimizer::LinearConstraintSet& set, std::span<const double> x);

}  // namespace kestrel::variance
