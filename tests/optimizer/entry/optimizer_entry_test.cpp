// The optimiser as the estimation drivers call it: a request of the problem
// (typed functions, bounds, rows) and options in, an outcome out. Optima,
// active sets and multipliers are checked against the published solutions
// (Hock and Schittkowski 1981, refined by Newton's method in 40-digit
// arithmetic, tests/optimizer/classic_problems.h) and by optimality: the
// gradient is the multipliers' combination of the active constraints'
// gradients, computed here from the problem's own formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "module/host/findings.h"
#include "optimizer/entry/optimizer_entry.h"
#include "optimizer/framework/objective_functions.h"
#include "optimizer/framework/termination.h"
#include "tests/optimizer/classic_problems.h"

namespace kestrel::optimizer {
namespace {

using optimizer::Termination;
using optimizer::test::ClassicProblem;
using Vec = std::vector<double>;

// A classic problem's formulas behind the typed interface, counting the
// calls it receives; `sign` -1 hands over minus the objective (to be
// maximised).
class ClassicFunctions : public optimizer::ObjectiveFunctions {
 public:
  explicit ClassicFunctions(const ClassicProblem& problem, double sign = 1.0)
      : problem_(problem), sign_(sign) {}

  bool Objective(std::span<const double> x, double& value) override {
    ++calls;
    value = sign_ * problem_.f(x.data());
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> gradient) override {
    ++calls;
    problem_.gradient(x.data(), gradient.data());
    for (double& g : gradient) g *= sign_;
    return true;
  }
  bool Constraints(std::span<const double> x, std::span<double> values) override {
    ++calls;
    problem_.constraints(x.data(), values.data());
    return true;
  }
  bool ConstraintJacobian(std::span<const double> x, std::span<double> rows) override {
    ++calls;
    problem_.jacobian(x.data(), rows.data());
    return true;
  }

  int calls = 0;

 private:
  const ClassicProblem& problem_;
  double sign_;
};

double ElapsedSeconds() {
  static double now = 0.0;
  now += 0.5;
  return now;
}

OptimizerRequest RequestFor(const ClassicProblem& problem, optimizer::ObjectiveFunctions& functions) {
  OptimizerRequest request;
  request.problem.start = problem.start;
  request.problem.linear.lower = problem.lower;
  request.problem.linear.upper = problem.upper;
  request.problem.nonlinear_count = problem.nonlinearCount;
  request.problem.nonlinear_equality_count = problem.nonlinearEqualities;
  request.problem.functions = &functions;
  request.clock = &ElapsedSeconds;  // no host here to read its clock
  request.options.gconv = 1e-14;
  request.options.absgconv = 1e-10;
  request.options.max_iterations = 1000;
  request.options.max_function_calls = 5000;
  return request;
}

TEST(OptimizerEntry, Hs71ReachesThePublishedKktPoint) {
  const ClassicProblem problem = optimizer::test::classic::Hs71();
  ClassicFunctions functions(problem);
  const OptimizerOutcome outcome = RunOptimizer(RequestFor(problem, functions));

  EXPECT_TRUE(optimizer::IsConvergence(outcome.termination)) << outcome.code();
  ASSERT_EQ(outcome.solution.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(outcome.solution[i], problem.solution[i], 1e-6) << i;
  EXPECT_NEAR(outcome.objective, problem.optimum, 1e-8);
  EXPECT_LT(outcome.max_violation, 1e-8);
  EXPECT_GT(outcome.counts.iterations, 0);
  EXPECT_GT(outcome.counts.function_calls, 0);
  EXPECT_LE(outcome.counts.function_calls, functions.calls);
  // The nonlinear constraints take the SQP form of the quasi-Newton
  // technique: it updates its factor at most once per iteration, and a run
  // of several iterations from a scaled identity has updated it.
  EXPECT_GT(outcome.counts.iterations, 1);
  EXPECT_GT(outcome.counts.updates, 0);
  EXPECT_LE(outcome.counts.updates, outcome.counts.iterations);

  // x1 at its lower bound and both nonlinear constraints active, with the
  // published multipliers.
  ASSERT_EQ(outcome.active_set.size(), 3u);
  Vec stationarity = outcome.gradient;
  Vec jacobian(8);
  problem.jacobian(outcome.solution.data(), jacobian.data());
  int bounds = 0;
  int nonlinear = 0;
  for (const ActiveConstraint& a : outcome.active_set) {
    if (a.kind == ActiveConstraint::Kind::kLowerBound) {
      ++bounds;
      EXPECT_EQ(a.index, 0);
      EXPECT_NEAR(a.multiplier, problem.boundMultipliers[0], 1e-5);
      stationarity[static_cast<std::size_t>(a.index)] -= a.multiplier;
    } else {
      ASSERT_EQ(a.kind, ActiveConstraint::Kind::kNonlinear);
      ++nonlinear;
      EXPECT_NEAR(a.multiplier, problem.nonlinearMultipliers[static_cast<std::size_t>(a.index)], 1e-5)
          << a.index;
      for (std::size_t i = 0; i < 4; ++i) {
        stationarity[i] -= a.multiplier * jacobian[static_cast<std::size_t>(a.index) * 4 + i];
      }
    }
  }
  EXPECT_EQ(bounds, 1);
  EXPECT_EQ(nonlinear, 2);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(stationarity[i], 0.0, 1e-5) << i;
}

// Counts the run's iteration events, so that a test can tell what came
// before the run.
class EventCount final : public IterationObserver {
 public:
  void Iteration(IterationEvent /*event*/, std::span<const double> /*x*/, double /*objective*/) override {
    ++events;
  }
  int events = 0;
};

// The preparation's findings reach the caller once, when the preparation
// ends: before the run's first iteration event (the run's trace may follow
// in the log), and only when the start was the user's.
TEST(OptimizerEntry, ThePreparationHandsItsFindingsOverBeforeTheRun) {
  ClassicProblem problem = optimizer::test::classic::Hs71();
  problem.start = {0.5, 5.0, 5.0, 1.0};  // x1 below its bound 1
  for (const bool given : {true, false}) {
    ClassicFunctions functions(problem);
    OptimizerRequest request = RequestFor(problem, functions);
    request.start_values_given = given;
    EventCount count;
    request.observer = &count;
    std::vector<std::vector<int>> handed;
    std::vector<int> events_before;
    request.preparation_findings = [&](const Findings& found) {
      std::vector<int> numbers;
      for (const Finding& finding : found.Items()) {
        EXPECT_EQ(finding.group, 549);
        numbers.push_back(finding.number);
      }
      handed.push_back(numbers);
      events_before.push_back(count.events);
    };
    const OptimizerOutcome outcome = RunOptimizer(request);
    EXPECT_TRUE(outcome.prepared);
    EXPECT_GE(outcome.solution[0], 1.0 - 1e-8);  // on its bound, to the feasibility tolerance
    EXPECT_GT(count.events, 0);
    if (!given) {
      EXPECT_TRUE(handed.empty()) << "a start of the driver's own is moved without a note";
      continue;
    }
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (std::vector<int>{10}));  // 549/10: the start was moved into the feasible region
    EXPECT_EQ(events_before[0], 0);
  }
}

TEST(OptimizerEntry, AMaximisedObjectiveIsReportedWithTheUsersSign) {
  // Maximise -Rosenbrock: the maximum 0 at (1, 1).
  const ClassicProblem problem = optimizer::test::classic::Rosenbrock();
  ClassicFunctions functions(problem, -1.0);
  OptimizerRequest request = RequestFor(problem, functions);
  request.options.maximize = true;
  for (const optimizer::Technique technique :
       {optimizer::Technique::kQuasiNewton, optimizer::Technique::kTrustRegion}) {
    request.options.technique = technique;
    const OptimizerOutcome outcome = RunOptimizer(request);
    EXPECT_TRUE(optimizer::IsConvergence(outcome.termination)) << outcome.code();
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(outcome.solution[i], 1.0, 1e-5) << i;
    // The user's objective: at most 0, and 0 at the maximum.
    EXPECT_LE(outcome.objective, 0.0);
    EXPECT_GT(outcome.objective, -1e-10);
    EXPECT_TRUE(outcome.active_set.empty());
  }
}

TEST(OptimizerEntry, TheTrustRegionIsRefusedNonlinearConstraintsBeforeAnyEvaluation) {
  const ClassicProblem problem = optimizer::test::classic::Hs71();
  ClassicFunctions functions(problem);
  OptimizerRequest request = RequestFor(problem, functions);
  request.options.technique = optimizer::Technique::kTrustRegion;
  const OptimizerOutcome outcome = RunOptimizer(request);
  EXPECT_EQ(outcome.termination, Termination::kTechniqueUnsuitable);
  EXPECT_EQ(outcome.code(), -12);
  EXPECT_EQ(outcome.invalid_option, "technique");
  EXPECT_EQ(functions.calls, 0);
  EXPECT_EQ(outcome.solution, problem.start);
}

struct MalformedCase {
  const char* name;
  void (*spoil)(OptimizerRequest&);
  const char* part;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class OptimizerEntryMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(OptimizerEntryMalformed, IsAnInconsistencyNamingThePart) {
  const ClassicProblem problem = optimizer::test::classic::Hs71();
  ClassicFunctions functions(problem);
  OptimizerRequest request = RequestFor(problem, functions);
  GetParam().spoil(request);
  const OptimizerOutcome outcome = RunOptimizer(request);
  EXPECT_EQ(outcome.termination, Termination::kInconsistent);
  EXPECT_EQ(outcome.invalid_option, GetParam().part);
  EXPECT_EQ(functions.calls, 0);
}

const Vec kThreeBounds = {1.0, 1.0, 1.0};

INSTANTIATE_TEST_SUITE_P(
    Requests, OptimizerEntryMalformed,
    ::testing::Values(
        MalformedCase{"NoFunctions", [](OptimizerRequest& r) { r.problem.functions = nullptr; }, "functions"},
        MalformedCase{"ShortUpperBounds", [](OptimizerRequest& r) { r.problem.linear.upper = kThreeBounds; },
                      "upper bounds"},
        MalformedCase{"MoreEqualitiesThanConstraints",
                      [](OptimizerRequest& r) { r.problem.nonlinear_equality_count = 3; },
                      "nonlinear constraints"},
        MalformedCase{"UnknownTechnique",
                      [](OptimizerRequest& r) { r.options.technique = static_cast<optimizer::Technique>(7); },
                      "technique"},
        MalformedCase{"UnknownUpdate",
                      [](OptimizerRequest& r) { r.options.update = static_cast<optimizer::UpdateKind>(3); },
                      "update"},
        MalformedCase{"NegativeGconv", [](OptimizerRequest& r) { r.options.gconv = -1.0; }, "GCONV"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- second-order multipliers ----

// min (x1 - 1)^2 + (x2 - 2)^2 subject to x1 + x2 <= 1, written as the row
// -x1 - x2 >= -1. By hand: the solution is the projection (0, 1) of the
// unconstrained minimum onto the line, where the gradient (-2, -2) is 2 times
// the row's (-1, -1), so the row's multiplier is 2.
class ShiftedBowl : public optimizer::ObjectiveFunctions {
 public:
  bool Objective(std::span<const double> x, double& value) override {
    value = (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0);
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> gradient) override {
    gradient[0] = 2.0 * (x[0] - 1.0);
    gradient[1] = 2.0 * (x[1] - 2.0);
    return true;
  }
};

struct SecondOrderCase {
  std::string_view name;
  optimizer::Technique technique;
};

void PrintTo(const SecondOrderCase& c, std::ostream* os) { *os << c.name; }

class OptimizerEntrySecondOrder : public ::testing::TestWithParam<SecondOrderCase> {};

// The run's workspace holds what the second-order multipliers need (the
// reduced Newton system's factor, pivots and result): asking for them on a
// problem with an active row gives the same solution and multiplier.
TEST_P(OptimizerEntrySecondOrder, TheRowsMultiplierAtTheSolution) {
  ShiftedBowl functions;
  const Vec start = {-1.0, -1.0};
  const Vec row = {-1.0, -1.0};
  const Vec rhs = {-1.0};
  OptimizerRequest request;
  request.problem.start = start;
  request.problem.linear.coefficients = row;
  request.problem.linear.rhs = rhs;
  request.problem.functions = &functions;
  request.clock = &ElapsedSeconds;
  request.options.technique = GetParam().technique;
  request.options.second_order_multipliers = true;
  const OptimizerOutcome outcome = RunOptimizer(request);

  EXPECT_TRUE(optimizer::IsConvergence(outcome.termination)) << outcome.code();
  ASSERT_EQ(outcome.solution.size(), 2u);
  EXPECT_NEAR(outcome.solution[0], 0.0, 1e-6);
  EXPECT_NEAR(outcome.solution[1], 1.0, 1e-6);
  ASSERT_EQ(outcome.active_set.size(), 1u);
  EXPECT_EQ(outcome.active_set[0].kind, ActiveConstraint::Kind::kLinearRow);
  EXPECT_NEAR(outcome.active_set[0].multiplier, 2.0, 1e-5);
}

// An equality given twice (the second scaled by 2) before an independent
// one: the installation removes the repeat and says so to the preparation's
// receiver (549/50 or 549/51, with the count 1), and the active set names
// the rows as the caller numbered them, so that the gradient at the
// solution is the multipliers' combination of the caller's rows 0 and 2.
TEST(OptimizerEntryRedundantRows, ActiveRowsKeepTheCallersNumbersAndTheRemovalIsTold) {
  ShiftedBowl functions;
  const Vec start = {0.0, 0.0};
  const Vec rows = {1.0, 1.0, 2.0, 2.0, 1.0, -1.0};
  const Vec rhs = {1.0, 2.0, 0.0};
  OptimizerRequest request;
  request.problem.start = start;
  request.problem.linear.coefficients = rows;
  request.problem.linear.rhs = rhs;
  request.problem.linear.equalityRows = 3;
  request.problem.functions = &functions;
  request.clock = &ElapsedSeconds;
  std::vector<Finding> told;
  request.preparation_findings = [&told](const Findings& found) {
    for (const Finding& f : found.Items()) told.push_back(f);
  };
  const OptimizerOutcome outcome = RunOptimizer(request);

  EXPECT_TRUE(optimizer::IsConvergence(outcome.termination)) << outcome.code();
  ASSERT_EQ(outcome.solution.size(), 2u);
  EXPECT_NEAR(outcome.solution[0], 0.5, 1e-8);
  EXPECT_NEAR(outcome.solution[1], 0.5, 1e-8);
  int removal_notes = 0;
  for (const Finding& f : told) {
    if (f.group != 549 || (f.number != 50 && f.number != 51)) continue;
    ++removal_notes;
    ASSERT_EQ(f.argument_count, 1u);
    EXPECT_EQ(std::get<int>(f.arguments[0]), 1);
  }
  EXPECT_EQ(removal_notes, 1);
  std::vector<int> indices;
  Vec combination(2, 0.0);
  for (const ActiveConstraint& a : outcome.active_set) {
    ASSERT_EQ(a.kind, ActiveConstraint::Kind::kLinearRow);
    indices.push_back(a.index);
    for (std::size_t j = 0; j < 2; ++j)
      combination[j] += a.multiplier * rows[static_cast<std::size_t>(a.index) * 2 + j];
  }
  EXPECT_EQ(indices, (std::vector<int>{0, 2}));
  // The gradient at (0.5, 0.5) is (-1, -3) = -2 (1, 1) + 1 (1, -1).
  EXPECT_NEAR(combination[0], -1.0, 1e-6);
  EXPECT_NEAR(combination[1], -3.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Techniques, OptimizerEntrySecondOrder,
                         ::testing::Values(SecondOrderCase{"QuasiNewton", optimizer::Technique::kQuasiNewton},
                                           SecondOrderCase{"TrustRegion",
                                                           optimizer::Technique::kTrustRegion}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel::optimizer
