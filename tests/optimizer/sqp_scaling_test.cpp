// The SQP technique on a badly scaled and on a ridge problem, each with
// bounds and one nonlinear constraint that are inactive at the minimum:
// the run ends at the known minimum, judged by the optimality conditions
// in the problem's own scale (the projected gradient in units of each
// parameter's size, the multipliers of the inactive constraint and bounds
// zero, no better point a small step away), not by what the run reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/techniques/sqp_workspace.h"
#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace kestrel::optimizer::test {
namespace {

using classic::Sq;

// Rosenbrock's function (More, Garbow and Hillstrom 1981, problem 1) in
// the variables x1 = 1e-6 u and x2 = 1e3 v, from the standard start
// (u, v) = (-1.2, 1); minimum 0 at (u, v) = (1, 1), x = (1e-6, 1e3). Bounds
// -2 <= u, v <= 2 and 5 - u^2 - v^2 >= 0 (3 at the minimum) are inactive
// there. The Hessian's diagonal spans 8e14 (x1) to 2e-4 (x2).
constexpr double kScaleX1 = 1e-6;
constexpr double kScaleX2 = 1e3;

ClassicProblem ScaledRosenbrock() {
  ClassicProblem p;
  p.name = "ScaledRosenbrock";
  p.n = 2;
  p.f = [](const double* x) {
    const double u = x[0] / kScaleX1;
    const double v = x[1] / kScaleX2;
    return 100 * Sq(v - u * u) + Sq(1 - u);
  };
  p.gradient = [](const double* x, double* g) {
    const double u = x[0] / kScaleX1;
    const double v = x[1] / kScaleX2;
    g[0] = (-400 * u * (v - u * u) - 2 * (1 - u)) / kScaleX1;
    g[1] = 200 * (v - u * u) / kScaleX2;
  };
  p.start = {-1.2 * kScaleX1, 1.0 * kScaleX2};
  p.lower = {-2 * kScaleX1, -2 * kScaleX2};
  p.upper = {2 * kScaleX1, 2 * kScaleX2};
  p.nonlinearCount = 1;
  p.constraints = [](const double* x, double* c) { c[0] = 5 - Sq(x[0] / kScaleX1) - Sq(x[1] / kScaleX2); };
  p.jacobian = [](const double* x, double* j) {
    j[0] = -2 * x[0] / (kScaleX1 * kScaleX1);
    j[1] = -2 * x[1] / (kScaleX2 * kScaleX2);
  };
  p.solution = {kScaleX1, kScaleX2};
  p.optimum = 0.0;
  return p;
}

// (x1 + x2 - 2)^2 + 1e-8 (x1 - x2)^2: curvature 4 across the ridge
// x1 + x2 = 2 and 4e-8 along it; minimum 0 at (1, 1). Bounds -10 <= x <= 10
// and 100 - x1^2 - x2^2 >= 0 (98 at the minimum) are inactive there.
ClassicProblem FlatRidge(double x1, double x2) {
  ClassicProblem p;
  p.name = "FlatRidge";
  p.n = 2;
  p.f = [](const double* x) { return Sq(x[0] + x[1] - 2) + 1e-8 * Sq(x[0] - x[1]); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] + x[1] - 2) + 2e-8 * (x[0] - x[1]);
    g[1] = 2 * (x[0] + x[1] - 2) - 2e-8 * (x[0] - x[1]);
  };
  p.start = {x1, x2};
  p.lower = {-10.0, -10.0};
  p.upper = {10.0, 10.0};
  p.nonlinearCount = 1;
  p.constraints = [](const double* x, double* c) { c[0] = 100 - x[0] * x[0] - x[1] * x[1]; };
  p.jacobian = [](const double* x, double* j) {
    j[0] = -2 * x[0];
    j[1] = -2 * x[1];
  };
  p.solution = {1.0, 1.0};
  p.optimum = 0.0;
  return p;
}

struct ScalingCase {
  std::string name;
  ClassicProblem problem;
  Vec size;  // each parameter's size: its distance units in the checks below
};

void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

std::vector<ScalingCase> Cases() {
  return {
      {"ScaledRosenbrock", ScaledRosenbrock(), {kScaleX1, kScaleX2}},
      {"FlatRidge", FlatRidge(-1.2, 1.0), {1.0, 1.0}},
      {"FlatRidgeFromTheFarSide", FlatRidge(4.0, -1.0), {1.0, 1.0}},
  };
}

class SqpScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(SqpScaling, EndsAtTheMinimumByItsOptimalityConditions) {
  const ScalingCase& c = GetParam();
  const ClassicProblem& p = c.problem;
  ProblemRun run(p);
  const int result = run.Run(Technique::kSqp);
  // The harness's convergence stops, or no lower merit value to be had.
  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv ||
              result == Code(Termination::kNoProgress))
      << "result " << result << " after " << run.ctx.iterationCount << " iterations";

  const Vec x = run.X();
  const double f = p.f(x.data());
  EXPECT_NEAR(f, p.optimum, 1e-10);
  for (int j = 0; j < p.n; ++j) {
    EXPECT_NEAR(x[j] / c.size[j], p.solution[j] / c.size[j], 1e-5) << "x" << j + 1;
    // Every bound is inactive: the projected gradient is the gradient,
    // measured per unit of the parameter's size.
    EXPECT_GT(x[j] - p.lower[j], 0.1 * c.size[j]) << "x" << j + 1 << " at its lower bound";
    EXPECT_GT(p.upper[j] - x[j], 0.1 * c.size[j]) << "x" << j + 1 << " at its upper bound";
    EXPECT_EQ(run.ctx.boundState[j], bound_state::kFree) << "x" << j + 1;
  }
  const Vec g = run.GradientAtX();
  for (int j = 0; j < p.n; ++j) EXPECT_LE(std::fabs(g[j]) * c.size[j], 1e-6) << "gradient in x" << j + 1;

  // The constraint is inactive, so its multiplier and those of the bounds
  // are zero (an inequality's multiplier is never negative).
  double constraint = 0.0;
  p.constraints(x.data(), &constraint);
  EXPECT_GT(constraint, 1.0);
  const SqpWorkspace& ws = *run.ctx.sqpWorkspace;
  ASSERT_EQ(ws.rowCount(), 1);
  EXPECT_EQ(ws.multipliers[0], 0.0);
  for (int j = 0; j < p.n; ++j) EXPECT_EQ(ws.boundMultipliers[j], 0.0) << "bound of x" << j + 1;

  // No better point a small step away along the axes and the diagonals
  // (the ridge's valley runs along a diagonal).
  const double steps[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (const auto& step : steps) {
    Vec y = x;
    for (int j = 0; j < p.n; ++j) y[j] += 1e-3 * step[j] * c.size[j];
    EXPECT_GE(p.f(y.data()), f) << "lower at (" << y[0] << ", " << y[1] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(BadlyScaledAndRidge, SqpScaling, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ScalingCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::optimizer::test
