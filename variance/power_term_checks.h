#pragma once
// Two ends of a PGARCH fit that the estimates table alone does not show
// for what they are.
//
// - The edge of the power term: |e| - PARCHB e, raised to 2 LAMBDA, is
//   defined for every residual only while |PARCHB| <= 1. The optimisers
//   hold no bound there (the likelihood refuses the points beyond), so a
//   maximum on that edge is reached as an interior point just inside it,
//   where the likelihood is not curved as at a maximum: on
//   examples/data/garch.csv, PGARCH(2,1) from INITIAL= ended at PARCHB2 =
//   0.99999 with DF 1 and a standard error of 352 for PARCHB2 (4.0 for
//   PARCHA2), which read as an ordinary, poorly determined estimate. The
//   log now says that the estimate is on the edge and that those standard
//   errors are not reliable.
// - LAMBDA drifting: on series whose variance follows no power form (plain
//   GARCH data), PGARCH(1,1) ran to its iteration limit in about 15% of BY
//   groups with LAMBDA falling towards 0 (where h = S^(1/LAMBDA) has no
//   limit) or growing past 10 (towards the point where S^(1/LAMBDA) leaves
//   the range of a double). A fit stopped at a limit with LAMBDA there
//   names the drift.
#include <span>

#include "module/host/findings.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

// |PARCHB| at least 1 - this is on the edge of the power term.
inline constexpr double kPowerEdgeGap = 1e-3;
// LAMBDA below or above these at a limit has drifted.
inline constexpr double kLambdaDriftLow = 0.05;
inline constexpr double kLambdaDriftHigh = 10.0;

// Adds the warnings above for the estimates `x` of a PGARCH model; nothing
// for the other types. True when an estimate lies on the edge (its
// standard errors are not reliable).
bool ReportPowerTermEnds(const VarianceModelShape& shape, std::span<const double> x, bool limit_reached,
                         Findings& findings);

}  // namespace kestrel::variance
