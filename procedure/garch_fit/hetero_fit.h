#pragma once
// A model with a HETERO statement and no GARCH part as a kind of likelihood
// fit (likelihood_kind.h): after the least-squares fit, the rows with their
// HETERO values go to EstimateHetero (variance/), started at the
// least-squares regression coefficients; the fit summary, the parameter
// estimates and the TEST tables go into the "Hetero" group, labelled by
// the statement's LINK=.
#include <memory>

namespace kestrel {

struct ModelEstimationPlan;
struct KestrelOlsColumns;
struct KestrelHypotheses;
struct OlsFit;
class ModelRowSource;
class LikelihoodFitKind;

// The HETERO kind of the likelihood road (likelihood_road.h); what it is
// given outlives it.
std::unique_ptr<LikelihoodFitKind> HeteroFitKindFor(const ModelEstimationPlan& plan,
                                                    const KestrelOlsColumns& columns,
                                                    const KestrelHypotheses& hypotheses, ModelRowSource& rows,
                                                    const OlsFit& ols);

}  // namespace kestrel
