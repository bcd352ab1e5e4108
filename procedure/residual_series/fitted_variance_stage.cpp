/*
 * Selects the conditional-variance stage from the model's flags, filling the member record that
 * the stage reads before building it.
 */
#include "procedure/residual_series/fitted_variance_stage.h"

#include "procedure/residual_series/estimation_stages.h"
#include "procedure/run_state.h"

namespace kestrel {

void FittedVarianceStage::Start(ByGroupRunState& group_run, ModelRunState& model_run,
                                const FittedModel& fitted, std::size_t regression_columns,
                                std::size_t hetero_count) {
  if (model_run.flags.garch != 0) {
    // A GARCH model without its record kept no likelihood estimates: its
    // callers have said so and written nothing.
    const GarchFitRecord* garch = FitRecordOf<GarchFitRecord>(fitted);
    // Leaves stage_ untouched, so on a fresh object stage() returns null.
    if (garch == nullptr) return;
    garch_model_.settings = garch->settings();
    garch_model_.parameters = garch->parameters();
    garch_model_.noint = fitted.no_intercept;
    stage_ = std::make_unique<GarchOutputVariance>(garch_model_);
  } else if (model_run.flags.hetero_only != 0 && DescribeHeteroModel(group_run, model_run, &hetero_model_)) {
    // The callback captures this and reads hetero_model_ on each call, so the object must outlive
    // the stage and keep its address. DescribeHeteroModel has already filled that record in the
    // condition above.
    stage_ = std::make_unique<HeteroOutputVariance>(
        [this](std::span<const double> values) {
          return PredictHeteroVariance(hetero_model_, values.data());
        },
        regression_columns, hetero_count);
  }
}

}  // namespace kestrel
