// The procedure's defaults of the engine bridge's options and the technique
// it hands the engine. The limits follow the rule the optimiser's own runs
// use (minimum iterations 5 above 15 iterations; 2500 function calls below
// 25 iterations, 7000 above 70, else 100 per iteration), checked at its
// edges; without any MAXITER the bridge runs 200 iterations and 7000 calls.
#include "variance/engine_bridge_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "interface/engine_bridge.h"

namespace {

namespace o = nuv::bridge_options;

// An options record as the bridge hands it over: every field the
// statement may set unset.
std::vector<std::uint8_t> UnsetBridgeOptions() {
  // Zero bytes are not the same as unset: the double fields listed below are overwritten with NaN,
  // while integer words and switches stay 0, so the direction switch reads as clear.
  std::vector<std::uint8_t> options(nuv::kBridgeOptionsRecordSize, 0);
  // NaN is the mark of an unset field. A test that stores a number in one of these fields
  // afterwards plays the part of a statement that gave the option.
  const double unset = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t at : {o::kIterationLimit, o::kCallLimit, o::kObjectiveLimit, o::kConvergence,
                         o::kStepDefault, o::kTolerance352, o::kTolerance640}) {
    // The offsets count bytes into a byte buffer, so values go in and out by memcpy rather than
    // through a cast double pointer, which would break the aliasing rules.
    std::memcpy(options.data() + at, &unset, sizeof unset);
  }
  return options;
}

double BridgeDouble(const std::vector<std::uint8_t>& options, std::size_t at) {
  double value = 0;
  std::memcpy(&value, options.data() + at, sizeof value);
  return value;
}
// Replaces the NaN of an unset field, so the defaults pass must treat the field as given by the
// statement.
void SetBridgeDouble(std::vector<std::uint8_t>& options, std::size_t at, double value) {
  std::memcpy(options.data() + at, &value, sizeof value);
}

TEST(BridgeOptionDefaults, NoMaxiterAnywhereGivesTwoHundredIterationsAndSevenThousandCalls) {
  std::vector<std::uint8_t> options = UnsetBridgeOptions();
  // The call fills the record in place and also returns the limits. Both are checked, since they
  // must agree.
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(options.data(), {});
  EXPECT_TRUE(limits.recomputed);
  EXPECT_EQ(limits.iteration_limit, 200);
  EXPECT_EQ(limits.minimum_iterations, 5);
  EXPECT_EQ(limits.call_limit, 7000);
  EXPECT_EQ(BridgeDouble(options, o::kIterationLimit), 200);
  EXPECT_EQ(BridgeDouble(options, o::kCallLimit), 7000);
  EXPECT_EQ(BridgeDouble(options, o::kConvergence), 1e-5);
  EXPECT_EQ(BridgeDouble(options, o::kStepDefault), 1.053671212772351e-9);
  EXPECT_EQ(BridgeDouble(options, o::kTolerance352), 1e-8);
  EXPECT_EQ(BridgeDouble(options, o::kTolerance640), 1e-16);
  // This field is a 32-bit integer, so it is read with its own memcpy; BridgeDouble would take
  // eight bytes and run into whatever follows.
  std::int32_t word = 0;
  std::memcpy(&word, options.data() + o::kWord684, sizeof word);
  EXPECT_EQ(word, 10);
  // Direction switch clear (the statement pass clears it): minimising, no limit.
  EXPECT_EQ(BridgeDouble(options, o::kObjectiveLimit), -1.3407807929942596e154);
}

struct IterationCase {
  std::string name;
  // A double because the statement may give a fraction, as in the 40.9 case.
  double nloptions_maxiter;
  // -1 is expected when the limit is 15 or less, where the rule sets no minimum of 5.
  int minimum_iterations;
  double call_limit;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const IterationCase& c, std::ostream* os) { *os << c.name; }

class BridgeIterationLimits : public ::testing::TestWithParam<IterationCase> {};

TEST_P(BridgeIterationLimits, FollowTheStatementsMaxiter) {
  const IterationCase& c = GetParam();
  std::vector<std::uint8_t> options = UnsetBridgeOptions();
  SetBridgeDouble(options, o::kIterationLimit, c.nloptions_maxiter);
  // The model's limit of 50 and the context's 1234 calls are decoys: neither appears in an
  // expected value, so a statement's MAXITER must win over both.
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(options.data(),
                                                                             {50.0, {}, 1234});
  // The fraction is dropped before the call limit is worked out: 40.9 becomes 40 iterations and
  // 100 * 40 = 4000 calls, not 4090.
  EXPECT_EQ(limits.iteration_limit, static_cast<int>(std::trunc(c.nloptions_maxiter)));
  EXPECT_EQ(limits.minimum_iterations, c.minimum_iterations);
  EXPECT_EQ(limits.call_limit, c.call_limit);
  EXPECT_EQ(BridgeDouble(options, o::kCallLimit), c.call_limit);
}

// Pairs on either side of each threshold. 15 gives no minimum and 16 gives 5. 24 takes the flat
// 2500, and 25 reaches the same number as 100 * 25. 70 gives 100 * 70 = 7000, and 71 stays at 7000
// instead of rising to 7100.
INSTANTIATE_TEST_SUITE_P(
    Edges, BridgeIterationLimits,
    ::testing::Values(IterationCase{"Maxiter15", 15, -1, 2500}, IterationCase{"Maxiter16", 16, 5, 2500},
                      IterationCase{"Maxiter24", 24, 5, 2500}, IterationCase{"Maxiter25", 25, 5, 2500},
                      IterationCase{"Maxiter40Point9", 40.9, 5, 4000},
                      IterationCase{"Maxiter70", 70, 5, 7000}, IterationCase{"Maxiter71", 71, 5, 7000}),
    [](const ::testing::TestParamInfo<IterationCase>& case_info) { return case_info.param.name; });

TEST(BridgeOptionDefaults, AModelMaxiterStandsForTheLimitAndTheContextKeepsItsCalls) {
  std::vector<std::uint8_t> options = UnsetBridgeOptions();
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(
      options.data(), {std::optional<double>(30.0), 0.002, 3000});
  // A limit that comes from the model alone does not start the calls-per-iteration rule; the call
  // limit is then the context's own.
  EXPECT_FALSE(limits.recomputed);
  EXPECT_EQ(BridgeDouble(options, o::kIterationLimit), 30);
  EXPECT_EQ(BridgeDouble(options, o::kCallLimit), 3000);
  EXPECT_EQ(BridgeDouble(options, o::kConvergence), 0.002);
}

TEST(BridgeOptionDefaults, WhatTheStatementSetIsKept) {
  std::vector<std::uint8_t> options = UnsetBridgeOptions();
  SetBridgeDouble(options, o::kCallLimit, 77);
  SetBridgeDouble(options, o::kConvergence, 1e-9);
  SetBridgeDouble(options, o::kObjectiveLimit, -3);
  // The context offers a convergence of 0.5 and no MAXITER exists, so the defaults would be 0.5
  // and 7000 calls. The statement's 1e-9 and 77 must survive both.
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(options.data(), {{}, 0.5, -1});
  EXPECT_EQ(limits.call_limit, 77);
  EXPECT_EQ(BridgeDouble(options, o::kCallLimit), 77);
  EXPECT_EQ(BridgeDouble(options, o::kConvergence), 1e-9);
  EXPECT_EQ(BridgeDouble(options, o::kObjectiveLimit), -3);
}

TEST(BridgeOptionDefaults, WithoutAnyLimitTheContextsCallLimitOrAThousand) {
  std::vector<std::uint8_t> options = UnsetBridgeOptions();
  const kestrel::BridgeLimits limits = kestrel::CompleteBridgeOptionDefaults(
      options.data(), {std::optional<double>(50.0), {}, -1});
  // A context call limit of -1 counts as none. The result is the flat 1000, not the 5000 that 100
  // calls for each of the 50 iterations would give.
  EXPECT_EQ(limits.call_limit, 1000);
  EXPECT_EQ(BridgeDouble(options, o::kCallLimit), 1000);
}

// NLOPTIONS TECH= codes: 1 NONE, 2 TRUREG, 3 NEWRAP, 10 QUANEW, 13 CONGRA.
struct TechniqueCase {
  std::string name;
  std::int32_t code;
  // A trust region asked for by the GARCH model itself; the table sets it only with code 0, where
  // NLOPTIONS names no technique.
  bool garch_trust_region;
  bool nonlinear;
  // The engine's numbering, not that of the TECH= codes: quasi-Newton is 10 in the request but 11
  // here, while trust region is 2 in both.
  std::int32_t technique;
  // True only where a technique that was asked for gives way to another. Code 0 or NONE also ends
  // at 11, but nothing was replaced.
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

// Nonlinear constraints turn either form of trust-region request into quasi-Newton and count as a
// substitution, but leave QUANEW as it is. NEWRAP and CONGRA are replaced even without them.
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
