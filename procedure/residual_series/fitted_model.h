#pragma once
// The current model's fit as the residual series reads it: kept in the run
// state where the fit ends (KeepArErrorsFit, KeepFittedModel, declared in
// procedure/run_state.h) and described as the series' parameter vector.
#include <cstdint>
#include <vector>

#include "module/scoped_install.h"
#include "procedure/residual_series/residual_series.h"

namespace kestrel {

struct FittedModel;
struct RunState;

// The fitted model of the run's current MODEL statement in its current BY
// group; null when that model has not been fitted there.
const FittedModel* CurrentFittedModel(const RunState& run);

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
bool DescribeModelForResiduals(RunState& run, ResidualSeriesDescription& out);

// Called each time a fitted model has been kept (tests run the series
// through it after a real fit). None is installed outside a scope: a scope
// installs its listener for its lifetime and puts back the one before it.
using FittedModelListener = void (*)(RunState& run);
class FittedModelScope : public ScopedInstall<FittedModelListener> {
 public:
  explicit FittedModelScope(FittedModelListener listener);
};

}  // namespace kestrel
