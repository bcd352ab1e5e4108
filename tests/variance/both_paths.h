#pragma once
// The two optimisation paths of a likelihood fit in the tests: the host's
// engine through the bridge (the default path) and the module's own
// optimiser, and the check that both end at one maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/outest_status.h"
#include "tests/support/bridge_step.h"
#include "variance/driver_status.h"
#include "variance/engine_bridge_solver.h"

namespace kestrel::variance_test {

// A parameterised test with the bridge module loaded as the statement pass
// loads it; a case where it could not be loaded fails at once.
template <typename Param>
class BridgeStepTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { ASSERT_TRUE(step_.loaded()); }
  testing_support::BridgeStep step_;
};

// The engine through the bridge with its own limits (200 iterations); its
// gradient criterion is the model's CONVERGE= as written.
inline variance::EngineBridgeSettings BridgeSettings(testing_support::BridgeStep& step, double converge) {
  variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  settings.model_converge = converge;
  return settings;
}

// The run through the bridge: the engine ran and its estimates stand,
// converged.
template <typename Result>
void ExpectBridgedRunConverged(const Result& bridged, const variance::EngineBridgeSolver& solver) {
  ASSERT_EQ(bridged.status, variance::DriverStatus::kEstimatesStand)
      << "bridge status " << solver.BridgeStatus();
  ASSERT_TRUE(bridged.estimates_stand);
  EXPECT_TRUE(solver.ran());
  EXPECT_EQ(bridged.status_text, OutestStatus::kConverged);
}

// Both paths at one maximum: log L to 1e-8 relative, the engine never at a
// worse point than the own optimiser (beyond 1e-12 relative), and every
// estimate within `tolerance` of the other's relative to max(|x|, 1);
// `largest` is the largest such difference.
template <typename Result>
void ExpectOneMaximum(const Result& bridged, const Result& own, double tolerance, double& largest) {
  const double scale = std::max(std::fabs(own.log_likelihood), 1.0);
  EXPECT_NEAR(bridged.log_likelihood, own.log_likelihood, 1e-8 * scale);
  EXPECT_GE(bridged.log_likelihood, own.log_likelihood - 1e-12 * scale);
  ASSERT_EQ(bridged.estimates.size(), own.estimates.size());
  largest = 0;
  for (std::size_t i = 0; i < own.estimates.size(); ++i) {
    const double difference = std::fabs(bridged.estimates[i] - own.estimates[i]) /
                              std::max(std::fabs(own.estimates[i]), 1.0);
    largest = std::max(largest, difference);
    EXPECT_LE(difference, tolerance) << "parameter " << i;
  }
}

}  // namespace kestrel::variance_test
