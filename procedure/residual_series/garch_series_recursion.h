#pragma once
// The conditional-variance recursion of a fitted GARCH-family model as the
// residual series walks the rows: the same pre-sample (variance/presample.h)
// and the same step (variance/variance_step.h) as the likelihood that gave
// the estimates, with the ring of structural residuals that the
// ARCH-in-mean innovation reads kept here as the likelihood keeps it.
#include <cstdint>
#include <span>
#include <vector>

#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel {

class GarchSeriesRecursion {
 public:
  // `settings` and `parameters` (the likelihood's vector) are copied; the
  // lag spans of `settings` must outlive the object.
  GarchSeriesRecursion(const variance::VarianceModelSettings& settings, std::span<const double> parameters);

  // Prepares the windows for the group's first row; false when the
  // pre-sample cannot be formed (the series then has no variances).
  bool Start();
  // One row: `hetero` its HETERO values, `innovation` e (missing for a row
  // without one; with ARCH-in-mean the step forms e itself), `residual` u
  // (missing for an incomplete row), shifted by the ARCH-in-mean term on
  // return. Returns h, or the missing value once a step has failed.
  double Step(std::span<const double> hetero, double& innovation, double& residual);

 private:
  variance::VarianceModelSettings settings_;
  std::vector<double> parameters_;
  variance::VarianceParameters p_;
  variance::RecursionState state_;
  std::int32_t ring_position_ = 0;
  bool failed_ = false;
};

}  // namespace kestrel
