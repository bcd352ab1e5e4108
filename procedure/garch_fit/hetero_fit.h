#pragma once
// KESTREL's HETERO road through one MODEL statement in one BY group (a
// HETERO statement and no GARCH part): after the least-squares fit, the
// rows with their HETERO values go to EstimateHetero (variance/) on the
// default engine (the host's, through the bridge) or OPTIMIZER=NLP, and its
// outcome comes back as the IterHistory and ConvergenceStatus tables, the
// "Hetero" group (fit summary, parameter estimates, TEST tables) and the
// fit kept for OUTPUT and the plots.
#include <cstdint>

namespace kestrel {

struct RunState;
struct ModelEstimation;
struct ModelEstimationPlan;
struct KestrelOlsColumns;
struct KestrelHypotheses;
class ModelRowSource;

// Estimates and reports the HETERO model; returns the step status it
// leaves: 0 with estimates (a run stopped at a limit raises the step's
// worst status to 4), 1012 when the model has no estimates.
[[nodiscard]] std::int32_t EstimateAndReportHetero(RunState& run, const ModelEstimationPlan& plan,
                                                   const KestrelOlsColumns& columns,
                                                   const KestrelHypotheses& hypotheses, ModelRowSource& rows,
                                                   ModelEstimation& estimation);

}  // namespace kestrel
