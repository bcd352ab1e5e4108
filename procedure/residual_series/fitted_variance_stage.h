#pragma once
// The conditional variance of the current model's likelihood fit, row by
// row, for the passes that run the fitted model once more over the BY group
// (the OUTPUT data set and the fit-diagnostics graphs): a GARCH model reruns
// the fit's own variance recursion, a HETERO model predicts each row's
// variance. Other models have no stage.
#include <cstddef>
#include <memory>

#include "outputs/output_conditional_variance.h"
#include "procedure/residual_series/hetero_variance.h"

namespace kestrel {

struct ByGroupRunState;
struct FittedModel;
struct ModelRunState;

// Made in place and never moved: the stage reads the model records held
// beside it.
class FittedVarianceStage {
 public:
  FittedVarianceStage() = default;
  FittedVarianceStage(const FittedVarianceStage&) = delete;
  FittedVarianceStage& operator=(const FittedVarianceStage&) = delete;

  // Starts the stage of the current model, which its flags choose. The
  // rows hold `regression_columns` regression columns, the response and the
  // HETERO values (`hetero_count` of them for a HETERO model; a GARCH model's
  // number is its settings'). A HETERO model whose inputs cannot be had gets
  // no stage.
  void Start(ByGroupRunState& group_run, ModelRunState& model_run, const FittedModel& fitted,
             std::size_t regression_columns, std::size_t hetero_count);

  // Null for a model without a conditional variance.
  OutputVarianceStage* stage() const { return stage_.get(); }

 private:
  GarchOutputModel garch_model_;
  HeteroVarianceModel hetero_model_;
  std::unique_ptr<OutputVarianceStage> stage_;
};

}  // namespace kestrel
