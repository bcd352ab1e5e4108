// The feasible start on points that violate bounds and linear rows, with
// the answers worked out by hand (projections onto a plane, points on a
// bound) or checked by the definition of feasibility; redundant and
// dependent constraint sets; enforcing one violated constraint; phase 1.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/enforce_constraint.h"
#include "optimizer/constraints/feasibility_phase.h"
#include "optimizer/constraints/feasible_start.h"
#include "optimizer/constraints/release_choice.h"
#include "optimizer/constraints/violation_count.h"
#include "tests/optimizer/active_set_fixture.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

// Largest violation of the bounds and rows at x, in their own units.
double WorstViolation(const ActiveSetContext& s) {
  const ConstrainedProblem& p = s.problem;
  double worst = 0.0;
  for (int i = 0; i < p.n; ++i) {
    if (!p.lower.empty())
      worst = std::max(worst, p.lower[static_cast<std::size_t>(i)] - s.x[static_cast<std::size_t>(i)]);
    if (!p.upper.empty())
      worst = std::max(worst, s.x[static_cast<std::size_t>(i)] - p.upper[static_cast<std::size_t>(i)]);
  }
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    double ax = 0.0;
    for (int i = 0; i < p.n; ++i)
      ax += p.rows[r][static_cast<std::size_t>(i)] * s.x[static_cast<std::size_t>(i)];
    const double v = ax - p.rhs[r];
    worst = std::max(worst, static_cast<int>(r) < p.equalityRows ? std::fabs(v) : -v);
  }
  return worst;
}

ConstrainedProblem Hs28Plane() {
  // Hock and Schittkowski (1981) problem 28: x1 + 2 x2 + 3 x3 = 1.
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 2, 3}};
  p.rhs = {1};
  p.equalityRows = 1;
  return p;
}

TEST(MakeStartFeasible, NothingToDoWithoutBoundsOrRows) {
  ConstrainedProblem p;
  p.n = 2;
  ActiveSetContext s(p);
  s.ctx.tolRetry = 4;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kAlreadyFeasible);
  EXPECT_EQ(s.ctx.tolRetry, 4);
}

TEST(MakeStartFeasible, FeasibleStartIsLeftAlone) {
  ActiveSetContext s(Hs28Plane());
  s.x = {-4, 1, 1};  // the problem's standard start, on the plane
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kIntoInterior), StartFeasibility::kAlreadyFeasible);
  EXPECT_EQ(s.x, (Vec{-4, 1, 1}));
  EXPECT_EQ(s.ctx.activeLinearCount, 1);
}

TEST(MakeStartFeasible, EqualityRowProjectsOntoThePlane) {
  ActiveSetContext s(Hs28Plane());
  s.x = {0, 0, 0};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kProjected);
  EXPECT_EQ(s.ctx.tolRetry, 0);
  // The nearest point of the plane to the origin: a / |a|^2.
  EXPECT_NEAR(s.x[0], 1.0 / 14, 1e-15);
  EXPECT_NEAR(s.x[1], 2.0 / 14, 1e-15);
  EXPECT_NEAR(s.x[2], 3.0 / 14, 1e-15);
  EXPECT_EQ(s.saved[0], 0.0) << "the start point is kept";
}

TEST(MakeStartFeasible, BoxOnlyPlacesOnOrInsideTheBound) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 0};
  p.upper = {10, DBL_MAX};
  ActiveSetContext s(p);
  s.x = {-3, 5};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kPlacedInBounds);
  EXPECT_EQ(s.x[0], 0.0);
  s.x = {-3, 5};
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kIntoInterior), StartFeasibility::kPlacedInBounds);
  EXPECT_DOUBLE_EQ(s.x[0], 1.0) << "a tenth of the range inside";
}

TEST(MakeStartFeasible, Hs21RowViolatedAtTheStart) {
  // Hock and Schittkowski (1981) problem 21: 10 x1 - x2 >= 10, 2 <= x1 <= 50,
  // -50 <= x2 <= 50, started from (2.5, 40), which violates the row.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {2, -50};
  p.upper = {50, 50};
  p.rows = {{10, -1}};
  p.rhs = {10};
  ActiveSetContext s(p);
  s.x = {2.5, 40};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kProjected);
  EXPECT_LE(WorstViolation(s), 1e-8 * 11);
}

TEST(MakeStartFeasible, InconsistentEqualitiesAreRefused) {
  ConstrainedProblem p;
  p.n = 2;
  p.rows = {{1, 1}, {2, 2}};
  p.rhs = {1, 3};
  p.equalityRows = 2;
  ActiveSetContext s(p);
  s.x = {5, 5};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kInfeasible);
  EXPECT_EQ(s.x, (Vec{5, 5})) << "the start point is put back";
}

TEST(MakeStartFeasible, RepeatedAndCombinedRowsAreHarmless) {
  // Row 1 repeats row 0, row 3 is the sum of rows 0 and 2.
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 2, 1}};
  p.rhs = {1, 1, 2, 3};
  p.equalityRows = 4;
  ActiveSetContext s(p);
  s.x = {-7, 4, 9};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kProjected);
  EXPECT_LE(WorstViolation(s), 1e-12);
}

TEST(MakeStartFeasible, NonPositiveToleranceEndsInsteadOfLooping) {
  ConstrainedProblem p;
  p.n = 1;
  p.lower = {0};
  p.upper = {1};
  p.rows = {{1}};
  p.rhs = {2};  // x >= 2 cannot hold inside the box
  ActiveSetContext s(p);
  s.ctx.feasibilityTol = 0.0;
  s.x = {0.5};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kInfeasible);
  EXPECT_LE(s.ctx.tolRetry, 6);
}

TEST(MakeStartFeasible, RowBeyondTheBoxFailsAndRestoresTheStart) {
  // The row asks for x >= 1 + 5e-6 while the bound allows x <= 1.
  ConstrainedProblem p;
  p.n = 1;
  p.lower = {0};
  p.upper = {1};
  p.rows = {{1}};
  p.rhs = {1 + 5e-6};
  ActiveSetContext s(p);
  s.x = {0.5};
  s.ctx.x = s.x;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kInfeasible);
  EXPECT_EQ(s.x[0], 0.5);
}

TEST(MakeStartFeasible, ZeroToleranceOnAPlaneEnds) {
  // With a zero tolerance the rounding of the projection can leave the
  // plane "violated" at every widened tolerance; the widening must still
  // stop after its five tests.
  ActiveSetContext s(Hs28Plane());
  s.ctx.feasibilityTol = 0.0;
  s.x = {0.3, 0.7, 0.1};
  s.ctx.x = s.x;
  const StartFeasibility result = MakeStartFeasible(s.ctx, StartPlacement::kOntoBound);
  EXPECT_TRUE(result == StartFeasibility::kProjected || result == StartFeasibility::kInfeasible)
      << Code(result);
  EXPECT_LE(s.ctx.tolRetry, 5);
}

TEST(MakeStartFeasible, AWidenedToleranceStaysInForce) {
  // x = 1 + 5e-7 against the bound x <= 1: violated at the base tolerance
  // 1e-8 (x 2), feasible once it is widened to 1e-6.
  ConstrainedProblem p;
  p.n = 1;
  p.lower = {0};
  p.upper = {1};
  p.rows = {{-1}};
  p.rhs = {-1 - 5e-7};  // -x >= -1 - 5e-7 keeps the point where it is
  ActiveSetContext s(p);
  s.x = {1 + 5e-7};
  s.ctx.x = s.x;
  s.ctx.tolRetry = 2;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kAlreadyFeasible);
  EXPECT_EQ(s.ctx.tolRetry, 2);
  EXPECT_EQ(s.x[0], 1 + 5e-7);
  s.ctx.tolRetry = 0;
  EXPECT_EQ(MakeStartFeasible(s.ctx, StartPlacement::kOntoBound), StartFeasibility::kPlacedInBounds)
      << "from the base tolerance";
  EXPECT_EQ(s.x[0], 1.0);
}

struct Polytope {
  const char* name;
  int n;
  int equalities;
  int inequalities;
  unsigned seed;
};
void PrintTo(const Polytope& q, std::ostream* os) { *os << q.name; }

class FarStart : public ::testing::TestWithParam<Polytope> {};

// Rows through a known interior point c (a'c - b = 0.5 for inequalities,
// 0 for equalities), a box around it, and a start far outside everything.
TEST_P(FarStart, ReachesAFeasiblePoint) {
  const Polytope& q = GetParam();
  std::mt19937_64 rng(q.seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  ConstrainedProblem p;
  p.n = q.n;
  Vec c(static_cast<std::size_t>(q.n));
  for (double& v : c) v = dist(rng);
  for (int i = 0; i < q.n; ++i) {
    p.lower.push_back(c[static_cast<std::size_t>(i)] - 3.0);
    p.upper.push_back(c[static_cast<std::size_t>(i)] + 3.0);
  }
  for (int r = 0; r < q.equalities + q.inequalities; ++r) {
    Vec a(static_cast<std::size_t>(q.n));
    double ac = 0.0;
    for (int i = 0; i < q.n; ++i) {
      a[static_cast<std::size_t>(i)] = dist(rng);
      ac += a[static_cast<std::size_t>(i)] * c[static_cast<std::size_t>(i)];
    }
    p.rows.push_back(a);
    p.rhs.push_back(r < q.equalities ? ac : ac - 0.5);
  }
  p.equalityRows = q.equalities;
  ActiveSetContext s(p);
  for (int i = 0; i < q.n; ++i) s.x[static_cast<std::size_t>(i)] = 40.0 * dist(rng);
  const StartFeasibility result = MakeStartFeasible(s.ctx, StartPlacement::kOntoBound);
  EXPECT_TRUE(result == StartFeasibility::kPlacedInBounds || result == StartFeasibility::kProjected)
      << Code(result);
  EXPECT_EQ(s.ctx.tolRetry, 0);
  EXPECT_LE(WorstViolation(s), 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Random, FarStart,
                         ::testing::Values(Polytope{"TwoDimensionsThreeRows", 2, 0, 3, 3u},
                                           Polytope{"FourDimensionsOneEquality", 4, 1, 4, 5u},
                                           Polytope{"SixDimensionsTwoEqualities", 6, 2, 6, 7u},
                                           Polytope{"FiveDimensionsManyRows", 5, 0, 12, 9u},
                                           Polytope{"ThreeDimensionsTight", 3, 1, 6, 13u}));

TEST(EnforceViolatedConstraint, LowerBoundOfAFreeParameterIsReached) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {1, -DBL_MAX};
  p.upper = {DBL_MAX, DBL_MAX};
  p.rows = {{0, 1}};
  p.rhs = {0};
  ActiveSetContext s(p);
  s.x = {-2, 3};
  s.ctx.x = s.x;
  EXPECT_EQ(EnforceViolatedConstraint(s.ctx.Solver(), s.ctx.Progress(), 0), EnforceResult::kEnforced);
  EXPECT_EQ(s.x[0], 1.0);
  EXPECT_EQ(s.x[1], 3.0);
  EXPECT_EQ(s.state[0], bound_state::kAtLower);
}

// A bound reached by the step that the active set refuses to take (lists
// kept without the basis, constraintMode 2) is an inconsistency, not an
// enforced bound: the point moved onto the bound but the set did not follow.
TEST(EnforceViolatedConstraint, RefusedActivationIsReportedNotEnforced) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {1, -DBL_MAX};
  p.upper = {DBL_MAX, DBL_MAX};
  p.rows = {{0, 1}};
  p.rhs = {0};
  ActiveSetContext s(p);
  s.x = {-2, 3};
  s.ctx.x = s.x;
  s.ctx.constraintMode = 2;
  EXPECT_EQ(EnforceViolatedConstraint(s.ctx.Solver(), s.ctx.Progress(), 0), EnforceResult::kInconsistent);
  EXPECT_EQ(s.state[0], bound_state::kFree) << "the refused bound must not show as held";
}

TEST(EnforceViolatedConstraint, RowParallelToAnActiveEqualityIsStuck) {
  ConstrainedProblem p;
  p.n = 2;
  p.rows = {{1, 1}, {1, 1}};
  p.rhs = {0, 1};
  p.equalityRows = 1;
  ActiveSetContext s(p);
  s.x = {0, 0};
  s.ctx.x = s.x;
  ReducedProblem none;
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kViolated);
  s.ctx.activeLinearCount = 0;
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 0, none),
            AddResult::kAdded);
  EXPECT_EQ(EnforceViolatedConstraint(s.ctx.Solver(), s.ctx.Progress(), 2 * 2 + 1), EnforceResult::kStuck);
}

TEST(RunFeasibilityPhase, ViolatedDependentRowIsNotInTheSum) {
  // Working set: x >= 1 and 2x >= 3 (parallel, so the second is set aside
  // as dependent). After the projection onto x = 1 only the dependent row
  // is violated: the sum sees nothing, the count does.
  ConstrainedProblem p;
  p.n = 1;
  p.rows = {{1}, {2}};
  p.rhs = {1, 3};
  ActiveSetContext s(p);
  s.x = {0};
  s.ctx.x = s.x;
  s.work_list[0] = 0;
  s.work_list[1] = 1;
  s.ctx.activeLinearCount = 2;
  EXPECT_EQ(RunFeasibilityPhase(s.ctx, true), PhaseOneOutcome::kSumZeroYetViolated);
  EXPECT_EQ(s.ctx.dependentConstraintCount, 1);
  EXPECT_DOUBLE_EQ(s.x[0], 1.0);
}

TEST(RunFeasibilityPhase, DescendsOnTheSumOfViolations) {
  // Two inequalities violated at the origin and no working set: the
  // phase moves to a point satisfying both.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {-10, -10};
  p.upper = {10, 10};
  p.rows = {{1, 2}, {3, -1}};
  p.rhs = {4, 1};
  ActiveSetContext s(p);
  s.x = {0, 0};
  s.ctx.x = s.x;
  s.ctx.activeLinearCount = 0;
  s.ctx.activeBoundCount = 0;
  EXPECT_EQ(RunFeasibilityPhase(s.ctx, true), PhaseOneOutcome::kFeasible);
  EXPECT_GE(s.x[0] + 2 * s.x[1], 4 - 1e-7);
  EXPECT_GE(3 * s.x[0] - s.x[1], 1 - 1e-7);
}

TEST(SelectConstraintToRelease, ReleasesOnlyBelowTheRelativeThreshold) {
  // Both bounds held, multipliers g: -1e-13 and 0.5 give the threshold
  // -max(1, 0.5) x 1.11e-13, which -1e-13 does not pass; -2e-13 does.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 0};
  p.upper = {5, 5};
  p.rows = {{1, 1}};
  p.rhs = {-1};
  for (double first : {-1e-13, -2e-13}) {
    ActiveSetContext s(p);
    s.x = {0, 0};
    s.ctx.x = s.x;
    ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0),
              ViolationState::kNoViolation);
    s.ctx.activeLinearCount = 0;
    s.ctx.activeBoundCount = 0;
    ReducedProblem none;
    ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, bound_state::kAtLower, 0, none),
              AddResult::kAdded);
    ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, bound_state::kAtLower, 1, none),
              AddResult::kAdded);
    s.g = {first, 0.5};
    const ReleaseChoice released = SelectConstraintToRelease(s.ctx.Solver(), {});
    if (first == -1e-13) {
      EXPECT_EQ(released, ReleaseChoice::kNothingToRelease);
      EXPECT_EQ(s.ctx.activeBoundCount, 2);
    } else {
      EXPECT_EQ(released, ReleaseChoice::kReleased);
      EXPECT_EQ(s.state[0], bound_state::kFree);
      EXPECT_EQ(s.ctx.activeBoundCount, 1);
    }
  }
}

TEST(SumViolations, AddsFreeBoundsAndInactiveRows) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 0};
  p.upper = {1, 1};
  p.rows = {{1, 1}};
  p.rhs = {3};
  ActiveSetContext s(p);
  s.x = {-1, 1.5};
  s.ctx.x = s.x;
  double sum = 0.0;
  Vec g(2);
  EXPECT_EQ(SumViolations(s.ctx.Slots(), s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(),
                          s.ctx.Constraints(), s.ctx.ActiveSet(), sum, g),
            1);
  // Lower bound of x1 by 1, upper of x2 by 0.5, the row by 3 - 0.5.
  EXPECT_DOUBLE_EQ(sum, 1.0 + 0.5 + 2.5);
  EXPECT_EQ(g, (Vec{-1 - 1, 1 - 1}));
}

}  // namespace
}  // namespace kestrel::optimizer
