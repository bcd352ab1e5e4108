// Post-convergence probes on crafted two-dimensional functions whose
// saddles, negative-curvature directions and better points are known in
// closed form.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/probes.h"
#include "tests/optimizer/context_slots.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

// Two parameters with an objective, its gradient and its packed Hessian.
struct Surface {
  Surface(std::function<double(const double*)> f_in, std::function<void(const double*, double*)> g_in,
          std::function<void(const double*, double*)> h_in, Vec start)
      : f(std::move(f_in)), g(std::move(g_in)), h(std::move(h_in)), x(std::move(start)) {
    ctx.paramCount = 2;
    ctx.packedCount = 3;
    ctx.x = x;
    ctx.xSaved = saved;
    ctx.gradient = gradient;
    ctx.gradientSaved = gradient_saved;
    ctx.direction = direction;
    ctx.diffVector = work;
    ctx.rotationWork = rotation;
    ctx.packedHessian = hessian;
    ctx.derivativeLevel = 1;
    ctx.maxFeasibleStep = DBL_MAX;
    slots.objective = [this](OptimizerContext& c) {
      Surface& s = *this;
      c.evalError = 0;
      s.trials.push_back(Vec(c.x.begin(), c.x.begin() + 2));
      c.f = s.f(c.x.data());
      return 0;
    };
    slots.gradient = [this](OptimizerContext& c) {
      Surface& s = *this;
      c.evalError = 0;
      s.g(c.x.data(), c.gradient.data());
      return 0;
    };
    slots.hessian = [this](OptimizerContext& c) {
      Surface& s = *this;
      c.evalError = 0;
      s.h(c.x.data(), c.packedHessian.data());
      s.g(c.x.data(), c.gradient.data());
      return 0;
    };
  }
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> g, h;
  OptimizerContext ctx;
  ContextSlots slots{ctx};
  Vec x, saved = Vec(2), gradient = Vec(2), gradient_saved = Vec(2), direction = Vec(2), work = Vec(2),
         rotation = Vec(4), hessian = Vec(3);
  std::vector<Vec> trials;
};

// f = (x - 1)^2 - (y - 1)^2 + (y - 1)^4: a saddle at (1, 1), minima at
// y = 1 +- 1/sqrt2 with f = -1/4.
Surface Saddle() {
  return Surface(
      [](const double* p) { return std::pow(p[0] - 1, 2) - std::pow(p[1] - 1, 2) + std::pow(p[1] - 1, 4); },
      [](const double* p, double* g) {
        g[0] = 2 * (p[0] - 1);
        g[1] = -2 * (p[1] - 1) + 4 * std::pow(p[1] - 1, 3);
      },
      [](const double* p, double* h) {
        h[0] = 2;
        h[1] = 0;
        h[2] = -2 + 12 * std::pow(p[1] - 1, 2);
      },
      {1.0, 1.0});
}

// f = x'Hx/2 with a constant packed H.
Surface QuadraticForm(Vec packed, Vec start) {
  return Surface(
      [packed](const double* p) {
        return 0.5 * (packed[0] * p[0] * p[0] + 2 * packed[1] * p[0] * p[1] + packed[2] * p[1] * p[1]);
      },
      [packed](const double* p, double* g) {
        g[0] = packed[0] * p[0] + packed[1] * p[1];
        g[1] = packed[1] * p[0] + packed[2] * p[1];
      },
      [packed](const double*, double* h) {
        for (int k = 0; k < 3; ++k) h[k] = packed[k];
      },
      std::move(start));
}

TEST(ProbeByNegativeCurvature, LeavesTheSaddleAlongTheNegativeCurvature) {
  // Direction -e2 scaled to |x0| = sqrt2. The first trial t = 1 overshoots
  // (f = 2), so the golden section brackets [0, 1]: p = 0.381966 gives
  // f(p) = -2 p^2 + 4 p^4 = -0.2067, q = 0.618034 gives -0.180; the next
  // narrowing keeps p as the best point, and its decrease is large, so p is
  // accepted. The technique restarted from there finds y = 1 - 1/sqrt2.
  Surface s = Saddle();
  ASSERT_EQ(ProbeByNegativeCurvature(s.ctx, 1), curvature::kImproved);
  const double p = 0.3819660112501051;
  EXPECT_NEAR(s.x[0], 1.0, 1e-12);
  EXPECT_NEAR(s.x[1], 1.0 - p * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(s.ctx.f, -2 * p * p + 4 * std::pow(p, 4), 1e-12);
  EXPECT_EQ(s.ctx.derivativeLevel, 1);  // restored after the search
}

TEST(ProbeByNegativeCurvature, DirectionFromSchurComplement) {
  // [[1, 2], [2, 1]]: pivot 1, Schur complement -3, y = 2, direction (2, -1).
  // At x = 0 the direction is scaled to unit length, not to length 0.
  Surface s = QuadraticForm({1, 2, 1}, {0.0, 0.0});
  ASSERT_EQ(ProbeByNegativeCurvature(s.ctx, 1), curvature::kImproved);
  const double norm = std::hypot(s.direction[0], s.direction[1]);
  EXPECT_NEAR(norm, 1.0, 1e-15);
  EXPECT_NEAR(s.direction[0] / norm, 2.0 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(s.direction[1] / norm, -1.0 / std::sqrt(5.0), 1e-15);
  EXPECT_LT(s.ctx.f, 0.0);
}

struct CurvatureCase {
  const char* name;
  Vec hessian;
  int storage;
  int expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const CurvatureCase& test_case, std::ostream* out) { *out << test_case.name; }

class CurvatureClass : public ::testing::TestWithParam<CurvatureCase> {};

TEST_P(CurvatureClass, ReportsDefinitenessWithoutMoving) {
  const CurvatureCase& c = GetParam();
  Vec packed = c.hessian;
  if (c.storage == storage::kDiagonal) packed = {c.hessian[0], 0.0, c.hessian[1]};
  Surface s = QuadraticForm(packed, {0.3, -0.2});
  s.ctx.hessianStorage = c.storage;
  if (c.storage == storage::kDiagonal) {
    s.slots.hessian = [&s](OptimizerContext& ctx) {
      Surface& self = s;
      ctx.evalError = 0;
      Vec full(3);
      self.h(ctx.x.data(), full.data());
      ctx.packedHessian[0] = full[0];
      ctx.packedHessian[1] = full[2];
      self.g(ctx.x.data(), ctx.gradient.data());
      return 0;
    };
  }
  EXPECT_EQ(ProbeByNegativeCurvature(s.ctx, 1), c.expected);
  EXPECT_EQ(s.x, (Vec{0.3, -0.2}));
}

INSTANTIATE_TEST_SUITE_P(
    Hessians, CurvatureClass,
    ::testing::Values(
        CurvatureCase{"PositiveDefinite", {1, 0, 3}, storage::kPacked, curvature::kPositiveDefinite},
        CurvatureCase{"SingularPacked", {1, 0, 0}, storage::kPacked, curvature::kSingular},
        CurvatureCase{
            "RoundingCurvatureIsNotFollowed", {1e8, 1e8, 1e8 - 1e-7}, storage::kPacked, curvature::kSingular},
        CurvatureCase{"SingularDiagonal", {0, 5}, storage::kDiagonal, curvature::kSingular},
        CurvatureCase{"PositiveDiagonal", {5, 4}, storage::kDiagonal, curvature::kPositiveDefinite}),
    [](const ::testing::TestParamInfo<CurvatureCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(ProbeByNegativeCurvature, NegativeDiagonalDirection) {
  Surface s = QuadraticForm({1, 0, -3}, {0.0, 0.0});
  s.ctx.hessianStorage = storage::kDiagonal;
  s.slots.hessian = [](OptimizerContext& ctx) {
    ctx.evalError = 0;
    ctx.packedHessian[0] = 1;
    ctx.packedHessian[1] = -3;
    ctx.gradient[0] = ctx.x[0];
    ctx.gradient[1] = -3 * ctx.x[1];
    return 0;
  };
  ASSERT_EQ(ProbeByNegativeCurvature(s.ctx, 1), curvature::kImproved);
  EXPECT_EQ(s.x[0], 0.0);
  EXPECT_LT(s.x[1], 0.0);  // along -e2
}

TEST(ProbeByNegativeCurvature, RefusesWithoutGradientSource) {
  Surface s = Saddle();
  s.ctx.derivativeLevel = 0;
  EXPECT_EQ(ProbeByNegativeCurvature(s.ctx, 1), curvature::kRefused);
  EXPECT_TRUE(s.trials.empty());
}

TEST(ProbeByPerturbation, BestCoordinateMoveWins) {
  Surface s([](const double* p) { return std::pow(p[0] - 0.3, 2) + std::pow(p[1] + 0.2, 2); },
            [](const double*, double* g) { g[0] = g[1] = 0; },
            [](const double*, double* h) { h[0] = h[1] = h[2] = 0; }, {0.0, 0.0});
  s.ctx.derivativeLevel = 0;
  s.ctx.f = 0.13;
  ASSERT_EQ(ProbeByPerturbation(s.ctx, 0), 1);
  // Trials (0.1, 0) 0.08, (-0.1, 0) 0.20, (0, 0.1) 0.18, (0, -0.1) 0.10.
  EXPECT_NEAR(s.x[0], 0.1, 1e-15);
  EXPECT_EQ(s.x[1], 0.0);
  EXPECT_NEAR(s.ctx.f, 0.08, 1e-15);
  EXPECT_EQ(s.trials.size(), 5u);  // the start and the four coordinate moves
}

TEST(ProbeByPerturbation, UpperBoundNotCrossedAndFixedParameterNotMoved) {
  Surface s([](const double* p) { return -p[0] - p[1]; }, [](const double*, double* g) { g[0] = g[1] = -1; },
            [](const double*, double* h) { h[0] = h[1] = h[2] = 0; }, {1.0, 0.0});
  Vec lower = {0.0, 0.0}, upper = {1.0, 0.0};
  std::vector<std::int32_t> state = {0, 0}, order = {0, 1};
  s.ctx.hasBounds = 1;
  s.ctx.lowerBounds = lower;
  s.ctx.upperBounds = upper;
  s.ctx.boundState = state;
  s.ctx.freeIndexList = order;
  s.ctx.derivativeLevel = 0;
  EXPECT_EQ(ProbeByPerturbation(s.ctx, 1), 0);  // nothing better inside the box
  for (const Vec& t : s.trials) {
    EXPECT_LE(t[0], 1.0);
    EXPECT_EQ(t[1], 0.0);
  }
  EXPECT_EQ(s.x, (Vec{1.0, 0.0}));
}

// The Lehmer generator of the probes, written out here independently.
double Lehmer(std::int64_t& seed) {
  seed = (seed * 397204094LL) % 2147483647LL;
  return static_cast<double>(seed) / 2147483647.0;
}

TEST(ProbeByPerturbation, RandomMovesRepeatFromSeedThree) {
  // f = -x y: no coordinate move from (0, 0) lowers it; the first random
  // trial has both coordinates positive and does.
  Surface s([](const double* p) { return -p[0] * p[1]; }, [](const double*, double* g) { g[0] = g[1] = 0; },
            [](const double*, double* h) { h[0] = h[1] = h[2] = 0; }, {0.0, 0.0});
  s.ctx.derivativeLevel = 0;
  std::int64_t seed = 3;
  const double r1 = Lehmer(seed);
  const double r2 = Lehmer(seed);
  EXPECT_NEAR(r1, 0.554887709466, 1e-12);
  ASSERT_EQ(ProbeByPerturbation(s.ctx, 0), 1);
  EXPECT_DOUBLE_EQ(s.x[0], (r1 - 0.5) * 0.2);
  EXPECT_DOUBLE_EQ(s.x[1], (r2 - 0.5) * 0.2);
  const Vec first = s.x;
  s.x = {0.0, 0.0};
  ASSERT_EQ(ProbeByPerturbation(s.ctx, 0), 1);
  EXPECT_EQ(s.x, first);
}

}  // namespace
}  // namespace kestrel::optimizer
