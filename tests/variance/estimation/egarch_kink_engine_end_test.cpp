// An EGARCH(1,1) fit with AR(1) errors (tests/variance/data/
// egarch_ar1_kink.csv, 300 rows of ordinary data) whose maximum lies on a
// kink of the likelihood: a residual is exactly 0 there, and the gradient
// in the mean parameters does not vanish. On the engine path the
// active-set engine stalled there, the problem went on to Ipopt from the
// start, and Ipopt crawled along the kink to its default 200 iterations: the
// fit ended "iteration limit" at log L -387.01204. The engine now ends at
// the kink, converged, well within the limit; the end is checked against
// the test's own likelihood (garch_oracle.h) and its own pattern search
// (tests/support/pattern_search.h), which finds nothing better nearby.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "garch_fit_cases.h"
#include "tests/support/bridge_step.h"
#include "tests/support/pattern_search.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::garch_fit {
namespace {

// The engine's iteration limit when the statement sets none.
constexpr int kDefaultIterations = 200;
constexpr double kNoBetterPoint = 1e-8;  // relative rise the pattern search may find

// The data's x and r; r is missing (empty) on 8 rows, as in the data the
// fit came from.
FitData KinkSeries() {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/egarch_ar1_kink.csv");
  EXPECT_TRUE(in.good());
  std::string line;
  std::getline(in, line);  // header: day,x,r
  std::vector<double> x;
  std::vector<double> response;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string cells[3];
    for (std::string& cell : cells) std::getline(fields, cell, ',');
    x.push_back(std::stod(cells[1]));
    response.push_back(cells[2].empty() ? std::numeric_limits<double>::quiet_NaN() : std::stod(cells[2]));
  }
  FitData d = FitDataOf(x, response);
  // The module reads a missing response as its missing value; the oracle
  // reads NaN.
  for (double& cell : d.rows) {
    if (std::isnan(cell)) cell = MissingValue();
  }
  return d;
}

// The start the procedure takes: least squares, and the AR(1) coefficient
// from the lag-1 autocorrelation of its residuals (Yule-Walker; the AR
// parameter carries the opposite sign).
std::vector<double> ProcedureStart(const FitData& d) {
  std::vector<double> residuals;
  for (std::size_t t = 0; t < d.data.y.size(); ++t) {
    residuals.push_back(d.data.y[t] - d.ols[0] - d.ols[1] * d.data.x[t][1]);
  }
  // Sums over the rows with a response (and, at lag 1, a response the row
  // before).
  double lag0 = 0;
  double lag1 = 0;
  for (std::size_t t = 0; t < residuals.size(); ++t) {
    if (std::isnan(residuals[t])) continue;
    lag0 += residuals[t] * residuals[t];
    if (t > 0 && !std::isnan(residuals[t - 1])) lag1 += residuals[t] * residuals[t - 1];
  }
  return {d.ols[0], d.ols[1], -lag1 / lag0};
}

TEST(EgarchKinkEngineEnd, TheEngineEndsAtTheKinkMaximumConvergedWithinItsDefaultLimit) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  FitCase c;
  c.name = "EgarchAr1";
  c.type = variance::VarianceModelType::kEgarch;
  c.ar = {1};
  const FitData d = KinkSeries();
  ASSERT_EQ(d.data.y.size(), 300u);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = ProcedureStart(d);
  request.start = start;
  request.converge = 1e-3;  // the procedure's default CONVERGE=
  request.max_iterations = kDefaultIterations;
  request.printing = false;
  variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  variance::EngineBridgeSolver solver(settings);
  request.engine = &solver;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(request);
  EXPECT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(r.status_text, OutestStatus::kConverged) << "iterations " << r.iterations;
  EXPECT_LT(r.iterations, kDefaultIterations);

  const double ll = OracleLogLikelihood(c, d, r.estimates);
  const double scale = std::max(std::fabs(ll), 1.0);
  EXPECT_NEAR(r.log_likelihood, ll, 1e-9 * scale);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const auto value = [&](const std::vector<double>& y) {
    if (!variance::InsideVarianceConstraintSet(shape, set, y, 0.0)) return -HUGE_VAL;
    const double there = OracleLogLikelihood(c, d, y);
    return std::isnan(there) ? -HUGE_VAL : there;
  };
  const double best = testing_support::PatternSearchMaximum(value, r.estimates);
  EXPECT_LE(best - ll, kNoBetterPoint * scale) << ll << " -> " << best;
}

}  // namespace
}  // namespace kestrel::garch_fit
