// The own optimiser's end is a maximum where the feasible set has edges:
// the ARCH-weight constraints of several lags, a group whose one GARCH lag
// ends at its bound, and two GARCH lags on the boundary of the nested model.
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

#include "tests/support/bridge_step.h"
#include "tests/support/no_better_point_nearby.h"
#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/nelder_mead_maximum.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

// GARCH models whose ARCH(infinity) weights are kept nonnegative by
// nonlinear constraints (NELSONCAO with several ARCH lags and one GARCH
// lag, fitted by sequential quadratic programming), at the default
// CONVERGE=0.001 on a batch of simulated series (fixed seeds, 150 per
// model). Every run must end "converged", and at a point the test's own
// likelihood (garch_fit_cases.h) accepts: no active bound or constraint
// whose multiplier has the wrong sign, and a relative projected gradient
// of the order of the tolerance asked for, not above it. Before the
// optimiser checked such stops at the point itself, about one run in seven
// ended "converged" on a bound that pulled the wrong way, and most ended
// with relative gradients of 1e-2 to 1e-1, several log-likelihood units
// below the maximum.
namespace kestrel::garch_fit {
namespace {

constexpr double kBatchConverge = 0.001;
constexpr int kSeriesPerModel = 150;
constexpr unsigned kFirstSeed = 1000;
// The optimiser judges the gradient of its scaled parameters; the oracle
// reads the model's own, which differ by the response's scale.
constexpr double kBatchGradientAllowance = 5 * kBatchConverge;

struct BatchModel {
  FitCase fit;
};

void PrintTo(const BatchModel& m, std::ostream* os) { *os << m.fit.name; }

struct BatchModelNamer {
  template <class Info>
  std::string operator()(const Info& i) const {
    return i.param.fit.name;
  }
};

std::vector<BatchModel> BatchModels() {
  std::vector<BatchModel> models;
  const auto add = [&](const char* name, std::vector<std::int32_t> arch) -> FitCase& {
    models.push_back({});
    models.back().fit.name = name;
    models.back().fit.arch = std::move(arch);
    return models.back().fit;
  };
  add("ArchOneToThree", {1, 2, 3});
  add("ArchOneAndThree", {1, 3});
  {
    FitCase& c = add("ArchOneTwoInMeanLog", {1, 2});
    c.in_mean = true;
    c.mean_form = variance::ArchMeanForm::kLog;
  }
  add("ArchOneToThreeStudentData", {1, 2, 3}).student_data = true;
  return models;
}

class GarchWeightConstraintBatch : public ::testing::TestWithParam<BatchModel> {};

TEST_P(GarchWeightConstraintBatch, EveryConvergedRunStandsAtAMaximum) {
  const FitCase& c = GetParam().fit;
  int converged = 0;
  int wrong_sign = 0;
  int far_gradient = 0;
  double worst_gradient = 0;
  for (int s = 0; s < kSeriesPerModel; ++s) {
    const unsigned seed = kFirstSeed + static_cast<unsigned>(s);
    const FitData d = SimulateFitData(600, c.student_data, seed);
    variance::GarchEstimationRequest request = RequestFor(c, d);
    request.converge = kBatchConverge;
    const std::vector<double> start = PreliminaryFor(c, d);
    request.start = start;
    const variance::GarchEstimationResult result = variance::EstimateGarch(request);
    if (result.status != kestrel::variance::DriverStatus::kEstimatesStand || !result.estimates_stand ||
        result.status_text != OutestStatus::kConverged) {
      ADD_FAILURE() << "seed " << seed << " did not converge: reason "
                    << static_cast<int>(result.convergence.reason);
      continue;
    }
    ++converged;
    const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                         request.hetero_coefficients, false);
    const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
    const Optimality opt = CheckOptimality(c, d, shape, set, result.active, result.estimates);
    if (opt.worst_multiplier < -1e-7) {
      ++wrong_sign;
      ADD_FAILURE() << "seed " << seed << ": multiplier " << opt.worst_multiplier << " at LL "
                    << result.log_likelihood;
    }
    if (opt.projected_gradient > kBatchGradientAllowance) {
      ++far_gradient;
      ADD_FAILURE() << "seed " << seed << ": relative projected gradient " << opt.projected_gradient
                    << " at LL " << result.log_likelihood;
    }
    worst_gradient = std::max(worst_gradient, opt.projected_gradient);
  }
  EXPECT_EQ(converged, kSeriesPerModel);
  EXPECT_EQ(wrong_sign, 0);
  EXPECT_EQ(far_gradient, 0);
  RecordProperty("worst_relative_gradient", std::to_string(worst_gradient));
}

INSTANTIATE_TEST_SUITE_P(Models, GarchWeightConstraintBatch, ::testing::ValuesIn(BatchModels()),
                         BatchModelNamer{});

}  // namespace
}  // namespace kestrel::garch_fit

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
  // MAXITER= (0: the default): the iterations the own optimiser's run
  // needs to reach the maximum.
  std::int32_t max_iterations = 0;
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
    // The own optimiser's SQP run converges at its maximum only after 157
    // iterations.
    c.max_iterations = 157;
    cases.push_back(c);
  }
  {
    BoundaryCase c;
    c.fit.name = "OneArchThreeGarch";
    c.fit.garch = {1, 2, 3};
    // The own optimiser's SQP run converges at its maximum only after 93
    // iterations.
    c.max_iterations = 93;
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
  request.max_iterations = c.max_iterations != 0 ? c.max_iterations
                                                 : variance::GarchEstimationRequest{}.max_iterations;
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
