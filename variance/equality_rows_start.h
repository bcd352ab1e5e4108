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

#include "optimizer/constraints/linear_constraint_install.h"

namespace kestrel::variance {

// True when `start` misses one of the equality rows of `set` by more than
// rounding (1000 machine epsilons of 1 + |right-hand side|).
bool StartOffEqualityRows(const optimizer::LinearConstraintSet& set, std::span<const double> start);

}  // namespace kestrel::variance
