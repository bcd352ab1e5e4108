#pragma once
// The conditional-variance stage of the OUTPUT pass (OutputVarianceStage of
// outputs/output_pass.h) for the two kinds of models that have one.
//
// GARCH-family models: the recursion of the fit runs once more over the BY
// group at the final estimates, from the same pre-sample (StartRecursion:
// NELSONCAO, STATIONARY, the start-up parameter and the INITONE/INITTWO
// values alike) and with the same step (StepConditionalVariance), one step
// per observation after the leading unusable rows, complete or not:
//   u = y - c - x'b (missing when a regressor or the response is missing)
//   e = u + sum_k phi_k u(t - l_k)   (missing when a lagged u is missing)
//   CEV  = h_t, the newest entry of the variance window after the step
//   CPEV = the conditional prediction-error variance of the step: a
//          Kalman filter over the AR state with h_t as the innovation
//          variance of row t (h_t when every lagged residual is observed)
//   ARCH-in-mean: x'b gains delta g(h_t) (g = ln, sqrt or identity)
// A row with a missing response still steps (its innovation is missing, so
// inside a gap h follows its expectation and CPEV widens). After a failed
// step (h or an exponent out of range, or a pre-sample that cannot be
// formed) the windows are not a recursion's any more: that row and every
// later row of the group get no CEV and CPEV at all.
//
// HETERO models without GARCH part: CEV and CPEV are both the model's
// variance prediction h (sigma^2 exp(z'eta) under LINK=EXP, without a 1
// added), on rows whose regressors, response and HETERO values are all
// present; a row with a missing HETERO value gets none (no value of another
// row is written for it), nor does a row whose h is not a positive finite
// number.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "outputs/output_pass.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel {

struct GarchOutputModel {
  // The settings the fit ran with, its pre-sample choice included.
  variance::VarianceModelSettings settings;
  // The final estimates in ParameterLayout order; b has no intercept entry
  // under NOINT.
  std::span<const double> parameters;
  // The pass's regression rows hold an intercept position (0 under NOINT)
  // that b lacks: NOINT.
  bool noint = false;
};

class GarchOutputVariance final : public OutputVarianceStage {
 public:
  // `model` must outlive the stage.
  explicit GarchOutputVariance(const GarchOutputModel& model);
  void Start() override;
  OutputVarianceStep Step(std::span<const double> x, double y, std::span<const double> hetero) override;

 private:
  const GarchOutputModel& model_;
  variance::ParameterLayout layout_;
  variance::VarianceParameters parameters_;
  variance::RecursionState state_;
  std::vector<double> prediction_work_;
  std::vector<double> row_;     // r regression columns and the response
  std::vector<double> hetero_;  // the row's HETERO values
  std::int32_t ring_position_ = 0;
  bool failed_ = false;
};

// A HETERO model without GARCH part: the model's variance prediction over
// the row laid out as the intercept position, the regressors, the response
// and the HETERO values (the missing value when it cannot be formed).
class HeteroOutputVariance final : public OutputVarianceStage {
 public:
  using Prediction = std::function<double(std::span<const double> row)>;
  HeteroOutputVariance(Prediction predict, std::size_t regression_columns, std::size_t hetero_count);
  void Start() override {}
  OutputVarianceStep Step(std::span<const double> x, double y, std::span<const double> hetero) override;

 private:
  Prediction predict_;
  std::vector<double> row_;
};

}  // namespace kestrel
