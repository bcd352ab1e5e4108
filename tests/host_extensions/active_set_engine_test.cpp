// The engine of problems with bounds alone (NLopt's active-set SLSQP),
// through the bridge as the procedure drives it. Each converged case is
// checked by optimality, computed here from the problem's own derivatives:
// the gradient components no bound holds within the relative criterion, a
// held bound's multiplier of the right sign and equal to its gradient
// component, and no better point a small step away along any coordinate.
// Limit stops end at the best point the run evaluated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/host_extensions/engine_solve_fixture.h"
#include "tests/support/pattern_search.h"

namespace engine_solve_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// (x1 - 3)^2 + (x2 + 1)^2 with x1 <= 1 and x2 >= -5: the upper bound holds
// x1 at 1 with multiplier -df/dx1 = 4; x2 is free at -1.
SolveTestProblem UpperBoundHeld() {
  SolveTestProblem p;
  p.name = "UpperBoundHeld";
  p.n = 2;
  p.start = {0, 0};
  p.lower = {-kInf, -5};
  p.upper = {1, kInf};
  p.objective = [](const double* x) { return (x[0] - 3) * (x[0] - 3) + (x[1] + 1) * (x[1] + 1); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 3);
    g[1] = 2 * (x[1] + 1);
  };
  p.solution = {1, -1};
  p.optimum = 4;
  return p;
}

// 50 (x1 - 1) + 1 / x1 + (x2 - 2)^2, which cannot be evaluated where
// x1 <= 0 (the bounds allow x1 down to -10). From x1 = 1 the first step,
// along a gradient of 49 with the quasi-Newton matrix at the identity, goes
// to the bound -10: the line search meets points it cannot evaluate and
// must come back. By hand: 50 - 1 / x1^2 = 0 at x1 = 1 / sqrt(50).
SolveTestProblem UnevaluableTrialPoints() {
  SolveTestProblem p;
  p.name = "UnevaluableTrialPoints";
  p.n = 2;
  p.start = {1, 0};
  p.lower = {-10, -kInf};
  p.upper = {10, kInf};
  p.objective = [](const double* x) {
    if (!(x[0] > 0)) return std::numeric_limits<double>::quiet_NaN();
    return 50 * (x[0] - 1) + 1 / x[0] + (x[1] - 2) * (x[1] - 2);
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 50 - 1 / (x[0] * x[0]);
    g[1] = 2 * (x[1] - 2);
  };
  p.solution = {1 / std::sqrt(50.0), 2};
  p.optimum = 50 * (1 / std::sqrt(50.0) - 1) + std::sqrt(50.0);
  return p;
}

// A parameter a bound holds, with its multiplier worked by hand.
struct HeldBound {
  int parameter;
  double multiplier;
};

struct ActiveSetCase {
  std::string name;
  SolveTestProblem (*make)();
  std::vector<HeldBound> held;
};
void PrintTo(const ActiveSetCase& c, std::ostream* os) { *os << c.name; }

class ActiveSetEngineOptimality : public EngineSolve, public ::testing::WithParamInterface<ActiveSetCase> {
 protected:
  // Largest |g_j| max(|x_j|, 1) / max(|f|, 1) over the components no bound
  // holds (a held bound's gradient points out of the feasible set).
  double FreeRelativeGradient(const SolveTestProblem& p, const std::vector<double>& x) {
    std::vector<double> g(static_cast<std::size_t>(p.n));
    p.gradient(x.data(), g.data());
    double largest = 0;
    for (std::size_t j = 0; j < g.size(); ++j) {
      const bool fixed = !p.lower.empty() && p.lower[j] == p.upper[j];
      const bool lower_holds = !p.lower.empty() && x[j] == p.lower[j] && g[j] >= 0;
      const bool upper_holds = !p.upper.empty() && x[j] == p.upper[j] && g[j] <= 0;
      if (fixed || lower_holds || upper_holds) continue;
      largest = std::max(largest, std::fabs(g[j]) * std::max(std::fabs(x[j]), 1.0));
    }
    return largest / std::max(std::fabs(p.objective(x.data())), 1.0);
  }

  // No feasible point a step of `h` away along one coordinate is lower.
  void ExpectNoBetterPointNearby(const SolveTestProblem& p, const std::vector<double>& x, double h) {
    const double at = p.objective(x.data());
    for (std::size_t j = 0; j < x.size(); ++j) {
      for (const double direction : {-1.0, 1.0}) {
        std::vector<double> y = x;
        y[j] += direction * h;
        if (!p.lower.empty() && (y[j] < p.lower[j] || y[j] > p.upper[j])) continue;
        const double there = p.objective(y.data());
        if (std::isnan(there)) continue;
        EXPECT_GE(there, at - 1e-12 * std::max(std::fabs(at), 1.0)) << p.name << " coordinate " << j;
      }
    }
  }
};

TEST_P(ActiveSetEngineOptimality, ConvergesToAPointThatMeetsTheOptimalityConditions) {
  ASSERT_TRUE(entered_);
  const ActiveSetCase& c = GetParam();
  SolveTestProblem p = c.make();
  constexpr double kCriterion = 1e-8;
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [](nuv::BridgeOptionsRecord* o) { o->convergence = kCriterion; }),
            0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  EXPECT_LE(FreeRelativeGradient(p, x), kCriterion);
  EXPECT_LT(StationarityResidual(), 1e-6);
  ExpectNoBetterPointNearby(p, x, 1e-4);
  EXPECT_NEAR(p.objective(x.data()), p.optimum, 1e-9 * std::max(std::fabs(p.optimum), 1.0));
  for (const HeldBound& held : c.held) {
    const auto j = static_cast<std::size_t>(held.parameter);
    EXPECT_TRUE(x[j] == p.lower[j] || x[j] == p.upper[j]) << "the bound is held exactly: " << j;
    if (p.lower[j] != p.upper[j]) {
      EXPECT_GT(BoundMultiplier(held.parameter), 0.0) << "a held bound pulls inwards: " << j;
    }
    EXPECT_NEAR(BoundMultiplier(held.parameter), held.multiplier, 1e-6 * std::fabs(held.multiplier)) << j;
  }
  // The parameters no bound holds carry no multiplier.
  for (int i = 0; i < p.n; ++i) {
    const bool held = std::any_of(c.held.begin(), c.held.end(),
                                  [i](const HeldBound& h) { return h.parameter == i; });
    if (!held) {
      EXPECT_EQ(BoundMultiplier(i), 0.0) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BoundsOnly, ActiveSetEngineOptimality,
    ::testing::Values(
        // df/dx1 = 2 (0 + 1) = 2 at (0, 2).
        ActiveSetCase{"LowerBoundHeld", &BoundOnlyHeld, {{0, 2.0}}},
        // -df/dx1 = -2 (1 - 3) = 4 at (1, -1).
        ActiveSetCase{"UpperBoundHeld", &UpperBoundHeld, {{0, 4.0}}},
        // At (0, 1.25, 0.5): x1's lower bound with df/dx1 = 2; x3 fixed at 0.5,
        // its multiplier its gradient component -2 (1.25 - 0.5) = -1.5.
        ActiveSetCase{"FixedParameter", &BoundOnlyHeldWithAFixedParameter, {{0, 2.0}, {2, -1.5}}},
        ActiveSetCase{"UnconstrainedRosenbrock", &Rosenbrock, {}},
        ActiveSetCase{"UnevaluableTrialPoints", &UnevaluableTrialPoints, {}}),
    [](const ::testing::TestParamInfo<ActiveSetCase>& case_info) { return case_info.param.name; });

// The unevaluable case does meet points it cannot evaluate on its way: the
// objective calls include some with x1 <= 0. Its line search tries each
// point once: no objective call repeats the point of the call before.
TEST_F(EngineSolve, TheActiveSetEngineComesBackFromPointsItCannotEvaluate) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = UnevaluableTrialPoints();
  std::vector<Vector> points;
  p.objective_points = &points;
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const auto unevaluable = std::count_if(points.begin(), points.end(),
                                         [](const Vector& x) { return x[0] <= 0; });
  EXPECT_GT(unevaluable, 0);
  for (std::size_t k = 1; k < points.size(); ++k) EXPECT_NE(points[k], points[k - 1]) << k;
  EXPECT_NEAR(Solution()[0], p.solution[0], 1e-4);
}

// 3 |x1 - x2| + (x1 - 1)^2 + (x2 + 1)^2 within [-10, 10]^2: a kink along
// x1 = x2, like a likelihood's where a residual is 0. By hand, on the kink
// x1 = x2 = t the objective is 2 t^2 + 2, least at t = 0; off it the
// one-sided slopes at (0, 0) across the kink are 3 - 2 = 1 and 3 + 2 = 5
// per unit of x1 (and of x2), both rising: the minimum is (0, 0), value 2,
// where the gradient of either side, (1, -1) or (-5, 5), is not 0. SLSQP
// stalls next to the kink; Ipopt, which the problem went on to, crawled
// along it to the iteration limit.
SolveTestProblem KinkMinimum() {
  SolveTestProblem p;
  p.name = "KinkMinimum";
  p.n = 2;
  p.start = {2, 0.5};
  p.lower = {-10, -10};
  p.upper = {10, 10};
  p.objective = [](const double* x) {
    return 3 * std::fabs(x[0] - x[1]) + (x[0] - 1) * (x[0] - 1) + (x[1] + 1) * (x[1] + 1);
  };
  p.gradient = [](const double* x, double* g) {
    const double side = x[0] >= x[1] ? 1.0 : -1.0;
    g[0] = 3 * side + 2 * (x[0] - 1);
    g[1] = -3 * side + 2 * (x[1] + 1);
  };
  p.solution = {0, 0};
  p.optimum = 2;
  return p;
}

// A stall at a kink minimum ends the run there, converged (the one-sided
// slopes meet the criterion where the gradient cannot), well within the
// iteration limit; the end is checked by the test's own pattern search
// (tests/support/pattern_search.h), which finds no lower point nearby, and
// by the minimum worked by hand above.
TEST_F(EngineSolve, TheActiveSetEngineEndsAStallAtAKinkMinimumConverged) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = KinkMinimum();
  constexpr double kIterationLimit = 200;
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [](nuv::BridgeOptionsRecord* o) {
                       o->convergence = 1e-5;
                       o->iteration_limit = kIterationLimit;
                     }),
            0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  EXPECT_LT(problem().evaluation->iteration_count, static_cast<int>(kIterationLimit));
  const std::vector<double> x = Solution();
  const double at = p.objective(x.data());
  const auto minus_objective = [&p](const std::vector<double>& y) {
    for (std::size_t j = 0; j < y.size(); ++j) {
      if (y[j] < p.lower[j] || y[j] > p.upper[j]) return -HUGE_VAL;
    }
    return -p.objective(y.data());
  };
  const double best = -testing_support::PatternSearchMaximum(minus_objective, x);
  EXPECT_GE(best, at - 1e-8 * std::max(std::fabs(at), 1.0)) << x[0] << " " << x[1];
  EXPECT_NEAR(at, p.optimum, 1e-6);
  EXPECT_NEAR(x[0], p.solution[0], 1e-6);
  EXPECT_NEAR(x[1], p.solution[1], 1e-6);
}

// k (x1^3 / 3 - (1 + a) x1^2 / 2 + a x1) + (x2 - 1)^2 with 0 <= x1 <= 10,
// a = 0.005, k = 100: by hand the x1 part's slope k (x1 - a)(x1 - 1) is
// k a > 0 at the bound, so x1 = 0 is a minimum that holds the bound
// (multiplier 0.5), and below it lies the interior minimum at x1 = 1, value
// k (a / 2 - 1 / 6) = -16.4167, past the rise to x1 = a. Started on the
// bound, like a variance model's ARCH and GARCH terms, the run ends on it.
SolveTestProblem MinimumPastARiseFromTheBound() {
  constexpr double kA = 0.005;
  constexpr double kK = 100;
  SolveTestProblem p;
  p.name = "MinimumPastARiseFromTheBound";
  p.n = 2;
  p.start = {0, 0};
  p.lower = {0, -kInf};
  p.upper = {10, kInf};
  p.objective = [](const double* x) {
    const double t = x[0];
    return kK * (t * t * t / 3 - (1 + kA) * t * t / 2 + kA * t) + (x[1] - 1) * (x[1] - 1);
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = kK * (x[0] - kA) * (x[0] - 1);
    g[1] = 2 * (x[1] - 1);
  };
  p.solution = {1, 1};
  p.optimum = kK * (kA / 2 - 1.0 / 6);
  return p;
}

// The run starts where the procedure put the start, on its bound: the
// first point evaluated is the start itself, not a point moved inside.
TEST_F(EngineSolve, TheActiveSetEngineStartsFromTheStartAsGiven) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = MinimumPastARiseFromTheBound();
  std::vector<Vector> points;
  p.gradient_points = &points;
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front(), p.start);
}

// A run that ends next to the bound it started on is run again from the
// start moved inside, and the lower end is kept: here the interior minimum,
// checked by its optimality (no bound held, gradient within the criterion,
// no lower point a small step away) and by the value worked by hand.
TEST_F(EngineSolve, TheActiveSetEngineRunsAgainFromInsideWhenItEndsOnTheBoundItStartedOn) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = MinimumPastARiseFromTheBound();
  constexpr double kCriterion = 1e-8;
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [](nuv::BridgeOptionsRecord* o) { o->convergence = kCriterion; }),
            0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  Vector g(2);
  p.gradient(x.data(), g.data());
  const double at = p.objective(x.data());
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_LE(std::fabs(g[j]) * std::max(std::fabs(x[j]), 1.0), kCriterion * std::max(std::fabs(at), 1.0))
        << j;
  }
  EXPECT_EQ(BoundMultiplier(0), 0.0);
  for (const double step : {-1e-4, 1e-4}) {
    for (std::size_t j = 0; j < 2; ++j) {
      std::vector<double> y = x;
      y[j] += step;
      EXPECT_GE(p.objective(y.data()), at - 1e-12 * std::fabs(at)) << j << " " << step;
    }
  }
  EXPECT_NEAR(at, p.optimum, 1e-9 * std::fabs(p.optimum));
}

// (x2 - 1)^2 with x1 in [0, 10] and absent from the objective: every x1 is
// a minimum. The run from x1 = 0 ends there, on the bound it started on;
// the second run, from x1 moved 1e-2 inside, ends as low, and on such a tie
// its end, off the bound, is the one kept.
TEST_F(EngineSolve, TheActiveSetEngineKeepsTheInsideStartsEndOnATie) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p;
  p.name = "FlatAlongTheBoundedParameter";
  p.n = 2;
  p.start = {0, 0};
  p.lower = {0, -kInf};
  p.upper = {10, kInf};
  p.objective = [](const double* x) { return (x[1] - 1) * (x[1] - 1); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 0;
    g[1] = 2 * (x[1] - 1);
  };
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  EXPECT_GT(x[0], 0.0);
  EXPECT_NEAR(x[1], 1.0, 1e-4);
}

struct LimitCase {
  std::string name;
  double iteration_limit;
  double call_limit;
  nuv::BridgeRunResult expected;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ActiveSetEngineLimit : public EngineSolve, public ::testing::WithParamInterface<LimitCase> {};

// A limit ends the run at the best point it evaluated: feasible, evaluable,
// below the start, and no higher than any point the objective was called
// at. The multipliers are those of that point (none off a bound).
TEST_P(ActiveSetEngineLimit, EndsAtTheBestPointEvaluated) {
  ASSERT_TRUE(entered_);
  const LimitCase& c = GetParam();
  for (SolveTestProblem (*make)() : {&Rosenbrock, &UnevaluableTrialPoints}) {
    SolveTestProblem p = make();
    std::vector<Vector> points;
    p.objective_points = &points;
    ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                       [&c](nuv::BridgeOptionsRecord* o) {
                         o->iteration_limit = c.iteration_limit;
                         o->call_limit = c.call_limit;
                       }),
              0);
    EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(c.expected)) << p.name;
    const std::vector<double> x = Solution();
    const double at = p.objective(x.data());
    ASSERT_TRUE(std::isfinite(at)) << p.name;
    EXPECT_LT(at, p.objective(p.start.data())) << p.name;
    EXPECT_DOUBLE_EQ(*problem().evaluation->objective_cell, at) << p.name;
    for (const Vector& point : points) {
      const double there = p.objective(point.data());
      if (std::isfinite(there)) {
        EXPECT_LE(at, there) << p.name;
      }
    }
    if (c.expected == nuv::BridgeRunResult::kIterationLimit) {
      EXPECT_EQ(problem().evaluation->iteration_count, static_cast<int>(c.iteration_limit)) << p.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ActiveSetEngineLimit,
    ::testing::Values(LimitCase{"MaxIter2", 2, 1000, nuv::BridgeRunResult::kIterationLimit},
                      LimitCase{"MaxFunc6", 500, 6, nuv::BridgeRunResult::kCallLimit}),
    [](const ::testing::TestParamInfo<LimitCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace engine_solve_test
