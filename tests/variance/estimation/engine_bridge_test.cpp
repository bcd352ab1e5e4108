// The bridge to the host's optimisation engine: the options it hands over,
// the multipliers of fixed parameters, the findings of each phase, an
// unknown run code, and records left pointing nowhere after a refused set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "interface/engine_bridge.h"
#include "module/host/findings.h"
#include "optimizer/framework/objective_functions.h"
#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/bridge_status.h"
#include "variance/engine_bridge_options.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

// The procedure's defaults of the engine bridge's options and the technique
// it hands the engine. The limits follow the rule the optimiser's own runs
// use (minimum iterations 5 above 15 iterations; 2500 function calls below
// 25 iterations, 7000 above 70, else 100 per iteration), checked at its
// edges; without any MAXITER the bridge runs 200 iterations and 7000 calls.
namespace {

// An options record as the bridge hands it over: every field the
// statement may set unset.
nuv::BridgeOptionsRecord UnsetBridgeOptions() {
  nuv::BridgeOptionsRecord options{};
  const double unset = std::numeric_limits<double>::quiet_NaN();
  for (double* field :
       {&options.iteration_limit, &options.call_limit, &options.objective_limit, &options.convergence,
        &options.root_roundoff_tolerance, &options.coarse_tolerance, &options.fine_tolerance}) {
    *field = unset;
  }
  return options;
}

TEST(BridgeOptionDefaults, NoMaxiterAnywhereGivesTwoHundredIterationsAndSevenThousandCalls) {
  nuv::BridgeOptionsRecord options = UnsetBridgeOptions();
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(options, {});
  EXPECT_TRUE(limits.recomputed);
  // No statement set it: the engine's default limit (a stop the user did
  // not ask for, likelihood_solve.h).
  EXPECT_TRUE(limits.default_iteration_limit);
  EXPECT_TRUE(limits.default_call_limit);
  EXPECT_EQ(limits.iteration_limit, 200);
  EXPECT_EQ(limits.minimum_iterations, 5);
  EXPECT_EQ(limits.call_limit, 7000);
  EXPECT_EQ(options.iteration_limit, 200);
  EXPECT_EQ(options.call_limit, 7000);
  EXPECT_EQ(options.convergence, 1e-5);
  EXPECT_EQ(options.root_roundoff_tolerance, 1.053671212772351e-9);
  EXPECT_EQ(options.coarse_tolerance, 1e-8);
  EXPECT_EQ(options.fine_tolerance, 1e-16);
  EXPECT_EQ(options.engine_count, 10);
  // Direction switch clear (the statement pass clears it): minimising, no limit.
  EXPECT_EQ(options.objective_limit, -1.3407807929942596e154);
}

struct IterationCase {
  std::string name;
  double nloptions_maxiter;
  int minimum_iterations;
  double call_limit;
};
void PrintTo(const IterationCase& c, std::ostream* os) { *os << c.name; }

class BridgeIterationLimits : public ::testing::TestWithParam<IterationCase> {};

TEST_P(BridgeIterationLimits, FollowTheStatementsMaxiter) {
  const IterationCase& c = GetParam();
  nuv::BridgeOptionsRecord options = UnsetBridgeOptions();
  options.iteration_limit = c.nloptions_maxiter;
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(options, {50.0, {}, 1234});
  EXPECT_EQ(limits.iteration_limit, static_cast<int>(std::trunc(c.nloptions_maxiter)));
  EXPECT_FALSE(limits.default_iteration_limit);
  EXPECT_EQ(limits.minimum_iterations, c.minimum_iterations);
  EXPECT_EQ(limits.call_limit, c.call_limit);
  EXPECT_EQ(options.call_limit, c.call_limit);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BridgeIterationLimits,
    ::testing::Values(IterationCase{"Maxiter15", 15, -1, 2500}, IterationCase{"Maxiter16", 16, 5, 2500},
                      IterationCase{"Maxiter24", 24, 5, 2500}, IterationCase{"Maxiter25", 25, 5, 2500},
                      IterationCase{"Maxiter40Point9", 40.9, 5, 4000},
                      IterationCase{"Maxiter70", 70, 5, 7000}, IterationCase{"Maxiter71", 71, 5, 7000}),
    [](const ::testing::TestParamInfo<IterationCase>& case_info) { return case_info.param.name; });

TEST(BridgeOptionDefaults, AModelMaxiterStandsForTheLimitAndTheContextKeepsItsCalls) {
  nuv::BridgeOptionsRecord options = UnsetBridgeOptions();
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(
      options, {std::optional<double>(30.0), 0.002, 3000});
  EXPECT_FALSE(limits.recomputed);
  EXPECT_FALSE(limits.default_iteration_limit);
  EXPECT_EQ(options.iteration_limit, 30);
  EXPECT_EQ(options.call_limit, 3000);
  EXPECT_EQ(options.convergence, 0.002);
}

TEST(BridgeOptionDefaults, WhatTheStatementSetIsKept) {
  nuv::BridgeOptionsRecord options = UnsetBridgeOptions();
  options.call_limit = 77;
  options.convergence = 1e-9;
  options.objective_limit = -3;
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(options, {{}, 0.5, -1});
  // A call limit the statement set is the user's stop, not the engine's.
  EXPECT_FALSE(limits.default_call_limit);
  EXPECT_EQ(limits.call_limit, 77);
  EXPECT_EQ(options.call_limit, 77);
  EXPECT_EQ(options.convergence, 1e-9);
  EXPECT_EQ(options.objective_limit, -3);
}

TEST(BridgeOptionDefaults, WithoutAnyLimitTheContextsCallLimitOrAThousand) {
  nuv::BridgeOptionsRecord options = UnsetBridgeOptions();
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(
      options, {std::optional<double>(50.0), {}, -1});
  EXPECT_EQ(limits.call_limit, 1000);
  EXPECT_EQ(options.call_limit, 1000);
}

// NLOPTIONS TECH= codes: 1 NONE, 2 TRUREG, 3 NEWRAP, 10 QUANEW, 13 CONGRA.
struct TechniqueCase {
  std::string name;
  std::int32_t code;
  bool garch_trust_region;
  bool nonlinear;
  std::int32_t technique;
  bool substituted;
};
void PrintTo(const TechniqueCase& c, std::ostream* os) { *os << c.name; }

class BridgeTechnique : public ::testing::TestWithParam<TechniqueCase> {};

TEST_P(BridgeTechnique, MapsTheRequestOntoTheEngine) {
  const TechniqueCase& c = GetParam();
  const kestrel::BridgeTechniqueChoice choice = kestrel::ChooseBridgeTechnique(c.code, c.garch_trust_region,
                                                                               c.nonlinear);
  EXPECT_EQ(choice.technique, c.technique);
  EXPECT_EQ(choice.substituted, c.substituted);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BridgeTechnique,
    ::testing::Values(TechniqueCase{"NotGiven", 0, false, false, 11, false},
                      TechniqueCase{"None", 1, false, false, 11, false},
                      TechniqueCase{"Quanew", 10, false, false, 11, false},
                      TechniqueCase{"QuanewWithNonlinear", 10, false, true, 11, false},
                      TechniqueCase{"Trureg", 2, false, false, 2, false},
                      TechniqueCase{"TruregWithNonlinearGivesQuasiNewton", 2, false, true, 11, true},
                      TechniqueCase{"GarchTrustRegion", 0, true, false, 2, false},
                      TechniqueCase{"GarchTrustRegionWithNonlinear", 0, true, true, 11, true},
                      TechniqueCase{"NewrapGivesQuasiNewton", 3, false, false, 11, true},
                      TechniqueCase{"CongraGivesQuasiNewton", 13, false, false, 11, true}),
    [](const ::testing::TestParamInfo<TechniqueCase>& case_info) { return case_info.param.name; });

}  // namespace

// A parameter fixed by its bounds, solved through the host's engine bridge:
// the active set the solve returns gives it the multiplier the optimality
// conditions require (the Lagrangian gradient's component on it, as the
// optimiser's own active set does for a fixed parameter). The engine removes
// fixed parameters from its problem and the multiplier once came back 0,
// which left a stationarity residual the size of the gradient component.
namespace kestrel::variance {
namespace {

// f(x) = (x1 + 1)^2 + (x2 - 2)^2 + (x2 - x3)^2 with x1 >= 0 and x3 fixed at
// 0.5. By hand: the minimum is at (0, 1.25, 0.5), where grad f =
// (2, 0, -1.5); x1's lower bound holds 2 and the fixed x3 holds -1.5.
class HeldQuadratic final : public optimizer::ObjectiveFunctions {
 public:
  bool Objective(std::span<const double> x, double& value) override {
    value = (x[0] + 1) * (x[0] + 1) + (x[1] - 2) * (x[1] - 2) + (x[1] - x[2]) * (x[1] - x[2]);
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> g) override {
    g[0] = 2 * (x[0] + 1);
    g[1] = 2 * (x[1] - 2) + 2 * (x[1] - x[2]);
    g[2] = -2 * (x[1] - x[2]);
    return true;
  }
};

TEST(EngineBridgeFixedMultiplier, AFixedParameterHoldsItsGradientComponent) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  HeldQuadratic functions;
  const double none = std::numeric_limits<double>::max();
  const std::vector<double> start = {1, 1, 0.5};
  const std::vector<double> lower = {0, -none, 0.5};
  const std::vector<double> upper = {none, none, 0.5};
  optimizer::OptimizerRequest request;
  request.problem.start = start;
  request.problem.linear.lower = lower;
  request.problem.linear.upper = upper;
  request.problem.functions = &functions;
  EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  EngineBridgeSolver solver(settings);
  const optimizer::OptimizerOutcome outcome = solver.Solve(request);

  ASSERT_TRUE(solver.ran());
  ASSERT_EQ(outcome.solution.size(), 3u);
  EXPECT_NEAR(outcome.solution[0], 0.0, 1e-7);
  EXPECT_NEAR(outcome.solution[1], 1.25, 1e-6);
  EXPECT_EQ(outcome.solution[2], 0.5);
  std::vector<double> g(3);
  ASSERT_TRUE(functions.Gradient(outcome.solution, g));
  using Kind = optimizer::ActiveConstraint::Kind;
  int fixed = 0;
  for (const optimizer::ActiveConstraint& a : outcome.active_set) {
    if (a.kind != Kind::kFixed) continue;
    ++fixed;
    EXPECT_EQ(a.index, 2);
    EXPECT_NEAR(a.multiplier, g[2], 1e-6 * std::fabs(g[2]));
    EXPECT_NEAR(a.multiplier, -1.5, 1e-5);
  }
  EXPECT_EQ(fixed, 1);
  // Stationarity with the returned multipliers: grad f = sum of the held
  // bounds' multipliers times their normals (+e_i at a lower bound or a
  // fixed parameter, -e_i at an upper bound), to the solution's accuracy.
  std::vector<double> residual = g;
  for (const optimizer::ActiveConstraint& a : outcome.active_set) {
    const auto i = static_cast<std::size_t>(a.index);
    if (a.kind == Kind::kLowerBound || a.kind == Kind::kFixed) residual[i] -= a.multiplier;
    if (a.kind == Kind::kUpperBound) residual[i] += a.multiplier;
  }
  for (double r : residual) EXPECT_LT(std::fabs(r), 1e-5);
}

}  // namespace
}  // namespace kestrel::variance

namespace kestrel::garch_fit {
namespace {

// A GARCH(1,1) fit on the default engine with RESTRICT x = 0.3 (one
// coefficient: a fixed bound): the slope's multiplier is the gradient of
// -log L there, by the likelihood written in the test from its definition,
// and the estimates are optimal under the restriction.
TEST(EngineBridgeFixedMultiplier, ARestrictedGarchSlopeHoldsTheLikelihoodGradient) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  FitCase c;
  c.name = "Garch11";
  c.kind = GarchKind::kNonnegative;
  const FitData d = SimulateFitData(500, false, 20261216u);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  variance::EngineBridgeSolver solver(settings);
  request.engine = &solver;
  const int slope = 1;
  const std::vector<double> row = {0.0, 1.0, 0.0, 0.0, 0.0};
  const variance::RestrictionRelation relation{row, variance::RelationKind::kEqual, 0.3};
  request.restrictions = {&relation, 1};
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);

  ASSERT_TRUE(solver.ran());
  ASSERT_EQ(result.status, variance::DriverStatus::kEstimatesStand);
  ASSERT_EQ(result.estimates.size(), row.size());
  EXPECT_EQ(result.estimates[slope], 0.3);
  const std::vector<double> gradient = OracleGradient(c, d, result.estimates);  // of log L
  const double held = -gradient[slope];                                         // of -log L
  ASSERT_GT(std::fabs(held), 1.0);  // the restriction holds the slope away from its optimum
  int fixed = 0;
  for (const optimizer::ActiveConstraint& a : result.active) {
    if (a.kind != optimizer::ActiveConstraint::Kind::kFixed) continue;
    ++fixed;
    EXPECT_EQ(a.index, slope);
    EXPECT_NEAR(a.multiplier, held, 1e-6 * std::fabs(held));
  }
  EXPECT_EQ(fixed, 1);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {&relation, 1});
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, result.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_LE(opt.best_gain, 1e-9);
}

}  // namespace
}  // namespace kestrel::garch_fit

// A solve through the host's engine bridge points the bridge's records at
// storage of its own (the callback table, the callback context, the
// parameter vector and names). When the engine refuses the problem's set-up
// the solve returns early; the records were once left pointing into the
// finished call's frame, and the next use of the bridge read freed storage.
namespace kestrel::garch_fit {
namespace {

// What the bridge's records pointed to when the engine was asked to set up.
struct ConnectedRecords {
  bool asked = false;
  int parameter_count = 0;
  const void* callbacks = nullptr;
  const void* run_state = nullptr;
  const void* parameters = nullptr;
  const void* parameter_names = nullptr;
  const void* holder_names = nullptr;
};
ConnectedRecords g_connected;

// An engine whose set-up fails once the solve has connected its records.
int RefusingSetUp(nuv::EngineBridgeRecord* bridge, std::int32_t parameter_count) {
  g_connected.asked = true;
  g_connected.parameter_count = parameter_count;
  g_connected.callbacks = bridge->callbacks;
  g_connected.run_state = bridge->options->run_state;
  g_connected.parameters = bridge->options->parameters;
  g_connected.parameter_names = bridge->options->parameter_names;
  if (const auto* holder = static_cast<const nuv::BridgeOutputHolder*>(bridge->output_holder))
    g_connected.holder_names = holder->names;
  return 1;
}

struct GarchSolve {
  variance::GarchEstimationResult result;
  int bridge_status = 0;
  bool ran = false;
};

// `name_count` names: the solve hands them to the engine when there is one
// for each parameter.
GarchSolve SolveThrough(nuv::EngineBridgeRecord* bridge, int name_count) {
  const FitCase c = GarchModelTable().front();
  const FitData d = FitTableDataFor(c);
  // The request views the start values: they live as long as the fit.
  const std::vector<double> preliminary = PreliminaryFor(c, d);
  variance::EngineBridgeSettings settings;
  settings.bridge = bridge;
  for (int i = 0; i < name_count; ++i) settings.parameter_names.push_back("P" + std::to_string(i));
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  request.start = preliminary;
  request.engine = &solver;
  GarchSolve out;
  out.result = variance::EstimateGarch(request);
  out.bridge_status = solver.BridgeStatus();
  out.ran = solver.ran();
  return out;
}

TEST(EngineBridgeDisconnect, ARefusedSetUpLeavesNoRecordPointingIntoTheSolve) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  nuv::EngineBridgeRecord* bridge = step.bridge();
  const nuv::EngineBridgeOperations* engine = bridge->operations;
  nuv::EngineBridgeOperations refusing = *engine;
  refusing.set_up = &RefusingSetUp;
  bridge->operations = &refusing;
  // A first refused solve tells the parameter count, so that the next one
  // names every parameter.
  g_connected = {};
  SolveThrough(bridge, 0);
  const int n = g_connected.parameter_count;
  ASSERT_GT(n, 0);
  g_connected = {};
  const GarchSolve refused = SolveThrough(bridge, n);
  bridge->operations = engine;

  ASSERT_TRUE(g_connected.asked);
  // The records were connected when the engine was asked ...
  EXPECT_NE(g_connected.callbacks, nullptr);
  EXPECT_NE(g_connected.run_state, nullptr);
  EXPECT_NE(g_connected.parameters, nullptr);
  EXPECT_NE(g_connected.parameter_names, nullptr);
  EXPECT_NE(g_connected.holder_names, nullptr);
  // ... and no longer point anywhere once the solve has returned.
  EXPECT_EQ(bridge->callbacks, nullptr);
  EXPECT_EQ(bridge->options->run_state, nullptr);
  EXPECT_EQ(bridge->options->parameters, nullptr);
  EXPECT_EQ(bridge->options->parameter_names, nullptr);
  const auto* holder = static_cast<const nuv::BridgeOutputHolder*>(bridge->output_holder);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->names, nullptr);
  EXPECT_FALSE(refused.ran);
  EXPECT_FALSE(refused.result.estimates_stand);
  EXPECT_EQ(refused.bridge_status, variance::Code(variance::BridgeSetUpFailure::kSetUpFailed));

  // The same bridge then solves the model as it would have.
  const GarchSolve later = SolveThrough(bridge, n);
  EXPECT_TRUE(later.ran);
  EXPECT_TRUE(later.result.estimates_stand);
  EXPECT_EQ(later.bridge_status, 0);
  EXPECT_EQ(bridge->callbacks, nullptr);
  EXPECT_EQ(bridge->options->run_state, nullptr);
}

}  // namespace
}  // namespace kestrel::garch_fit

// The engine bridge hands its findings over at the end of each phase of a
// solve: the set-up's (here IGNORE_NONLIN$, 328/138) before the engine's own
// set-up and run, which write to the log as they go; nothing else until the
// solve ends.
namespace kestrel::garch_fit {
namespace {

// What had been handed over when the engine's set-up and run were called.
const nuv::EngineBridgeOperations* g_phase_engine = nullptr;
const std::vector<int>* g_handed = nullptr;
std::vector<int> g_handed_at_set_up;
std::vector<int> g_handed_at_run;

int SetUpAfterLooking(nuv::EngineBridgeRecord* bridge, int n) {
  g_handed_at_set_up = *g_handed;
  return g_phase_engine->set_up(bridge, n);
}

int RunAfterLooking(nuv::EngineBridgeRecord* bridge) {
  g_handed_at_run = *g_handed;
  return g_phase_engine->run(bridge);
}

TEST(EnginePhaseFindings, TheSetUpsFindingsAreHandedOverBeforeTheEngineSetsUp) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  nuv::EngineBridgeRecord* bridge = step.bridge();
  const nuv::EngineBridgeOperations* engine = bridge->operations;
  nuv::EngineBridgeOperations looking = *engine;
  looking.set_up = &SetUpAfterLooking;
  looking.run = &RunAfterLooking;
  g_phase_engine = engine;

  // GARCH(2,1): one nonlinear constraint on the ARCH(infinity) weights.
  FitCase c;
  c.name = "Garch21";
  c.arch = {1, 2};
  const FitData d = FitTableDataFor(c);
  std::vector<int> handed;  // the numbers handed over so far, in order
  int hand_overs = 0;
  g_handed = &handed;
  variance::EngineBridgeSettings settings;
  settings.bridge = bridge;
  settings.ignore_nonlinear = true;
  settings.findings = [&](const Findings& found) {
    ++hand_overs;
    for (const Finding& finding : found.Items()) handed.push_back(finding.group * 10000 + finding.number);
  };
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> preliminary = PreliminaryFor(c, d);
  request.start = preliminary;
  request.engine = &solver;
  bridge->operations = &looking;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  bridge->operations = engine;

  ASSERT_TRUE(solver.ran());
  EXPECT_TRUE(result.estimates_stand);
  const std::vector<int> ignored = {328 * 10000 + 138};
  EXPECT_EQ(g_handed_at_set_up, ignored);
  EXPECT_EQ(g_handed_at_run, ignored);
  EXPECT_EQ(handed, ignored) << "a run that ends as it should finds nothing more";
  EXPECT_EQ(hand_overs, 1) << "an empty phase is not handed over";
}

}  // namespace
}  // namespace kestrel::garch_fit

// A run of the host's engine that answers a code the bridge does not define
// is a failed run: the model's estimates do not stand, its status is the
// bridge's own failure status, and an error names the code. Such a code once
// read as a convergence (any positive one) and the model was reported as
// estimated.
namespace kestrel::garch_fit {
namespace {

// The engine runs as it would, then answers the code under test.
const nuv::EngineBridgeOperations* g_engine = nullptr;
int g_answered_code = 0;

int RunThenAnswer(nuv::EngineBridgeRecord* bridge) {
  g_engine->run(bridge);
  return g_answered_code;
}

struct CodeCase {
  const char* name;
  int code;
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

class EngineUnknownRunCode : public ::testing::TestWithParam<CodeCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(EngineUnknownRunCode, RunFailsAndTheCodeIsNamed) {
  ASSERT_TRUE(step_.loaded());
  nuv::EngineBridgeRecord* bridge = step_.bridge();
  const nuv::EngineBridgeOperations* engine = bridge->operations;
  nuv::EngineBridgeOperations answering = *engine;
  answering.run = &RunThenAnswer;
  g_engine = engine;
  g_answered_code = GetParam().code;
  bridge->operations = &answering;

  const FitCase c = GarchModelTable().front();
  const FitData d = FitTableDataFor(c);
  std::vector<ReportedMessage> reported;
  variance::EngineBridgeSettings settings;
  settings.bridge = bridge;
  settings.findings = [&reported](const Findings& found) {
    for (const Finding& finding : found.Items()) reported.push_back(finding.AsReported());
  };
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  // The request views the start values: they live as long as the fit.
  const std::vector<double> preliminary = PreliminaryFor(c, d);
  request.start = preliminary;
  request.engine = &solver;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  bridge->operations = engine;

  EXPECT_TRUE(solver.ran());
  EXPECT_FALSE(result.estimates_stand);
  EXPECT_NE(result.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(solver.BridgeStatus(), variance::Code(variance::BridgeSetUpFailure::kUnknownRunResult));
  // 688/31: the engine ended its run with code %d.
  int named = 0;
  for (const ReportedMessage& message : reported) {
    if (message.group != 688 || message.number != 31) continue;
    ++named;
    ASSERT_EQ(message.argument_count, 1u);
    ASSERT_TRUE(std::holds_alternative<int>(message.arguments[0]));
    EXPECT_EQ(std::get<int>(message.arguments[0]), GetParam().code);
  }
  EXPECT_EQ(named, 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineUnknownRunCode,
                         ::testing::Values(CodeCase{"PositiveOne", 1}, CodeCase{"PositiveSeven", 7},
                                           CodeCase{"NegativeEleven", -11}, CodeCase{"NegativeLarge", -5000}),
                         [](const ::testing::TestParamInfo<CodeCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::garch_fit
