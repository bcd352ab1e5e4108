// The trust-region step against hand-solved subproblems, and the smallest
// singular value estimate against the exact singular values of small
// triangular factors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/smallest_singular.h"
#include "optimizer/techniques/trust_region.h"
#include "optimizer/techniques/trust_region_state.h"
#include "optimizer/techniques/trust_region_step.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

// The scaled system of a two-parameter problem without constraints.
struct StepFixture {
  explicit StepFixture(Vec hessian, Vec gradient, double radius)
      : M(std::move(hessian)), b(2), direction(2), work(3), reduced(10), diff(3) {
    b[0] = -gradient[0];
    b[1] = -gradient[1];
    ctx.paramCount = 2;
    ctx.packedHessian = M;
    ctx.gradientSaved = b;
    ctx.packedWork = work;
    ctx.reducedDirection = reduced;
    ctx.diffVector = diff;
    ctx.direction = direction;
    ctx.trustRadius = radius;
    ctx.singularityTol = 1e-8;
  }
  TrustRegionStepParts Parts() {
    return {ctx.Shape(),     ctx.Settings(), ctx.Iterate(), ctx.Work(),
            ctx.ActiveSet(), ctx.Progress(), ctx.Counters()};
  }
  double Model(const Vec& g, const Vec& h) const {
    const double s0 = direction[0];
    const double s1 = direction[1];
    return g[0] * s0 + g[1] * s1 + 0.5 * (h[0] * s0 * s0 + 2 * h[1] * s0 * s1 + h[2] * s1 * s1);
  }
  OptimizerContext ctx;
  TrustRegionState state;
  Vec M, b, direction, work, reduced, diff;
};

// H positive definite with the Newton step inside the region: the Newton
// step itself, shift 0, predicted reduction g'H^-1 g / 2.
TEST(TrustRegionStep, NewtonStepInsideTheRegion) {
  const Vec h = {2.0, 0.0, 4.0};
  const Vec g = {1.0, 2.0};
  StepFixture fx(h, g, 10.0);
  int ka = -1;
  ComputeTrustRegionStep(fx.state, fx.Parts(), ka);
  EXPECT_NEAR(fx.direction[0], -0.5, 1e-14);
  EXPECT_NEAR(fx.direction[1], -0.5, 1e-14);
  EXPECT_EQ(fx.ctx.stepParameter, 0.0);
  EXPECT_NEAR(fx.ctx.slope, 0.5 * (0.5 + 1.0), 1e-14);
  EXPECT_NEAR(fx.state.gradStep, -1.5, 1e-14);
  EXPECT_EQ(fx.M, h);  // the diagonal is put back
}

// H = I, g = (3, 4), radius 1: the solution is -g/|g| with shift |g| - 1 = 4;
// the iteration accepts a step within 10% of the radius along -g.
TEST(TrustRegionStep, ShiftedStepOnTheBoundary) {
  const Vec h = {1.0, 0.0, 1.0};
  const Vec g = {3.0, 4.0};
  StepFixture fx(h, g, 1.0);
  int ka = -1;
  ComputeTrustRegionStep(fx.state, fx.Parts(), ka);
  const double length = std::hypot(fx.direction[0], fx.direction[1]);
  EXPECT_GE(length, 0.9);
  EXPECT_LE(length, 1.1);
  EXPECT_NEAR(fx.direction[0] / length, -0.6, 1e-12);
  EXPECT_NEAR(fx.direction[1] / length, -0.8, 1e-12);
  EXPECT_NEAR(fx.ctx.stepParameter, 5.0 / length - 1.0, 1e-12);
}

// The hard case: H = diag(-1, 1), g = (0, 1), radius 2. The minimiser over
// |s| <= 2 is s = (+-sqrt(3.75), -0.5) with model value -2.25 (shift 1,
// (H + I) s = -g leaves s1 = -0.5 and the boundary fixes |s1|).
TEST(TrustRegionStep, HardCaseMovesAlongTheNullVector) {
  const Vec h = {-1.0, 0.0, 1.0};
  const Vec g = {0.0, 1.0};
  StepFixture fx(h, g, 2.0);
  int ka = -1;
  ComputeTrustRegionStep(fx.state, fx.Parts(), ka);
  const double length = std::hypot(fx.direction[0], fx.direction[1]);
  EXPECT_GE(length, 1.8);
  EXPECT_LE(length, 2.2);
  EXPECT_NEAR(std::fabs(fx.direction[0]), std::sqrt(3.75), 0.1);
  EXPECT_NEAR(fx.direction[1], -0.5, 0.05);
  EXPECT_NEAR(fx.Model(g, h), -2.25, 0.1);
  EXPECT_EQ(fx.ctx.updateSkipped, 1);  // H is not positive definite
}

// Diagonal factor diag(4, 0.5, 2): every r_k is +e; e starts at 4 and is
// scaled by 0.01 at k = 1 (|e| > 0.5), so z = (0.01, 0.08, 0.02) and
// L^-T z = (0.0025, 0.16, 0.01); the estimate is |z| / |L^-T z|, an
// over-estimate of the smallest singular value 0.5.
TEST(SmallestSingular, DiagonalFactor) {
  const Vec L = {4.0, 0.0, 0.5, 0.0, 0.0, 2.0};
  Vec y(3);
  double estimate = 0.0;
  estimate = EstimateSmallestSingular(L, y);
  const double z_norm = std::sqrt(0.01 * 0.01 + 0.08 * 0.08 + 0.02 * 0.02);
  const double w_norm = std::sqrt(0.0025 * 0.0025 + 0.16 * 0.16 + 0.01 * 0.01);
  EXPECT_NEAR(estimate, z_norm / w_norm, 1e-12);
  EXPECT_GE(estimate, 0.5);
  EXPECT_NEAR(y[1], 0.16 / w_norm, 1e-12);
  EXPECT_NEAR(std::hypot(std::hypot(y[0], y[1]), y[2]), 1.0, 1e-12);
}

// L = [[1, 0], [1e3, 1]]: singular values from the 2x2 closed form
// sigma_min = |det| / sigma_max; the estimate over-estimates it by a small
// factor at most.
TEST(SmallestSingular, IllConditionedFactor) {
  const Vec L = {1.0, 1e3, 1.0};
  Vec y(2);
  double estimate = 0.0;
  estimate = EstimateSmallestSingular(L, y);
  const double frob2 = 1.0 + 1e6 + 1.0;
  const double sigma_max = std::sqrt(0.5 * (frob2 + std::sqrt(frob2 * frob2 - 4.0)));
  const double sigma_min = 1.0 / sigma_max;
  EXPECT_GE(estimate, sigma_min * (1 - 1e-12));
  EXPECT_LE(estimate, 10.0 * sigma_min);
  EXPECT_NEAR(std::hypot(y[0], y[1]), 1.0, 1e-12);
}

TEST(SmallestSingular, ZeroLeadingElementGivesFirstUnitVector) {
  const Vec L = {0.0, 1.0, 2.0};
  Vec y(2, 7.0);
  double estimate = 1.0;
  estimate = EstimateSmallestSingular(L, y);
  EXPECT_EQ(estimate, 0.0);
  EXPECT_EQ(y, (Vec{1.0, 0.0}));
}

TEST(MaxRelativeChange, TermsAndFloor) {
  const Vec a = {1.0, 0.0, 100.0};
  const Vec b = {1.5, 0.0, 101.0};
  EXPECT_DOUBLE_EQ(MaxRelativeChange(0.0, a, b), 0.5 / 1.5);
  EXPECT_DOUBLE_EQ(MaxRelativeChange(10.0, a, b), 0.05);
  const Vec z = {0.0};
  const Vec t = {1e-300};
  EXPECT_EQ(MaxRelativeChange(0.0, z, t), 1.0);
  EXPECT_EQ(MaxRelativeChange(0.0, std::span(z).first(0), std::span(t).first(0)), 0.0);
}

}  // namespace
}  // namespace kestrel::optimizer
