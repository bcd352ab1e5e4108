// Unconditional least squares with 27 AR lags on 549 rows whose errors sit
// near a unit root (tests/estimation/data/uls_near_unit_root_ar27.csv,
// simulated with e(t) = 0.999 e(t-1) + u(t), u ~ N(0, 0.36), y = 1 + 0.5 x + e).
// Near the minimum the Gauss-Newton steps stop being descent steps: ten
// halvings still leave the objective above the last accepted one. Such a
// step must not be taken: the fit keeps the better point and says honestly
// whether it converged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "ar_fit_fixture.h"
#include "estimation/ar_gauss_newton_pass.h"
#include "estimation/ar_yule_walker.h"
#include "tests/support/csv_rows.h"

namespace kestrel {
namespace {

// Rows [1, x, y] of the fixture.
std::vector<double> NearUnitRootRows() {
  const std::vector<std::string> lines = testing_support::ReadLines(
      std::string(KESTREL_SOURCE_DIR) + "/tests/estimation/data/uls_near_unit_root_ar27.csv");
  std::vector<double> rows;
  for (const testing_support::CsvRow& row : testing_support::ReadCsvRows(lines))
    rows.insert(rows.end(), {1.0, std::stod(row.at("x")), std::stod(row.at("y"))});
  return rows;
}

ArErrorsPlan UlsWithLags(int largest_lag) {
  ArErrorsPlan plan;
  plan.lags.resize(static_cast<std::size_t>(largest_lag));
  std::iota(plan.lags.begin(), plan.lags.end(), 1);
  plan.method = ArMethod::kUnconditionalLeastSquares;
  return plan;
}

// Far looser than rounding of the sums (a few ulps), far tighter than the
// rises this fixture produced (about 4e-9 of the objective).
constexpr double kRoundingRise = 1e-12;

// The fixture's row source reads the rows in place: they live as long as
// the test.
class ObjectiveRiseTest : public ArFitFixture {
 protected:
  const std::vector<double> rows_ = NearUnitRootRows();
};

TEST_F(ObjectiveRiseTest, NoIterationTakesAHigherObjective) {
  FitArErrors(rows_, UlsWithLags(27));
  ASSERT_EQ(fit.step_status, 0);
  ASSERT_GE(fit.gauss_newton_history.size(), 2u);
  for (std::size_t i = 1; i < fit.gauss_newton_history.size(); ++i) {
    const double before = fit.gauss_newton_history[i - 1].objective;
    EXPECT_LE(fit.gauss_newton_history[i].objective, before * (1.0 + kRoundingRise))
        << "iteration " << fit.gauss_newton_history[i].iteration << " after " << before;
  }
}

// The estimates are those of the best point the iterations met, and the fit
// reports from that point.
TEST_F(ObjectiveRiseTest, EndsAtTheBestPointMet) {
  FitArErrors(rows_, UlsWithLags(27));
  ASSERT_EQ(fit.step_status, 0);
  double best = DBL_MAX;
  for (const GaussNewtonIterationRecord& record : fit.gauss_newton_history)
    best = std::min(best, record.objective);
  EXPECT_LE(fit.objective, best * (1.0 + kRoundingRise));
  const GaussNewtonIterationRecord& last = fit.gauss_newton_history.back();
  ASSERT_EQ(last.parameters.size(), fit.parameters.size() + fit.ar_coefficients.size());
  for (std::size_t j = 0; j < fit.parameters.size(); ++j) EXPECT_EQ(fit.parameters[j], last.parameters[j]);
  for (std::size_t k = 0; k < fit.ar_coefficients.size(); ++k)
    EXPECT_EQ(fit.ar_coefficients[k], last.parameters[fit.parameters.size() + k]);
}

// A fit that stops at a refused step is converged only when the refused
// step was itself below CONVERGE=; otherwise it says it did not converge.
// The one warning names the refused step, not the iteration limit the fit
// never reached.
TEST_F(ObjectiveRiseTest, StatusFollowsTheRefusedStep) {
  ArErrorsPlan plan = UlsWithLags(27);
  plan.converge = 1e-9;
  Findings findings;
  model.findings = &findings;
  FitArErrors(rows_, plan);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_LT(fit.iterations, plan.max_iterations + 1);
  EXPECT_FALSE(fit.converged);
  EXPECT_TRUE(fit.messages.not_converged);
  EXPECT_TRUE(fit.messages.step_refused);
  std::vector<std::pair<int, int>> found;
  for (const Finding& finding : findings.Items()) found.emplace_back(finding.group, finding.number);
  EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{328, 8390}}));
  EXPECT_EQ(fit.worst_status, nuv::completion::kWarning);
}

// One pass with a step of zero, so that every halving meets the same
// objective F: against a previous objective a few ulps below F the point
// is kept (rounding, not a rise); against one a billionth below it the
// step is refused and the previous point's pass made again.
TEST_F(ObjectiveRiseTest, OnlyARiseBeyondRoundingRefusesTheStep) {
  FitArErrors(rows_, UlsWithLags(27));
  ASSERT_EQ(fit.step_status, 0);
  GaussNewtonPassInput input;
  input.leading_rows = ols.leading_rows;
  input.row_count = ols.span;
  input.center_mean = ols.response_mean;
  input.observations = ols.observations_used;
  const std::vector<double> old = fit.gauss_newton_history.back().parameters;
  auto pass_against = [&](double previous) {
    std::vector<double> theta = old;
    ArRowTransform transform;
    transform.Configure(fit.lags, std::span<const double>(old).subspan(2), 3, true);
    GaussNewtonPassWork pass_work;
    GaussNewtonPassResult result;
    AccumulateGaussNewtonData(model, input, theta, old, previous, transform, *source, work, pass_work,
                              result);
    EXPECT_EQ(theta, old);
    return result;
  };
  const GaussNewtonPassResult first = pass_against(DBL_MAX);
  ASSERT_EQ(first.step_status, 0);
  const double f = first.objective;
  EXPECT_FALSE(first.step_refused);

  const GaussNewtonPassResult rounding = pass_against(f * (1.0 - 4.0 * DBL_EPSILON));
  EXPECT_EQ(rounding.halvings, kMostObjectiveHalvings);
  EXPECT_FALSE(rounding.step_refused);
  EXPECT_EQ(rounding.objective, f);

  const GaussNewtonPassResult rise = pass_against(f * (1.0 - 1e-9));
  EXPECT_TRUE(rise.step_refused);
  EXPECT_EQ(rise.objective, f);
  EXPECT_EQ(rise.matrix, first.matrix);
}

}  // namespace
}  // namespace kestrel
