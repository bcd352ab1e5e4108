#pragma once
// The check that an estimate is a maximum of a likelihood written in the
// test, not a point on the way: no step of 1e-3 (relative, at least 1e-3
// absolute) in one parameter, up or down, rises by more than `gain`. A step
// where the likelihood is not defined (NaN, beyond an edge) is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace kestrel::garch_fit {

inline void ExpectNoCoordinateStepRises(
    const std::function<double(const std::vector<double>&)>& log_likelihood,
    const std::vector<double>& estimates, double at_fit, double gain) {
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    for (double sign : {-1.0, 1.0}) {
      std::vector<double> moved = estimates;
      moved[i] += sign * 1e-3 * std::max(1.0, std::fabs(moved[i]));
      const double there = log_likelihood(moved);
      if (std::isfinite(there)) {
        EXPECT_LE(there, at_fit + gain) << "parameter " << i << " sign " << sign;
      }
    }
  }
}

}  // namespace kestrel::garch_fit
