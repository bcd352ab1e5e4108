// Which vertex of Hock and Schittkowski's problem 44 (Lecture Notes in
// Economics and Mathematical Systems 187, 1981) an active-set run reaches
// depends on the first bound it releases. At the standard start x = 0 every
// bound is active, no row is, and the gradient (1, -1, -1, 0) gives the
// bounds of x2 and x3 the same multiplier -1. The release rule takes the
// negative multipliers in the order of the bound section of the free-index
// list, where each added bound goes in front of the earlier ones (after
// adding x1..x4 in index order the section reads x4, x3, x2, x1), and sorts
// them by value keeping that order among equal ones: x3 is released first.
// Freeing x3 alone, the run follows x3 up to row 8 - 2x3 - x4 >= 0 (x3 = 4),
// where x1's multiplier 1 - x3 = -3 releases x1 up to row 12 - 4x1 - x2 >= 0
// (x1 = 3): the vertex (3, 0, 4, 0), f = -13. That is a KKT point with
// every multiplier positive, so the run rightly stops there; the published
// optimum (0, 3, 0, 4), f = -15, lies on the path that frees x2 first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"
#include "tests/optimizer/function_hooks.h"

namespace kestrel::optimizer::test {
namespace {

// The KKT point (3, 0, 4, 0) by hand: g = (-3, 3, -4, 3) =
// 0.75 (-4, -1, 0, 0) [row 1: 12 - 4x1 - x2 >= 0] + 2 (0, 0, -2, -1)
// [row 3: 8 - 2x3 - x4 >= 0] + 3.75 e2 + 5 e4.
const Vec kOtherVertex = {3.0, 0.0, 4.0, 0.0};
constexpr double kOtherVertexValue = -13.0;
struct HandMultiplier {
  int index;  // parameter (bounds) or row (general constraints)
  double value;
};
const std::vector<HandMultiplier> kVertexBoundMultipliers = {{1, 3.75}, {3, 5.0}};
const std::vector<HandMultiplier> kVertexRowMultipliers = {{1, 0.75}, {3, 2.0}};

const Vec kStandardStart = {0.0, 0.0, 0.0, 0.0};
const Vec kLiftedStart = {0.0, 0.0, 0.0, 0.1};
const Vec kOptimum = {0.0, 3.0, 0.0, 4.0};

double HandMultiplierOf(const std::vector<HandMultiplier>& table, int index) {
  for (const HandMultiplier& m : table) {
    if (m.index == index) return m.value;
  }
  return NAN;
}

// The bound states the hook saw before the first iteration (after the
// start's release) and the active-set change it recorded.
std::vector<std::int32_t> g_states_at_start;
int g_change_at_start = 0;
IterationHooks* g_harness_hook = nullptr;
int StartRecordingHook(const IterationParts& c, int code) {
  if (code == hook::kBeforeFirstIteration) {
    g_states_at_start.assign(c.ActiveSet().boundState.begin(),
                             c.ActiveSet().boundState.begin() + c.Shape().paramCount);
    g_change_at_start = c.ActiveSet().activeSetChange;
  }
  return g_harness_hook->AtIteration(c, code);
}

class Hs44StandardStart : public ::testing::TestWithParam<Technique> {};

TEST_P(Hs44StandardStart, TheTieReleasesX3FirstAndEndsAtTheKktVertex) {
  ClassicProblem p = classic::Hs44();
  p.start = kStandardStart;
  ProblemRun run(p);
  g_harness_hook = run.ctx.hooks;
  FunctionHooks recording(&StartRecordingHook);
  run.ctx.hooks = &recording;
  g_states_at_start.clear();
  const int result = run.Run(GetParam());
  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv) << result;

  // The start released x3 alone (the change mark is parameter index + 1).
  ASSERT_EQ(g_states_at_start.size(), 4u);
  EXPECT_EQ(g_change_at_start, 3);
  EXPECT_EQ(g_states_at_start[0], bound_state::kAtLower);
  EXPECT_EQ(g_states_at_start[1], bound_state::kAtLower);
  EXPECT_EQ(g_states_at_start[2], bound_state::kFree);
  EXPECT_EQ(g_states_at_start[3], bound_state::kAtLower);

  EXPECT_NEAR(run.ctx.f, kOtherVertexValue, 1e-9);
  EXPECT_NEAR(p.f(run.ctx.x.data()), kOtherVertexValue, 1e-9);
  for (int i = 0; i < p.n; ++i) EXPECT_NEAR(run.ctx.x[i], kOtherVertex[i], 1e-8) << "x" << i + 1;

  // The active set and the run's own multipliers against the hand values.
  const OptimizerContext& c = run.ctx;
  ASSERT_EQ(c.activeBoundCount, 2);
  ASSERT_EQ(c.activeLinearCount, 2);
  const int first_bound = p.n - c.activeBoundCount;
  for (int k = 0; k < c.activeBoundCount; ++k) {
    const int parameter = c.freeIndexList[first_bound + k];
    EXPECT_EQ(c.boundState[parameter], bound_state::kAtLower) << "x" << parameter + 1;
    EXPECT_NEAR(c.multipliers[k], HandMultiplierOf(kVertexBoundMultipliers, parameter), 1e-9)
        << "bound of x" << parameter + 1;
  }
  for (int k = 0; k < c.activeLinearCount; ++k) {
    const int row = c.activeConstraintList[k];
    EXPECT_NEAR(c.multipliers[c.activeBoundCount + k], HandMultiplierOf(kVertexRowMultipliers, row), 1e-9)
        << "row " << row;
  }

  // Stationarity with the hand multipliers, from the problem's own gradient.
  Vec combination(4, 0.0);
  for (const HandMultiplier& m : kVertexBoundMultipliers) combination[m.index] += m.value;
  for (const HandMultiplier& m : kVertexRowMultipliers) {
    for (int j = 0; j < p.n; ++j) combination[j] += m.value * p.rows[m.index].a[j];
  }
  const Vec g = run.GradientAtX();
  for (int j = 0; j < p.n; ++j) EXPECT_NEAR(g[j], combination[j], 1e-8) << "x" << j + 1;
}

INSTANTIATE_TEST_SUITE_P(ActiveSetTechniques, Hs44StandardStart,
                         ::testing::Values(Technique::kBfgs, Technique::kDfp, Technique::kTrustRegion),
                         [](const ::testing::TestParamInfo<Technique>& case_info) {
                           return std::string(TechniqueName(case_info.param));
                         });

struct ReleaseCase {
  const char* name;
  Technique technique;
  Vec start;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class Hs44Optimum : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(Hs44Optimum, ReachesThePublishedOptimum) {
  // Lifting x4 to 0.1 makes x2's multiplier -1.1 the most negative: the
  // active-set techniques free x2 first and reach (0, 3, 0, 4). SQP's
  // subproblems do not go through the release rule and reach it from the
  // standard start.
  const ReleaseCase& c = GetParam();
  ClassicProblem p = classic::Hs44();
  p.start = c.start;
  ProblemRun run(p);
  const int result = run.Run(c.technique);
  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv) << result;
  EXPECT_NEAR(p.f(run.ctx.x.data()), p.optimum, 1e-9);
  for (int i = 0; i < p.n; ++i) EXPECT_NEAR(run.ctx.x[i], kOptimum[i], 1e-8) << "x" << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Hs44Optimum,
    ::testing::Values(ReleaseCase{"LiftedStartBfgs", Technique::kBfgs, kLiftedStart},
                      ReleaseCase{"LiftedStartDfp", Technique::kDfp, kLiftedStart},
                      ReleaseCase{"LiftedStartTrustRegion", Technique::kTrustRegion, kLiftedStart},
                      ReleaseCase{"StandardStartSqp", Technique::kSqp, kStandardStart}),
    [](const ::testing::TestParamInfo<ReleaseCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel::optimizer::test
