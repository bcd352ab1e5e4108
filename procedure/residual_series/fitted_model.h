#pragma once
// The current model's fit as the residual series reads it: kept in the run
// state where the fit ends (KeepFitRecord, KeepFittedModel, declared in
// procedure/run_state.h) and described as the series' parameter vector.
#include <cstdint>
#include <vector>

#include "procedure/residual_series/residual_series.h"

namespace kestrel {

struct FittedModel;
struct ByGroupRunState;
struct ModelFlags;
struct ModelRunState;

// The fitted model of the run's current MODEL statement in its current BY
// group; null when that model has not been fitted there.
const FittedModel* CurrentFittedModel(const ByGroupRunState& run);

// The value the fit centred the response at: its mean under CENTER, else 0.
double FittedResponseCentre(const FittedModel& fitted);

// A GARCH or HETERO model whose fit kept no likelihood estimates here (it
// has said why where its fit ended); false for other models.
bool LikelihoodFitMissing(const ModelFlags& flags, const FittedModel& fitted);

// The series' view of the fitted model. The spans of `model` point into the
// vectors here, so the record stays where it was filled.
struct ResidualSeriesDescription {
  ResidualSeriesDescription() = default;
  ResidualSeriesDescription(const ResidualSeriesDescription&) = delete;
  ResidualSeriesDescription& operator=(const ResidualSeriesDescription&) = delete;

  std::vector<double> parameters;  // regression coefficients, then the AR coefficients
  std::vector<std::int32_t> ar_lags;
  ResidualSeriesModel model;
};

// Fills `out` from the current fitted model and the model's options; false
// when the model has no fit in this group (nothing to run the series for)
// or needs a stage that is not built (reported as "not available yet").
bool DescribeModelForResiduals(ByGroupRunState& group_run, ModelRunState& model_run,
                               ResidualSeriesDescription& out);

}  // namespace kestrel
