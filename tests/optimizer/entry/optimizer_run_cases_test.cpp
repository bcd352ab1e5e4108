// The optimiser run's paths besides the full constrained run: the other
// techniques, limits that stop it before it starts, an unknown technique,
// a start that cannot be made feasible, evaluation failures at the
// solution, a wrong analytic gradient, and a print level without result
// tables. Optima and multipliers come from the classic problems' published
// solutions (tests/optimizer/classic_problems.h); the values at a start
// from the problem's own formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/derivative_checks.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/step_length_search.h"
#include "tests/optimizer/entry/hs71_run.h"

namespace kestrel::optimizer {
namespace {

using optimizer::IsUnset;
using optimizer::OptimizerContext;
using optimizer::test::ClassicProblem;
using optimizer::test::ProblemRun;
using test::Hs71Run;
using CaseNames = std::vector<std::string>;

// ---- other techniques ----

struct TechniqueCase {
  const char* name;
  ClassicProblem (*problem)();
  int technique;
};

void PrintTo(const TechniqueCase& c, std::ostream* os) { *os << c.name; }

class OptimizerRunTechnique : public ::testing::TestWithParam<TechniqueCase> {};

TEST_P(OptimizerRunTechnique, ReachesThePublishedOptimum) {
  const ClassicProblem problem = GetParam().problem();
  ProblemRun run(problem);
  OptimizerContext& ctx = run.ctx;
  ctx.technique = GetParam().technique;
  ctx.updateRoutine = &optimizer::UpdateFactorBfgs;
  ctx.lineSearchRoutine = &optimizer::SearchStepLength;
  optimizer::StandardIterationHooks monitor(ctx, ctx.Tables());
  ctx.hooks = &monitor;
  ctx.gConv = 1e-14;
  ctx.absGConv = 1e-9;
  ctx.maxIter = 1000;
  ctx.maxFunc = 5000;
  const double sentinel = 123.0;
  ctx.xSaved[0] = sentinel;
  OptimizerRunRequest request;
  request.clock = &test::SteppingClock;
  ASSERT_EQ(RunOptimizer(ctx, request).result, 0);
  // Without bounds and linear rows the start is neither saved nor moved.
  if (problem.lower.empty()) {
    EXPECT_EQ(ctx.xSaved[0], sentinel);
  }
  for (std::size_t i = 0; i < problem.start.size(); ++i) EXPECT_EQ(ctx.x[i], problem.start[i]);
  EXPECT_EQ(ctx.f, problem.f(problem.start.data()));
  EXPECT_EQ(ctx.evalMode, optimizer::eval_mode::kPreparation);

  request.mode = optimizer_run_mode::kRun;
  const int result = RunOptimizer(ctx, request).result;
  EXPECT_GT(result, 0);
  EXPECT_LT(result, optimizer::termination::kRestart);
  for (std::size_t i = 0; i < problem.solution.size(); ++i) {
    EXPECT_NEAR(ctx.x[i], problem.solution[i], 1e-5 * std::max(1.0, std::fabs(problem.solution[i]))) << i;
  }
  EXPECT_NEAR(ctx.f, problem.optimum, 1e-9 * std::max(1.0, std::fabs(problem.optimum)));
  EXPECT_EQ(ctx.tolRetry, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, OptimizerRunTechnique,
    ::testing::Values(TechniqueCase{"RosenbrockQuasiNewton", &optimizer::test::classic::Rosenbrock, 11},
                      TechniqueCase{"RosenbrockTrustRegion", &optimizer::test::classic::Rosenbrock, 2},
                      TechniqueCase{"Hs1BoundsQuasiNewton", &optimizer::test::classic::Hs1, 11},
                      TechniqueCase{"Hs1BoundsTrustRegion", &optimizer::test::classic::Hs1, 2}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(OptimizerRunCases, AStartMovedWithoutUserStartValuesIsSilent) {
  Hs71Run p;
  p.request.start_values_given = false;
  ASSERT_EQ(p.Prepare().result, 0);
  EXPECT_EQ(p.run.ctx.x[0], 1.4);  // moved from 0.5 into the bounds
  EXPECT_TRUE(p.messages.empty());
}

// ---- the tolerance at which the solution is feasible ----

struct ToleranceCase {
  const char* name;
  double beyondBound;  // how far x2 ends below its lower bound -1.5
  int exponent;        // smallest k with 1e-8 x 10^k x (1.5 + 1) >= beyondBound
};

void PrintTo(const ToleranceCase& c, std::ostream* os) { *os << c.name; }

class OptimizerRunTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(OptimizerRunTolerance, IsTheFirstAtWhichTheSolutionIsFeasible) {
  // HS1: Rosenbrock's function with x2 >= -1.5. Technique 1 runs nothing,
  // so the run's final point is the one put here.
  ProblemRun run(optimizer::test::classic::Hs1());
  OptimizerContext& ctx = run.ctx;
  ctx.technique = 1;
  OptimizerRunRequest request;
  request.clock = &test::SteppingClock;
  ASSERT_EQ(RunOptimizer(ctx, request).result, 0);
  ctx.x[1] = -1.5 - GetParam().beyondBound;
  request.mode = optimizer_run_mode::kRun;
  EXPECT_EQ(RunOptimizer(ctx, request).result, 0);
  EXPECT_EQ(ctx.tolRetry, GetParam().exponent);
  EXPECT_EQ(ctx.f, run.problem().f(ctx.x.data()));  // evaluated there
}

INSTANTIATE_TEST_SUITE_P(Exponents, OptimizerRunTolerance,
                         ::testing::Values(ToleranceCase{"WithinTheTolerance", 1e-9, 0},
                                           ToleranceCase{"FiveMillionthsBeyond", 5e-6, 3},
                                           ToleranceCase{"FiveTenThousandthsBeyond", 5e-4, 5}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- stops before the technique ----

struct LimitCase {
  const char* name;
  double maxIter;
  double maxFunc;
  double maxTime;
  int expected;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class OptimizerRunLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(OptimizerRunLimit, StopsBeforeTheTechniqueButEvaluatesTheSolution) {
  Hs71Run p;
  p.run.ctx.printLevel = 0.0;
  ASSERT_EQ(p.Prepare().result, 0);
  const std::vector<double> start(p.run.ctx.x.begin(), p.run.ctx.x.begin() + 4);
  p.run.ctx.maxIter = GetParam().maxIter;
  p.run.ctx.maxFunc = GetParam().maxFunc;
  p.run.ctx.maxTime = GetParam().maxTime;
  const int calls = p.run.ctx.funcCallCount;
  EXPECT_EQ(p.Run().result, GetParam().expected);
  EXPECT_EQ(p.run.ctx.returnCode, GetParam().expected);
  // The point is the prepared start, evaluated once more and not counted.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.run.ctx.x[i], start[static_cast<std::size_t>(i)]);
  EXPECT_EQ(p.run.ctx.funcCallCount, calls);
  EXPECT_EQ(p.run.ctx.evalMode, optimizer::eval_mode::kFinal);
  const double* x = start.data();
  EXPECT_EQ(p.run.ctx.f, x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]);
  EXPECT_EQ(p.run.ctx.gradient[1], x[0] * x[3]);
  EXPECT_EQ(p.run.ctx.nonlinearValues[1], x[0] * x[1] * x[2] * x[3] - 25.0);
}

INSTANTIATE_TEST_SUITE_P(Limits, OptimizerRunLimit,
                         ::testing::Values(LimitCase{"NoIterations", 0.0, 500.0, DBL_MAX, -8},
                                           LimitCase{"NoFunctionCalls", 200.0, -1.0, DBL_MAX, -8},
                                           LimitCase{"NoTime", 200.0, 500.0, 0.0, -9},
                                           LimitCase{"NoIterationsNoTime", 0.0, 500.0, 0.0, -8}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(OptimizerRunCases, AnUnknownTechniqueIsAnInternalInconsistency) {
  Hs71Run p;
  p.run.ctx.printLevel = 0.0;
  ASSERT_EQ(p.Prepare().result, 0);
  p.run.ctx.technique = 7;
  EXPECT_EQ(p.Run().result, optimizer::kInconsistent);
  EXPECT_EQ(p.run.ctx.returnCode, optimizer::kInconsistent);
}

// ---- an infeasible start ----

TEST(OptimizerRunCases, AStartThatCannotBeMadeFeasibleIsRestoredAndListed) {
  // x1 + x2 + x3 + x4 >= 30 cannot hold with every x_i at most 5.
  ClassicProblem problem = test::Hs71WithLinearRow();
  problem.rows[0] = optimizer::test::LinearConstraint{std::vector<double>(4, 1.0), 30.0, false};
  Hs71Run p(problem);
  OptimizerContext& ctx = p.run.ctx;
  const std::vector<double> start = {0.5, 5.0, 5.0, 1.0};
  const OptimizerRunOutcome prepared = p.Prepare();
  EXPECT_EQ(prepared.result, optimizer::Code(optimizer::Termination::kInfeasibleStart));
  const std::span<const Finding> reported = prepared.findings.Items();
  EXPECT_EQ(ctx.returnCode, optimizer::Code(optimizer::Termination::kInfeasibleStart));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.x[i], start[static_cast<std::size_t>(i)]) << i;
  EXPECT_TRUE(IsUnset(ctx.f));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(IsUnset(ctx.gradient[i])) << i;
  for (int j = 0; j < 2; ++j) EXPECT_TRUE(IsUnset(ctx.nonlinearValues[j])) << j;
  EXPECT_TRUE(IsUnset(ctx.maxViolation));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].group, 549);
  EXPECT_EQ(reported[0].number, optimizer_run_message::kStartInfeasible);
  ASSERT_EQ(reported[0].argument_count, 1u);
  EXPECT_EQ(std::get<double>(reported[0].arguments[0]), ctx.feasibilityTol);
  // The unusable start is listed: estimates, notes and constraints only.
  EXPECT_EQ(p.out.Names(), (CaseNames{"ParameterEstimates", "LinCon", "NonLinCons"}));
  EXPECT_EQ(p.out.tables[0].label, 719);
}

// ---- failures at the solution ----

struct FailureCase {
  const char* name;
  bool objectiveFails;  // else the gradient fails
  int expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OptimizerRunFinalFailure : public ::testing::TestWithParam<FailureCase> {};

int FailingFinalObjective(OptimizerContext& c) {
  if (c.evalMode == optimizer::eval_mode::kFinal) {
    c.evalError = 1;
    c.f = DBL_MAX;
    return 1;
  }
  return Hs71Run::Objective(c);
}

int FailingFinalGradient(OptimizerContext& c) {
  c.evalError = 0;
  if (c.evalMode == optimizer::eval_mode::kFinal) {
    c.gradient[0] = 1.0;  // stale: must not survive the failure
    return 1;
  }
  optimizer::test::classic::Hs71().gradient(c.x.data(), c.gradient.data());
  return 0;
}

TEST_P(OptimizerRunFinalFailure, LeavesTheFailedQuantityMissing) {
  Hs71Run p;
  ASSERT_EQ(p.Prepare().result, 0);
  if (GetParam().objectiveFails) {
    p.run.slots.objective = &FailingFinalObjective;
  } else {
    p.run.slots.gradient = &FailingFinalGradient;
  }
  EXPECT_EQ(p.Run().result, GetParam().expected);
  EXPECT_EQ(p.run.ctx.returnCode, GetParam().expected);
  if (GetParam().objectiveFails) {
    EXPECT_TRUE(IsUnset(p.run.ctx.f));
  } else {
    EXPECT_NEAR(p.run.ctx.f, optimizer::test::classic::Hs71().optimum, 1e-7);
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(IsUnset(p.run.ctx.gradient[i])) << i;
  // The results are still printed.
  EXPECT_EQ(std::count_if(p.out.tables.begin(), p.out.tables.end(),
                          [](const auto& t) { return t.name == "ParameterEstimates" && t.label == 720; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Failures, OptimizerRunFinalFailure,
                         ::testing::Values(FailureCase{"Objective", true, -3},
                                           FailureCase{"Gradient", false, -4}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- a wrong analytic gradient ----

int GradientWithAWrongComponent(OptimizerContext& c) {
  c.evalError = 0;
  ++c.gradCallCount;
  optimizer::test::classic::Hs71().gradient(c.x.data(), c.gradient.data());
  c.gradient[1] *= 2.0;  // d f / d x2 = x1 x4, coded as 2 x1 x4
  return 0;
}

TEST(OptimizerRunCases, AWrongGradientIsReportedByBothChecks) {
  Hs71Run p;
  p.run.slots.gradient = &GradientWithAWrongComponent;
  p.request.jacobian_check = 0;
  ASSERT_EQ(p.Prepare().result, 0);
  EXPECT_NE(std::find(p.messages.begin(), p.messages.end(), messages::kGradientDisagrees.number),
            p.messages.end());
  // T_2 = (g_2(x + h e_2) - g_2(x)) / h - 2 ((f(x + h e_2) - f(x)) / h - g_2) / h
  // = 0 - 2 (x1 x4 - 2 x1 x4) / h = 2 x1 x4 / h at the start (1.4, ., ., 1.4).
  const double h = std::cbrt(3.0 * 2.220446049250313e-16);
  const auto* grad_test = p.out.Find("GradTest");
  ASSERT_NE(grad_test, nullptr);
  EXPECT_NEAR(grad_test->Cell(1, "Test").number, 2.0 * 1.4 * 1.4 / h, 1e-4 * 2.0 * 1.4 * 1.4 / h);
  EXPECT_LT(std::fabs(grad_test->Cell(0, "Test").number), 1e-2);
}

// ---- the matrix of the detailed derivative tests ----

TEST(OptimizerRunCases, TheDetailedTestsFillThePackedHessianBlock) {
  Hs71Run p;
  p.run.ctx.hessianAllocated = 1;
  ASSERT_EQ(p.Prepare().result, 0);
  // Packed element (x4, x1) holds the asymmetry h of the forward-difference
  // Hessian (see the end-to-end test), the diagonal 0.
  const double h = std::cbrt(3.0 * 2.220446049250313e-16);
  EXPECT_NEAR(p.run.ctx.packedHessian[6], h, 1e-3 * h);
  EXPECT_EQ(p.run.ctx.packedHessian[0], 0.0);
}

TEST(OptimizerRunCases, ADiagonalHessianBlockIsTooSmallForTheDetailedTests) {
  Hs71Run p;
  // n doubles of a diagonal Hessian, followed by guards that must survive.
  const double guard = 777.0;
  std::vector<double> block(4 + 6, guard);
  std::fill_n(block.begin(), 4, 0.0);
  p.run.ctx.hessianStorage = optimizer::storage::kDiagonal;
  p.run.ctx.hessianAllocated = 1;
  p.run.ctx.packedHessian = block;
  ASSERT_EQ(p.Prepare().result, 0);
  for (std::size_t k = 4; k < block.size(); ++k) EXPECT_EQ(block[k], guard) << k;
  EXPECT_NE(p.out.Find("SymDifRO"), nullptr);  // the tests ran on a matrix of their own
}

// ---- print level 2 ----

TEST(OptimizerRunCases, WithoutResultTablesTheHistoryIsStillPublished) {
  Hs71Run p;
  p.run.ctx.printLevel = 2.0;
  ASSERT_EQ(p.Prepare().result, 0);
  const std::size_t before = p.out.tables.size();
  ASSERT_GT(p.Run().result, 0);
  ASSERT_EQ(p.out.tables.size(), before + 1);
  const auto& history = p.out.tables.back();
  EXPECT_EQ(history.name, "IterHist");
  EXPECT_TRUE(history.published);
  EXPECT_FALSE(history.rows.empty());
  EXPECT_FALSE(p.run.ctx.iterationHistoryTable);
}

}  // namespace
}  // namespace kestrel::optimizer
