// Integrated GARCH models on the default path (the host's engine through
// the bridge). Their ARCH and GARCH coefficients must sum to 1 while the
// procedure starts each at 1e-6: the engine starts off that row, the own
// optimiser on it, and the likelihood has several maxima, so the two end
// at different ones (equality_rows_start.h). The default path keeps the
// higher. Judged on the test's own likelihood by the nested-model
// argument: a model with more lags contains the one with fewer (the extra
// ARCH term at its bound), so its maximum is at least the log L of the
// smaller model's estimates with that term added; and the end is optimal
// (no better feasible point nearby, multipliers of the right sign).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/engine_bridge_solver.h"
#include "variance/equality_rows_start.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

// Columns day, x, r: the first BY group of a sample with two, the rows
// whose response is missing left out.
FitData IntegratedSeries() {
  return CsvSeries(std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/integrated_garch_series.csv", 1,
                   2);
}

FitCase Integrated(std::vector<std::int32_t> arch, std::vector<std::int32_t> garch) {
  FitCase c;
  c.name = "Integrated";
  c.kind = GarchKind::kIntegrated;
  c.arch = std::move(arch);
  c.garch = std::move(garch);
  return c;
}

class IntegratedGarchDefaultPath : public ::testing::Test {
 protected:
  variance::GarchEstimationResult FitByEngine(const FitCase& c, const FitData& d) {
    variance::EngineBridgeSettings settings;
    settings.bridge = step_.bridge();
    variance::EngineBridgeSolver solver(settings);
    variance::GarchEstimationRequest request = RequestFor(c, d);
    request.converge = 1e-5;
    request.max_iterations = 200;
    const std::vector<double> start = PreliminaryFor(c, d);
    request.start = start;
    request.engine = &solver;
    variance::GarchEstimationResult result = variance::EstimateGarch(request);
    EXPECT_TRUE(solver.ran());
    return result;
  }

  testing_support::BridgeStep step_;
};

TEST_F(IntegratedGarchDefaultPath, LargerModelReachesAtLeastTheNestedMaximum) {
  ASSERT_TRUE(step_.loaded());
  const FitData d = IntegratedSeries();
  const FitCase smaller = Integrated({1}, {1, 2});
  const FitCase larger = Integrated({1, 2}, {1, 2});

  const variance::GarchEstimationResult nested = FitByEngine(smaller, d);
  ASSERT_TRUE(nested.estimates_stand);
  const variance::GarchEstimationResult fit = FitByEngine(larger, d);
  ASSERT_TRUE(fit.estimates_stand);
  ASSERT_EQ(fit.estimates.size(), nested.estimates.size() + 1);

  // Intercept, x, ARCH0, ARCH1, [ARCH2], GARCH1, GARCH2: ARCH2 enters at
  // its lower bound (the sum is then 1 to within that bound).
  const variance::GarchEstimationRequest larger_request = RequestFor(larger, d);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(
      larger_request.settings, larger_request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  constexpr std::size_t kArch2 = 4;
  std::vector<double> candidate = nested.estimates;
  candidate.insert(candidate.begin() + kArch2, set.lower[kArch2]);
  const double candidate_ll = OracleLogLikelihood(larger, d, candidate);
  const double fit_ll = OracleLogLikelihood(larger, d, fit.estimates);
  ASSERT_TRUE(std::isfinite(candidate_ll));
  EXPECT_GE(fit_ll, candidate_ll - 1e-6 * std::fabs(candidate_ll))
      << "the end " << fit_ll << " is below the nested model's point " << candidate_ll;

  const Optimality opt = CheckOptimality(larger, d, shape, set, fit.active, fit.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-4);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_LE(opt.best_gain, 1e-7);
}

TEST(StartOffEqualityRows, RowsMissedBeyondRounding) {
  const std::vector<double> coefficients{0.0, 1.0, 1.0};
  const std::vector<double> rhs{1.0};
  optimizer::LinearConstraintSet set;
  set.coefficients = coefficients;
  set.rhs = rhs;
  set.equalityRows = 1;
  EXPECT_TRUE(variance::StartOffEqualityRows(set, std::vector<double>{5.0, 1e-6, 1e-6}));
  EXPECT_FALSE(variance::StartOffEqualityRows(set, std::vector<double>{5.0, 0.25, 0.75}));
  EXPECT_FALSE(variance::StartOffEqualityRows(set, std::vector<double>{5.0, 0.1, 0.9}));
  // An at-least row is not an equality: its start is not looked at.
  set.equalityRows = 0;
  EXPECT_FALSE(variance::StartOffEqualityRows(set, std::vector<double>{5.0, 1e-6, 1e-6}));
}

}  // namespace
}  // namespace kestrel::garch_fit
