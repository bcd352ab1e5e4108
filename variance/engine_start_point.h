#pragma once
// The start the default engine is given on a problem with linear equality
// rows.
//
// The procedure's own start need not satisfy the equality rows: an
// integrated GARCH model starts its ARCH and GARCH terms at 1e-6 each while
// their sum must be 1. The own optimiser moves such a start onto the rows
// before its first iteration; the engine (Ipopt) starts from it as it is,
// and its first step, driven by the violation of 0.96, went to a log L
// 1500 below the start (gby.csv g=1, GARCH=(Q=2,P=2,TYPE=INTEG) NLAG=1)
// and then up to a lower maximum with the GARCH terms at their bounds,
// 9.2 below the one the own optimiser reaches from the moved start. The
// engine is given the start moved onto the equality rows the same way:
// the nearest point (least squares) that satisfies them, where that point
// keeps the bounds and the inequality rows.
#include <span>

#include "optimizer/constraints/linear_constraint_install.h"

namespace kestrel::variance {

// Moves `x` (n values) to the nearest point that satisfies the equality
// rows of `set`, when it violates one of them by more than their
// tolerance and that point satisfies the bounds and the inequality rows.
// Returns true when `x` was moved; otherwise it is unchanged (dependent
// rows, a point that leaves a bound or an inequality row).
bool MoveStartOntoLinearEqualities(const optimizer::LinearConstraintSet& set, std::span<double> x);

}  // namespace kestrel::variance
