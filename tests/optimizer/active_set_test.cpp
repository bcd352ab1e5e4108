// The active set on small hand cases with known answers, and long random
// sequences of adds and releases after each of which the representation is
// checked against independently computed quantities: Q orthogonal, every
// active row orthogonal to Z and reproduced by T, the range of the active
// rows equal to LAPACK's QR of them, and the caller's factor L with
// L L' = Z'HZ formed by plain products.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "optimizer/constraints/active_set_setup.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/projected_step.h"
#include "optimizer/constraints/reached_bounds.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/multipliers.h"
#include "tests/optimizer/active_set_fixture.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

// ---- CountViolations ----

TEST(CountViolations, WithoutBoundsOrConstraintsTouchesNothing) {
  ConstrainedProblem p;
  p.n = 2;
  ActiveSetContext s(p);
  // The 7 and 3.0 are markers no count on this problem could produce. Finding them unchanged below
  // shows that the call returns before it resets its results, although both flags ask for work.
  s.ctx.activeBoundCount = 7;
  s.ctx.maxViolation = 3.0;
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, true, 0), ViolationState::kNoViolation);
  EXPECT_EQ(s.ctx.activeBoundCount, 7);
  EXPECT_EQ(s.ctx.maxViolation, 3.0);
}

// The box is 1.5e-8 wide, wider than the 1e-8 tolerance, so it does not count as fixed. At 0.7e-8
// the point lies 0.7e-8 from the lower bound and 0.8e-8 from the upper, within reach of both; the
// upper one is recorded although the lower is nearer.
TEST(CountViolations, NarrowBoxHoldsAtTheUpperBound) {
  ConstrainedProblem p;
  p.n = 1;
  p.lower = {0.0};
  p.upper = {1.5e-8};
  ActiveSetContext s(p);
  s.x[0] = 0.7e-8;
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  EXPECT_EQ(s.state[0], bound_state::kAtUpper);
  EXPECT_EQ(s.ctx.activeBoundCount, 1);
}

// Equal bounds give the fixed state whatever the distance of x. The distance still counts as a
// violation: x = 5 against 3 gives 5 - 3 = 2.
TEST(CountViolations, EqualBoundsFixEvenFarAway) {
  ConstrainedProblem p;
  p.n = 1;
  p.lower = {3.0};
  p.upper = {3.0};
  ActiveSetContext s(p);
  s.x[0] = 5.0;
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kViolated);
  EXPECT_EQ(s.state[0], bound_state::kFixed);
  EXPECT_DOUBLE_EQ(s.ctx.maxViolation, 2.0);
}

TEST(CountViolations, InequalityRowsByResidual) {
  // Rows x >= 0 with x at +0.5 tol, -2 tol, +2 tol of their right-hand
  // sides 0 (tolerance max(tol, tol(|b| + 1)) = 1e-8).
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  p.rhs = {0, 0, 0};
  ActiveSetContext s(p);
  s.x = {0.5e-8, -2e-8, 2e-8};
  // The context holds a view of the fixture's vector, which is why other tests can write s.x[0]
  // and call at once. Assigning a whole list may move the vector's storage, so the view is bound
  // again afterwards.
  s.ctx.x = s.x;
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kViolated);
  // Row 0 (+0.5 tol) is within reach and row 1 (-2 tol) is violated; both are listed as active, in
  // row order. Row 2 (+2 tol) is satisfied with room to spare and stays out. The largest
  // violation, 2e-8, comes from row 1.
  ASSERT_EQ(s.ctx.activeLinearCount, 2);
  EXPECT_EQ(s.active[0], 0);
  EXPECT_EQ(s.active[1], 1);
  EXPECT_NEAR(s.ctx.maxViolation, 2e-8, 1e-20);
}

TEST(CountViolations, RetryExponentWidensOnlyTheReachTest) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0.0, 0.0};
  p.upper = {DBL_MAX, 1e-9};
  ActiveSetContext s(p);
  s.x = {-5e-6, 0.0};
  s.ctx.x = s.x;
  // The last argument scales the 1e-8 tolerance by a power of ten: 2 gives 1e-6, which x1 = -5e-6
  // still exceeds, and 3 gives 1e-5, which covers it. The first flag is false, so neither call may
  // record states.
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), false, false, 2),
            ViolationState::kViolated);  // 1e-6
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), false, false, 3),
            ViolationState::kNoViolation);  // 1e-5
  EXPECT_EQ(s.state[1], 0) << "without recording nothing changes";
  // Now the states are recorded. The second box is 1e-9 wide, below the base tolerance of 1e-8, so
  // its parameter becomes fixed although its two bounds differ.
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 3), ViolationState::kNoViolation);
  EXPECT_EQ(s.state[1], bound_state::kFixed) << "the fixed test keeps the base tolerance";
}

TEST(CountViolations, FixedStateFollowsTheBoundsNotAStaleState) {
  // A subproblem left parameter 0 "fixed" on distinct bounds and parameter
  // 1 "at its lower bound" on equal ones.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 4};
  p.upper = {1, 4};
  ActiveSetContext s(p);
  s.x = {0.5, 4};
  s.ctx.x = s.x;
  s.state = {bound_state::kFixed, bound_state::kAtLower};
  s.ctx.boundState = s.state;
  EXPECT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  EXPECT_EQ(s.state[0], bound_state::kFree);
  EXPECT_EQ(s.state[1], bound_state::kFixed);
  // The count is taken from the fresh states: parameter 0 lies strictly inside its box and drops
  // out, which leaves parameter 1.
  EXPECT_EQ(s.ctx.activeBoundCount, 1);
}

// ---- adds and releases ----

ConstrainedProblem RandomProblem(int n, int equalities, int inequalities, unsigned seed) {
  // One seed gives the same rows on every run with the same standard library; the distributions
  // may give other numbers under another library, and with them another sequence.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  ConstrainedProblem p;
  p.n = n;
  p.lower.assign(static_cast<std::size_t>(n), -2.0);
  p.upper.assign(static_cast<std::size_t>(n), 2.0);
  for (int r = 0; r < equalities + inequalities; ++r) {
    Vec row(static_cast<std::size_t>(n));
    for (double& v : row) v = dist(rng);
    p.rows.push_back(row);
    p.rhs.push_back(0.0);
  }
  // The count refers to the leading rows, so the first `equalities` rows generated above become
  // the equalities and the rest the inequalities.
  p.equalityRows = equalities;
  return p;
}

// One random sequence. The seed itself draws the rows, seed + 1 the Hessian and seed + 2 the
// choice of changes, so the three streams are independent of one another. The technique decides
// whether the reduced factor is followed as well.
struct Sequence {
  const char* name;
  int n;
  int equalities;
  int inequalities;
  unsigned seed;
  int technique;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Sequence& q, std::ostream* os) { *os << q.name; }

class AddRelease : public ::testing::TestWithParam<Sequence> {};

// Walks through up to 150 random adds and releases on one context and checks the whole
// representation after every change. Errors therefore show at the change that causes them, and
// each update starts from a state that earlier updates produced, not from a fresh factorisation.
TEST_P(AddRelease, KeepsBasisConstraintFactorAndReducedFactorRight) {
  const Sequence& q = GetParam();
  ActiveSetContext s(RandomProblem(q.n, q.equalities, q.inequalities, q.seed), q.technique);
  const Vec h = test::RandomSpdPacked(q.n, q.seed + 1);
  s.hessian = h;
  int info = 0;
  // Nothing is active yet, so the null space is the whole space and the reduced matrix is H
  // itself: the caller's factor starts as the Cholesky factor of H with order n. From here on only
  // the add and release calls change it.
  Vec factor = test::LapackCholeskyPacked(h, q.n, &info);
  ASSERT_EQ(info, 0);
  int order = q.n;
  // Under a technique that keeps no explicit basis, releasing the last
  // general constraint resets the basis to the identity and the caller
  // forms its reduced matrix afresh: only the representation is followed.
  const bool with_factor = KeepsBasisExplicit(q.technique);
  // The order is passed by pointer because adds shrink it and releases grow it in step with the
  // factor. A null order together with an empty span means that there is no reduced matrix to keep
  // up.
  ReducedProblem reduced{ReducedMatrix::kCholeskyFactor,
                         with_factor ? &order : nullptr,
                         {},
                         with_factor ? std::span<double>(factor) : std::span<double>()};
  std::mt19937_64 rng(q.seed + 2);
  int changes = 0;
  for (int step = 0; step < 150; ++step) {
    // The first F entries of free_list are the free parameters and the entries from F to n - 1
    // those held at a bound. The draws below rely on this split.
    const int F = s.FreeCount();
    // Two steps in three add, so the active set tends to fill up. With nothing active an add is
    // forced, as there would be nothing to release.
    const bool add = std::uniform_int_distribution<int>(0, 2)(rng) != 0 ||
                     s.ctx.activeBoundCount + s.ctx.activeLinearCount == 0;
    if (add) {
      AddResult added = AddResult::kAdded;
      if (std::uniform_int_distribution<int>(0, 1)(rng) == 0 && F > 0) {
        const int p =
            s.free_list[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, F - 1)(rng))];
        // A bound set aside as dependent keeps its nonzero state without counting as active, so it
        // can still turn up among the free entries. It must not be added a second time.
        if (s.state[static_cast<std::size_t>(p)] != 0) continue;
        // 1 holds the parameter at its lower bound and -1 at its upper bound. The point itself
        // plays no part here: the draw decides which side is held.
        added = AddActiveConstraint(s.ctx.Solver(), false, false,
                                    std::uniform_int_distribution<int>(0, 1)(rng) ? 1 : -1, p, reduced);
      } else {
        const int row = std::uniform_int_distribution<int>(0,
                                                           static_cast<int>(s.problem.rows.size()) - 1)(rng);
        // The list holds the active rows first and the dependent ones directly behind them. Both
        // parts are searched, since a row that was set aside is already in the list and would
        // otherwise be entered twice.
        if (FindInList(Leading(std::span<std::int32_t>(s.active),
                               s.ctx.activeLinearCount + s.ctx.dependentConstraintCount),
                       0, s.ctx.activeLinearCount + s.ctx.dependentConstraintCount, row) >= 0)
          continue;
        added = AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, row, reduced);
      }
      // Dependent is a regular outcome here, because random adds soon exhaust the free directions.
      // Any other code ends the test.
      ASSERT_TRUE(added == AddResult::kAdded || added == AddResult::kDependent) << Code(added);
    } else if (std::uniform_int_distribution<int>(0, 1)(rng) == 0 && s.ctx.activeBoundCount > 0) {
      // Positions F to n - 1 are the held parameters, so the draw always meets an active bound.
      // Its current state, passed on below, says which kind of bound is released.
      const int k = std::uniform_int_distribution<int>(F, q.n - 1)(rng);
      const int p = s.free_list[static_cast<std::size_t>(k)];
      ASSERT_EQ(ReleaseActiveConstraint(s.ctx.Solver(), s.state[static_cast<std::size_t>(p)], p, reduced,
                                        s.hessian),
                ReleaseResult::kReleased);
    } else if (s.ctx.activeLinearCount > 0) {
      // The draw stays within the active part of the list; the dependent rows behind it are not
      // candidates for release.
      const int k = std::uniform_int_distribution<int>(0, s.ctx.activeLinearCount - 1)(rng);
      ASSERT_EQ(ReleaseActiveConstraint(s.ctx.Solver(), kGeneralConstraint,
                                        s.active[static_cast<std::size_t>(k)], reduced, s.hessian),
                ReleaseResult::kReleased);
    } else {
      // Reached when the coin asked for a row while bounds alone are held. The step is spent
      // without a change, so there is nothing new to check.
      continue;
    }
    ++changes;
    SCOPED_TRACE(::testing::Message() << "change " << changes << " add " << add);
    // A fatal failure inside the helper would end only the helper. This wrapper ends the test too,
    // so later steps do not pile further errors on a broken state.
    ASSERT_NO_FATAL_FAILURE(test::ExpectRepresentationConsistent(s));
    if (!with_factor) continue;
    // The caller's order must follow the dimension of the null space, whether the change was
    // accepted, set aside as dependent or a release.
    ASSERT_EQ(order, s.NullDimension());
    // The expected matrix is formed from the untouched copy h and the current basis, so it does
    // not depend on the updated factor. Comparing L L' instead of L avoids any convention about
    // the signs in the factor.
    const Vec expected = test::ReducedHessianOracle(s, h);
    const Vec product = test::FactorProduct(factor, order);
    for (std::size_t e = 0; e < expected.size(); ++e)
      ASSERT_NEAR(product[e], expected[e], 1e-10) << "entry " << e;
  }
  // Skipped steps do not count as changes. This floor keeps the test from passing on a sequence
  // that did almost nothing.
  EXPECT_GT(changes, 60);
}

// The sizes cover different situations: FourParametersManyRows has seven rows in four dimensions,
// so at most four can be active together and the others must be set aside. The last entry runs
// with technique 2, the trust region, and the others with 11 or 16.
INSTANTIATE_TEST_SUITE_P(Random, AddRelease,
                         ::testing::Values(Sequence{"SixParametersFourRows", 6, 1, 3, 11u, 16},
                                           Sequence{"FiveParametersNoEquality", 5, 0, 4, 23u, 16},
                                           Sequence{"EightParametersTwoEqualities", 8, 2, 4, 37u, 11},
                                           Sequence{"FourParametersManyRows", 4, 1, 6, 41u, 16},
                                           Sequence{"TrustRegionImplicitBasis", 6, 1, 4, 53u, 2}));

TEST(AddActiveConstraint, MultipleOfAnActiveRowIsDependentUnlessTheTestIsSkipped) {
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 2, 3}, {2, 4, 6}};
  p.rhs = {0, 0};
  ActiveSetContext s(p);
  ReducedProblem none;
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 0, none),
            AddResult::kAdded);
  // Row 1 is twice row 0, so no free direction is left to it once row 0 is active. The first flag
  // asks for the verdict alone; the same call with false, further down, also records the row as
  // dependent.
  EXPECT_EQ(AddActiveConstraint(s.ctx.Solver(), true, false, kGeneralConstraint, 1, none),
            AddResult::kDependent);
  EXPECT_EQ(s.ctx.dependentConstraintCount, 0) << "a test changes nothing";
  EXPECT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 1, none),
            AddResult::kDependent);
  EXPECT_EQ(s.ctx.activeLinearCount, 1);
  EXPECT_EQ(s.ctx.dependentConstraintCount, 1);
  // The dependent row sits at position activeLinearCount = 1, directly behind the active part.
  EXPECT_EQ(s.active[1], 1);
}

TEST(AddActiveConstraint, BoundWithEmptyNullSpaceStaysFreeAndCountsDependent) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 0};
  p.upper = {1, 1};
  p.rows = {{1, 1}, {1, -1}};
  p.rhs = {0, 0};
  p.equalityRows = 2;
  ActiveSetContext s(p);
  ReducedProblem none;
  // The rows (1, 1) and (1, -1) are independent and span the plane. Once both are active the null
  // space is empty, and any bound's unit vector is a combination of them.
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 0, none),
            AddResult::kAdded);
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 1, none),
            AddResult::kAdded);
  EXPECT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, bound_state::kAtLower, 0, none),
            AddResult::kDependent);
  // The state remembers the requested bound although the parameter is not held. A nonzero state
  // alone is therefore no proof of an active bound; the two counts below tell the cases apart.
  EXPECT_EQ(s.state[0], bound_state::kAtLower);
  EXPECT_EQ(s.ctx.activeBoundCount, 0);
  EXPECT_EQ(s.ctx.dependentBoundCount, 1);
}

TEST(ReaddActiveConstraints, OnlyTheNowIndependentOneBecomesActive) {
  // Rows 0..2 span the space; rows 3 = (1, 1, 0) and 4 = (0, 0, 2) are set
  // aside as dependent. Releasing row 2 frees e3: row 4 can be added again,
  // row 3 stays dependent.
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 0, 2}};
  p.rhs = {0, 0, 0, 0, 0};
  ActiveSetContext s(p);
  ReducedProblem none;
  for (int r = 0; r < 3; ++r)
    ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, r, none),
              AddResult::kAdded);
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 3, none),
            AddResult::kDependent);
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 4, none),
            AddResult::kDependent);
  ASSERT_EQ(s.ctx.dependentConstraintCount, 2);
  ASSERT_EQ(ReleaseActiveConstraint(s.ctx.Solver(), kGeneralConstraint, 2, none, {}),
            ReleaseResult::kReleased);
  // The result is the number of constraints that became active again. Row 3 is the sum of rows 0
  // and 1, both still active, while row 4 = 2 e3 fills the direction that row 2 gave up.
  EXPECT_EQ(ReaddActiveConstraints(s.ctx.Solver(), ReducedMatrix::kHessian), 1);
  EXPECT_EQ(s.ctx.activeLinearCount, 3);
  EXPECT_EQ(s.ctx.dependentConstraintCount, 1);
  // Row 4 moves ahead of row 3, since the active rows must form the front of the list: 0, 1, 4,
  // then 3 set aside.
  EXPECT_EQ(s.active[2], 4);
  EXPECT_EQ(s.active[3], 3);
  test::ExpectRepresentationConsistent(s);
}

TEST(ReleaseActiveConstraint, OnlyConstraintUnderTrustRegionResetsTheBasis) {
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 1, 1}};
  p.rhs = {1};
  ActiveSetContext s(p, 2);
  s.g = {1, 2, 3};
  // The reduced gradient travels with the basis here, so that both calls have to keep it equal to
  // the gradient expressed in the current Q.
  ReducedProblem with_vector{ReducedMatrix::kHessian, nullptr, s.reduced_gradient, {}};
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 0, with_vector),
            AddResult::kAdded);
  EXPECT_NE(s.Q(0, 0), 1.0);
  ASSERT_EQ(ReleaseActiveConstraint(s.ctx.Solver(), kGeneralConstraint, 0, with_vector, {}),
            ReleaseResult::kReleased);
  // Exact comparison is intended: the last release writes the identity and takes the gradient over
  // as it is. Undoing the add by rotations would leave rounding in both.
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) EXPECT_EQ(s.Q(a, b), a == b ? 1.0 : 0.0);
    EXPECT_EQ(s.reduced_gradient[static_cast<std::size_t>(a)], s.g[static_cast<std::size_t>(a)]);
  }
  // Nothing is active any more, so a second release of the same row reports that instead of
  // changing the basis.
  EXPECT_EQ(ReleaseActiveConstraint(s.ctx.Solver(), kGeneralConstraint, 0, with_vector, {}),
            ReleaseResult::kNotActive);
}

TEST(ReleaseActiveConstraint, DiagonalHessianWithoutCurvatureGivesAUnitRow) {
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 0};
  p.upper = {1, 1};
  ActiveSetContext s(p);
  s.ctx.hessianStorage = storage::kDiagonal;
  const Vec diagonal = {4.0, -1.0};
  // Packed rows: L11, then L21, L22. The zero second row is a placeholder, which the add below
  // drops from the factor, leaving [2] of order 1.
  Vec factor = {2.0, 0.0, 0.0};
  int order = 2;
  ReducedProblem reduced{ReducedMatrix::kCholeskyFactor, &order, {}, factor};
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, bound_state::kAtLower, 1, reduced),
            AddResult::kAdded);
  EXPECT_EQ(order, 1);
  // Releasing the bound brings back the curvature -1 with no coupling to the first variable, so
  // the new pivot squared would be -1 - 0 < 0. The result reports this, yet the order grows to 2
  // with the row (0, 1), so the factor stays nonsingular and keeps the right size.
  EXPECT_EQ(ReleaseActiveConstraint(s.ctx.Solver(), bound_state::kAtLower, 1, reduced, diagonal),
            ReleaseResult::kFactorNotPositive);
  EXPECT_EQ(order, 2);
  EXPECT_EQ(factor[1], 0.0);
  EXPECT_EQ(factor[2], 1.0);
}

TEST(MoveVariableToFactorEnd, LeadingRowsFactorTheMatrixWithoutTheVariable) {
  const int n = 5;
  const Vec h = test::RandomSpdPacked(n, 5u);
  int info = 0;
  // The last variable is left out, as it already stands at the end. The factor is rebuilt for each
  // k because the move overwrites it.
  for (int k = 0; k < n - 1; ++k) {
    Vec factor = test::LapackCholeskyPacked(h, n, &info);
    Vec work(static_cast<std::size_t>(n));
    MoveVariableToFactorEnd(k, n, factor, work);
    // The packed lower triangle of H without row and column k, the other variables in their old
    // order. For n = 5 this leaves 15 - 5 = 10 entries, the size of a packed matrix of order 4.
    Vec without;
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b <= a; ++b) {
        if (a != k && b != k) without.push_back(h[PackedIndex(a, b)]);
      }
    }
    // Only the leading n - 1 rows are multiplied out. The moved variable's row comes last and has
    // no influence on them.
    const Vec product = test::FactorProduct(factor, n - 1);
    for (std::size_t e = 0; e < without.size(); ++e) EXPECT_NEAR(product[e], without[e], 1e-12) << "k " << k;
  }
}

TEST(CollectNegativeMultipliers, SortsCandidatesAndSkipsFixedParameters) {
  ConstrainedProblem p;
  p.n = 4;
  p.lower = {0, 0, 0, 1};
  p.upper = {1, 1, 1, 1};
  ActiveSetContext s(p);
  // Parameters 0..2 at their lower bounds, parameter 3 fixed.
  s.free_list = {3, 0, 1, 2};
  s.state = {1, 1, 1, 2};
  s.ctx.activeBoundCount = 4;
  s.ctx.freeIndexList = s.free_list;
  s.ctx.boundState = s.state;
  // The values follow the positions in free_list, not the parameter numbers: -5 belongs to
  // parameter 3 and -3, -1, -2 to parameters 0, 1, 2.
  s.multipliers = {-5.0, -3.0, -1.0, -2.0};  // bound order: 3, 0, 1, 2
  s.ctx.multipliers = s.multipliers;
  // Parameter 3 has the most negative value but is fixed, so releasing it could not give any
  // movement. The other three are listed with the most negative first: parameter 0 (-3), 2 (-2), 1
  // (-1).
  ASSERT_EQ(CollectNegativeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.ActiveSet(), false, 0.5), 3);
  EXPECT_EQ(s.work_list[0], 0);
  EXPECT_EQ(s.work_list[1], 2);
  EXPECT_EQ(s.work_list[2], 1);
  EXPECT_EQ(s.diff[0], -3.0);
  EXPECT_EQ(s.diff[1], -2.0);
  EXPECT_EQ(s.diff[2], -1.0);
  EXPECT_EQ(s.multipliers[0], -5.0) << "the multipliers keep their layout";
}

// ---- set-up ----

TEST(SetupActiveSet, EqualitiesFirstAndRepeatedRowsAside) {
  ConstrainedProblem p;
  p.n = 3;
  p.rows = {{1, 1, 0}, {1, 1, 0}, {0, 1, 1}};
  p.rhs = {1, 1, 1};
  p.equalityRows = 2;
  ActiveSetContext s(p);
  s.x = {0.5, 0.5, 0.5};
  s.ctx.x = s.x;
  // At (0.5, 0.5, 0.5) each of the three rows gives exactly 1, so all are tight, the repeated one
  // included. Sorting out dependence is left to the set-up.
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(s.ctx.activeLinearCount, 3);
  s.active = {2, 0, 1, 0, 0, 0, 0, 0};  // the inequality listed first
  s.ctx.activeConstraintList = s.active;
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  EXPECT_EQ(s.ctx.activeLinearCount, 2);
  EXPECT_EQ(s.ctx.dependentConstraintCount, 1);
  // The equalities are taken first: row 0 is accepted and its copy, row 1, set aside. Then the
  // inequality, row 2, is accepted, which gives 0, 2 and behind them 1.
  EXPECT_EQ(s.active[0], 0);
  EXPECT_EQ(s.active[1], 2);
  EXPECT_EQ(s.active[2], 1);
  test::ExpectRepresentationConsistent(s);
}

TEST(SetupActiveSet, BoundsOnlyFreeListByState) {
  ConstrainedProblem p;
  p.n = 5;
  p.lower = {0, 0, 0, 0, 1};
  p.upper = {1, 1, 1, 1, 1};
  ActiveSetContext s(p);
  s.state = {0, 1, 0, -1, 2};
  s.ctx.boundState = s.state;
  // Set by hand because CountViolations is not called here; the count has to match the three
  // nonzero states above.
  s.ctx.activeBoundCount = 3;
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  // Free parameters first (0, 2), then the held ones (1, 3, 4), each group in index order and
  // without regard to the kind of bound.
  EXPECT_EQ(s.free_list, (std::vector<std::int32_t>{0, 2, 1, 3, 4}));
}

TEST(SetupActiveSet, MultipliersByHandAndWrongSignMarked) {
  // x1 + x2 + x3 >= 1 and x3 >= 0 active at (0.5, 0.5, 0): g = lambda a +
  // mu e3 gives lambda = g1 and mu = g3 - g1.
  ConstrainedProblem p;
  p.n = 3;
  p.lower = {-DBL_MAX, -DBL_MAX, 0.0};
  p.upper = {DBL_MAX, DBL_MAX, DBL_MAX};
  p.rows = {{1, 1, 1}};
  p.rhs = {1};
  ActiveSetContext s(p);
  s.x = {0.5, 0.5, 0.0};
  s.ctx.x = s.x;
  s.g = {1.0, 1.0, 3.0};
  s.ctx.gradient = s.g;
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kLagrange, ReducedProblem{}, {}), 0);
  // Multipliers of bounds come before those of rows: mu = 3 - 1 = 2 at position 0, lambda = 1 at
  // position 1. Both signs are right, so no change is marked, and g lies in the span of the active
  // normals, which makes the projected gradient zero.
  EXPECT_NEAR(s.multipliers[0], 2.0, 1e-14);
  EXPECT_NEAR(s.multipliers[1], 1.0, 1e-14);
  EXPECT_EQ(s.ctx.activeSetChange, 0);
  EXPECT_NEAR(s.ctx.maxProjGradient, 0.0, 1e-14);

  // The new list has the old length, so it goes into the storage that the context already views.
  // Now mu = -1 - 1 = -2 has the wrong sign, and the set-up marks this with -1 without releasing
  // anything.
  s.g = {1.0, 1.0, -1.0};
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kLagrange, ReducedProblem{}, {}), 0);
  EXPECT_NEAR(s.multipliers[0], -2.0, 1e-14);
  EXPECT_EQ(s.ctx.activeSetChange, -1);
}

TEST(ComputeLagrangeMultipliers, NonlinearConstraintUsesItsJacobianRow) {
  // c(x) with Jacobian row (2, 1) and x2 >= 0 active: g = lambda (2, 1) +
  // mu e2 with g = (4, 5) gives lambda = 2, mu = 3.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {-DBL_MAX, 0.0};
  p.upper = {DBL_MAX, DBL_MAX};
  ActiveSetContext s(p);
  Vec jacobian = {2, 1};
  Vec values = {0};
  // The nonlinear constraint is wired up by hand. There are no linear rows, so general constraint
  // 0 is the nonlinear one and its normal comes from the Jacobian row.
  s.ctx.hasNonlinear = 1;
  s.ctx.constraintMode = 1;
  s.ctx.nonlinearCount = 1;
  s.ctx.nonlinearJacobian = jacobian;
  s.ctx.nonlinearValues = values;
  s.ctx.nullSpaceBasis = s.basis;
  s.ctx.constraintFactor = s.factor;
  s.g = {4, 5};
  ReducedProblem none;
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, kGeneralConstraint, 0, none),
            AddResult::kAdded);
  ASSERT_EQ(AddActiveConstraint(s.ctx.Solver(), false, false, bound_state::kAtLower, 1, none),
            AddResult::kAdded);
  EXPECT_EQ(s.ctx.activeNonlinearCount, 1);
  ASSERT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), false, std::span<const double>(s.g),
                                       std::span<double>(s.multipliers)),
            0);
  // The bound again comes first: lambda = 4 / 2 = 2 from the first component, then mu = 5 - 2 * 1
  // = 3 from the second.
  EXPECT_NEAR(s.multipliers[0], 3.0, 1e-14);
  EXPECT_NEAR(s.multipliers[1], 2.0, 1e-14);
}

// ---- release by multipliers ----

TEST(ComputeProjectedStep, BoundsOnlyReleasesTheWorstBound) {
  ConstrainedProblem p;
  p.n = 3;
  p.lower = {0, 0, 2};
  p.upper = {1, 1, 2};
  ActiveSetContext s(p);
  s.x = {0, 1, 2};
  s.ctx.x = s.x;
  s.g = {-2.0, 3.0, -100.0};
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  // State times g ranks the bounds: 1 * -2 = -2 for x1 at its lower bound and -1 * 3 = -3 for x2
  // at its upper one. The worse, x2, goes. The large gradient of x3 does not matter, as its equal
  // bounds keep it fixed.
  EXPECT_EQ(ComputeProjectedStep(s.ctx, ReducedProblem{}, false, {}), ProjectedStepResult::kReleased);
  EXPECT_EQ(s.state[1], bound_state::kFree);
  EXPECT_EQ(s.state[2], bound_state::kFixed);
  // The released parameter is reported counting from one, so index 1 appears as 2 and zero stays
  // available for no change.
  EXPECT_EQ(s.ctx.activeSetChange, 2);
  EXPECT_EQ(s.ctx.skipTests, -1);
  EXPECT_EQ(s.ctx.activeBoundCount, 2);
}

TEST(ComputeProjectedStep, BoundsOnlyReleasedParameterTradesPlacesWithTheFirstHeldOne) {
  // All four parameters at their lower bounds: the set-up lists them in
  // index order, all in the bound section. g = (1, 1, -5, 1): x3 alone has
  // -state x g above the tolerance; it trades places with x1 at the head
  // of the bound section, which leaves (x3 | x2, x1, x4).
  ConstrainedProblem p;
  p.n = 4;
  p.lower = {0, 0, 0, 0};
  p.upper = {1, 1, 1, 1};
  ActiveSetContext s(p);
  s.g = {1.0, 1.0, -5.0, 1.0};
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  ASSERT_EQ(s.free_list, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(ComputeProjectedStep(s.ctx, ReducedProblem{}, false, {}), ProjectedStepResult::kReleased);
  EXPECT_EQ(s.ctx.activeSetChange, 3);
  EXPECT_EQ(s.free_list, (std::vector<std::int32_t>{2, 1, 0, 3}));
  EXPECT_EQ(s.ctx.activeBoundCount, 3);
  EXPECT_EQ(s.state[2], bound_state::kFree);
}

// Both cases describe the same matrix with H11 = -1 and H22 = 4; the storage tells how the list is
// to be read. Only the reported reason differs between them.
struct CurvatureCase {
  const char* name;
  int storage;
  Vec hessian;  // the diagonal (storage 2) or the packed lower triangle
  ProjectedStepResult expected;
};

void PrintTo(const CurvatureCase& c, std::ostream* os) { *os << c.name; }

class BoundsOnlyReleaseWithoutCurvature : public ::testing::TestWithParam<CurvatureCase> {};

TEST_P(BoundsOnlyReleaseWithoutCurvature, AppendsAUnitRowAndSaysWhy) {
  // x1 held at 0 with g1 = -3 is released; x2 is free with the factor
  // [2] (H22 = 4). H11 = -1: no positive curvature along x1, so the factor
  // gains the unit row (0, 1); the result names the diagonal entry or the
  // pivot.
  const CurvatureCase& c = GetParam();
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0, 0};
  p.upper = {1, 1};
  ActiveSetContext s(p);
  s.x = {0.0, 0.5};
  s.ctx.x = s.x;
  s.g = {-3.0, 0.0};
  s.ctx.hessianStorage = c.storage;
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  // The storage has room for two rows although the order is 1: the release appends a row in place,
  // and the span it receives cannot grow.
  Vec factor(PackedSize(2), 0.0);
  factor[0] = 2.0;
  int order = 1;
  ReducedProblem reduced;
  reduced.matrixMode = ReducedMatrix::kCholeskyFactor;
  reduced.order = &order;
  reduced.matrix = factor;
  // The released x1 is appended behind x2 in the factor. The existing entry 2 must survive, and
  // the new row has no coupling because H21 = 0.
  EXPECT_EQ(ComputeProjectedStep(s.ctx, reduced, false, c.hessian), c.expected);
  EXPECT_EQ(order, 2);
  EXPECT_EQ(factor[0], 2.0);
  EXPECT_EQ(factor[1], 0.0);
  EXPECT_EQ(factor[2], 1.0);
  EXPECT_EQ(s.state[0], bound_state::kFree);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, BoundsOnlyReleaseWithoutCurvature,
    ::testing::Values(CurvatureCase{"Diagonal",
                                    storage::kDiagonal,
                                    {-1.0, 4.0},
                                    ProjectedStepResult::kReleasedWithoutDiagonalCurvature},
                      CurvatureCase{"Packed",
                                    storage::kPacked,
                                    {-1.0, 0.0, 4.0},
                                    ProjectedStepResult::kReleasedWithoutFactorCurvature}),
    [](const ::testing::TestParamInfo<CurvatureCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(ComputeProjectedStep, ReleasesTheBoundWhoseDirectionIsFree) {
  // x1 >= 0 and x1 + x2 >= 1 active at (0, 1), g = (-1, 1): lambda = 1,
  // mu = -2; releasing x1 >= 0 lets -ZZ'g = (1, -1) move along the row.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0.0, -DBL_MAX};
  p.upper = {DBL_MAX, DBL_MAX};
  p.rows = {{1, 1}};
  p.rhs = {1};
  ActiveSetContext s(p);
  s.x = {0.0, 1.0};
  s.ctx.x = s.x;
  s.g = {-1.0, 1.0};
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kLagrange, ReducedProblem{}, {}), 0);
  // From g = lambda (1, 1) + mu (1, 0): the second component gives lambda = 1 and the first mu =
  // -1 - 1 = -2.
  EXPECT_NEAR(s.multipliers[0], -2.0, 1e-14);
  EXPECT_NEAR(s.multipliers[1], 1.0, 1e-14);
  EXPECT_EQ(ComputeProjectedStep(s.ctx, ReducedProblem{}, false, {}), ProjectedStepResult::kReleased);
  EXPECT_EQ(s.ctx.activeSetChange, 1);
  EXPECT_EQ(s.state[0], bound_state::kFree);
  EXPECT_EQ(s.ctx.activeLinearCount, 1);
  // The check compares magnitudes and a sign, so it does not depend on how the step is scaled. A
  // positive first component moves x1 away from its bound into the feasible side.
  EXPECT_NEAR(std::fabs(s.diff[0]), std::fabs(s.diff[1]), 1e-14) << "direction along the row";
  EXPECT_GT(s.diff[0], 0.0);
  test::ExpectRepresentationConsistent(s);
}

TEST(ComputeProjectedStep, BlockedSingleReleaseIsPutBack) {
  // x1 >= 0 and x2 >= 0 held at the origin, the row -x1 + x2 >= 0 tight
  // there but not in the active set.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0.0, 0.0};
  p.upper = {DBL_MAX, DBL_MAX};
  p.rows = {{-1, 1}};
  p.rhs = {0};
  ActiveSetContext s(p);
  s.x = {0.0, 0.0};
  s.ctx.x = s.x;
  // Only x1 >= 0 (multiplier -1) has the wrong sign; releasing it moves
  // along -Z Z'g, which the row -x1 + x2 >= 0 blocks at once.
  s.g = {-1.0, 0.5};
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  s.active[0] = 0;
  s.ctx.activeLinearCount = 0;  // the row stays inactive, only the bounds are held
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  ASSERT_EQ(s.ctx.activeBoundCount, 2);
  // Freeing x1 gives the direction (1, 0), along which -x1 + x2 falls below zero at once. The
  // bound of x2 has the right sign (0.5), so there is no other candidate; the trial release is
  // undone and state and count return to their old values.
  EXPECT_EQ(ComputeProjectedStep(s.ctx, ReducedProblem{}, false, {}), ProjectedStepResult::kNothingReleased);
  EXPECT_EQ(s.ctx.activeSetChange, 0);
  EXPECT_EQ(s.ctx.activeBoundCount, 2);
  EXPECT_EQ(s.state[0], bound_state::kAtLower);
}

TEST(ComputeProjectedStep, GroupReleaseWhenEverySingleReleaseIsBlocked) {
  // Both bounds held at the origin with g = (-1, -1); the rows -x1 + x2 >= 0
  // and x1 - x2 >= 0 are tight there but inactive. Freeing x1 alone moves
  // along (1, 0), which the first row blocks; freeing x2 alone is blocked by
  // the second; freeing both moves along (1, 1), which neither blocks.
  ConstrainedProblem p;
  p.n = 2;
  p.lower = {0.0, 0.0};
  p.upper = {DBL_MAX, DBL_MAX};
  p.rows = {{-1, 1}, {1, -1}};
  p.rhs = {0, 0};
  ActiveSetContext s(p);
  s.x = {0.0, 0.0};
  s.ctx.x = s.x;
  s.g = {-1.0, -1.0};
  ASSERT_EQ(CountViolations(s.ctx.Solver(), s.ctx.Progress(), true, false, 0), ViolationState::kNoViolation);
  // Both rows are tight at the origin, so CountViolations lists them as active. Clearing the count
  // before the set-up leaves them as possible obstacles for a step without holding them.
  s.ctx.activeLinearCount = 0;  // only the bounds are held
  ASSERT_EQ(SetupActiveSet(s.ctx, false, MultiplierMode::kNone, ReducedProblem{}, {}), 0);
  ASSERT_EQ(s.ctx.activeBoundCount, 2);
  EXPECT_EQ(ComputeProjectedStep(s.ctx, ReducedProblem{}, false, {}), ProjectedStepResult::kReleased);
  // INT_MAX marks a release of several constraints, where no single index could name the change.
  EXPECT_EQ(s.ctx.activeSetChange, INT_MAX);
  EXPECT_EQ(s.ctx.activeBoundCount, 0);
  EXPECT_EQ(s.ctx.activeLinearCount, 0);
  EXPECT_EQ(s.ctx.skipTests, -1);
  test::ExpectRepresentationConsistent(s);
}

// ---- reached bounds ----

TEST(ActivateReachedBounds, HoldsReachedBoundsAndRowsAndCountsViolations) {
  ConstrainedProblem p;
  p.n = 3;
  p.lower = {0.0, -DBL_MAX, -DBL_MAX};
  p.upper = {DBL_MAX, 1.0, DBL_MAX};
  p.rows = {{0, 0, 1}};
  p.rhs = {2.0};
  ActiveSetContext s(p);
  // The tolerance is 1e-8 (|b| + 1): 2e-8 for the bound 1 and 3e-8 for the row's 2. So x1 sits on
  // its bound, x2 oversteps its bound by ten tolerances, and the row is within half a tolerance of
  // its right-hand side.
  s.x = {0.0, 1.0 + 10 * 2e-8, 2.0 + 0.5 * 3e-8};
  s.ctx.x = s.x;
  ReducedProblem none;
  EXPECT_EQ(ActivateReachedBounds(s.ctx.Solver(), none, true), -1);
  EXPECT_EQ(s.state[0], bound_state::kAtLower);
  // A bound overstepped beyond the tolerance is not held, so x2 stays free and counts as the
  // violation. The held x1 moves to the last place of free_list, where the bound section begins.
  EXPECT_EQ(s.state[1], bound_state::kFree);
  EXPECT_EQ(s.ctx.activeBoundCount, 1);
  EXPECT_EQ(s.free_list[2], 0);
  EXPECT_EQ(s.ctx.activeLinearCount, 1);
  EXPECT_EQ(s.ctx.skipTests, 2);
  test::ExpectRepresentationConsistent(s);
}

}  // namespace
}  // namespace kestrel::optimizer
