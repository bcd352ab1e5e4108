// The likelihood drivers' solve step on the host's engine: an engine end
// that stopped short (questionable, or failed after the run started) is
// compared with the module's own optimiser from the same start, whose end
// replaces it only when that run converged at an objective at least as low
// (-log L at least as high). A converged engine end, and one stopped at a
// limit, are kept as they are, without a second run. The engine here is a
// stand-in that reports a chosen end; the objective, with two minima, is
// written in the test: f(x) = (x0^2 - 1)^2 + 0.2 x0 + x1^2, whose lower
// minimum lies near x0 = -1.0241 (f = -0.2024) and whose higher one near
// x0 = 0.9740 (f = 0.1974); from the start (-0.5, 0.3) the own optimiser
// goes downhill to the lower one.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "module/host/reported_message.h"
#include "optimizer/framework/objective_functions.h"
#include "optimizer/framework/termination.h"
#include "variance/likelihood_solve.h"

namespace kestrel::variance {
namespace {

using optimizer::Termination;

double TwoMinima(std::span<const double> x) {
  const double a = x[0] * x[0] - 1.0;
  return a * a + 0.2 * x[0] + x[1] * x[1];
}

class TwoMinimaFunctions : public optimizer::ObjectiveFunctions {
 public:
  bool Objective(std::span<const double> x, double& value) override {
    ++calls;
    value = TwoMinima(x);
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> gradient) override {
    ++calls;
    gradient[0] = 4.0 * x[0] * (x[0] * x[0] - 1.0) + 0.2;
    gradient[1] = 2.0 * x[1];
    return true;
  }
  int calls = 0;
};

// Reports the end it was given, at the point it was given, with the
// objective there (or the one it was given, to stand for a point no run of
// the own optimiser reaches).
class StandInEngine final : public optimizer::OptimizerEngine {
 public:
  StandInEngine(Termination end, std::vector<double> at, int iterations, double objective)
      : end_(end), at_(std::move(at)), iterations_(iterations), objective_(objective) {}
  optimizer::OptimizerOutcome Solve(const optimizer::OptimizerRequest&) override {
    optimizer::OptimizerOutcome outcome;
    outcome.termination = end_;
    outcome.solution = at_;
    outcome.objective = std::isnan(objective_) ? TwoMinima(at_) : objective_;
    outcome.counts.iterations = iterations_;
    outcome.counts.function_calls = iterations_ + 1;
    return outcome;
  }
  double IterationLimit() const override { return kEngineIterations; }
  double CallLimit() const override { return kEngineCalls; }

  static constexpr double kEngineIterations = 200;
  static constexpr double kEngineCalls = 7000;

 private:
  Termination end_;
  std::vector<double> at_;
  int iterations_;
  double objective_;
};

double Clock() {
  static double now = 0.0;
  return now += 0.01;
}

// A request from `start` on `functions` at the limits the tests' engines
// report (200 iterations, 7000 calls).
optimizer::OptimizerRequest RequestFrom(const std::vector<double>& start,
                                        optimizer::ObjectiveFunctions& functions) {
  optimizer::OptimizerRequest run;
  run.problem.start = start;
  run.problem.functions = &functions;
  run.clock = &Clock;
  run.options.max_iterations = 200;
  run.options.max_function_calls = 7000;
  return run;
}

struct SolveCase {
  const char* name;
  Termination engine_end;
  std::vector<double> engine_point;
  int engine_iterations;
  bool replaced;
  double engine_objective = std::nan("");  // NaN: f at the engine's point
};

void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

// The higher minimum, as a converged engine would report it.
const std::vector<double> kHigherMinimum = {0.9740, 0.0};
// Below the lower minimum's -0.2024: no point the own optimiser reaches.
constexpr double kBelowEveryMinimum = -0.25;

const SolveCase kSolveCases[] = {
    {"ConvergedAtTheHigherMinimumIsKept", Termination::kSuccess, kHigherMinimum, 12, false},
    {"QuestionableAtTheHigherMinimumIsReplaced", Termination::kNoProgress, kHigherMinimum, 40, true},
    {"FailedAtTheLastPointIsReplaced", Termination::kObjectiveFailedAtSolution, {0.5, 0.2}, 3, true},
    {"TimeLimitIsKept", Termination::kTimeLimit, {0.5, 0.2}, 30, false},
    {"IterationLimitIsKept", Termination::kIterationOrCallLimit, {0.5, 0.2}, 200, false},
    {"QuestionableBelowTheOwnEndIsKept", Termination::kNoProgress, kHigherMinimum, 40, false,
     kBelowEveryMinimum},
};

class LikelihoodSolveOnEngine : public ::testing::TestWithParam<SolveCase> {};

TEST_P(LikelihoodSolveOnEngine, KeepsTheEngineUnlessItStoppedShortOfABetterEnd) {
  const SolveCase& c = GetParam();
  TwoMinimaFunctions functions;
  const std::vector<double> start = {-0.5, 0.3};
  optimizer::OptimizerRequest run = RequestFrom(start, functions);
  StandInEngine engine(c.engine_end, c.engine_point, c.engine_iterations, c.engine_objective);
  const LikelihoodSolve solve = SolveLikelihood(run, &engine, 200, 7000);

  EXPECT_EQ(solve.own_optimiser_replaced_engine, c.replaced);
  if (!c.replaced) {
    EXPECT_EQ(solve.engine, &engine);
    EXPECT_EQ(solve.outcome.termination, c.engine_end);
    EXPECT_EQ(solve.outcome.solution, c.engine_point);
    // The own optimiser ran only where the engine stopped short.
    const bool stopped_short = c.engine_end == Termination::kNoProgress;
    if (!stopped_short) {
      EXPECT_EQ(functions.calls, 0);
    }
    return;
  }
  EXPECT_EQ(solve.engine, nullptr);
  EXPECT_GE(solve.outcome.code(), 0);
  ASSERT_EQ(solve.outcome.solution.size(), 2u);
  // The lower minimum: f' = 4 x (x^2 - 1) + 0.2 = 0 at x0 = -1.0241.
  EXPECT_NEAR(solve.outcome.solution[0], -1.0241, 1e-3);
  EXPECT_NEAR(solve.outcome.solution[1], 0.0, 1e-4);
  EXPECT_LT(solve.outcome.objective, TwoMinima(c.engine_point));
}

INSTANTIATE_TEST_SUITE_P(Ends, LikelihoodSolveOnEngine, ::testing::ValuesIn(kSolveCases),
                         [](const ::testing::TestParamInfo<SolveCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

// Which limit an engine's run ended at: the iteration limit or the
// function-call limit the engine chose itself (no MAXITER= written, no
// call limit set), or one the statement set.
enum class EngineLimit { kDefaultIterations, kDefaultCalls, kStatement };

// An engine that stopped at a limit (its termination does not tell the
// iteration limit from the call limit).
class IterationLimitEngine final : public optimizer::OptimizerEngine {
 public:
  explicit IterationLimitEngine(EngineLimit limit) : limit_(limit) {}
  optimizer::OptimizerOutcome Solve(const optimizer::OptimizerRequest&) override {
    optimizer::OptimizerOutcome outcome;
    outcome.termination = Termination::kIterationOrCallLimit;
    outcome.solution = {0.5, 0.2};
    outcome.objective = TwoMinima(outcome.solution);
    outcome.counts.iterations = 200;
    outcome.counts.function_calls = 1200;
    return outcome;
  }
  double IterationLimit() const override { return 200; }
  double CallLimit() const override { return 7000; }
  bool EndedAtDefaultIterationLimit() const override { return limit_ == EngineLimit::kDefaultIterations; }
  bool EndedAtDefaultCallLimit() const override { return limit_ == EngineLimit::kDefaultCalls; }

 private:
  EngineLimit limit_;
};

struct LimitEndCase {
  const char* name;
  EngineLimit limit;
  LikelihoodShape shape;
  bool replaced;
};

void PrintTo(const LimitEndCase& c, std::ostream* os) { *os << c.name; }

class LikelihoodSolveAtIterationLimit : public ::testing::TestWithParam<LimitEndCase> {};

// An engine can crawl along a kink, or a ridge of a smooth likelihood,
// until the iteration or call limit it chose itself: that end is bettered by the own
// optimiser's converged end, as a run that stopped short is, whatever the
// likelihood's shape. A limit the statement set is the user's stop: there
// the own optimiser does not run.
TEST_P(LikelihoodSolveAtIterationLimit, TheOwnOptimiserBettersOnlyTheEnginesDefaultLimit) {
  const LimitEndCase& c = GetParam();
  TwoMinimaFunctions functions;
  const std::vector<double> start = {-0.5, 0.3};
  optimizer::OptimizerRequest run = RequestFrom(start, functions);
  IterationLimitEngine engine(c.limit);
  const LikelihoodSolve solve = SolveLikelihood(run, &engine, 200, 7000, c.shape);
  EXPECT_EQ(solve.own_optimiser_replaced_engine, c.replaced);
  if (!c.replaced) {
    EXPECT_EQ(solve.engine, &engine);
    EXPECT_EQ(solve.outcome.termination, Termination::kIterationOrCallLimit);
    EXPECT_EQ(functions.calls, 0);
    return;
  }
  EXPECT_EQ(solve.engine, nullptr);
  EXPECT_GE(solve.outcome.code(), 0);
  ASSERT_EQ(solve.outcome.solution.size(), 2u);
  // The lower minimum, worked by hand above: x0 = -1.0241, x1 = 0.
  EXPECT_NEAR(solve.outcome.solution[0], -1.0241, 1e-3);
  EXPECT_NEAR(solve.outcome.solution[1], 0.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LikelihoodSolveAtIterationLimit,
    ::testing::Values(LimitEndCase{"DefaultLimitOnAKinkIsBettered", EngineLimit::kDefaultIterations,
                                   LikelihoodShape::kKinked, true},
                      LimitEndCase{"StatementLimitOnAKinkIsKept", EngineLimit::kStatement,
                                   LikelihoodShape::kKinked, false},
                      LimitEndCase{"DefaultLimitOnASmoothLikelihoodIsBettered",
                                   EngineLimit::kDefaultIterations, LikelihoodShape::kSmooth, true},
                      LimitEndCase{"StatementLimitOnASmoothLikelihoodIsKept", EngineLimit::kStatement,
                                   LikelihoodShape::kSmooth, false},
                      LimitEndCase{"DefaultCallLimitOnAKinkIsBettered", EngineLimit::kDefaultCalls,
                                   LikelihoodShape::kKinked, true},
                      LimitEndCase{"DefaultCallLimitOnASmoothLikelihoodIsBettered",
                                   EngineLimit::kDefaultCalls, LikelihoodShape::kSmooth, true}),
    [](const ::testing::TestParamInfo<LimitEndCase>& test_case) {
      return std::string(test_case.param.name);
    });

// The own optimiser alone on a kinked objective, f(x) = 1 + |x0| + (x1 - 0.5)^2,
// x0 standing for a mean parameter: the first run ends on the kink x0 = 0,
// where the gradient is not 0, and the second run, from the start's x0 with
// the first end's x1, ends at the same minimum. The answer, the rows the
// observer saw and the messages are then those of the first run alone.
double Kinked(std::span<const double> x) { return 1.0 + std::fabs(x[0]) + (x[1] - 0.5) * (x[1] - 0.5); }

class KinkedFunctions : public optimizer::ObjectiveFunctions {
 public:
  bool Objective(std::span<const double> x, double& value) override {
    ++calls;
    value = Kinked(x);
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> gradient) override {
    ++calls;
    gradient[0] = x[0] >= 0 ? 1.0 : -1.0;
    gradient[1] = 2.0 * (x[1] - 0.5);
    return true;
  }
  int calls = 0;
};

class RowCount final : public optimizer::IterationObserver {
 public:
  void Iteration(optimizer::IterationEvent, std::span<const double> x, double objective) override {
    rows.push_back({x[0], x[1], objective});
  }
  std::vector<std::vector<double>> rows;
};

TEST(LikelihoodSolveOwnOptimiserAlone, SecondRunThatFindsNothingHigherLeavesNoTrace) {
  const std::vector<double> start = {0.7, 0.0};
  const auto solve_with = [&](LikelihoodShape shape, int mean_count, KinkedFunctions& functions,
                              RowCount& observer, int& messages) {
    optimizer::OptimizerRequest run = RequestFrom(start, functions);
    // The run ends by the objective's relative change, as on a kink.
    run.options.fconv = 1e-6;
    run.observer = &observer;
    run.preparation_findings = [&messages](const Findings& found) {
      messages += static_cast<int>(found.Size());
    };
    return SolveLikelihood(run, nullptr, 200, 7000, shape, mean_count);
  };
  KinkedFunctions alone_functions, twice_functions;
  RowCount alone_rows, twice_rows;
  int alone_messages = 0, twice_messages = 0;
  const LikelihoodSolve alone = solve_with(LikelihoodShape::kSmooth, 0, alone_functions, alone_rows,
                                           alone_messages);
  const LikelihoodSolve twice = solve_with(LikelihoodShape::kKinked, 1, twice_functions, twice_rows,
                                           twice_messages);
  ASSERT_EQ(alone.outcome.solution.size(), 2u);
  EXPECT_NEAR(alone.outcome.solution[0], 0.0, 1e-3);
  // The second run was made...
  EXPECT_GT(twice_functions.calls, alone_functions.calls) << alone.outcome.Describe();
  // ... and left nothing.
  EXPECT_FALSE(twice.second_run_found_higher_maximum);
  EXPECT_EQ(twice.outcome.termination, alone.outcome.termination);
  EXPECT_EQ(twice.outcome.solution, alone.outcome.solution);
  EXPECT_EQ(twice.outcome.objective, alone.outcome.objective);
  EXPECT_EQ(twice.outcome.counts.iterations, alone.outcome.counts.iterations);
  EXPECT_EQ(twice_rows.rows, alone_rows.rows);
  EXPECT_EQ(twice_messages, alone_messages);
}

}  // namespace
}  // namespace kestrel::variance
