// The two active-set operation tables (bounds only, and bounds with general
// linear rows) driven through their slots with the named modes: counting
// with and without marking the states, the set-up with and without the
// factor of the reduced Hessian (checked against Z'HZ formed by plain
// products), the release of a bound whose multiplier has the wrong sign
// (multipliers worked out by hand), and a start that no placement can make
// feasible. The expected states and points are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/constraints/general_operations.h"
#include "optimizer/numerics/active_set_operations.h"
#include "tests/optimizer/active_set_fixture.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

constexpr std::int32_t kUntouchedState = 7;
constexpr double kUntouchedWork = 99.0;

// The box 0 <= x <= 10 in three parameters; with `row`, also the equality
// x1 + x2 + x3 = 10, which the general table handles.
ConstrainedProblem SlotBoxProblem(bool row) {
  ConstrainedProblem p;
  p.n = 3;
  p.lower = {0, 0, 0};
  p.upper = {10, 10, 10};
  if (row) {
    p.rows = {{1, 1, 1}};
    p.rhs = {10};
    p.equalityRows = 1;
  }
  return p;
}

struct OperationsSlotCase {
  const char* name;
  const ActiveSetOperations& (*operations)();
  bool row;  // the problem has the equality row (general table only)
};

void PrintTo(const OperationsSlotCase& c, std::ostream* out) { *out << c.name; }

class ActiveSetOperationSlots : public ::testing::TestWithParam<OperationsSlotCase> {
 protected:
  ActiveSetOperationSlots() : s(SlotBoxProblem(GetParam().row)), ops(GetParam().operations()) {
    if (GetParam().row) s.ctx.activeSetOperations = &ops;
  }

  void Place(const Vec& x) {
    for (std::size_t i = 0; i < x.size(); ++i) s.x[i] = x[i];
  }

  // Point {0, 4, 6}: x1 on its lower bound, the row (when present) held.
  // The gradient {g1 + c, c, c} has the row multiplier c and the bound
  // multiplier g1 (bounds only: g1 + c is the bound's multiplier).
  void SetUpAtLowerBound(double boundMultiplier) {
    Place({0, 4, 6});
    const double c = 0.5;
    s.g[0] = (GetParam().row ? boundMultiplier : boundMultiplier - c) + c;
    s.g[1] = c;
    s.g[2] = c;
  }

  ActiveSetContext s;
  const ActiveSetOperations& ops;
};

TEST_P(ActiveSetOperationSlots, CountingMarksTheStatesOnlyWhenAsked) {
  Place({0, 4, 6});
  for (std::int32_t& state : s.state) state = kUntouchedState;
  EXPECT_EQ(ops.countViolations(s.ctx, ViolationMarking::kCountOnly, 0), 0);
  for (std::int32_t state : s.state) EXPECT_EQ(state, kUntouchedState) << "counting alone marks nothing";
  EXPECT_EQ(ops.countViolations(s.ctx, ViolationMarking::kMarkStates, 0), 0);
  EXPECT_EQ(s.state,
            (std::vector<std::int32_t>{bound_state::kAtLower, bound_state::kFree, bound_state::kFree}));

  // x1 one unit below its bound (the row still holds: -1 + 5 + 6 = 10).
  Place({-1, 5, 6});
  for (std::int32_t& state : s.state) state = kUntouchedState;
  EXPECT_EQ(ops.countViolations(s.ctx, ViolationMarking::kCountOnly, 0), 1);
  for (std::int32_t state : s.state) EXPECT_EQ(state, kUntouchedState);
}

TEST_P(ActiveSetOperationSlots, SetUpFactorsTheReducedHessianOnlyWhenTheActiveSetKeepsIt) {
  const int n = s.problem.n;
  const Vec hessian = test::RandomSpdPacked(n, 35);
  std::copy(hessian.begin(), hessian.end(), s.hessian.begin());
  for (const FactorKeeper keeper : {FactorKeeper::kTechnique, FactorKeeper::kActiveSet}) {
    SCOPED_TRACE(keeper == FactorKeeper::kTechnique ? "technique keeps the factor" : "active set keeps it");
    SetUpAtLowerBound(1.0);
    std::fill(s.work_matrix.begin(), s.work_matrix.end(), kUntouchedWork);
    ASSERT_EQ(ops.countViolations(s.ctx, ViolationMarking::kMarkStates, 0), 0);
    ASSERT_EQ(ops.setupActiveSet(s.ctx, keeper), SetupStatus::kReady);
    EXPECT_EQ(s.ctx.activeBoundCount, 1);
    EXPECT_EQ(s.ctx.activeLinearCount, GetParam().row ? 1 : 0);
    EXPECT_EQ(s.state[0], bound_state::kAtLower) << "the gradient presses x1 onto its bound";
    if (keeper == FactorKeeper::kTechnique) {
      for (double w : s.work_matrix) EXPECT_EQ(w, kUntouchedWork) << "no factor is made";
      continue;
    }
    // L L' = Z'HZ over the free space, L lower with a positive diagonal.
    const int nz = s.NullDimension();
    ASSERT_EQ(nz, GetParam().row ? 1 : 2);
    const Vec expected = test::ReducedHessianOracle(s, hessian);
    const Vec product = test::FactorProduct(s.work_matrix, nz);
    ASSERT_EQ(product.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(product[k], expected[k], 1e-12) << k;
    for (int i = 0; i < nz; ++i) EXPECT_GT(s.work_matrix[PackedIndex(i, i)], 0.0);
  }
}

TEST_P(ActiveSetOperationSlots, SetUpReportsAFactorThatCannotBeMade) {
  // H = -I: no reduced Hessian of it is positive definite.
  for (int i = 0; i < s.problem.n; ++i) s.hessian[PackedIndex(i, i)] = -1.0;
  SetUpAtLowerBound(1.0);
  ASSERT_EQ(ops.countViolations(s.ctx, ViolationMarking::kMarkStates, 0), 0);
  EXPECT_EQ(ops.setupActiveSet(s.ctx, FactorKeeper::kTechnique), SetupStatus::kReady);
  const SetupStatus status = ops.setupActiveSet(s.ctx, FactorKeeper::kActiveSet);
  EXPECT_EQ(status, SetupStatus::kFactorFailed);
  EXPECT_TRUE(Failed(status));
}

TEST_P(ActiveSetOperationSlots, ReleaseOfAWrongSignBoundAsksForANewFactor) {
  struct Release {
    double boundMultiplier;
    ReleaseStatus expected;
    std::int32_t stateAfter;
  };
  for (const Release r : {Release{1.0, ReleaseStatus::kFactorHolds, bound_state::kAtLower},
                          Release{-1.0, ReleaseStatus::kFactorMustBeRebuilt, bound_state::kFree}}) {
    SCOPED_TRACE(r.boundMultiplier);
    // Set up where the bound holds, then turn the gradient.
    SetUpAtLowerBound(1.0);
    ASSERT_EQ(ops.countViolations(s.ctx, ViolationMarking::kMarkStates, 0), 0);
    ASSERT_EQ(ops.setupActiveSet(s.ctx, FactorKeeper::kTechnique), SetupStatus::kReady);
    SetUpAtLowerBound(r.boundMultiplier);
    s.ctx.activeSetChange = 0;
    const ReleaseStatus status = ops.computeProjectedStep(s.ctx, FactorHandling::kCallerRefactors);
    EXPECT_EQ(status, r.expected);
    EXPECT_EQ(FactorMustBeRebuilt(status), r.expected == ReleaseStatus::kFactorMustBeRebuilt);
    EXPECT_EQ(s.state[0], r.stateAfter);
    if (r.expected == ReleaseStatus::kFactorMustBeRebuilt) {
      EXPECT_EQ(s.ctx.activeSetChange, 1) << "x1's bound: parameter index + 1";
      EXPECT_EQ(s.ctx.activeBoundCount, 0);
    }
  }
}

TEST_P(ActiveSetOperationSlots, ContradictoryBoundsFailWithTheStartKept) {
  // x2's upper bound lies below its lower bound.
  s.upper[1] = -5.0;
  for (const StartPlacement placement : {StartPlacement::kOntoBound, StartPlacement::kIntoInterior}) {
    Place({-1, 5, 6});
    const StartFeasibility result = ops.makeStartFeasible(s.ctx, placement);
    EXPECT_TRUE(Failed(result)) << Code(result);
    EXPECT_EQ(s.x[0], -1.0);
    EXPECT_EQ(s.x[1], 5.0);
    EXPECT_EQ(s.x[2], 6.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ActiveSetOperationSlots,
                         ::testing::Values(OperationsSlotCase{"BoundsOnly", &BoundActiveSetOperations, false},
                                           OperationsSlotCase{"GeneralWithEqualityRow",
                                                              &GeneralActiveSetOperations, true}),
                         [](const ::testing::TestParamInfo<OperationsSlotCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::optimizer
