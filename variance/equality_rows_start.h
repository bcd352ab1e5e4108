#pragma once
// Whether a likelihood problem's start lies off its linear equality rows.
//
// The two optimisers start such a problem from different points: the own
// optimiser moves the start onto the rows before its first iteration, the
// engine (Ipopt) starts from it as it is and reaches the rows on its way.
// An integrated GARCH model starts its ARCH and GARCH terms at 1e-6 each
// while their sum must be 1, and its likelihood has several maxima on
// real data: from the two starts the two methods end at different ones,
// either of them the higher (gby.csv BY group 1, GARCH=(Q=2,P=2,TYPE=INTEG)
// NLAG=1: the engine 9.2 below the own optimiser; garch.csv
// GARCH=(Q=2,P=1,TYPE=INTEG) NLAG=1: the own optimiser 10.9 below the
// engine). So after a converged engine run on such a problem the own
// optimiser runs too, and the higher maximum is kept
// (likelihood_solve.h).
#include <span>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"

namespace kestrel::variance {

// True when `start` misses one of the equality rows of `set` by more than
// rounding (1000 machine epsilons of 1 + |right-hand side|).
bool StartOffEqualityRows(const optimizer::LinearConstraintSet& set, std::span<const double> start);

// The own optimiser moves a start that misses its bounds or rows onto
// them and, in the same placement, every parameter at or near a bound well
// into the interior (by 1 in the problem's scaled units where the bound has
// no partner). There the likelihood need not be defined: an integrated
// GARCH(0,1) model with a HETERO term (LINK=LINEAR) has ARCH1 fixed at 1,
// off its start 1e-6, and its HETERO coefficient, started at its bound 0,
// is placed at 1 in units of 1e-11 of the response's variance, which makes
// the variance constant's factor 1 + HET1 x1 negative on a row with x1
// below 0 (ten rows, tests/variance/estimation/integrated_garch_start_test.cpp): the
// fit failed at a start it had never been given, with no reason. The start
// moved onto them by the least change is `start` with each value put
// within its bounds, then changed by the least amount (in the Euclidean
// norm) that meets the equality rows of `set`; empty when the rows cannot
// be solved for it, or it leaves the bounds or breaks an inequality row,
// where nothing better than the optimiser's own placement is known.
std::vector<double> StartMovedOntoConstraints(const optimizer::LinearConstraintSet& set,
                                              std::span<const double> start);

}  // namespace kestrel::variance
