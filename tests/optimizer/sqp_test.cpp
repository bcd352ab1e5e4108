// The pieces of the SQP technique on small problems whose answers follow by
// hand: the screening of the subproblem rows, the subproblem with a
// consistent and with an inconsistent linearisation (relaxed by xi), the
// feasibility subproblem, the watchdog on Powell's example of the Maratos
// effect, the merit variants, and the first factor from the Hessian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/listing.h"
#include "optimizer/techniques/sqp.h"
#include "optimizer/techniques/sqp_evaluation.h"
#include "optimizer/techniques/sqp_feasibility.h"
#include "optimizer/techniques/sqp_subproblem.h"
#include "optimizer/techniques/sqp_workspace.h"
#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"
#include "tests/optimizer/function_hooks.h"
#include "tests/support/test_host.h"

namespace kestrel::optimizer::test {
namespace {

// min x^2 subject to x^2 - 1 >= 0 and 0 <= x <= 2: optimum x = 1, f = 1,
// multiplier 1 (2x = lambda 2x). At x = 0.1 the linearisation
// 0.2 d - 0.99 >= 0 asks for d >= 4.95 while the bound allows d <= 1.9.
ClassicProblem Ring(double start) {
  ClassicProblem p;
  p.name = "Ring";
  p.n = 1;
  p.f = [](const double* x) { return x[0] * x[0]; };
  p.gradient = [](const double* x, double* g) { g[0] = 2 * x[0]; };
  p.start = {start};
  p.lower = {0.0};
  p.upper = {2.0};
  p.nonlinearCount = 1;
  p.constraints = [](const double* x, double* c) { c[0] = x[0] * x[0] - 1; };
  p.jacobian = [](const double* x, double* j) { j[0] = 2 * x[0]; };
  p.solution = {1.0};
  p.optimum = 1.0;
  return p;
}

// The SQP problem at its start point, ready for a subproblem: values,
// derivatives and B = I.
struct SubproblemSetup {
  explicit SubproblemSetup(const ClassicProblem& p)
      : run(p), ws(p.n, static_cast<int>(p.rows.size()), p.nonlinearCount) {
    run.ctx.sqpWorkspace = &ws;
    EXPECT_TRUE(EvaluateSqpValues(run.ctx, ws));
    EXPECT_TRUE(EvaluateSqpDerivatives(run.ctx, ws));
    for (int i = 0; i < p.n; ++i) ws.factor[PackedIndex(i, i)] = 1.0;
  }
  ProblemRun run;
  SqpWorkspace ws;
};

TEST(SqpSubproblem, ConsistentLinearisationSolvesThePlainSubproblem) {
  // At x = 0.8: 1.6 d - 0.36 >= 0; min 1.6 d + d^2 / 2 gives d = 0.225 on
  // the row, multiplier (1.6 + 0.225) / 1.6.
  SubproblemSetup s(Ring(0.8));
  const SqpSubproblemOutcome outcome = SolveSqpSubproblem(s.run.ctx, s.ws);
  EXPECT_EQ(outcome.result, SqpSubproblemResult::kSolved);
  EXPECT_FALSE(outcome.relaxed);
  EXPECT_NEAR(s.ws.step[0], 0.225, 1e-12);
  EXPECT_NEAR(s.ws.multipliers[0], 1.825 / 1.6, 1e-10);
  EXPECT_EQ(s.ws.boundMultipliers[0], 0.0);
}

TEST(SqpSubproblem, InconsistentLinearisationIsRelaxed) {
  // At x = 0.1 no step within the bound satisfies the row; relaxed,
  // 0.2 d - 0.99 xi >= 0 with d <= 1.9: the step goes to the bound and
  // xi = 0.2 x 1.9 / 0.99.
  SubproblemSetup s(Ring(0.1));
  const SqpSubproblemOutcome outcome = SolveSqpSubproblem(s.run.ctx, s.ws);
  EXPECT_EQ(outcome.result, SqpSubproblemResult::kSolved);
  EXPECT_TRUE(outcome.relaxed);
  EXPECT_NEAR(outcome.relaxation, 0.2 * 1.9 / 0.99, 1e-9);
  EXPECT_NEAR(s.ws.step[0], 1.9, 1e-9);
}

TEST(SqpSubproblem, ZeroGradientEqualityIsScreenedOut) {
  // c(x) = x2^2 - 1 = 0 at x2 = 0 has a zero gradient: kept, its row
  // [0, 0 | 1] could not be met and would force xi to 0.
  ClassicProblem p = classic::Maratos();
  p.start = {0.5, 0.0};
  p.nonlinearCount = 2;
  p.nonlinearEqualities = 2;
  p.constraints = [](const double* x, double* c) {
    c[0] = x[0] * x[0] + x[1] * x[1] - 1;
    c[1] = x[1] * x[1] - 1;
  };
  p.jacobian = [](const double* x, double* j) {
    j[0] = 2 * x[0];
    j[1] = 2 * x[1];
    j[2] = 0.0;
    j[3] = 2 * x[1];
  };
  SubproblemSetup s(p);
  const SqpSubproblemOutcome outcome = SolveSqpSubproblem(s.run.ctx, s.ws);
  EXPECT_EQ(outcome.result, SqpSubproblemResult::kSolved);
  EXPECT_EQ(outcome.droppedRows, 1);
  // The remaining row x1 d1 = -c1: d1 = 0.75; d2 = 0 (no cost on it).
  EXPECT_NEAR(s.ws.step[0], 0.75, 1e-12);
  EXPECT_NEAR(s.ws.step[1], 0.0, 1e-12);
  EXPECT_EQ(s.ws.multipliers[1], 0.0);
}

struct ScreenCase {
  std::string name;
  std::vector<std::vector<double>> rows;  // coefficients, then right-hand side
  int equalities;
  std::vector<int> kept;  // original row numbers left, in order
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class SubproblemScreening : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(SubproblemScreening, DropsOnlyRowsThatAddNothing) {
  const ScreenCase& c = GetParam();
  const int n = 2;
  const int rows = static_cast<int>(c.rows.size());
  SqpWorkspace ws(n, rows, 0);
  for (int k = 0; k < rows; ++k) {
    for (int j = 0; j < n; ++j) ws.qp.linearRows[k * n + j] = c.rows[k][j];
    ws.qp.linearRhs[k] = c.rows[k][n];
  }
  const int dropped = ScreenSubproblemRows(ws, rows, c.equalities, n);
  ASSERT_EQ(dropped, rows - static_cast<int>(c.kept.size()));
  ASSERT_EQ(ws.qp.linearRowCount, static_cast<int>(c.kept.size()));
  for (int k = 0; k < ws.qp.linearRowCount; ++k) {
    const int original = c.kept[k];
    EXPECT_EQ(ws.rowMap[k], original);
    EXPECT_EQ(ws.qp.linearRhs[k], c.rows[original][n]);
    for (int j = 0; j < n; ++j) EXPECT_EQ(ws.qp.linearRows[k * n + j], c.rows[original][j]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SubproblemScreening,
    ::testing::Values(
        ScreenCase{"ZeroRow", {{1, 0, 1}, {0, 0, 3}, {0, 1, 0}}, 1, {0, 2}},
        ScreenCase{"RepeatedInequality", {{1, 2, 1}, {1, 2, 1}, {1, 2, 2}}, 0, {0, 2}},
        ScreenCase{"InequalityRepeatingAnEquality", {{1, 2, 1}, {1, 2, 1}}, 1, {0}},
        ScreenCase{"ConsistentCombinationOfEqualities", {{1, 0, 1}, {0, 1, 2}, {2, 3, 8}}, 3, {0, 1}},
        ScreenCase{"ContradictingCombinationIsKept", {{1, 0, 1}, {0, 1, 2}, {2, 3, 9}}, 3, {0, 1, 2}},
        ScreenCase{"IndependentEqualitiesStay", {{1, 1, 1}, {1, -1, 0}}, 2, {0, 1}}),
    [](const ::testing::TestParamInfo<ScreenCase>& case_info) { return case_info.param.name; });

TEST(SqpFeasibility, LowersTheViolationsOfAFarStart) {
  // HS71's start (1, 5, 5, 1): sum x^2 - 40 = 12, x1x2x3x4 - 25 = 0, phi = 72.
  SubproblemSetup s(classic::Hs71());
  s.run.ctx.feasibilityMaxIter = 50;
  const int result = SolveFeasibilitySubproblem(s.run.ctx, s.ws);
  EXPECT_EQ(result, sqp_feasibility::kImproved);
  double c[2];
  s.run.problem().constraints(s.run.ctx.x.data(), c);
  const double phi = 0.5 * (c[0] * c[0] + std::min(c[1], 0.0) * std::min(c[1], 0.0));
  EXPECT_LT(phi, 0.8 * 72.0);
  EXPECT_LT(phi, 1e-6);
}

TEST(SqpFeasibility, SmallViolationRunsNothing) {
  // One equality at 0.04: phi = 0.0008 <= 0.001; at 0.05 (0.00125) it runs.
  for (const double value : {0.04, 0.05}) {
    ClassicProblem p = classic::Maratos();
    p.start = {std::sqrt(1.0 + value), 0.0};
    SubproblemSetup s(p);
    s.run.ctx.feasibilityMaxIter = 20;
    const int result = SolveFeasibilitySubproblem(s.run.ctx, s.ws);
    if (value == 0.04) {
      EXPECT_EQ(result, sqp_feasibility::kAlreadyFeasible);
      EXPECT_EQ(s.run.ctx.x[0], p.start[0]);
    } else {
      EXPECT_EQ(result, sqp_feasibility::kImproved);
      EXPECT_NEAR(s.run.ctx.x[0] * s.run.ctx.x[0] + s.run.ctx.x[1] * s.run.ctx.x[1], 1.0, 0.01);
    }
  }
}

struct RunCase {
  std::string name;
  ClassicProblem problem;
  double feasibilityMaxIter = 0.0;
  int meritVariant = 2;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SqpRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(SqpRuns, ReachTheOptimum) {
  const RunCase& c = GetParam();
  ProblemRun run(c.problem);
  run.ctx.feasibilityMaxIter = c.feasibilityMaxIter;
  run.ctx.meritVariant = c.meritVariant;
  const int result = run.Run(Technique::kSqp);
  // Converged, or stopped at a point from which no step lowers the merit
  // function any more (the checks below show where).
  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv ||
              result == Code(Termination::kNoProgress))
      << result;
  EXPECT_NEAR(run.ctx.f, c.problem.optimum, 1e-8 * std::max(1.0, std::fabs(c.problem.optimum)));
  for (int i = 0; i < c.problem.n; ++i)
    EXPECT_NEAR(run.ctx.x[i], c.problem.solution[i], 1e-6) << "x" << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Problems, SqpRuns,
    ::testing::Values(RunCase{"RingFromAnInconsistentLinearisation", Ring(0.1)},
                      RunCase{"RingWithTheFeasibilitySubproblem", Ring(0.1), 20.0},
                      RunCase{"Hs71WithTheFeasibilitySubproblem", classic::Hs71(), 50.0},
                      RunCase{"MaratosEffect", classic::Maratos()},
                      RunCase{"MaratosEffectAveragedWeights", classic::Maratos(), 0.0, 1},
                      RunCase{"Hs71AveragedWeights", classic::Hs71(), 0.0, 1},
                      RunCase{"Hs43AveragedWeights", classic::Hs43(), 0.0, 1}),
    [](const ::testing::TestParamInfo<RunCase>& case_info) { return case_info.param.name; });

// Records updateSkipped after every iteration, then asks the harness.
std::vector<int> g_update_states;
IterationHooks* g_sqp_harness_hook = nullptr;
int RecordingHook(const IterationParts& c, int code) {
  if (code == hook::kAfterIteration) g_update_states.push_back(c.Counters().updateSkipped);
  return g_sqp_harness_hook->AtIteration(c, code);
}

TEST(SqpWatchdog, AcceptsAStepAboveTheBestMeritNearTheMaratosSolution) {
  // From (cos 0.5, sin 0.5) the second step raises the merit value above
  // the best point's (updateSkipped 1): accepted because the search after
  // a good step is not strict, it leads on to the solution, where a
  // monotone merit search would have cut the step short.
  ProblemRun run(classic::Maratos());
  g_update_states.clear();
  g_sqp_harness_hook = run.ctx.hooks;
  FunctionHooks recording(&RecordingHook);
  run.ctx.hooks = &recording;
  run.Run(Technique::kSqp);
  EXPECT_NE(std::find(g_update_states.begin(), g_update_states.end(), 1), g_update_states.end());
  EXPECT_LE(run.ctx.iterationCount, 10);
  EXPECT_NEAR(run.ctx.x[0], 1.0, 1e-8);
  EXPECT_NEAR(run.ctx.x[1], 0.0, 1e-8);
  EXPECT_NEAR(run.ctx.f, -1.0, 1e-8);
}

TEST(SqpStart, HessianAtTheStartAfterAnObjectiveRefresh) {
  // The first factor from the Hessian routine: one Hessian call; with
  // refreshObjective the objective is evaluated once more before it (the
  // last evaluation at the start was of the derivatives).
  int calls[2] = {0, 0};
  for (int refresh = 0; refresh < 2; ++refresh) {
    ProblemRun run(classic::Hs71());
    run.ctx.hessianAtStart = 1;
    run.ctx.refreshObjective = refresh;
    run.maxIterations = 1;
    run.Run(Technique::kSqp);
    EXPECT_EQ(run.ctx.hessCallCount, 1);
    calls[refresh] = run.ctx.funcCallCount;
  }
  EXPECT_EQ(calls[1], calls[0] + 1);
  ProblemRun run(classic::Hs71());
  run.ctx.hessianAtStart = 1;
  EXPECT_EQ(run.Run(Technique::kSqp), termination::kAbsGConv);
  EXPECT_NEAR(run.ctx.f, classic::Hs71().optimum, 1e-8 * 17);
}

TEST(SqpStart, FailedHessianEndsTheRunAtOnce) {
  ProblemRun run(classic::Hs71());
  run.ctx.hessianAtStart = 1;
  run.slots.hessian = [](OptimizerContext& c) {
    c.evalError = 1;
    return 1;
  };
  EXPECT_EQ(run.Run(Technique::kSqp), Code(Termination::kDerivativesFailedAtStart));
  EXPECT_EQ(run.hookCalls, 1);  // only the start's call
}

// The trace's lines as the log holds them: every log text split at its
// line ends (the matrix printer's lines come one text each).
std::vector<std::string> g_trace;
std::vector<std::string> LoggedLines(testing_support::TestHost& host) {
  std::vector<std::string> lines;
  const nuvhost::StepRecord* step = host.session.current_step();
  if (step == nullptr) return lines;
  for (const auto& entry : step->log) {
    std::istringstream in(entry.text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!entry.text.empty() && entry.text.back() == '\n') lines.emplace_back();
  }
  return lines;
}

TEST(SqpTrace, AboveLevelTenEveryIterationAndTheEndAreTraced) {
  for (const double level : {9.0, 11.0}) {
    testing_support::TestHost host;
    ProblemRun run(classic::Hs71());
    SqpWorkspace ws(4, 0, 2);
    run.ctx.printLevel = level;
    run.ctx.sqpWorkspace = &ws;
    const int result = OptimizeSqp(run.ctx);
    g_trace = LoggedLines(host);
    if (level < 10.0) {
      EXPECT_TRUE(g_trace.empty());
      continue;
    }
    const auto count = [](const std::string& prefix) {
      return std::count_if(g_trace.begin(), g_trace.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    // One block per iteration (traced before its step) and the closing one.
    EXPECT_EQ(count(" Iterations= "), static_cast<long>(run.ctx.iterationCount) + 1);
    EXPECT_EQ(count(" VMCWD Return Code: "), 1);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), " VMCWD Return Code: " + std::to_string(result)),
              g_trace.end());
    EXPECT_GE(count(" These values are also the optimal ones."), 1);
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), std::string("X")), count(" Iterations= "));
  }
}

TEST(SqpTrace, TheWorkspaceSwitchTracesToTheLogAtPrintLevelZeroAndLeavesTheListingAlone) {
  // The procedure's constraint debugging option: the print level (and so
  // every printed table) stays 0, the trace still goes out, and the
  // vectors the matrix printer lays out land in the log between the
  // trace's own lines, not in the listing.
  for (const bool wanted : {false, true}) {
    testing_support::TestHost host;
    std::ostringstream listing;
    nuvhost::Listing().SetStream(&listing);
    const int lines_left = nuvhost::Listing().state().lines_left;
    ProblemRun run(classic::Hs71());
    SqpWorkspace ws(4, 0, 2);
    ws.traceWanted = wanted;
    run.ctx.printLevel = 0.0;
    run.ctx.sqpWorkspace = &ws;
    const int result = OptimizeSqp(run.ctx);
    nuvhost::Listing().Flush();
    nuvhost::Listing().SetStream(nullptr);
    g_trace = LoggedLines(host);
    EXPECT_EQ(listing.str(), "");
    EXPECT_EQ(nuvhost::Listing().state().lines_left, lines_left);
    EXPECT_FALSE(host.session.puts_to_log());
    if (!wanted) {
      EXPECT_TRUE(g_trace.empty());
      EXPECT_EQ(ws.traceBlocksWritten, 0);
      continue;
    }
    const std::string end = " VMCWD Return Code: " + std::to_string(result);
    const auto closing = std::find(g_trace.begin(), g_trace.end(), end);
    ASSERT_NE(closing, g_trace.end());
    EXPECT_EQ(ws.traceBlocksWritten, static_cast<int>(run.ctx.iterationCount) + 1);  // and the closing one
    // The closing block shows the point the run ended at and c(x) there
    // (HS71: |x|^2 - 40 and x1 x2 x3 x4 - 25), to the printer's decimals.
    const std::vector<std::string> block(closing, g_trace.end());
    const auto row = [&](const std::string& title) {
      std::vector<double> values;
      const auto at = std::find(block.begin(), block.end(), title);
      if (at == block.end() || at + 1 == block.end()) return values;
      std::istringstream in(*(at + 1));
      for (double v = 0.0; in >> v;) values.push_back(v);
      return values;
    };
    const std::vector<double> x = row("X");
    ASSERT_EQ(x.size(), 4u);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(x[j], run.ctx.x[j], 5e-9) << j;
    const double* at = run.ctx.x.data();
    const std::vector<double> c = row("C");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NEAR(c[0], at[0] * at[0] + at[1] * at[1] + at[2] * at[2] + at[3] * at[3] - 40.0, 1e-8);
    EXPECT_NEAR(c[1], at[0] * at[1] * at[2] * at[3] - 25.0, 1e-8);
  }
}

// The point and objective value the hook saw after every iteration (and
// at the start), then the harness's answer.
struct SeenPoint {
  int iteration;
  std::vector<double> x;
  double f;
};
std::vector<SeenPoint> g_seen;
int PointRecordingHook(const IterationParts& c, int code) {
  if (code == hook::kAfterIteration || code == hook::kBeforeFirstIteration)
    g_seen.push_back(
        {c.Counters().iterationCount,
         std::vector<double>(c.Iterate().x.begin(), c.Iterate().x.begin() + c.Shape().paramCount),
         c.Iterate().f});
  return g_sqp_harness_hook->AtIteration(c, code);
}

// The trace's blocks by the iteration they report (the first block of
// each number: the closing block repeats the last one).
std::map<int, std::vector<std::string>> TraceBlocks() {
  std::map<int, std::vector<std::string>> blocks;
  std::vector<std::string>* current = nullptr;
  const std::string head = " Iterations= ";
  for (const std::string& line : g_trace) {
    if (line.rfind(head, 0) == 0) {
      const auto [it, fresh] = blocks.try_emplace(std::stoi(line.substr(head.size())));
      current = fresh ? &it->second : nullptr;
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return blocks;
}

// The values on the line after the title line `title`; empty when absent.
struct TracedValue {
  double value;
  double half_unit;  // half a unit of the last printed decimal
};
std::vector<TracedValue> TracedRow(const std::vector<std::string>& block, const std::string& title) {
  std::vector<TracedValue> values;
  const auto at = std::find(block.begin(), block.end(), title);
  if (at == block.end() || at + 1 == block.end()) return values;
  std::istringstream in(*(at + 1));
  for (std::string word; in >> word;) {
    const std::size_t point = word.find('.');
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(word.size() - point - 1);
    values.push_back({std::stod(word), 0.5 * std::pow(10.0, -decimals)});
  }
  return values;
}

struct WatchdogCase {
  std::string name;
  double radius;
  double angle;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

class SqpWatchdogReturn : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(SqpWatchdogReturn, GoesBackToTheBestPointAfterSixIterationsWithoutABetterOne) {
  // From these starts on Powell's Maratos problem a step that the merit
  // search accepts without strictness (the Lagrangian fell) jumps far from
  // the circle; the strict searches that follow lower the merit value from
  // there but never below the best point's. The run must go back to the
  // best point six iterations after it and still reach (1, 0), f = -1.
  const WatchdogCase& c = GetParam();
  const ClassicProblem problem = classic::Maratos(c.radius, c.angle);
  ProblemRun run(problem);
  SqpWorkspace ws(2, 0, 1);
  testing_support::TestHost host;
  run.ctx.printLevel = 11;
  run.ctx.sqpWorkspace = &ws;
  g_seen.clear();
  g_sqp_harness_hook = run.ctx.hooks;
  FunctionHooks recording(&PointRecordingHook);
  run.ctx.hooks = &recording;
  const int result = OptimizeSqp(run.ctx);
  g_trace = LoggedLines(host);

  // The first return: a point the hook saw before (bit for bit).
  std::size_t best = 0, back = 0;
  for (std::size_t k = 2; k < g_seen.size() && back == 0; ++k) {
    for (std::size_t j = 0; j + 1 < k; ++j) {
      if (g_seen[k].x == g_seen[j].x) {
        best = j;
        back = k;
        break;
      }
    }
  }
  ASSERT_GT(back, 0u) << "the run never went back to an earlier point";
  EXPECT_EQ(g_seen[back].iteration - g_seen[best].iteration, 6);
  // Every point in between has a larger objective and a larger violation
  // than the best point (from the problem's own functions): whatever the
  // penalty weights, none was a new best point, so the six-iteration rule
  // is what brought the run back.
  const auto f = [&](const std::vector<double>& x) { return problem.f(x.data()); };
  const auto violation = [&](const std::vector<double>& x) {
    double value = 0.0;
    problem.constraints(x.data(), &value);
    return std::fabs(value);
  };
  for (std::size_t i = best + 1; i < back; ++i) {
    EXPECT_GT(f(g_seen[i].x), f(g_seen[best].x)) << "iteration " << g_seen[i].iteration;
    EXPECT_GT(violation(g_seen[i].x), violation(g_seen[best].x)) << "iteration " << g_seen[i].iteration;
  }
  // Back there, the objective is evaluated at the best point again.
  EXPECT_NEAR(g_seen[back].f, f(g_seen[best].x), 1e-15 * std::max(1.0, std::fabs(f(g_seen[best].x))));

  // The VMCWD trace: the blocks in between name the best point (XOPT),
  // the block of the return shows it as the current and optimal point.
  const std::map<int, std::vector<std::string>> blocks = TraceBlocks();
  const std::vector<double>& x_best = g_seen[best].x;
  for (std::size_t i = best + 1; i <= back; ++i) {
    const int iteration = g_seen[i].iteration;
    ASSERT_EQ(blocks.count(iteration), 1u) << "no trace block for iteration " << iteration;
    const std::vector<std::string>& block = blocks.at(iteration);
    const bool optimal_here = std::find(block.begin(), block.end(),
                                        " These values are also the optimal ones.") != block.end();
    const std::vector<TracedValue> shown = TracedRow(block, i < back ? "XOPT" : "X");
    EXPECT_EQ(optimal_here, i == back) << "iteration " << iteration;
    ASSERT_EQ(shown.size(), x_best.size()) << "iteration " << iteration;
    // The best point to 1e-9, or to the last decimal the matrix printer
    // shows when it shows fewer.
    for (std::size_t j = 0; j < shown.size(); ++j)
      EXPECT_NEAR(shown[j].value, x_best[j],
                  std::max(1e-9 * std::max(1.0, std::fabs(x_best[j])), shown[j].half_unit * (1 + 1e-12)))
          << "iteration " << iteration;
  }

  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv) << result;
  EXPECT_NEAR(run.ctx.x[0], 1.0, 1e-8);
  EXPECT_NEAR(run.ctx.x[1], 0.0, 1e-8);
  EXPECT_NEAR(run.ctx.f, -1.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Starts, SqpWatchdogReturn,
                         ::testing::Values(WatchdogCase{"FarSideOfTheCircle", 1.0, 3.0},
                                           WatchdogCase{"InsideTheCircle", 0.8, 3.4}),
                         [](const ::testing::TestParamInfo<WatchdogCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::optimizer::test
