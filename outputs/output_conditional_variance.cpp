/*
 * Supplies the OUTPUT pass with a conditional variance for each observation through two
 * interchangeable stages. The GARCH stage is stateful: Start forms the pre-sample state, then Step
 * must be called in observation order, since each call reads the residual ring and variance window
 * left by the one before. The HETERO stage keeps only a scratch row, so its rows are independent.
 * Both report an unusable row by returning a step whose valid flag was not set, which the pass
 * tests before using the numbers.
 */
#include "outputs/output_conditional_variance.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/presample.h"
#include "variance/row_residuals.h"
#include "variance/variance_step.h"

namespace kestrel {

using sizes::Count;

GarchOutputVariance::GarchOutputVariance(const GarchOutputModel& model)
    : model_(model), layout_(variance::ParameterLayout::For(model.settings)) {
  KESTREL_ASSERT(model.parameters.size() >= Count(layout_.count));
  parameters_ = variance::VarianceParameters::Read(model.settings, layout_, model.parameters);
  state_.Size(model.settings);
  prediction_work_.assign(variance::PredictionWorkSize(model.settings), 0.0);
  row_.assign(Count(model.settings.regression_count + 1), 0.0);
  hetero_.assign(Count(model.settings.hetero_count), 0.0);
}

void GarchOutputVariance::Start() {
  const variance::VarianceModelSettings& s = model_.settings;
  ring_position_ = 0;
  const variance::PresampleOutcome presample = variance::StartRecursion(s, parameters_, state_);
  // Clears a failure left by the previous BY group, or sets it at once when the pre-sample cannot
  // be formed.
  failed_ = !presample.ok;
  variance::ResetPredictionWork(prediction_work_);
}

OutputVarianceStep GarchOutputVariance::Step(std::span<const double> x, double y,
                                             std::span<const double> hetero) {
  OutputVarianceStep out;
  if (failed_) return out;
  const variance::VarianceModelSettings& s = model_.settings;
  const std::size_t r = Count(s.regression_count);
  // Under NOINT the pass still supplies an intercept position, which b lacks, so it is skipped:
  // with two regressors x has 3 entries and row_ becomes x[1], x[2], y.
  const std::size_t first = model_.noint ? 1 : 0;
  KESTREL_ASSERT(x.size() == first + r);
  KESTREL_ASSERT(hetero.size() == Count(s.hetero_count));
  // Every missing value (special ones included) as the one the recursion
  // tests for.
  const auto as_read = [](double v) { return IsNonFinite(v) ? MissingValue() : v; };
  std::transform(x.begin() + static_cast<std::ptrdiff_t>(first), x.end(), row_.begin(), as_read);
  row_[r] = as_read(y);
  std::transform(hetero.begin(), hetero.end(), hetero_.begin(), as_read);
  const variance::RowResidual read = variance::ReadRowResidual(s, parameters_.b, row_);
  double u = read.u;
  double e = MissingValue();
  if (read.complete) {
    // Under ARCH-in-mean the step shifts u first and forms e itself.
    e = s.arch_in_mean ? u
                       : variance::InnovationFromRing(s.ar_lags, parameters_.phi, state_.residual_ring,
                                                      ring_position_, u);
  }
  const NumericStatus stepped = variance::StepConditionalVariance(s, parameters_, hetero_, state_,
                                                                  prediction_work_, e, u, ring_position_);
  if (stepped != NumericStatus::kSuccess) {
    // Sticky until the next Start; later rows return early and leave ring and window untouched.
    failed_ = true;
    return out;
  }
  // Stored only after the step, so that the innovation above saw earlier rows' residuals. A
  // missing u is stored too, keeping the lags aligned with the observations.
  variance::StoreInRing(state_.residual_ring, ring_position_, u);
  const double h = state_.variance_window[0];
  out.valid = true;
  out.variance = h;
  out.prediction = prediction_work_[0];
  // With every lagged residual observed the prediction error's variance
  // is h itself and both filters predict -sum phi_k u(t - l_k); with one
  // AR lag the missing residuals' predictors need no gain either.
  out.residual_predicted = s.ar_lags.size() > 1 && out.prediction > h;
  out.residual_prediction = prediction_work_[1];
  // With delta 0.5, the square-root form and h = 4, the pass adds 0.5 * 2 = 1 to x'b.
  out.mean_term = s.arch_in_mean && h > 0 ? parameters_.delta * variance::ArchMeanValue(s.mean_form, h) : 0.0;
  return out;
}

HeteroOutputVariance::HeteroOutputVariance(Prediction predict, std::size_t regression_columns,
                                           std::size_t hetero_count)
    : predict_(std::move(predict)), row_(regression_columns + 1 + hetero_count, 0.0) {}

OutputVarianceStep HeteroOutputVariance::Step(std::span<const double> x, double y,
                                              std::span<const double> hetero) {
  OutputVarianceStep out;
  KESTREL_ASSERT(x.size() + 1 + hetero.size() == row_.size());
  // Only a row the model could have used: its regressors, response and
  // HETERO values all present.
  if (IsNonFinite(y) || AnyNaN(x) != 0 || AnyNaN(hetero) != 0) return out;
  // With 3 entries in x and 2 HETERO values, y lands at index 3 and the HETERO values at 4 and 5.
  std::copy(x.begin(), x.end(), row_.begin());
  row_[x.size()] = y;
  std::copy(hetero.begin(), hetero.end(), row_.begin() + static_cast<std::ptrdiff_t>(x.size() + 1));
  const double h = predict_(row_);
  // Rejects a zero or negative h as well as a missing one; the next row is judged afresh.
  if (IsNonFinite(h) || !(h > 0)) return out;
  out.valid = true;
  out.variance = h;
  out.prediction = h;
  return out;
}

}  // namespace kestrel
