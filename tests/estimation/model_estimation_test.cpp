#include "estimation/model_estimation.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

std::vector<double> Rows(int n, double noise) {
  std::mt19937 generator(41);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) {
    const double x = t % 5 + 0.5 * t;
    rows.insert(rows.end(), {1.0, x, 2.0 + 0.5 * x + noise * normal(generator)});
  }
  return rows;
}

class ModelEstimationTest : public ::testing::Test {
 protected:
  ModelEstimationPlan Plan() {
    ModelEstimationPlan plan;
    plan.ols.raw_columns = plan.ols.design_columns = 3;
    plan.ols.column_names = {"Intercept", "x", "y"};
    return plan;
  }
  void Run(const ModelEstimationPlan& plan, const std::vector<double>& rows) {
    InMemoryModelRows source(rows, 3);
    EstimateRegressionModel(plan, source, hooks, work, pass, out);
  }
  testing_support::TestHost host;
  ModelEstimationHooks hooks;
  OlsWork work;
  ResidualPassWork pass;
  ModelEstimation out;
};

TEST_F(ModelEstimationTest, CovarianceForOutputIsTheInverseTimesMse) {
  ModelEstimationPlan plan = Plan();
  plan.output_follows = true;
  int written = 0;
  hooks.write_ols_results = [&written](const ModelEstimation&) { ++written; };
  Run(plan, Rows(20, 1.0));
  ASSERT_EQ(out.step_status, 0);
  EXPECT_EQ(written, 1);
  for (int i = 0; i < 2; ++i) {
    const auto k = static_cast<std::size_t>(PackedIndex(i, i));
    EXPECT_NEAR(std::sqrt(out.covariance[k]), out.ols.standard_errors[static_cast<std::size_t>(i)], 1e-12);
  }
  // Without OUTPUT or plots the covariance is left zero.
  plan.output_follows = false;
  Run(plan, Rows(20, 1.0));
  for (double v : out.covariance) EXPECT_EQ(v, 0.0);
}

TEST_F(ModelEstimationTest, PerfectFitEndsTheModelWithMseZero) {
  ModelEstimationPlan plan = Plan();
  plan.ols.largest_ar_lag = 1;  // the AR road is not taken after a perfect fit
  Run(plan, Rows(10, 0.0));
  EXPECT_TRUE(out.messages.perfect_fit);
  EXPECT_EQ(out.mse, 0.0);
  EXPECT_EQ(out.step_status, 0);
}

// Every caller hands the routine it needs; one missing is an internal fault.
TEST_F(ModelEstimationTest, AutoregressiveRoadWithoutItsStageIsAnInternalFault) {
  ModelEstimationPlan plan = Plan();
  plan.ols.largest_ar_lag = 2;
  Run(plan, Rows(20, 1.0));
  EXPECT_EQ(out.step_status, nuv::completion::kInternalCheck);
  ASSERT_NE(out.missing_stage, nullptr);
  int called = 0;
  hooks.estimate_ar_errors = [&called](ModelEstimation&) {
    ++called;
    return LaterRoadEnd{};
  };
  Run(plan, Rows(20, 1.0));
  EXPECT_EQ(called, 1);
  EXPECT_EQ(out.step_status, 0);
  EXPECT_EQ(out.residuals.lagged_products.size(), 3u);
}

// The covariance for OUTPUT stands on the fit that stands: a road that
// ends in a fit of its own gives that fit's error degrees of freedom, and
// one without any leaves the covariance zero even though the least-squares
// fit had some; a road that kept no fit of its own leaves the
// least-squares fit's.
struct RoadEndCase {
  const char* name;
  std::optional<std::int32_t> final_error_df;
  bool covariance_formed;
};

void PrintTo(const RoadEndCase& c, std::ostream* out) { *out << c.name; }

class RoadEndCovariance : public ModelEstimationTest, public ::testing::WithParamInterface<RoadEndCase> {};

TEST_P(RoadEndCovariance, FollowsTheFitThatStands) {
  ModelEstimationPlan plan = Plan();
  plan.output_follows = true;
  plan.ols.largest_ar_lag = 1;
  const RoadEndCase& c = GetParam();
  hooks.estimate_ar_errors = [&c](ModelEstimation&) { return LaterRoadEnd{0, c.final_error_df}; };
  Run(plan, Rows(20, 1.0));
  ASSERT_EQ(out.step_status, 0);
  ASSERT_GT(out.ols.error_df, 0);
  const auto k = static_cast<std::size_t>(PackedIndex(1, 1));
  if (c.covariance_formed) {
    EXPECT_NEAR(out.covariance[k], out.ols.matrix[k] * out.mse, 1e-15);
    EXPECT_GT(out.covariance[k], 0.0);
  } else {
    for (double v : out.covariance) EXPECT_EQ(v, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoadEndCovariance,
                         ::testing::Values(RoadEndCase{"NoFitOfItsOwn", std::nullopt, true},
                                           RoadEndCase{"OwnFitWithDegreesOfFreedom", 5, true},
                                           RoadEndCase{"OwnFitWithout", 0, false}),
                         [](const ::testing::TestParamInfo<RoadEndCase>& road_end) {
                           return std::string(road_end.param.name);
                         });

TEST_F(ModelEstimationTest, LagdepMustNameARegressor) {
  ModelEstimationPlan plan = Plan();
  plan.lagdep_named = true;
  plan.ols.lagged_dependent = true;
  plan.ols.lagdep_name = "x";  // lower case still names X
  Run(plan, Rows(20, 1.0));
  EXPECT_FALSE(out.messages.lagdep_not_regressor);
  EXPECT_FALSE(out.residuals.durbin_is_t);

  plan.ols.lagdep_name = "z";
  Run(plan, Rows(20, 1.0));
  EXPECT_TRUE(out.messages.lagdep_not_regressor);
  EXPECT_TRUE(out.residuals.durbin_is_t);

  plan.ols.column_names = {"Intercept", "Z**0", "y"};
  Run(plan, Rows(20, 1.0));
  EXPECT_TRUE(out.messages.lagdep_is_pdl_variable);
}

}  // namespace
}  // namespace kestrel
