// The optimisation engine of the bridge module, driven as the procedure
// drives it: the options record and callbacks are written here, the engine
// solves through them, and each answer is checked against the problem's
// own optimality conditions (stationarity of the Lagrangian with the
// returned multipliers, their signs, feasibility) and against published
// solutions: Hock and Schittkowski (1981), "Test Examples for Nonlinear
// Programming Codes", problems 35 and 71; Rosenbrock's function (minimum
// at (1, 1)).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "interface/engine_bridge.h"
#include "tests/host_extensions/engine_solve_fixture.h"

namespace {

using namespace engine_solve_test;

struct SolveCase {
  std::string name;
  SolveTestProblem (*make)();
  std::int32_t technique;
};
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

std::string SolveCaseName(const ::testing::TestParamInfo<SolveCase>& case_info) {
  return case_info.param.name;
}

class EngineSolvesPublishedProblems : public EngineSolve, public ::testing::WithParamInterface<SolveCase> {};

TEST_P(EngineSolvesPublishedProblems, ReachesTheOptimumWithConsistentMultipliers) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = GetParam().make();
  ASSERT_EQ(Describe(p, GetParam().technique), 0);
  const int code = bridge_.operations->run(&bridge_);
  ASSERT_GE(code, 0) << p.name;
  const std::vector<double> x = Solution();
  for (int i = 0; i < p.n; ++i)
    EXPECT_NEAR(x[static_cast<std::size_t>(i)], p.solution[static_cast<std::size_t>(i)], 2e-6) << i;
  EXPECT_NEAR(*problem().evaluation->objective_cell, p.optimum, 1e-7);
  EXPECT_NEAR(p.objective(x.data()), p.optimum, 1e-7);
  // The solution is also what the procedure's parameter vector holds.
  for (int i = 0; i < p.n; ++i) EXPECT_EQ(x_[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)]);
  EXPECT_LT(StationarityResidual(), 1e-5);
  // Feasibility and multiplier signs: every inequality holds with a
  // multiplier >= 0, and an inactive one carries none.
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    double activity = 0;
    for (int j = 0; j < p.n; ++j)
      activity += p.rows[r][static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    EXPECT_GE(activity - p.rhs[r], -1e-8);
    EXPECT_GE(RowMultiplier(static_cast<int>(r)), 0);
  }
  if (p.nonlinear > 0) {
    std::vector<double> c(static_cast<std::size_t>(p.nonlinear));
    p.constraints(x.data(), c.data());
    for (int k = 0; k < p.nonlinear; ++k) {
      if (k < p.nonlinear_equalities) {
        EXPECT_NEAR(c[static_cast<std::size_t>(k)], 0, 1e-7);
      } else {
        EXPECT_GE(c[static_cast<std::size_t>(k)], -1e-8);
        EXPECT_GE(RowMultiplier(static_cast<int>(p.rows.size()) + k), 0);
      }
    }
  }
  for (int i = 0; i < p.n; ++i) {
    EXPECT_GE(BoundMultiplier(i), 0) << i;
    if (!p.lower.empty()) {
      EXPECT_GE(x[static_cast<std::size_t>(i)], p.lower[static_cast<std::size_t>(i)]);
      EXPECT_LE(x[static_cast<std::size_t>(i)], p.upper[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_GT(problem().evaluation->iteration_count, 0);
  // The engine reached the objective through the callbacks (the active-set
  // engine of problems with bounds alone may take every point with its
  // gradient, and so never call the objective alone).
  EXPECT_GT(problem().evaluation->call_count + p.gradient_calls, 0);
  // The trust region solves with the callback's Hessian; quasi-Newton, and
  // any problem with nonlinear constraints, never asks for it.
  if (GetParam().technique == nuv::kBridgeTechniqueTrustRegion && p.nonlinear == 0) {
    EXPECT_GT(p.hessian_calls, 0);
  } else {
    EXPECT_EQ(p.hessian_calls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classic, EngineSolvesPublishedProblems,
    ::testing::Values(
        SolveCase{"HS71_QuasiNewton", &HockSchittkowski71, nuv::kBridgeTechniqueQuasiNewton},
        SolveCase{"HS71_TrustRegionAsked_NonlinearSoQuasiNewton", &HockSchittkowski71,
                  nuv::kBridgeTechniqueTrustRegion},
        SolveCase{"HS35_QuasiNewton", &HockSchittkowski35, nuv::kBridgeTechniqueQuasiNewton},
        SolveCase{"HS35_TrustRegion", &HockSchittkowski35, nuv::kBridgeTechniqueTrustRegion},
        SolveCase{"Rosenbrock_QuasiNewton", &Rosenbrock, nuv::kBridgeTechniqueQuasiNewton},
        SolveCase{"Rosenbrock_TrustRegion", &Rosenbrock, nuv::kBridgeTechniqueTrustRegion},
        SolveCase{"BoundHeld_QuasiNewton", &BoundHeld, nuv::kBridgeTechniqueQuasiNewton},
        SolveCase{"BoundHeld_TrustRegion", &BoundHeld, nuv::kBridgeTechniqueTrustRegion},
        SolveCase{"BoundOnlyHeld_QuasiNewton", &BoundOnlyHeld, nuv::kBridgeTechniqueQuasiNewton},
        SolveCase{"BoundOnlyHeld_TrustRegion", &BoundOnlyHeld, nuv::kBridgeTechniqueTrustRegion},
        SolveCase{"UndefinedBeyondItsRow_QuasiNewton", &UndefinedBeyondItsRow,
                  nuv::kBridgeTechniqueQuasiNewton},
        SolveCase{"UndefinedBeyondItsRow_TrustRegion", &UndefinedBeyondItsRow,
                  nuv::kBridgeTechniqueTrustRegion}),
    SolveCaseName);

TEST_F(EngineSolve, HS71MarksBothNonlinearConstraintsActiveAndHoldsX1OnItsBound) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski71();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintActive);
  EXPECT_EQ(Active(1), nuv::kBridgeConstraintActive);
  EXPECT_GT(RowMultiplier(1), 0.1);  // the product constraint binds
  EXPECT_EQ(Solution()[0], 1.0);     // exactly on the bound
  EXPECT_GT(BoundMultiplier(0), 0.1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(BoundMultiplier(i), 0) << i;
}

TEST_F(EngineSolve, ASlackRowIsInactiveAndAHeldBoundCarriesTheGradient) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = BoundHeld();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintInactive);
  EXPECT_EQ(RowMultiplier(0), 0);
  EXPECT_EQ(Solution()[0], 0.0);
  EXPECT_NEAR(BoundMultiplier(0), 2.0, 1e-6);  // df/dx1 at (0, 2)
  EXPECT_EQ(BoundMultiplier(1), 0);
}

TEST_F(EngineSolve, EvaluationModesWorkAtTheSolution) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  problem().evaluation_mode = nuv::kBridgeEvaluateActiveSet;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintActive);
  EXPECT_NEAR(*problem().evaluation->objective_cell, 1.0 / 9, 1e-8);
  // Mode 1: second derivatives by differences of the gradient; HS35's
  // Hessian is constant: [[4 2 2] [2 4 0] [2 0 2]].
  const double expected[] = {4, 2, 4, 2, 0, 2};
  problem().evaluation_mode = nuv::kBridgeEvaluateHessian;
  problem().settings->tolerance = 1e-6;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  ASSERT_EQ(problem().result_matrix->entry_count, 6);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(problem().result_matrix->packed[k], expected[k], 1e-6) << k;
  // Mode 2: the callback's own matrix.
  std::memset(problem().result_matrix->packed, 0, 6 * sizeof(double));
  problem().evaluation_mode = nuv::kBridgeEvaluateCallbackMatrix;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(problem().result_matrix->packed[k], expected[k]) << k;
  problem().evaluation_mode = 5;
  EXPECT_NE(bridge_.operations->evaluate(&bridge_), 0);
}

TEST_F(EngineSolve, LimitsEndTheRunWithAFailureCode) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = Rosenbrock();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [](nuv::BridgeOptionsRecord* o) { o->iteration_limit = 3.0; }),
            0);
  EXPECT_EQ(problem().limits->iteration_limit, 3.0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kIterationLimit));
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [](nuv::BridgeOptionsRecord* o) {
                       o->iteration_limit = 500.0;
                       o->call_limit = 5.0;
                     }),
            0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kCallLimit));
}

// Without constraint rows a rejected trial point has nothing to correct:
// Ipopt's second-order corrections gave the same point back (to the last
// bit from the second on) and evaluated it up to four times more, each a
// pass over the data on a likelihood. No objective call on such a problem
// repeats the point of the call before it, and the solution is still
// Rosenbrock's. Such problems reach Ipopt with the trust region (with
// quasi-Newton they go to the active-set engine, whose line search is
// checked in active_set_engine_test.cpp).
TEST_F(EngineSolve, WithoutConstraintRowsNoObjectiveCallRepeatsThePointBefore) {
  ASSERT_TRUE(entered_);
  for (SolveTestProblem (*make)() : {&Rosenbrock, &BoundOnlyHeld}) {
    SolveTestProblem p = make();
    std::vector<Vector> points;
    p.objective_points = &points;
    ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueTrustRegion), 0);
    ASSERT_GE(bridge_.operations->run(&bridge_), 0) << p.name;
    ASSERT_GT(points.size(), 2u) << p.name;
    int repeated = 0;
    for (std::size_t k = 1; k < points.size(); ++k) repeated += points[k] == points[k - 1] ? 1 : 0;
    EXPECT_EQ(repeated, 0) << p.name << ": " << points.size() << " objective calls";
    const std::vector<double> x = Solution();
    for (int i = 0; i < p.n; ++i)
      EXPECT_NEAR(x[static_cast<std::size_t>(i)], p.solution[static_cast<std::size_t>(i)], 2e-6) << p.name;
  }
}

// An iteration limit of 0 (MAXITER=0) takes no iteration: the solution is
// the start as given, with the objective there, and the run ends at the
// iteration limit. The limit was once read as not given (200 iterations).
TEST_F(EngineSolve, IterationLimitZeroGivesTheStart) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = Rosenbrock();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [](nuv::BridgeOptionsRecord* o) { o->iteration_limit = 0.0; }),
            0);
  EXPECT_EQ(problem().limits->iteration_limit, 0.0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kIterationLimit));
  EXPECT_EQ(problem().evaluation->iteration_count, 0);
  EXPECT_EQ(Solution(), p.start);
  // Rosenbrock at (-1.2, 1): 100 (1 - 1.44)^2 + (2.2)^2 = 19.36 + 4.84 = 24.2.
  EXPECT_NEAR(*problem().evaluation->objective_cell, 24.2, 1e-12);
}

// An options file of the engine's own (ipopt.opt) in the directory the user
// runs from changes nothing: the engine's settings are the statement's.
// Such a file once set the iteration limit and the print level of every
// solve, unseen in the procedure's statements.
TEST_F(EngineSolve, AnEngineOptionsFileInTheWorkingDirectoryIsNotRead) {
  ASSERT_TRUE(entered_);
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("engine_options_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  {
    std::ofstream file(directory / "ipopt.opt");
    file << "max_iter 1\nprint_level 12\nfile_print_level 12\noutput_file engine_trace.txt\n";
  }
  std::filesystem::current_path(directory);
  SolveTestProblem p = Rosenbrock();
  const int described = Describe(p, nuv::kBridgeTechniqueQuasiNewton);
  const int code = described == 0 ? bridge_.operations->run(&bridge_) : -1;
  const bool traced = std::filesystem::exists(directory / "engine_trace.txt");
  std::filesystem::current_path(before);
  std::filesystem::remove_all(directory);
  ASSERT_EQ(described, 0);
  EXPECT_EQ(code, nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  EXPECT_GT(problem().evaluation->iteration_count, 1);
  const std::vector<double> x = Solution();
  EXPECT_NEAR(x[0], 1.0, 2e-6);
  EXPECT_NEAR(x[1], 1.0, 2e-6);
  EXPECT_FALSE(traced);
}

// One solve as the leak test below compares it: every objective call's
// point, the iterations, the run's code and the solution.
struct SolveRun {
  std::vector<Vector> points;
  std::vector<double> solution;
  int iterations = 0;
  int code = 0;
};

struct EarlierProblem {
  std::string name;
  SolveTestProblem (*make)();
  std::int32_t technique;
  double iteration_limit;
  double convergence;
};
void PrintTo(const EarlierProblem& e, std::ostream* os) { *os << e.name; }

class EngineOptionsStayWithTheirProblem : public EngineSolve,
                                          public ::testing::WithParamInterface<EarlierProblem> {
 protected:
  SolveRun Solve(SolveTestProblem (*make)(), std::int32_t technique,
                 const std::function<void(nuv::BridgeOptionsRecord*)>& set_options = {}) {
    SolveTestProblem p = make();
    SolveRun run;
    p.objective_points = &run.points;
    if (Describe(p, technique, set_options) != 0) {
      ADD_FAILURE() << p.name << " was not set up";
      return run;
    }
    run.code = bridge_.operations->run(&bridge_);
    run.iterations = problem().evaluation->iteration_count;
    run.solution = Solution();
    p.objective_points = nullptr;
    return run;
  }
};

// Each problem is solved with its own options only: what an earlier
// problem of the step set (its iteration limit and criterion, and the
// barrier strategy and the second-order corrections the engine sets for
// quasi-Newton problems with bounds only) does not reach the next. HS35
// with its Hessian (a constraint row, so corrections on; an exact Hessian,
// so Ipopt's own barrier strategy) and a bounds-only quasi-Newton problem
// are each solved alone, then after another problem: the same objective
// calls, iterations and solution, to the bit.
TEST_P(EngineOptionsStayWithTheirProblem, TheNextProblemSolvesAsAlone) {
  ASSERT_TRUE(entered_);
  const EarlierProblem& earlier = GetParam();
  const auto earlier_options = [&earlier](nuv::BridgeOptionsRecord* o) {
    o->iteration_limit = earlier.iteration_limit;
    o->convergence = earlier.convergence;
  };
  struct Later {
    SolveTestProblem (*make)();
    std::int32_t technique;
  };
  for (const Later later : {Later{&HockSchittkowski35, nuv::kBridgeTechniqueTrustRegion},
                            Later{&BoundOnlyHeld, nuv::kBridgeTechniqueQuasiNewton}}) {
    const SolveRun alone = Solve(later.make, later.technique);
    ASSERT_GE(alone.code, 0);
    Solve(earlier.make, earlier.technique, earlier_options);
    const SolveRun after = Solve(later.make, later.technique);
    const std::string name = later.make().name;
    EXPECT_EQ(after.code, alone.code) << name;
    EXPECT_EQ(after.iterations, alone.iterations) << name;
    EXPECT_EQ(after.points, alone.points) << name;
    EXPECT_EQ(after.solution, alone.solution) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EarlierInTheStep, EngineOptionsStayWithTheirProblem,
    ::testing::Values(EarlierProblem{"BoundOnlyQuasiNewton_ThreeIterations", &BoundOnlyHeld,
                                     nuv::kBridgeTechniqueQuasiNewton, 3.0, 1e-3},
                      EarlierProblem{"RosenbrockQuasiNewton_CoarseCriterion", &Rosenbrock,
                                     nuv::kBridgeTechniqueQuasiNewton, 50.0, 1e-2},
                      EarlierProblem{"HS71_TwoIterations", &HockSchittkowski71,
                                     nuv::kBridgeTechniqueQuasiNewton, 2.0, 1e-4},
                      EarlierProblem{"HS35TrustRegion_FineCriterion", &HockSchittkowski35,
                                     nuv::kBridgeTechniqueTrustRegion, 500.0, 1e-12}),
    [](const ::testing::TestParamInfo<EarlierProblem>& earlier) { return earlier.param.name; });

// A parameter whose bounds meet beside free ones, on the quasi-Newton
// path: the solution and the optimality of the free parameters (projected
// gradient: zero where free, pointing into the bound where held). The fixed
// parameter is no unknown of the engine's problem and takes no part in its
// quasi-Newton matrix.
TEST_F(EngineSolve, AFixedParameterBesideFreeOnesReachesTheOptimum) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = BoundOnlyHeldWithAFixedParameter();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  EXPECT_NEAR(x[0], 0.0, 1e-7);
  EXPECT_NEAR(x[1], 1.25, 1e-6);
  EXPECT_EQ(x[2], 0.5);
  EXPECT_NEAR(p.objective(x.data()), p.optimum, 1e-9);
  std::vector<double> g(3);
  p.gradient(x.data(), g.data());
  EXPECT_GT(g[0], 0.0);  // held at its lower bound: the objective rises into the interior
  EXPECT_NEAR(g[1], 0.0, 1e-5);
  EXPECT_GE(BoundMultiplier(0), 0.0);
  EXPECT_NEAR(BoundMultiplier(0), g[0], 1e-5);
}

// A parameter fixed by its bounds holds the multiplier the optimality
// conditions give it: the component of the Lagrangian gradient on its
// coordinate (its gradient component where no other constraint holds it).
// The engine removes fixed parameters from its problem and reported 0, which
// left the stationarity residual the size of that component.
struct FixedCase {
  std::string name;
  SolveTestProblem (*make)();
  int fixed;
  double multiplier;  // by hand, beside each problem
};
void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class EngineFixedParameterMultiplier : public EngineSolve, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(EngineFixedParameterMultiplier, IsTheLagrangianGradientComponent) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = GetParam().make();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  for (int i = 0; i < p.n; ++i)
    EXPECT_NEAR(x[static_cast<std::size_t>(i)], p.solution[static_cast<std::size_t>(i)], 2e-6) << i;
  const double expected = GetParam().multiplier;
  EXPECT_NEAR(BoundMultiplier(GetParam().fixed), expected, 1e-6 * std::fabs(expected));
  EXPECT_LT(StationarityResidual(), 1e-5);
  // The evaluation at the solution the procedure asks for keeps it.
  problem().evaluation_mode = nuv::kBridgeEvaluateActiveSet;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  EXPECT_NEAR(BoundMultiplier(GetParam().fixed), expected, 1e-6 * std::fabs(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Problems, EngineFixedParameterMultiplier,
    ::testing::Values(
        // g3 = -2 (1.25 - 0.5) = -1.5 at (0, 1.25, 0.5), no other constraint on x3.
        FixedCase{"BoundsOnly", &BoundOnlyHeldWithAFixedParameter, 2, -1.5},
        FixedCase{"InAnActiveRow", [] { return FixedParameterInAnActiveConstraint(false); }, 2, 1.0},
        FixedCase{"InAnActiveNonlinearConstraint", [] { return FixedParameterInAnActiveConstraint(true); }, 2,
                  1.0}),
    [](const ::testing::TestParamInfo<FixedCase>& case_info) { return case_info.param.name; });

TEST_F(EngineSolve, RunAndEvaluationBeforeSetUpRefuse) {
  ASSERT_TRUE(entered_);
  EXPECT_LT(bridge_.operations->run(&bridge_), 0);
  EXPECT_NE(bridge_.operations->evaluate(&bridge_), 0);
}

// The procedure reads the records by byte position; the same bytes read
// through the problem record's raw positions give what the typed records
// hold.
TEST_F(EngineSolve, RecordsSitAtTheirBytePositions) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  const auto* bytes = static_cast<const std::uint8_t*>(bridge_.problem);
  auto pointer_at = [](const std::uint8_t* record, std::size_t at) {
    const std::uint8_t* value = nullptr;
    std::memcpy(&value, record + at, sizeof value);
    return value;
  };
  const std::uint8_t* user = pointer_at(bytes, 104);
  std::int32_t n = 0;
  std::memcpy(&n, user, sizeof n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(pointer_at(user, 80), reinterpret_cast<const std::uint8_t*>(&p));
  const std::uint8_t* evaluation = pointer_at(bytes, 144);
  std::int32_t iterations = 0;
  std::memcpy(&iterations, evaluation + 176, sizeof iterations);
  EXPECT_EQ(iterations, problem().evaluation->iteration_count);
  const std::uint8_t* cell = pointer_at(evaluation, 424);
  double objective = 0;
  std::memcpy(&objective, cell, sizeof objective);
  EXPECT_NEAR(objective, 1.0 / 9, 1e-8);
  const std::uint8_t* result = pointer_at(bytes, 112);
  const std::uint8_t* vector = pointer_at(result, 232);
  double first = 0;
  std::memcpy(&first, vector, sizeof first);
  EXPECT_NEAR(first, 4.0 / 3, 2e-6);
  std::int32_t first_multiplier = 0;
  std::memcpy(&first_multiplier, result + 344, sizeof first_multiplier);
  EXPECT_EQ(first_multiplier, 3);
  std::int32_t mode = 0;
  problem().evaluation_mode = 8;
  std::memcpy(&mode, bytes + 180, sizeof mode);
  EXPECT_EQ(mode, 8);
}

}  // namespace

namespace {

using namespace engine_solve_test;

// F0 + sum_j w_j (x_j - a_j)^2 from a + 1/2: the minimum is a, with the
// objective F0 there. The weights spread the curvature a thousandfold, so
// the limited-memory Hessian needs several iterations to reach Ipopt's own
// tolerance.
SolveTestProblem OffsetQuadratic(double offset, std::vector<double> weights) {
  SolveTestProblem p;
  p.name = "OffsetQuadratic";
  p.n = static_cast<int>(weights.size());
  std::vector<double> centre;
  for (int j = 0; j < p.n; ++j) centre.push_back(1.0 + j);
  for (double a : centre) p.start.push_back(a + 0.5);
  p.objective = [offset, weights, centre](const double* x) {
    double f = offset;
    for (std::size_t j = 0; j < weights.size(); ++j)
      f += weights[j] * (x[j] - centre[j]) * (x[j] - centre[j]);
    return f;
  };
  p.gradient = [weights, centre](const double* x, double* g) {
    for (std::size_t j = 0; j < weights.size(); ++j) g[j] = 2 * weights[j] * (x[j] - centre[j]);
  };
  p.solution = centre;
  p.optimum = offset;
  return p;
}

// The procedure's relative gradient measure, computed here from the
// problem's own gradient: max_j |g_j| max(|x_j|, 1) / max(|f|, 1).
double RelativeGradient(const SolveTestProblem& p, const std::vector<double>& x) {
  std::vector<double> g(static_cast<std::size_t>(p.n));
  p.gradient(x.data(), g.data());
  double largest = 0;
  for (std::size_t j = 0; j < g.size(); ++j)
    largest = std::max(largest, std::fabs(g[j]) * std::max(std::fabs(x[j]), 1.0));
  return largest / std::max(std::fabs(p.objective(x.data())), 1.0);
}

struct StopCase {
  std::string name;
  double offset;
  std::vector<double> weights;
  double convergence;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class EngineStopsOnTheRelativeGradient : public EngineSolve,
                                         public ::testing::WithParamInterface<StopCase> {};

// The objective's size makes the relative gradient criterion hold from the
// first iterate on: the run ends there, converged, at a point that meets
// it. The engine once searched on to a thousandth of the criterion in its
// own absolute measure, many iterations that changed the objective in its
// last digits only.
TEST_P(EngineStopsOnTheRelativeGradient, EndsAtTheFirstIterateThatMeetsIt) {
  ASSERT_TRUE(entered_);
  const StopCase& c = GetParam();
  SolveTestProblem p = OffsetQuadratic(c.offset, c.weights);
  ASSERT_LE(RelativeGradient(p, p.start), c.convergence);  // holds at the start already
  const double convergence = c.convergence;
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton,
                     [convergence](nuv::BridgeOptionsRecord* o) { o->convergence = convergence; }),
            0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  EXPECT_EQ(problem().evaluation->iteration_count, 1);
  const std::vector<double> x = Solution();
  EXPECT_LE(RelativeGradient(p, x), c.convergence);
  EXPECT_LE(p.objective(x.data()), p.objective(p.start.data()));
}

INSTANTIATE_TEST_SUITE_P(Criterion, EngineStopsOnTheRelativeGradient,
                         ::testing::Values(
                             // A start gradient below 100: Ipopt leaves the objective unscaled.
                             StopCase{"UnscaledObjective", 1e6, {0.1, 1, 50}, 1e-3},
                             // Above 100: Ipopt scales the objective down, and the test reads the
                             // gradient in the problem's own units.
                             StopCase{"ScaledObjective", 1e7, {1, 10, 1000}, 1e-3}),
                         [](const ::testing::TestParamInfo<StopCase>& test_case) {
                           return test_case.param.name;
                         });

}  // namespace
