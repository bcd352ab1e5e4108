// Ridge modification and start placement on hand-computed cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/ridge_modification.h"
#include "optimizer/numerics/start_placement.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

// Runs ModifyHessianRidge and PlaceStartInBounds on one to three parameters and compares return
// code, ridge, factor, position and state with known values. The ridge tests build this fixture,
// whose context looks into the fixture's own vectors: the call reads the Hessian and leaves its
// factor there, and the test reads the vectors back. Each test must set paramCount before the
// call, because three stored values may be a packed matrix of order 2 or a diagonal of order 3.
// The placement tests attach local variables to a context in the same way, so a move shows up
// directly in the local x.
struct RidgeFixture {
  explicit RidgeFixture(std::vector<double> h) : hessian(std::move(h)), factor(hessian.size()), work(4) {
    ctx.paramCount = 0;
    ctx.packedHessian = hessian;
    ctx.packedWork = factor;
  }
  OptimizerContext ctx;
  std::vector<double> hessian, factor, work;
};

TEST(ModifyHessianRidge, PositiveDefiniteKeepsPlainCholesky) {
  // Packed rows of [[4, 2], [2, 3]]. The factor is 2, then 2/2 = 1, then sqrt(3 - 1) = 1.414, so
  // no pivot needs raising and the ridge must stay exactly 0.
  RidgeFixture r({4, 2, 3});
  r.ctx.paramCount = 2;
  int order = 0;
  ASSERT_EQ(ModifyHessianRidge(r.ctx.Shape(), r.ctx.Settings(), r.ctx.Iterate(), r.ctx.Work(),
                               r.ctx.ActiveSet(), r.ctx.Progress(), HessianStorage::kPacked,
                               FactorKind::kPackedCholesky, 0, order, std::span<double>(r.work)),
            0);
  int info = 0;
  const auto lapack = test::LapackCholeskyPacked(r.hessian, 2, &info);
  for (int p = 0; p < 3; ++p) EXPECT_NEAR(r.factor[p], lapack[p], 1e-15);
  EXPECT_EQ(r.ctx.ridge, 0.0);
  EXPECT_EQ(order, 2);
}

TEST(ModifyHessianRidge, IndefiniteGetsGillMurrayIncrease) {
  RidgeFixture r({1, 0, -1});
  r.ctx.paramCount = 2;
  int order = 0;
  ASSERT_EQ(ModifyHessianRidge(r.ctx.Shape(), r.ctx.Settings(), r.ctx.Iterate(), r.ctx.Work(),
                               r.ctx.ActiveSet(), r.ctx.Progress(), HessianStorage::kPacked,
                               FactorKind::kPackedCholesky, 0, order, std::span<double>(r.work)),
            0);
  EXPECT_EQ(r.ctx.ridge, 2.0);  // d = (1, 1): the second diagonal raised from -1 to 1
  EXPECT_EQ(r.factor[0], 1.0);
  EXPECT_EQ(r.factor[1], 0.0);
  EXPECT_EQ(r.factor[2], 1.0);
}

TEST(ModifyHessianRidge, DiagonalShiftToMinimum) {
  // With diagonal storage these three values are the whole diagonal, so paramCount is 3 and not 2
  // as in the packed tests.
  RidgeFixture r({2, 1e-7, 5});
  r.ctx.paramCount = 3;
  r.ctx.hessianStorage = storage::kDiagonal;
  int order = 0;
  ASSERT_EQ(ModifyHessianRidge(r.ctx.Shape(), r.ctx.Settings(), r.ctx.Iterate(), r.ctx.Work(),
                               r.ctx.ActiveSet(), r.ctx.Progress(), HessianStorage::kDiagonal,
                               FactorKind::kDiagonal, 0, order, std::span<double>(r.work)),
            0);
  // The smallest element sets the shift, and the same shift goes onto every element: 2 becomes 2 +
  // h although it was large enough already, and 1e-7 becomes kMinimumDiagonal. The factor holds
  // the square roots of the shifted values.
  const double h = kMinimumDiagonal - 1e-7;
  EXPECT_DOUBLE_EQ(r.ctx.ridge, h);
  EXPECT_DOUBLE_EQ(r.factor[0], std::sqrt(2 + h));
  EXPECT_DOUBLE_EQ(r.factor[1], std::sqrt(1e-7 + h));
  // Here the smallest element, 1e-3, needs no raising, so the ridge stays 0.
  RidgeFixture fine({2, 1e-3, 5});
  fine.ctx.paramCount = 3;
  ASSERT_EQ(ModifyHessianRidge(fine.ctx.Shape(), fine.ctx.Settings(), fine.ctx.Iterate(), fine.ctx.Work(),
                               fine.ctx.ActiveSet(), fine.ctx.Progress(), HessianStorage::kDiagonal,
                               FactorKind::kDiagonal, 0, order, std::span<double>(fine.work)),
            0);
  EXPECT_EQ(fine.ctx.ridge, 0.0);
}

TEST(ModifyHessianRidge, NonFiniteHessianGivesUp) {
  // The NaN is the off-diagonal element; both diagonal values are good, so looking at the diagonal
  // of the input alone would not find it.
  RidgeFixture r({1, std::numeric_limits<double>::quiet_NaN(), 1});
  r.ctx.paramCount = 2;
  int order = 0;
  EXPECT_EQ(ModifyHessianRidge(r.ctx.Shape(), r.ctx.Settings(), r.ctx.Iterate(), r.ctx.Work(),
                               r.ctx.ActiveSet(), r.ctx.Progress(), HessianStorage::kPacked,
                               FactorKind::kPackedCholesky, 0, order, std::span<double>(r.work)),
            -1);
}

struct PlacementCase {
  const char* name;
  double lower, upper, x;
  int mode;
  double expected_x;
  int expected_state;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const PlacementCase& test_case, std::ostream* out) { *out << test_case.name; }

class StartPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(StartPlacement, MovesAndClassifies) {
  const PlacementCase& c = GetParam();
  OptimizerContext ctx;
  double lower = c.lower, upper = c.upper, x = c.x;
  // Starting from 9 means that the expected state has to be written by the call and cannot be left
  // over from a zero.
  std::int32_t state = 9;
  ctx.paramCount = 1;
  ctx.hasBounds = 1;
  ctx.lowerBounds = std::span(&lower, 1);
  ctx.upperBounds = std::span(&upper, 1);
  ctx.x = std::span(&x, 1);
  ctx.boundState = std::span(&state, 1);
  const int active = PlaceStartInBounds(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Constraints(),
                                        ctx.ActiveSet(), c.mode);
  EXPECT_DOUBLE_EQ(x, c.expected_x);
  EXPECT_EQ(state, c.expected_state);
  // The return value counts the parameters held by a bound. With one parameter that is 1 for any
  // nonzero state and 0 for a free one.
  EXPECT_EQ(active, c.expected_state != 0 ? 1 : 0);
}

// On [0, 10] the slight move goes in by 0.01, a thousandth of the range, and the full move by 1, a
// tenth. On [0, 2] the full move ends at the midpoint 1. With no upper bound (DBL_MAX) the
// distance no longer comes from the range: 5 moves by 1 to 6, and -1000 moves by 100, a tenth of
// its size, to -900. Bounds 1e-9 apart count as equal, and x goes to the lower one.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartPlacement,
    ::testing::Values(
        PlacementCase{"ProjectBelowLower", 0, 10, -3, kProjectOnly, 0, bound_state::kAtLower},
        PlacementCase{"MoveSlightlyInside", 0, 10, -3, kMoveInsideSlightly, 0.01, bound_state::kFree},
        PlacementCase{"MoveInside", 0, 10, -3, kMoveInside, 1.0, bound_state::kFree},
        PlacementCase{"NarrowRangeGivesMidpoint", 0, 2, 0, kMoveInside, 1.0, bound_state::kFree},
        PlacementCase{"LowerOnlySmall", 5, DBL_MAX, 5, kMoveInsideSlightly, 6.0, bound_state::kFree},
        PlacementCase{"LowerOnlyLarge", -1000, DBL_MAX, -1000, kMoveInside, -900.0, bound_state::kFree},
        PlacementCase{"NearlyEqualBoundsFix", 3, 3 + 1e-9, 7, kProjectOnly, 3.0, bound_state::kFixed},
        PlacementCase{"ProjectAboveUpper", 0, 10, 10 + 1e-9, kProjectOnly, 10.0, bound_state::kAtUpper}),
    [](const ::testing::TestParamInfo<PlacementCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique in the table and made of
      // letters and digits.
      return std::string(param_info.param.name);
    });

TEST(StartPlacementBounds, ContradictoryBoundsAreAnError) {
  OptimizerContext ctx;
  // Only the second pair contradicts itself (5 > 4). The first x, 2, lies above its upper bound 1
  // and would be projected to 1, so finding it unchanged shows that all bounds are checked before
  // anything moves.
  double lower[] = {0.0, 5.0}, upper[] = {1.0, 4.0}, x[] = {2.0, 4.5};
  std::int32_t state[] = {0, 0};
  ctx.paramCount = 2;
  ctx.hasBounds = 1;
  ctx.lowerBounds = lower;
  ctx.upperBounds = upper;
  ctx.x = x;
  ctx.boundState = state;
  EXPECT_EQ(PlaceStartInBounds(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(),
                               kProjectOnly),
            kContradictoryBounds);
  EXPECT_EQ(x[0], 2.0);  // nothing changed
  EXPECT_EQ(upper[1], 4.0);
}

TEST(StartPlacementBounds, NoBoundsChangesNothing) {
  // hasBounds keeps its default and no bounds or states are attached, so the call has to finish
  // without needing them.
  OptimizerContext ctx;
  double x = -3.0;
  ctx.paramCount = 1;
  ctx.x = std::span(&x, 1);
  EXPECT_EQ(PlaceStartInBounds(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(),
                               kMoveInside),
            0);
  EXPECT_EQ(x, -3.0);
}

}  // namespace
}  // namespace kestrel::optimizer
