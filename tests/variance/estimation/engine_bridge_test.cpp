// The procedure's defaults of the engine bridge's options and the technique
// it hands the engine. The limits follow the rule the optimiser's own runs
// use (minimum iterations 5 above 15 iterations; 2500 function calls below
// 25 iterations, 7000 above 70, else 100 per iteration), checked at its
// edges; without any MAXITER the bridge runs 200 iterations and 7000 calls.
#include "variance/engine_bridge_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "interface/engine_bridge.h"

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
