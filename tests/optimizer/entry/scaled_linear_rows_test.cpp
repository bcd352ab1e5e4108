// A linear equality row means the same constraint whatever number it is
// multiplied by: the run must end at the same point, optimal by the
// projected gradient, with the row's multiplier in the row's own units
// (multiplied by 1/s when the row is multiplied by s).
//
// The problem, solved by hand: minimise
//   f(x) = (x1 - 1)^2 + (x2 - 2)^2 + (x3 - 0.5)^4 + exp(x4) - 2 x4
// subject to s x1 - s x2 = 0 and 0 <= x3 <= 10, 0 <= x4 <= 10.
// Stationarity along the row gives x1 = x2 = 1.5; x3 = 0.5, x4 = ln 2 are
// interior. The gradient there is (1, -1, 0, 0) = lambda * s * (1, -1, 0, 0),
// so lambda = 1 / s: positive, and 1 in the units of the unscaled row.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"
#include "optimizer/framework/objective_functions.h"
#include "optimizer/framework/termination.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

class RowProblem final : public ObjectiveFunctions {
 public:
  bool Objective(std::span<const double> x, double& value) override {
    value = std::pow(x[0] - 1.0, 2) + std::pow(x[1] - 2.0, 2) + std::pow(x[2] + 0.5, 2) + std::exp(x[3]) -
            2.0 * x[3];
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> g) override {
    g[0] = 2.0 * (x[0] - 1.0);
    g[1] = 2.0 * (x[1] - 2.0);
    g[2] = 2.0 * (x[2] + 0.5);
    g[3] = std::exp(x[3]) - 2.0;
    return true;
  }
};

struct ScaleCase {
  const char* name;
  double scale;
  Technique technique;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ScaledLinearRow : public ::testing::TestWithParam<ScaleCase> {};

double Clock() {
  static double now = 0.0;
  now += 0.25;
  return now;
}

TEST_P(ScaledLinearRow, EndsOptimalWithTheMultiplierInTheRowsUnits) {
  const ScaleCase& c = GetParam();
  const double s = c.scale;
  const Vec start = {0.25, 0.25, 2.0, 1.0};  // on the row, inside the bounds
  const Vec lower = {-1e3, -1e3, 0.0, 0.0};
  const Vec upper = {1e3, 1e3, 10.0, 10.0};
  const Vec row = {s, -s, 0.0, 0.0};
  const Vec rhs = {0.0};
  RowProblem functions;
  OptimizerRequest request;
  request.problem.start = start;
  request.problem.linear.lower = lower;
  request.problem.linear.upper = upper;
  request.problem.linear.coefficients = row;
  request.problem.linear.rhs = rhs;
  request.problem.linear.equalityRows = 1;
  request.problem.functions = &functions;
  request.clock = &Clock;
  request.options.technique = c.technique;
  request.options.gconv = 1e-12;
  request.options.absgconv = 1e-9;
  request.options.max_iterations = 500;
  request.options.max_function_calls = 2000;

  const OptimizerOutcome outcome = RunOptimizer(request);
  ASSERT_TRUE(outcome.converged()) << outcome.Describe();
  ASSERT_EQ(outcome.solution.size(), 4u);
  const Vec& x = outcome.solution;
  EXPECT_NEAR(x[0], 1.5, 1e-5);
  EXPECT_NEAR(x[1], 1.5, 1e-5);
  EXPECT_NEAR(x[2], 0.0, 1e-8);
  EXPECT_NEAR(x[3], std::log(2.0), 1e-5);

  // The gradient, from the formulas, lies along the row: its projection on
  // the row's null space (x1 + x2 direction and the free x3, x4) vanishes.
  Vec g(4);
  functions.Gradient(x, g);
  EXPECT_NEAR(g[0] + g[1], 0.0, 1e-6);

  EXPECT_NEAR(g[3], 0.0, 1e-6);

  // The row is active with multiplier g = lambda a: lambda = g1 / s.
  int rows = 0;
  for (const ActiveConstraint& a : outcome.active_set) {
    if (a.kind != ActiveConstraint::Kind::kLinearRow) continue;
    ++rows;
    EXPECT_EQ(a.index, 0);
    EXPECT_GT(a.multiplier, 0.0);
    EXPECT_NEAR(a.multiplier * s, 1.0, 1e-5);
    EXPECT_NEAR(a.multiplier * s, g[0], 1e-6);
  }
  EXPECT_EQ(rows, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ScaledLinearRow,
    ::testing::Values(ScaleCase{"Unscaled", 1.0, Technique::kQuasiNewton},
                      ScaleCase{"Times1e20", 1e20, Technique::kQuasiNewton},
                      ScaleCase{"Times1e_20", 1e-20, Technique::kQuasiNewton},
                      ScaleCase{"Times1e8", 1e8, Technique::kQuasiNewton},
                      ScaleCase{"Times1e_8", 1e-8, Technique::kQuasiNewton},
                      ScaleCase{"Times3", 3.0, Technique::kQuasiNewton},
                      ScaleCase{"TrustRegionTimes1e20", 1e20, Technique::kTrustRegion},
                      ScaleCase{"TrustRegionTimes1e_20", 1e-20, Technique::kTrustRegion}),
    [](const ::testing::TestParamInfo<ScaleCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kestrel::optimizer
