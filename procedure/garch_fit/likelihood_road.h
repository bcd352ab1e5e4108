#pragma once
// KESTREL's road through a likelihood fit of one MODEL statement in one BY
// group, the same for every kind (likelihood_kind.h: a GARCH-family or a
// HETERO variance): after the least-squares fit, the kind prepares its
// request; the default engine (the host's, through the bridge) or the
// module's own optimiser (OPTIMIZER=NLP) maximises the likelihood, with the
// iteration history (ITPRINT) and the convergence status; the fit is kept
// for the later passes; and the results group shows the fit summary, the
// parameter estimates and the TEST hypotheses evaluated on the estimates
// and their covariance.
#include <cstdint>

namespace kestrel {

struct RunState;
struct ModelEstimation;
class LikelihoodFitKind;

// Returns the step status: 0 when the model has estimates (converged,
// questionable or stopped at a limit, the last two raising the step's worst
// status to 4), else nonzero with the message written.
[[nodiscard]] std::int32_t EstimateAndReportLikelihood(RunState& run, LikelihoodFitKind& kind,
                                                       ModelEstimation& estimation);

}  // namespace kestrel
