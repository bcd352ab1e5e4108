/*
 * Runs the fitted variance recursion one row at a time over state kept between calls. Start must
 * come before the first Step of each group, since it rebuilds the pre-sample, rewinds the ring and
 * clears an earlier failure.
 */
#include "procedure/residual_series/garch_series_recursion.h"

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "variance/presample.h"
#include "variance/row_residuals.h"
#include "variance/variance_step.h"

namespace kestrel {

GarchSeriesRecursion::GarchSeriesRecursion(const variance::VarianceModelSettings& settings,
                                           std::span<const double> parameters)
    : settings_(settings), parameters_(parameters.begin(), parameters.end()) {
  const variance::ParameterLayout layout = variance::ParameterLayout::For(settings_);
  KESTREL_ASSERT(static_cast<std::int32_t>(parameters_.size()) == layout.count);
  p_ = variance::VarianceParameters::Read(settings_, layout, parameters_);
  state_.Size(settings_);
}

bool GarchSeriesRecursion::Start() {
  ring_position_ = 0;
  failed_ = !variance::StartRecursion(settings_, p_, state_).ok;
  return !failed_;
}

double GarchSeriesRecursion::Step(std::span<const double> hetero, double& innovation, double& residual) {
  // A failure is sticky: later rows return missing until Start succeeds again.
  if (failed_) return MissingValue();
  // The step receives the unshifted residual as its innovation; when the residual is missing, the
  // caller's innovation stays as it was.
  if (settings_.arch_in_mean && !IsMissingValue(residual)) innovation = residual;
  const NumericStatus stepped = variance::StepConditionalVariance(settings_, p_, hetero, state_, {},
                                                                  innovation, residual, ring_position_);
  if (stepped != NumericStatus::kSuccess) {
    failed_ = true;
    return MissingValue();
  }
  // Stored only after the step, because the step may shift the residual by the ARCH-in-mean term
  // and the ring has to hold the shifted value.
  variance::StoreInRing(state_.residual_ring, ring_position_, residual);
  return state_.variance_window[0];
}

}  // namespace kestrel
