// Keeping the current model's fit where it ends: the road's own record, or
// the least-squares fit at the end of the model.
#include "procedure/fit/keep_fit.h"

#include <utility>
#include <variant>

#include "estimation/model_estimation.h"
#include "procedure/run_state/step_observer.h"

namespace kestrel {

void KeepFitRecord(ByGroupRunState& group_run, const ModelRunState& model_run, const OlsFit& ols,
                   FitRecord record) {
  FittedModel& kept = group_run.fitted_model;
  kept.present = true;
  kept.model_position = group_run.current_model_position;
  kept.by_group = group_run.by_group_number;
  kept.fit = std::move(record);
  // Every fit walks the rows of the least-squares fit. NOINT and CENTER
  // both keep the intercept position out of the fit.
  kept.center = model_run.flags.center != 0;
  kept.no_intercept = model_run.report.noint || kept.center;
  kept.response_mean = ols.response_mean;
  kept.leading_rows = ols.leading_rows;
  kept.span = ols.span;
  kept.observations = ols.observations_used;
}

void PublishLeastSquaresStatistics(ByGroupRunState& group_run, const ModelEstimation& estimation) {
  FitStatistics& published = group_run.fitted_model.statistics;
  published = estimation.ols.statistics;
  published.durbin_watson = estimation.residuals.durbin_watson;
}

bool RoadKeptOwnFit(const ByGroupRunState& group_run) {
  // Only the roads keep a record of another kind than least squares, and
  // each keeps it where it publishes its statistics.
  return FitBelongsToCurrentModel(group_run) &&
         !std::holds_alternative<LeastSquaresFitRecord>(group_run.fitted_model.fit);
}

LaterRoadEnd LaterRoadEndOf(const ByGroupRunState& group_run, std::int32_t step_status) {
  LaterRoadEnd end{step_status};
  if (RoadKeptOwnFit(group_run)) end.final_error_df = group_run.fitted_model.statistics.error_df;
  return end;
}

void KeepFittedModel(RunState& run, const ModelEstimation& estimation) {
  const OlsFit& ols = estimation.ols;
  // The final fit's statistics: a road that ends in a fit of its own
  // (autoregressive errors, GARCH, HETERO) has published them, and kept its
  // record a moment ago; anything else is the least-squares fit (or no fit
  // at all).
  const bool road_kept = RoadKeptOwnFit(run);
  if (!road_kept) PublishLeastSquaresStatistics(run, estimation);
  run.fitted_model.statistics.mse = estimation.mse;
  if (!road_kept) KeepFitRecord(run, run, ols, LeastSquaresFitRecord{ols.parameters});
  // Whether the fit stands once the model has ended.
  FittedModel& kept = run.fitted_model;
  kept.present = estimation.step_status == 0 && ols.observations_used > 0 && !kept.regression().empty();
  if (kept.present && run.observer != nullptr) run.observer->FittedModelKept(run);
}

}  // namespace kestrel
