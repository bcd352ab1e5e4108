#pragma once
// The shape the variance tests build their constraint sets and layouts on:
// one mean parameter (an intercept), then the variance block of the given
// ARCH and GARCH lags and family.
#include <cstdint>
#include <vector>

#include "variance/variance_constraint_set.h"

namespace kestrel::variance::testing_shapes {

inline VarianceModelShape InterceptThenVariance(const std::vector<std::int32_t>& arch,
                                                const std::vector<std::int32_t>& garch,
                                                VarianceFamily family) {
  VarianceModelShape shape;
  shape.first_variance = 1;
  shape.lags = {arch, garch};
  shape.family = family;
  shape.parameter_count = PositionsOf(shape).first_hetero;
  return shape;
}

}  // namespace kestrel::variance::testing_shapes
