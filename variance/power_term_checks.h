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
//   names the drift; so does a run that converged with LAMBDA on its lower
//   bound next to 0 (the own optimiser, run after the engine stopped at its
//   own call limit on such a series, converged there).
#include <functional>
#include <span>

#include "module/host/findings.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

// |PARCHB| at least 1 - this is on the edge of the power term.
inline constexpr double kPowerEdgeGap = 1e-3;
// LAMBDA below or above these at a limit has drifted.
inline constexpr double kLambdaDriftLow = 0.05;
inline constexpr double kLambdaDriftHigh = 10.0;
// A converged LAMBDA below this lies on its lower bound (the positivity
// margin, about 1e-8), not at an interior maximum.
inline constexpr double kLambdaOnZeroBound = 1e-6;

// - Short of the edge: a PARCHB that ended near the edge but outside
//   kPowerEdgeGap, where log L with that PARCHB moved to kPowerEdgeProbe
//   of the edge (the other estimates kept) is clearly higher. The run
//   stopped on the slope towards a maximum on the edge: PGARCH(2,1) on
//   examples/data/garch.csv with OPTIMIZER=NLP ended at PARCHB2 = 0.99886
//   (standard error 20), 0.0011 from the edge, where the maximum lies on
//   it. The log says that the fit stopped short of the edge.
//
// A PARCHB this far from the edge, or nearer, is checked for an end short
// of it; the probe lies this far inside the edge (where the likelihood is
// still defined for every residual).
inline constexpr double kPowerEdgeApproach = 1e-2;
inline constexpr double kPowerEdgeProbe = 1e-5;
// log L at the probe above that at the estimates by more than this
// (relative to 1 + |log L|) is clearly higher.
inline constexpr double kPowerEdgeRise = 1e-8;

// The warning above for the estimates `x` of a PGARCH model whose log L is
// `log_likelihood`, evaluating `log_likelihood_at` (log L at a point, false
// where it is not defined) once for each PARCHB in that band. True when
// one stopped short.
bool ReportPowerTermShortOfEdge(
    const VarianceModelShape& shape, std::span<const double> x, double log_likelihood,
    const std::function<bool(std::span<const double>, double&)>& log_likelihood_at, Findings& findings);

// Adds the warnings above for the estimates `x` of a PGARCH model; nothing
// for the other types. True when an estimate lies on the edge, or a
// converged LAMBDA on its bound next to 0 (the fit ends with the warning
// status: their standard errors are not reliable).
bool ReportPowerTermEnds(const VarianceModelShape& shape, std::span<const double> x, bool limit_reached,
                         bool converged, Findings& findings);

}  // namespace kestrel::variance
