#pragma once
// Keeping the current model's fit, once, where it ends: the road that ends
// in a fit of its own keeps its record there; the end of every model keeps
// the least-squares fit when no road did, and says whether the fit stands.
#include <cstdint>
#include <vector>

#include "estimation/model_estimation.h"
#include "procedure/run_state.h"

namespace kestrel {

// The current model's fit, made once where it ends and kept in
// run.fitted_model for the passes after it: a road that ends in a fit of
// its own (autoregressive errors, GARCH, HETERO) publishes its statistics
// in the record and keeps its record when it ends (which holds the
// regression coefficients, intercept position first), with the rows of the
// least-squares fit `ols` its passes walk; the fit stands from then on for
// the road's own tables. KeepFittedModel ends every model: unless a road
// kept its own fit, it publishes the least-squares fit's statistics and
// keeps its record; it sets the MSE the model carries on and says whether
// the fit stands after the model.
void KeepFitRecord(ByGroupRunState& group_run, const ModelRunState& model_run, const OlsFit& ols,
                   FitRecord record);
void KeepFittedModel(RunState& run, const ModelEstimation& estimation);
// Whether a road ended in a fit of its own for the current model (it kept
// its record, with the fit's statistics).
bool RoadKeptOwnFit(const ByGroupRunState& group_run);
// A road's end as the estimation reads it: its step status and, when it
// kept a fit of its own, that fit's error degrees of freedom.
LaterRoadEnd LaterRoadEndOf(const ByGroupRunState& group_run, std::int32_t step_status);
// The least-squares fit's statistics in the record
// (group_run.fitted_model.statistics), where the fit summary and the later
// stages read them, with the Durbin-Watson statistics of its residuals.
void PublishLeastSquaresStatistics(ByGroupRunState& group_run, const ModelEstimation& estimation);

}  // namespace kestrel
