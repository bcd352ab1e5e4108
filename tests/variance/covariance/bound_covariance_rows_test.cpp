// A parameter that ends on a bound has no variance of its own: the
// covariance of the estimates (the bordered inverse G M G) has a zero row
// and column for it, exactly, and it stays an estimated parameter (status
// '1', so the estimates table shows DF 1 and a standard error of 0) while
// the parameter count for degrees of freedom drops by one. The same on
// both optimisation paths, for ARCH2 of a nonnegative GARCH(2,1), a HETERO
// coefficient on its bound in a PGARCH model, and HETERO coefficients
// fixed by COEF=ZERO and COEF=UNIT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "garch_fit_cases.h"
#include "kernels/packed_storage.h"
#include "tests/support/bridge_step.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

class BoundCovarianceRows : public ::testing::TestWithParam<FitCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(BoundCovarianceRows, ZeroRowAndColumnWithDfOneOnBothPaths) {
  ASSERT_TRUE(step_.loaded());
  const FitCase& c = GetParam();
  const FitData d = FitTableDataFor(c);
  const std::vector<double> start = PreliminaryFor(c, d);
  for (const bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "own optimiser");
    variance::EngineBridgeSettings settings;
    settings.bridge = step_.bridge();
    settings.model_converge = 1e-8;
    variance::EngineBridgeSolver solver(settings);
    variance::GarchEstimationRequest request = RequestFor(c, d);
    request.start = start;
    request.converge = 1e-8;
    if (engine) request.engine = &solver;
    const variance::GarchEstimationResult r = variance::EstimateGarch(request);
    ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
    ASSERT_TRUE(r.covariance_computed);
    const int n = static_cast<int>(r.estimates.size());
    ASSERT_EQ(r.covariance.size(), static_cast<std::size_t>(n * (n + 1) / 2));
    ASSERT_EQ(r.parameter_state.size(), r.estimates.size());
    int on_bounds = 0;
    for (int i = 0; i < n; ++i) {
      const auto at = static_cast<std::size_t>(i);
      EXPECT_EQ(r.covariance_parameter_status[at], '1') << "parameter " << i;
      if (r.parameter_state[at] == variance::GarchParameterState::kFree) {
        EXPECT_GT(r.covariance[static_cast<std::size_t>(PackedIndex(i, i))], 0.0) << "parameter " << i;
        continue;
      }
      ++on_bounds;
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(r.covariance[static_cast<std::size_t>(PackedIndex(i, j))], 0.0) << i << ", " << j;
      }
    }
    EXPECT_GE(on_bounds, 1);
    EXPECT_EQ(r.df_parameters, n - r.active_count);
  }
}

std::vector<FitCase> BoundCases() {
  std::vector<FitCase> cases;
  for (const FitCase& c : GarchModelTable()) {
    for (const char* name : {"NonnegativeSecondArchOnItsBound", "PgarchHetero", "HeteroZero", "HeteroUnit"}) {
      if (c.name == name) cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, BoundCovarianceRows, ::testing::ValuesIn(BoundCases()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
