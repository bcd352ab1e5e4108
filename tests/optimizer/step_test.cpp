// Ratio test, first trial step, search direction and bent steps on crafted
// one- and two-dimensional cases whose answers are computed by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/step_direction.h"

namespace kestrel::optimizer {
namespace {

// A bounds-only (and optionally linear-row) problem of n parameters.
struct BoxProblem {
  // The context holds views, not copies: the body points them at the vectors once these have their
  // size, and a later write such as p.lower[0] = 0.0 is then seen through ctx. Assign new values
  // with the same length n so that the storage stays in place, and don't copy a BoxProblem, since
  // the copy's context would still point at the first one's arrays.
  explicit BoxProblem(int n)
      : lower(n, kNoLowerBound),
        upper(n, kNoUpperBound),
        state(n, 0),
        order(n),
        x(n, 0.0),
        saved(n, 0.0),
        d(n, 0.0),
        g(n, 0.0),
        work(n, 0.0),
        row(n, 0.0) {
    // The identity order makes parameter i the i-th in the list; tests that need another order or
    // a parameter at a bound overwrite it.
    for (int i = 0; i < n; ++i) order[i] = i;
    ctx.paramCount = n;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.freeIndexList = order;
    ctx.x = x;
    ctx.xSaved = saved;
    ctx.direction = d;
    ctx.gradient = g;
    ctx.diffVector = work;
    ctx.rowWork = row;
  }
  OptimizerContext ctx;
  std::vector<double> lower, upper;
  std::vector<std::int32_t> state, order;
  std::vector<double> x, saved, d, g, work, row;
  std::vector<double> rows;  // one row of n after another
  std::vector<double> rhs;
  // AddRow gives each row the entry -1, and the ratio test is expected to examine rows marked that
  // way.
  std::vector<std::int32_t> active;

  // A row means a.x >= b, so an upper limit is entered with its signs turned: x1 + x2 <= 3 becomes
  // {-1, -1} and -3. The vector a must hold n values, because the row routine finds row k at
  // offset k * n.
  void AddRow(std::vector<double> a, double b) {
    rows.insert(rows.end(), a.begin(), a.end());
    rhs.push_back(b);
    active.push_back(-1);
    ctx.hasLinear = 1;
    ctx.linearRowCount = static_cast<int>(rhs.size());
    // Growing a vector can move its storage, so the views are set again after every insertion; a
    // view kept from the row before could point at freed memory.
    ctx.linearRows = rows;
    ctx.linearRhs = rhs;
    ctx.activeConstraintList = active;
    // The lambda captures nothing and takes all it needs from its arguments: code is the
    // zero-based row number, and out receives the n coefficients without the right-hand side.
    ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape& shape,
                              const ConstraintData& constraints, int code, std::span<double> out) {
      const auto n = static_cast<std::size_t>(shape.paramCount);
      for (std::size_t i = 0; i < n; ++i)
        out[i] = constraints.linearRows[static_cast<std::size_t>(code) * n + i];
    };
  }
};

TEST(FindBlockingConstraint, NothingToBlock) {
  BoxProblem p(2);
  p.d = {1.0, -1.0};
  // A start value that is no valid answer here, so the check below shows that the call writes
  // blocking even when nothing blocks.
  int blocking = 7;
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 0, 0, p.x, p.d, blocking, {}),
            0);
  EXPECT_EQ(p.ctx.maxFeasibleStep, 1.0);
  EXPECT_EQ(blocking, kNoBlockingConstraint);
  // The second of the three integers is now 1, which lifts the cap of 1 on the step; with nothing
  // in the way the result is then DBL_MAX.
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {}),
            0);
  EXPECT_EQ(p.ctx.maxFeasibleStep, DBL_MAX);
  EXPECT_EQ(blocking, kNoBlockingConstraint);
}

// The ratio is the distance to the bound over the speed towards it. Lower bound: (0.5 - 0) / 1 =
// 0.5, blocked by index 0. Upper bound: (2 - 1.5) / 0.25 = 2, which lies beyond the capped step of
// 1, so that no constraint is reported until the cap is lifted.
TEST(FindBlockingConstraint, LowerAndUpperBoundRatios) {
  BoxProblem p(1);
  p.ctx.hasBounds = 1;
  p.lower[0] = 0.0;
  p.x[0] = 0.5;
  p.d[0] = -1.0;
  int blocking = 0;
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 0, 0, p.x, p.d, blocking, {}),
            0);
  EXPECT_EQ(p.ctx.maxFeasibleStep, 0.5);
  EXPECT_EQ(blocking, 0);
  p.lower[0] = kNoLowerBound;
  p.upper[0] = 2.0;
  p.x[0] = 1.5;
  p.d[0] = 0.25;
  FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                         p.ctx.ActiveSet(), p.ctx.Progress(), 0, 0, 0, p.x, p.d, blocking, {});
  EXPECT_EQ(p.ctx.maxFeasibleStep, 1.0);  // ratio 2 capped
  EXPECT_EQ(blocking, kNoBlockingConstraint);
  FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                         p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {});
  EXPECT_EQ(p.ctx.maxFeasibleStep, 2.0);
  EXPECT_EQ(blocking, 1);  // n + 0: the upper bound
}

// Both ratios are 1 (1/1 and 2/2), so just the order decides. The list visits parameter 1 first,
// and an equal ratio found later must not replace it. The answer is the parameter's own index 1,
// not its position 0 in the list.
TEST(FindBlockingConstraint, TieGoesToFirstInActiveSetOrder) {
  BoxProblem p(2);
  p.ctx.hasBounds = 1;
  p.lower = {0.0, 0.0};
  p.x = {1.0, 2.0};
  p.d = {-1.0, -2.0};
  p.order = {1, 0};
  int blocking = 0;
  FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                         p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {});
  EXPECT_EQ(p.ctx.maxFeasibleStep, 1.0);
  EXPECT_EQ(blocking, 1);
}

// Parameter 0 is 1e-12 above its bound and moves towards it, which counts as being on the bound:
// the step is 0 and the result -1, although the linear row alone would allow 0.5.
TEST(FindBlockingConstraint, NearActiveBoundStopsAtOnceWithoutList) {
  BoxProblem p(2);
  p.ctx.hasBounds = 1;
  p.lower[0] = 0.0;
  p.x = {1e-12, 0.0};
  p.d = {-1.0, 1.0};
  p.AddRow({0.0, -1.0}, -0.5);  // -x2 >= -0.5 would block at 0.5
  int blocking = 0;
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {}),
            -1);
  EXPECT_EQ(p.ctx.maxFeasibleStep, 0.0);
  EXPECT_EQ(blocking, 0);
  std::int32_t list[2];
  // With a list passed, blocking changes its meaning from an index to the number of entries
  // written, and the indices go into the list. The row at ratio 0.5 is not near active and stays
  // out.
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, list),
            -1);
  EXPECT_EQ(blocking, 1);  // one entry listed
  EXPECT_EQ(list[0], 0);
}

// Slack is a.x - b and the rate is a.d. For the second row that is -1 + 1.5 = 0.5 against -1,
// hence 0.5, which beats the first row's 1. The limit argument 0 lets both rows take part.
TEST(FindBlockingConstraint, LinearRowBlocksAtItsRatio) {
  BoxProblem p(2);
  p.AddRow({-1.0, -1.0}, -3.0);  // x1 + x2 <= 3
  p.x = {1.0, 0.0};
  p.d = {1.0, 1.0};             // slack 2, rate -2: ratio 1
  p.AddRow({-1.0, 0.0}, -1.5);  // x1 <= 1.5: ratio 0.5
  int blocking = 0;
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {}),
            0);
  EXPECT_EQ(p.ctx.maxFeasibleStep, 0.5);
  // Constraint indices run through the n lower bounds, then the n upper bounds, then the rows, so
  // row k has index 2n + k; here that is 5.
  EXPECT_EQ(blocking, 2 * 2 + 1);
  // The limit n + 1 leaves the second row out.
  FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                         p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 3, p.x, p.d, blocking, {});
  EXPECT_EQ(p.ctx.maxFeasibleStep, 1.0);
  EXPECT_EQ(blocking, 4);
}

// The start lies outside the bound and moves further away. The positive result counts such
// constraints, which tells this case from the -1 of a bound that is merely near active; the step
// is 0 in both.
TEST(FindBlockingConstraint, ViolatedBoundCountsAndZeroesStep) {
  BoxProblem p(1);
  p.ctx.hasBounds = 1;
  p.lower[0] = 0.0;
  p.x[0] = -1.0;
  p.d[0] = -1.0;
  int blocking = 0;
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {}),
            1);
  EXPECT_EQ(p.ctx.maxFeasibleStep, 0.0);
}

// Parameter 1 is as close to its bound as in the near-active case, but its component is 1e-9 of
// the largest one. If it counted, it would hold the step to 1e-12 / 1e-9 = 0.001 or less.
TEST(FindBlockingConstraint, NegligibleComponentIgnored) {
  BoxProblem p(2);
  p.ctx.hasBounds = 1;
  p.lower[1] = 0.0;
  p.x = {0.0, 1e-12};
  p.d = {1.0, -1e-9};
  int blocking = 0;
  EXPECT_EQ(FindBlockingConstraint(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Slots(), p.ctx.Constraints(),
                                   p.ctx.ActiveSet(), p.ctx.Progress(), 0, 1, 0, p.x, p.d, blocking, {}),
            0);
  EXPECT_EQ(blocking, kNoBlockingConstraint);
}

// One row of the table below. The expected step holds for one parameter with saved value 1 and
// direction 1, as the test body sets them, so the step equals the distance moved.
struct InitialStepCase {
  const char* name;
  double instep;
  double last_decrease;
  double slope;
  int driver_iteration;
  int line_searches;
  double last_step;
  double expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const InitialStepCase& test_case, std::ostream* out) { *out << test_case.name; }

class InitialStep : public ::testing::TestWithParam<InitialStepCase> {};

TEST_P(InitialStep, FollowsTheStepOptions) {
  const InitialStepCase& c = GetParam();
  BoxProblem p(1);
  p.saved[0] = 1.0;
  p.d[0] = 1.0;
  p.ctx.instep = c.instep;
  p.ctx.fDecrease = c.last_decrease;
  p.ctx.itersSinceRestart = c.driver_iteration;
  p.ctx.lineSearchCount = c.line_searches;
  p.ctx.stepLength = c.last_step;
  // An unlimited feasible step keeps the cap out of these cases, so the result comes from the step
  // options alone.
  p.ctx.maxFeasibleStep = DBL_MAX;
  EXPECT_DOUBLE_EQ(ChooseInitialStep(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Counters(),
                                     p.ctx.Progress(), c.slope),
                   c.expected);
}

// The two LargeDecrease rows share decrease 4 and slope -1 and differ in the counters: 1 at the
// start, 10 later. With instep set, the step is instep times the last step, 2 * 0.3 = 0.6, but in
// the first iteration it is 1, neither 5 nor 5 * 0.3.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialStep,
    ::testing::Values(InitialStepCase{"FirstIterationNoSlope", kUnset, kUnset, 0.0, 0, 1, 0.0, 1.0},
                      InitialStepCase{"NegligibleSlope", kUnset, kUnset, -1e-20, 0, 1, 0.0, 1.0},
                      InitialStepCase{"LargeDecreaseDampedEarly", kUnset, 4.0, -1.0, 0, 1, 0.0, 1.0},
                      InitialStepCase{"LargeDecreaseLater", kUnset, 4.0, -1.0, 3, 9, 0.0, 10.0},
                      InitialStepCase{"SmallDecreaseRaisedToTenth", kUnset, 0.001, -1.0, 3, 9, 0.0, 0.1},
                      InitialStepCase{"InstepTimesLastStep", 2.0, kUnset, -1.0, 3, 9, 0.3, 0.6},
                      InitialStepCase{"InstepFirstIteration", 5.0, kUnset, -1.0, 0, 9, 0.3, 1.0}),
    [](const ::testing::TestParamInfo<InitialStepCase>& param_info) {
      // GoogleTest builds the test's name from this string, so names must be unique and hold
      // letters and digits without spaces.
      return std::string(param_info.param.name);
    });

// A step of 1 would move x by 1e-12, lost beside 1000. The step is raised until the move is 1e-8
// of x: 1e-8 * 1000 / 1e-12 = 1e7.
TEST(ChooseInitialStep, TinyDirectionRaisedToRelativeMoveAndCappedByFeasibleStep) {
  BoxProblem p(1);
  p.saved[0] = 1000.0;
  p.d[0] = 1e-12;
  p.ctx.maxFeasibleStep = DBL_MAX;
  p.ctx.lineSearchCount = 1;
  EXPECT_DOUBLE_EQ(ChooseInitialStep(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Counters(),
                                     p.ctx.Progress(), 0.0),
                   1e7);
  // The feasible step wins over the smallest useful move: 3 is returned although it moves x by
  // just 3e-12.
  p.ctx.maxFeasibleStep = 3.0;
  EXPECT_DOUBLE_EQ(ChooseInitialStep(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Counters(),
                                     p.ctx.Progress(), 0.0),
                   3.0);
}

// 1e-310 is below the smallest normal double. The relative-move rule would ask for a step near
// 1e302 here; the answer is exactly 0 instead.
TEST(ChooseInitialStep, NegligibleDirectionGivesNoStep) {
  BoxProblem p(2);
  p.saved = {1.0, 1.0};
  p.d = {0.0, 1e-310};
  p.ctx.maxFeasibleStep = DBL_MAX;
  EXPECT_EQ(ChooseInitialStep(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Counters(),
                              p.ctx.Progress(), 0.0),
            0.0);
}

TEST(ComputeSearchDirection, NewtonStepSolvesWithTheFactor) {
  BoxProblem p(2);
  // The packed triangle holds (0,0), (1,0), (1,1). It is factored in place, so from the next call
  // on h is the factor, which is what the solve needs.
  std::vector<double> h = {4.0, 1.0, 3.0};
  double log_det = 0.0;
  ASSERT_EQ(FactorPackedCholesky(2, 1e-8, log_det, h, h), 0);
  p.g = {1.0, 2.0};
  std::vector<double> v(2), w(2);
  ASSERT_EQ(ComputeSearchDirection(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Work(),
                                   p.ctx.ActiveSet(), 1, 0, FactorKind::kPackedCholesky, 2, v, w, h),
            0);
  // -[[4,1],[1,3]]^-1 (1,2) = -(1/11)(3-2, -1+8)
  EXPECT_NEAR(w[0], -1.0 / 11.0, 1e-15);
  EXPECT_NEAR(w[1], -7.0 / 11.0, 1e-15);
}

// The last packed element is the second diagonal entry, and a solve would divide by it. The
// direction is then the negated gradient, exact because just signs change, and the return code
// tells the caller that it is not a Newton step.
TEST(ComputeSearchDirection, FailedSolveFallsBackToSteepestDescent) {
  BoxProblem p(2);
  const std::vector<double> bad = {1.0, 0.0, 0.0};  // zero pivot in row 1
  p.g = {1.0, 2.0};
  std::vector<double> v(2), w(2);
  EXPECT_EQ(ComputeSearchDirection(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Work(),
                                   p.ctx.ActiveSet(), 1, 0, FactorKind::kPackedCholesky, 2, v, w, bad),
            kDirectionFellBack);
  EXPECT_EQ(w, (std::vector<double>{-1.0, -2.0}));
}

// The first two list entries are free, so the gradient is gathered as (g3, g1) = (2, 1). The
// inverse gives (4, 3), which is negated and scattered back to parameters 3 and 1. Parameter 2
// gets 0, whatever its gradient of 5.
TEST(ComputeSearchDirection, FreeParametersOnlyAndInverseProduct) {
  BoxProblem p(3);
  p.ctx.hasBounds = 1;
  p.ctx.activeBoundCount = 1;
  p.order = {2, 0, 1};  // parameter 1 at a bound
  p.g = {1.0, 5.0, 2.0};
  const std::vector<double> inverse = {2.0, 0.0, 3.0};  // diag(2, 3) over (x3, x1)
  std::vector<double> v(3), w(3);
  ASSERT_EQ(ComputeSearchDirection(p.ctx.Shape(), p.ctx.Settings(), p.ctx.Iterate(), p.ctx.Work(),
                                   p.ctx.ActiveSet(), -1, 0, FactorKind::kByProblem, 2, v, w, inverse),
            0);
  EXPECT_EQ(w, (std::vector<double>{-3.0, 0.0, -4.0}));
}

TEST(ProjectStepOntoBounds, BentStepAlongTheUpperBound) {
  BoxProblem p(2);
  p.ctx.hasBounds = 1;
  p.lower = {0.0, 0.0};
  p.upper = {1.0, 1.0};
  p.saved = {0.9, 0.2};
  p.d = {1.0, 0.5};
  p.g = {-1.0, -1.0};
  double slope = -1.5;
  ASSERT_EQ(ProjectStepOntoBounds(p.ctx, 0, slope), 1);
  EXPECT_NEAR(p.d[0], 0.1, 1e-15);
  EXPECT_EQ(p.d[1], 0.5);
  EXPECT_NEAR(slope, -0.6, 1e-15);
  EXPECT_EQ(p.ctx.maxFeasibleStep, 1.0);
}

// The bound leaves 0.999 of the full step, so there is little to gain from bending. The result 0
// means that the slope passed in still holds, while maxFeasibleStep is set all the same.
TEST(ProjectStepOntoBounds, LateBlockTriesNothing) {
  BoxProblem p(1);
  p.ctx.hasBounds = 1;
  p.upper = {1.0};
  p.saved = {0.001};
  p.d = {1.0};  // blocked at 0.999
  p.g = {-1.0};
  double slope = -1.0;
  EXPECT_EQ(ProjectStepOntoBounds(p.ctx, 0, slope), 0);
  EXPECT_DOUBLE_EQ(p.ctx.maxFeasibleStep, 0.999);
  EXPECT_EQ(slope, -1.0);
}

}  // namespace
}  // namespace kestrel::optimizer
