// The reduced Hessian, its curvature-scaled gradient measure and the
// finishing of reduced steps, on hand cases.
#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/reduced_hessian.h"
#include "tests/optimizer/active_set_fixture.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

ConstrainedProblem Box(int n, double lower, double upper) {
  ConstrainedProblem p;
  p.n = n;
  p.lower.assign(static_cast<std::size_t>(n), lower);
  p.upper.assign(static_cast<std::size_t>(n), upper);
  return p;
}

// Packed 4 x 4 with h(i, j) = 10 i + j for j <= i.
Vec Numbered() {
  // Element (i, j) sits at position i (i + 1) / 2 + j and its value spells its indices: 21 is h(2,
  // 1), at position 4. A test can thus tell from a value where it came from.
  Vec h;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= i; ++j) h.push_back(10.0 * i + j);
  }
  return h;
}

// Four variables in [0, 1] with 1 and 3 held, so the reduced problem has order 2 over variables 0
// and 2. The free variables fill the first 4 - activeBoundCount entries of the list. The held ones
// are deliberately out of order, which shows whether a call rebuilds the list.
struct HeldOneAndThree : ActiveSetContext {
  HeldOneAndThree() : ActiveSetContext(Box(4, 0, 1), 2) {
    state = {0, 1, 0, -1};
    free_list = {0, 2, 3, 1};  // bound section: 3 before 1
    ctx.boundState = state;
    ctx.freeIndexList = free_list;
    ctx.activeBoundCount = 2;
  }
};

TEST(ReduceHessian, BoundsOnlyCompressesInPlaceAndRebuildsTheFreeList) {
  HeldOneAndThree s;
  Vec h = Numbered();
  s.g = {2, 0, 6, 0};
  s.ctx.f = 1.0;
  ASSERT_EQ(ReduceHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                          s.ctx.Progress(), s.g_saved, h, {}),
            0);
  // The held section is now ascending, 1 before 3. The kept elements h(0, 0), h(2, 0) and h(2, 2),
  // from positions 0, 3 and 5, have moved to the first three places of h, and the free gradient
  // entries 2 and 6 are packed the same way in g_saved.
  EXPECT_EQ(s.free_list, (std::vector<std::int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(h[0], 0.0);
  EXPECT_EQ(h[1], 20.0);
  EXPECT_EQ(h[2], 22.0);
  EXPECT_EQ(s.g_saved[0], 2.0);
  EXPECT_EQ(s.g_saved[1], 6.0);
  EXPECT_EQ(s.ctx.maxProjGradient, 6.0);
  // Terms |g_i| / sqrt(|f h_ii|): h_00 = 0 gives none, 6 / sqrt(22).
  EXPECT_DOUBLE_EQ(s.ctx.gradientMeasure, 6.0 / std::sqrt(22.0));
}

TEST(ApplyReducedHessian, SeparateModeLeavesHAndTheListAlone) {
  HeldOneAndThree s;
  Vec h = Numbered();
  // The fill of -1 cannot be mistaken for a result, so the 0 expected in r[0] proves that the
  // element was written.
  Vec r(10, -1.0);
  ASSERT_EQ(ApplyReducedHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), s.ctx.ActiveSet(),
                                ReduceMode::kSeparate, true, s.diff, h, r),
            0);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 20.0);
  EXPECT_EQ(r[2], 22.0);
  EXPECT_EQ(h, Numbered());
  EXPECT_EQ(s.free_list, (std::vector<std::int32_t>{0, 2, 3, 1}));
}

TEST(ReduceHessian, EverythingHeldGivesZeroMeasures) {
  HeldOneAndThree s;
  // Nonzero states of either sign count as held, so no free variable is left. Both measures start
  // at 5 to show that the call itself sets them to 0, while h stays as it was.
  s.state = {1, 1, 2, -1};
  s.ctx.activeBoundCount = 4;
  s.ctx.maxProjGradient = 5.0;
  s.ctx.gradientMeasure = 5.0;
  Vec h = Numbered();
  ASSERT_EQ(ReduceHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                          s.ctx.Progress(), s.g_saved, h, {}),
            0);
  EXPECT_EQ(s.ctx.maxProjGradient, 0.0);
  EXPECT_EQ(s.ctx.gradientMeasure, 0.0);
  EXPECT_EQ(h, Numbered());
}

TEST(ReduceHessian, NegativeCurvatureAndZeroObjectiveGiveNoTerm) {
  ConstrainedProblem p;
  p.n = 2;
  ActiveSetContext s(p, 2);
  // Packed diag(-2, 4). Were the size of -2 used, the first variable would give 100 / sqrt(2),
  // about 70.7, and swamp the 0.5 of the second. With f = 0 each denominator would vanish, so no
  // term is left.
  Vec h = {-2, 0, 4};
  s.g = {100, 1};
  s.ctx.f = 1.0;
  ASSERT_EQ(ReduceHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                          s.ctx.Progress(), s.g_saved, h, {}),
            0);
  EXPECT_DOUBLE_EQ(s.ctx.gradientMeasure, 0.5) << "only 1 / sqrt(4)";
  s.ctx.f = 0.0;
  ASSERT_EQ(ReduceHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                          s.ctx.Progress(), s.g_saved, h, {}),
            0);
  EXPECT_EQ(s.ctx.gradientMeasure, 0.0);
}

TEST(ReduceHessian, ProjectsOntoTheNullSpaceAndSkipsMeasuresForTheQp) {
  // x1 + x2 + x3 = 0 active: Z'HZ of H = I is the identity of order 2.
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 1, 1}};
  p.rhs = {0};
  p.equalityRows = 1;
  ActiveSetContext s(p, 16);
  // The row has to be in the active set before the reduction, which projects only on rows already
  // active. One active row in three variables leaves order 2, so three packed elements of r are
  // checked.
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 0, ReducedProblem{}),
            AddResult::kAdded);
  Vec h = {1, 0, 1, 0, 0, 1};
  Vec r(6, -1.0);
  s.ctx.maxProjGradient = 7.0;
  ASSERT_EQ(ReduceHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                          s.ctx.Progress(), s.g_saved, h, r),
            0);
  EXPECT_NEAR(r[0], 1.0, 1e-15);
  EXPECT_NEAR(r[1], 0.0, 1e-15);
  EXPECT_NEAR(r[2], 1.0, 1e-15);
  EXPECT_EQ(s.ctx.maxProjGradient, 7.0) << "technique 16: no measures";
}

// One variable with its box, the point the step leaves from, the step tried and the step expected
// back. A snapped step is the bound minus the start: from 0.5 to the bound 0 it is -0.5.
struct Snap {
  const char* name;
  double lower, upper, start, step, expected;
};
void PrintTo(const Snap& c, std::ostream* os) { *os << c.name; }

class NormReducedVectorSnap : public ::testing::TestWithParam<Snap> {};

TEST_P(NormReducedVectorSnap, LandsExactlyOnTheBound) {
  const Snap& c = GetParam();
  ActiveSetContext s(Box(1, c.lower, c.upper), 2);
  s.saved[0] = c.start;
  Vec p = {c.step};
  Vec out = {99.0};
  const double norm = NormReducedVector(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                                        s.ctx.Constraints(), s.ctx.ActiveSet(), true, p, out);
  // The norm does not follow the snap: the step -0.8 returns 0.8 although p and out both end at
  // -0.5.
  EXPECT_DOUBLE_EQ(norm, std::fabs(c.step)) << "the norm of the step before the snap";
  EXPECT_EQ(p[0], c.expected);
  EXPECT_EQ(out[0], c.expected);
}

// The first case would stop 1e-9 above the bound 0 and is pulled onto it; the second would reach
// -0.3. In the box [0, 1e-9] the end point 5e-9 is near both bounds, and the upper one decides.
// The last case ends at 1.5, well inside, and keeps its step.
INSTANTIATE_TEST_SUITE_P(Cases, NormReducedVectorSnap,
                         ::testing::Values(Snap{"WithinToleranceOfTheLowerBound", 0, 10, 0.5, -0.5 + 1e-9,
                                                -0.5},
                                           Snap{"CrossingTheLowerBound", 0, 10, 0.5, -0.8, -0.5},
                                           Snap{"NarrowBoxUpperWins", 0, 1e-9, 0.0, 5e-9, 1e-9},
                                           Snap{"NarrowBoxFarBelow", 0, 1e-9, 0.0, -5, 0.0},
                                           Snap{"InsideUntouched", 0, 10, 0.5, 1.0, 1.0}));

TEST(NormReducedVector, ScaledNormAndNoNormForExpansionOnly) {
  ActiveSetContext s(Box(2, -100, 100), 2);
  // The box of +-100 keeps both components far from a snap, so only the norm is at work: 5 plain,
  // and sqrt(6^2 + 8^2) = 10 once each component is scaled by 2.
  Vec p = {3, 4};
  Vec out(2);
  EXPECT_DOUBLE_EQ(NormReducedVector(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                                     s.ctx.Constraints(), s.ctx.ActiveSet(), true, p, out),
                   5.0);
  Vec scale = {2, 2};
  s.ctx.scalingMode = 1;
  s.ctx.scalingVector = scale;
  EXPECT_DOUBLE_EQ(NormReducedVector(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                                     s.ctx.Constraints(), s.ctx.ActiveSet(), true, p, out),
                   10.0);
  // With the flag false the call only expands the step into out and returns 0 in place of a norm.
  EXPECT_EQ(NormReducedVector(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                              s.ctx.Constraints(), s.ctx.ActiveSet(), false, p, out),
            0.0);
  EXPECT_EQ(out, (Vec{3, 4}));
}

TEST(NormReducedVector, NoSnapWithLinearConstraints) {
  ConstrainedProblem p = Box(2, 0, 10);
  // At the start x0 - x1 is 0, far from the right side -100, and the row is never made active: its
  // mere presence turns the snap off. The step -0.8 from 0.5, cut to -0.5 in the bounds-only case
  // above, passes through unchanged.
  p.rows = {{1, -1}};
  p.rhs = {-100};
  ActiveSetContext s(p, 2);
  s.saved = {0.5, 0.5, 0};
  Vec step = {-0.8, 0};
  Vec out(2);
  NormReducedVector(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.Constraints(),
                    s.ctx.ActiveSet(), true, step, out);
  EXPECT_EQ(step[0], -0.8);
  EXPECT_EQ(out[0], -0.8);
}

}  // namespace
}  // namespace kestrel::optimizer
