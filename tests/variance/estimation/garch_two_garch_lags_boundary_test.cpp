// GARCH models with two or more GARCH lags on a series whose likelihood
// rises towards GARCH1 = 0 (data/garch_two_lag_boundary.csv: x and r of a
// BY group, 300 rows, 7 responses missing). With one ARCH lag the
// ARCH(infinity) weight GARCH1 x ARCH1 must stay nonnegative; the own
// optimiser is not given the weights when there are two GARCH lags, and the
// likelihood refuses every point where one is negative. The quasi-Newton
// run used to stop there on the small change of the objective, with the
// ARCH terms still near their start of 1e-6 and the gradient of ARCH1 about
// 45 (log L -366.70), and report "converged", while the GARCH(1,1) fit of
// the same data (GARCH2 = 0, a feasible point of every model here) reaches
// -363.94.
//
// On the default path the engine held to the weights stops with GARCH1 at
// 0 and ARCH1 at 0.0100007 (its push of a start off a bound), questionable
// (GARCH(1,2), GARCH(1,3) at -366.37); the own optimiser, run after it,
// stopped lower still and was set aside.
//
// The test finds that nested GARCH(1,1) maximum itself: a Nelder-Mead
// search over the likelihood written from its definition
// (garch_oracle.h), in the unconstrained parameters omega = exp(u),
// alpha = v^2, beta = w^2. A run that reports convergence must end at a
// log L at least that high, with no better feasible point nearby; a run
// that cannot show a maximum must not say "converged".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/nelder_mead_maximum.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

constexpr double kDefaultConverge = 0.001;
// log L of a converged end may fall short of the nested maximum by no more
// than the default criterion's accuracy allows.
constexpr double kNestedLikelihoodAllowance = 1e-3;

// x and r (columns 1 and 2); an empty response is missing.
FitData BoundarySeries() {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/garch_two_lag_boundary.csv");
  EXPECT_TRUE(in.good());
  std::string line;
  std::getline(in, line);  // header
  std::vector<double> x, r;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string cells[3];
    for (std::string& cell : cells) std::getline(fields, cell, ',');
    x.push_back(std::stod(cells[1]));
    r.push_back(cells[2].empty() ? go::kNaN : std::stod(cells[2]));
  }
  FitData f;
  for (std::size_t t = 0; t < r.size(); ++t) {
    f.data.x.push_back({1.0, x[t]});
    f.data.y.push_back(r[t]);
    f.data.z.push_back({});
  }
  const go::LineFit line_fit = go::FitLine(f.data);
  f.mse = line_fit.mse;
  f.ols = {line_fit.intercept, line_fit.slope};
  for (std::size_t t = 0; t < r.size(); ++t) {
    f.rows.push_back(1.0);
    f.rows.push_back(x[t]);
    f.rows.push_back(std::isnan(r[t]) ? MissingValue() : r[t]);
  }
  return f;
}

// GARCH(1,1) log L at (b0, b1, u, v, w): omega = exp(u), alpha = v^2,
// beta = w^2 (-inf where the oracle cannot form it, or beta >= 1).
double NestedLogLikelihood(const FitData& d, const std::vector<double>& p) {
  const double beta = p[4] * p[4];
  if (!(beta < 1.0)) return -HUGE_VAL;
  FitCase nested;
  const double ll = OracleLogLikelihood(nested, d, {p[0], p[1], std::exp(p[2]), p[3] * p[3], beta});
  return std::isnan(ll) ? -HUGE_VAL : ll;
}

// The GARCH(1,1) maximum by Nelder-Mead (restarted until it stops rising).
double NestedMaximum(const FitData& d) {
  return NelderMeadMaximum([&](const std::vector<double>& p) { return NestedLogLikelihood(d, p); },
                           {d.ols[0], d.ols[1], std::log(0.5 * d.mse), std::sqrt(0.2), std::sqrt(0.1)}, 6);
}

struct BoundaryCase {
  FitCase fit;
  // The run must converge (else: it may stop short, but must say so).
  bool must_converge = true;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.fit.name; }

struct BoundaryCaseNamer {
  template <class Info>
  std::string operator()(const Info& i) const {
    return i.param.fit.name;
  }
};

std::vector<BoundaryCase> BoundaryCases() {
  std::vector<BoundaryCase> cases;
  {
    BoundaryCase c;
    c.fit.name = "OneArchTwoGarch";
    c.fit.garch = {1, 2};
    cases.push_back(c);
  }
  {
    BoundaryCase c;
    c.fit.name = "OneArchThreeGarch";
    c.fit.garch = {1, 2, 3};
    cases.push_back(c);
  }
  {
    // The run with the weights enforced ends at its iteration limit a
    // little above the first end: not shown to be a maximum. The engine
    // stops at its call limit.
    BoundaryCase c;
    c.fit.name = "TwoArchTwoGarch";
    c.fit.arch = {1, 2};
    c.fit.garch = {1, 2};
    c.must_converge = false;
    cases.push_back(c);
  }
  return cases;
}

// The end of a run on the boundary series: converged at least at the
// nested maximum with no better feasible point nearby, or stopped short
// and saying so.
void CheckEnd(const BoundaryCase& c, const FitData& d, const variance::GarchEstimationRequest& request,
              const variance::GarchEstimationResult& result, double nested) {
  ASSERT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  const bool converged = result.status_text == OutestStatus::kConverged;
  if (c.must_converge) {
    EXPECT_TRUE(converged) << "reason " << static_cast<int>(result.convergence.reason);
  }
  if (!converged) {
    EXPECT_TRUE(result.ended_short);
    return;
  }
  EXPECT_GE(OracleLogLikelihood(c.fit, d, result.estimates), nested - kNestedLikelihoodAllowance);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const Optimality opt = CheckOptimality(c.fit, d, shape, set, result.active, result.estimates);
  EXPECT_LE(opt.best_gain, 1e-6);
}

variance::GarchEstimationRequest DefaultRequest(const BoundaryCase& c, const FitData& d,
                                                const std::vector<double>& start) {
  variance::GarchEstimationRequest request = RequestFor(c.fit, d);
  request.start = start;
  request.converge = kDefaultConverge;
  request.max_iterations = variance::GarchEstimationRequest{}.max_iterations;
  return request;
}

class GarchTwoGarchLagsBoundary : public ::testing::TestWithParam<BoundaryCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(GarchTwoGarchLagsBoundary, OwnOptimiserEndIsAtLeastTheNestedMaximum) {
  const BoundaryCase& c = GetParam();
  const FitData d = BoundarySeries();
  ASSERT_EQ(d.data.y.size(), 300u);
  const double nested = NestedMaximum(d);
  // The nested fit is a real maximum well above the start's -366.7.
  ASSERT_GT(nested, -364.5);
  const std::vector<double> start = PreliminaryFor(c.fit, d);
  const variance::GarchEstimationRequest request = DefaultRequest(c, d, start);
  CheckEnd(c, d, request, variance::EstimateGarch(request), nested);
}

TEST_P(GarchTwoGarchLagsBoundary, EngineEndIsAtLeastTheNestedMaximum) {
  ASSERT_TRUE(step_.loaded());
  const BoundaryCase& c = GetParam();
  const FitData d = BoundarySeries();
  const double nested = NestedMaximum(d);
  ASSERT_GT(nested, -364.5);
  variance::EngineBridgeSettings settings;
  settings.bridge = step_.bridge();
  settings.model_converge = kDefaultConverge;
  variance::EngineBridgeSolver solver(settings);
  const std::vector<double> start = PreliminaryFor(c.fit, d);
  variance::GarchEstimationRequest request = DefaultRequest(c, d, start);
  request.engine = &solver;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  EXPECT_TRUE(solver.ran());
  CheckEnd(c, d, request, result, nested);
}

INSTANTIATE_TEST_SUITE_P(Models, GarchTwoGarchLagsBoundary, ::testing::ValuesIn(BoundaryCases()),
                         BoundaryCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
