// GARCH(1,1) with an intercept only, on the own optimiser at the default
// CONVERGE=0.001, on BY groups of 500 simulated rows
// (h_t = 0.1 + 0.1 e^2_(t-1) + 0.8 h_(t-1)), started at ARCH1 = GARCH1 = 1e-6:
//
// - data/garch_ridge_saddle_group.csv: the run used to stop "converged"
//   after five iterations at log L -673.08, GARCH1 = 0.026, ARCH1 = 0.0046:
//   near a saddle on the plateau where a small ARCH1 leaves GARCH1 and the
//   intercept of the variance trading off, the quasi-Newton matrix, made
//   of a few secant pairs that disagreed with it a hundredfold, held far
//   more curvature along that ridge than the likelihood has, and the GCONV
//   measure g'B^-1 g was 4e-4 against a tolerance of 0.67. The maximum,
//   GARCH1 near 0.92, is 3.8 higher.
// - data/garch_arch_at_zero_group.csv: the run ended "converged" at
//   ARCH1 = 0, GARCH1 = 0.0007, log L -674.36; the second run from that end
//   with ARCH1 moved to 0.9 (GARCH1 still 0.0007) found nothing higher. The
//   maximum, ARCH1 = 0.04 and GARCH1 = 0.84, is 1.5 higher.
// - data/garch_concave_ridge_group.csv: the run stopped "converged" after
//   five iterations at log L -692.149, GARCH1 = 0.063: its quasi-Newton
//   matrix held the curvature along its own direction (the trial step
//   agreed with the model) but far too much along the ridge where the
//   variance constant and GARCH1 trade off, along which the likelihood is
//   not even concave there. The maximum, GARCH1 = 0.80, is 2.69 higher.
// - data/garch_near_zero_garch_group.csv: the run stopped "converged" at
//   GARCH1 = 0.00007, ARCH1 = 0.0018, log L -674.794, the ARCH(1) model's
//   maximum short of the bound GARCH1 = 0, where log L is no lower; the
//   second start an end at the bound gets never ran. The maximum, GARCH1 =
//   0.94, is 2.74 higher.
//
// The test finds the maximum itself: a Nelder-Mead search over the
// likelihood written from its definition (garch_oracle.h), in the
// unconstrained parameters omega = exp(u), alpha = v^2, beta = w^2,
// restarted until it stops rising. A run that reports convergence must end
// within 0.01 of it, by the same likelihood, and no feasible point near its
// end may be higher by more than what CONVERGE=0.001 leaves (a step of
// 1e-3 of a parameter along a gradient the relative gradient test allows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/no_better_point_nearby.h"
#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/nelder_mead_maximum.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

constexpr double kRidgeDefaultConverge = 0.001;
// The fault ended 3.8 below the maximum; a converged end must be within
// this of it.
constexpr double kRidgeLikelihoodGap = 0.01;
// What a step of 1e-3 (relative) from an end the default CONVERGE= accepts
// may still gain: the relative gradient test lets |g_j| max(|x_j|, 1) reach
// 1e-3 |log L|, so about 1e-3 x 1e-3 x 700 per parameter.
constexpr double kNearbyGainAtDefaultConverge = 1e-3;

struct InterceptSeries {
  go::Data data;
  std::vector<double> rows;  // intercept, response
  double mean = 0;
  double mse = 0;  // of the intercept-only least-squares fit
};

InterceptSeries SeriesOf(const std::string& file) {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/" + file);
  EXPECT_TRUE(in.good());
  std::string line;
  std::getline(in, line);  // t,r
  InterceptSeries s;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string cells[2];
    for (std::string& cell : cells) std::getline(fields, cell, ',');
    const double r = std::stod(cells[1]);
    s.data.x.push_back({1.0});
    s.data.y.push_back(r);
    s.data.z.push_back({});
    s.rows.push_back(1.0);
    s.rows.push_back(r);
  }
  const double n = static_cast<double>(s.data.y.size());
  s.mean = std::accumulate(s.data.y.begin(), s.data.y.end(), 0.0) / n;
  double sse = 0;
  for (const double r : s.data.y) sse += (r - s.mean) * (r - s.mean);
  s.mse = sse / (n - 1);
  return s;
}

// log L of GARCH(1,1) at (mu, omega, alpha, beta), from its definition;
// NaN where it cannot be formed.
double RidgeLogLikelihood(const InterceptSeries& s, double mu, double omega, double alpha, double beta) {
  go::Model m;
  m.arch_lags = {1};
  m.garch_lags = {1};
  m.b = {mu};
  m.omega = omega;
  m.alpha = {alpha};
  m.beta = {beta};
  m.s0 = s.mse;
  m.whiten = false;
  const go::Answer a = go::Evaluate(m, s.data);
  return a.ok ? a.ll : go::kNaN;
}

// At (mu, u, v, w): omega = exp(u), alpha = v^2, beta = w^2; -inf where
// beta >= 1 or the likelihood cannot be formed.
double UnconstrainedLogLikelihood(const InterceptSeries& s, const std::vector<double>& p) {
  const double beta = p[3] * p[3];
  if (!(beta < 1.0)) return -HUGE_VAL;
  const double ll = RidgeLogLikelihood(s, p[0], std::exp(p[1]), p[2] * p[2], beta);
  return std::isnan(ll) ? -HUGE_VAL : ll;
}

// The maximum by Nelder-Mead, restarted until it stops rising.
double RidgeMaximum(const InterceptSeries& s) {
  return NelderMeadMaximum([&](const std::vector<double>& p) { return UnconstrainedLogLikelihood(s, p); },
                           {s.mean, std::log(0.2 * s.mse), std::sqrt(0.1), std::sqrt(0.7)}, 8);
}

struct GroupCase {
  std::string name;
  std::string file;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class GarchOneLagGroupEnd : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GarchOneLagGroupEnd, OwnOptimiserEndsAtTheMaximum) {
  const InterceptSeries s = SeriesOf(GetParam().file);
  ASSERT_EQ(s.data.y.size(), 500u);
  const double maximum = RidgeMaximum(s);
  ASSERT_TRUE(std::isfinite(maximum));

  const std::vector<std::int32_t> one_lag = {1};
  variance::GarchEstimationRequest request;
  request.settings.arch_lags = one_lag;
  request.settings.garch_lags = one_lag;
  request.settings.regression_count = 1;
  request.settings.startup_variance = s.mse;
  request.rows = {s.rows.data(), static_cast<std::int64_t>(s.data.y.size()), 2};
  const std::vector<double> start = {s.mean};
  request.start = start;
  request.start_mse = s.mse;
  request.converge = kRidgeDefaultConverge;
  request.clock = &FitClock;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_TRUE(result.estimates_stand);
  ASSERT_EQ(result.status_text, OutestStatus::kConverged);
  ASSERT_EQ(result.estimates.size(), 4u);
  const std::vector<double>& x = result.estimates;
  const double end = RidgeLogLikelihood(s, x[0], x[1], x[2], x[3]);
  EXPECT_GT(end, maximum - kRidgeLikelihoodGap)
      << "ended at mu " << x[0] << " omega " << x[1] << " alpha " << x[2] << " beta " << x[3];

  // omega > 0, alpha and beta >= 0 (their bounds), beta < 1.
  const auto log_likelihood = [&s](const std::vector<double>& p, bool& feasible) {
    feasible = p[1] > 0.0 && p[2] >= 0.0 && p[3] >= 0.0 && p[3] < 1.0;
    if (!feasible) return 0.0;
    const double ll = RidgeLogLikelihood(s, p[0], p[1], p[2], p[3]);
    feasible = std::isfinite(ll);
    return ll;
  };
  testing_support::ExpectNoBetterPointNearby(log_likelihood, x, end, kNearbyGainAtDefaultConverge / 1e-9,
                                             20261217);
}

INSTANTIATE_TEST_SUITE_P(Groups, GarchOneLagGroupEnd,
                         ::testing::Values(GroupCase{"RidgeSaddle", "garch_ridge_saddle_group.csv"},
                                           GroupCase{"ArchHeldAtZero", "garch_arch_at_zero_group.csv"},
                                           GroupCase{"ConcaveRidge", "garch_concave_ridge_group.csv"},
                                           GroupCase{"NearZeroGarch", "garch_near_zero_garch_group.csv"}),
                         [](const ::testing::TestParamInfo<GroupCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::garch_fit
