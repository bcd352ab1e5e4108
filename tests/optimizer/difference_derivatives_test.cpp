// Difference gradients, Hessians and the constraint Jacobian against the
// analytic derivatives of the More-Garbow-Hillstrom test functions, within
// the truncation and rounding error bounds of the difference intervals:
//   forward  |error| <= h/2 |f''| + (rounding) 2 eps |f| / h
//   central  |error| <= h^2/6 |f'''| + eps |f| / h
// with the third and fourth derivatives bounded from differences of the
// analytic Hessian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "optimizer/numerics/difference_gradient.h"
#include "optimizer/numerics/difference_hessian.h"
#include "tests/optimizer/test_problems.h"

namespace kestrel::optimizer {
namespace {

using test::Harness;
using test::TestProblem;
using test::Vec;

// The spacing of doubles at 1, 2^-52, used as the unit of the rounding terms in the bounds below.
constexpr double kEps = 2.220446049250313e-16;
constexpr double kEta = 1.4901161193847656e-8;  // 10^(-15.6536/2) = sqrt(eps)

// Any name not listed, a misspelt one included, gives the quadratic.
TestProblem ProblemByName(const std::string& name) {
  if (name == "Rosenbrock") return test::Rosenbrock();
  if (name == "Wood") return test::Wood();
  if (name == "PowellSingular") return test::PowellSingular();
  if (name == "HelicalValley") return test::HelicalValley();
  return test::Quadratic();
}

Vec AnalyticGradient(const TestProblem& p, const Vec& x) {
  Vec g(static_cast<std::size_t>(p.n));
  p.gradient(x.data(), g.data());
  return g;
}

// Holds one triangle of the symmetric matrix in packed form, so elements are reached through
// PackedIndex and not by row times n.
Vec AnalyticHessian(const TestProblem& p, const Vec& x) {
  Vec h(PackedSize(p.n));
  p.hessian(x.data(), h.data());
  return h;
}

// Largest |d H_jk / d x_i| over j, k (third derivatives along e_i), from
// central differences of the analytic Hessian with a wide step.
double ThirdDerivativeBound(const TestProblem& p, const Vec& x, int i) {
  // The step grows with the coordinate: 1e-3 at x = 0, 2e-3 at |x| = 1. It is far wider than the
  // intervals under test, so rounding hardly affects the bound.
  const double d = 1e-3 * (1.0 + std::fabs(x[i]));
  Vec xp = x, xm = x;
  xp[i] += d;
  xm[i] -= d;
  const Vec hp = AnalyticHessian(p, xp), hm = AnalyticHessian(p, xm);
  double bound = 0.0;
  for (std::size_t k = 0; k < hp.size(); ++k) bound = std::max(bound, std::fabs(hp[k] - hm[k]) / (2 * d));
  // The factor 1.5 allows for larger derivatives near x than the sampled ones. The added 1e-6
  // keeps the bound above zero when the Hessian is constant and the differences vanish.
  return 1.5 * bound + 1e-6;
}

// Largest |d2 H_jk / d x_i^2|, again from the analytic Hessian.
double FourthDerivativeBound(const TestProblem& p, const Vec& x) {
  double bound = 0.0;
  const Vec h0 = AnalyticHessian(p, x);
  for (int i = 0; i < p.n; ++i) {
    // Ten times wider than for third derivatives, because the second difference is divided by d *
    // d, which magnifies rounding in the Hessian values much more.
    const double d = 1e-2 * (1.0 + std::fabs(x[i]));
    Vec xp = x, xm = x;
    xp[i] += d;
    xm[i] -= d;
    const Vec hp = AnalyticHessian(p, xp), hm = AnalyticHessian(p, xm);
    for (std::size_t k = 0; k < hp.size(); ++k)
      bound = std::max(bound, std::fabs(hp[k] - 2 * h0[k] + hm[k]) / (d * d));
  }
  return 1.5 * bound + 1e-6;
}

// The interval the estimators are expected to use: relative for large coordinates, absolute near
// zero. For x = -1.2 and a factor of 1e-8 it is 2.2e-8.
double Step(double x, double factor) { return (1.0 + std::fabs(x)) * factor; }

class DifferenceGradient : public ::testing::TestWithParam<std::string> {};

TEST_P(DifferenceGradient, ForwardWithinTruncationAndRoundingBound) {
  Harness h(ProblemByName(GetParam()));
  h.EvaluateAtStart();
  const Vec x = h.X();
  const double f = h.ctx.f;
  // Set to a known mode so that the check at the end can tell whether the estimator puts back what
  // it found.
  h.ctx.evalMode = eval_mode::kRun;
  ASSERT_EQ(EstimateGradientForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  const Vec g = AnalyticGradient(h.problem(), x);
  const Vec hess = AnalyticHessian(h.problem(), x);
  for (int i = 0; i < h.problem().n; ++i) {
    const double step = Step(x[i], kEta);
    // Truncation is half the step times the second derivative, widened by step times the third
    // because the remainder is taken somewhere inside the interval. The rounding term shrinks as
    // the step grows, and |f| + 1 keeps it above zero when f is 0.
    const double bound = 0.5 * step *
                             (std::fabs(hess[PackedIndex(i, i)]) +
                              step * ThirdDerivativeBound(h.problem(), x, i)) +
                         8 * kEps * (std::fabs(f) + 1) / step;
    EXPECT_NEAR(h.ctx.gradient[i], g[i], bound) << "component " << i;
  }
  EXPECT_EQ(h.X(), x);
  EXPECT_EQ(h.ctx.f, f);
  EXPECT_EQ(h.ctx.evalMode, eval_mode::kRun);
  // One call per parameter: the base value comes from ctx.f and is not computed again.
  EXPECT_EQ(h.objective_calls, h.problem().n);
}

TEST_P(DifferenceGradient, CentralWithinTruncationAndRoundingBound) {
  Harness h(ProblemByName(GetParam()));
  h.EvaluateAtStart();
  const Vec x = h.X();
  const double f = h.ctx.f;
  ASSERT_EQ(EstimateGradientCentral(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  const Vec g = AnalyticGradient(h.problem(), x);
  // This is eta^(2/3), about 6.06e-6, which balances a truncation error growing as h^2 against
  // rounding growing as eps / h. At |x| = 1 the step is about 1.2e-5.
  const double eta_c = std::cbrt(kEta * kEta);
  for (int i = 0; i < h.problem().n; ++i) {
    const double step = Step(x[i], eta_c);
    const double bound = step * step / 6 * ThirdDerivativeBound(h.problem(), x, i) +
                         8 * kEps * (std::fabs(f) + 1) / step;
    EXPECT_NEAR(h.ctx.gradient[i], g[i], bound) << "component " << i;
    // The central estimate is far better than the forward one could be.
    EXPECT_LT(bound, 1e-5 * (1 + std::fabs(g[i])));
  }
  EXPECT_EQ(h.X(), x);
  // Both sides of each coordinate are evaluated, and the base value is not needed.
  EXPECT_EQ(h.objective_calls, 2 * h.problem().n);
}

class DifferenceHessian : public ::testing::TestWithParam<std::string> {};

// Compares the lower triangle, which is all that packed storage holds, each element against its
// own bound, and then requires x to be exactly what it was before differencing.
void ExpectHessianNear(Harness& h, const Vec& x, const Vec& expected,
                       const std::function<double(int, int)>& bound) {
  for (int i = 0; i < h.problem().n; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_NEAR(h.ctx.packedHessian[PackedIndex(i, j)], expected[PackedIndex(i, j)], bound(i, j))
          << "element " << i << "," << j;
    }
  }
  EXPECT_EQ(h.X(), x);
}

TEST_P(DifferenceHessian, FromValuesForward) {
  Harness h(ProblemByName(GetParam()));
  h.EvaluateAtStart();
  const Vec x = h.X();
  const double f = h.ctx.f;
  ASSERT_EQ(EstimateHessianFromValuesForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  const double eta_c = std::cbrt(kEta * kEta);
  // Rounding is divided by the product of two steps here. With f = 0 and both coordinates at 1 it
  // is 8 * 2.2e-16 / 1.47e-10, about 1.2e-5, which is why the larger eta_c is used. The third
  // derivative is the larger of those along i and j, since both coordinates move.
  ExpectHessianNear(h, x, AnalyticHessian(h.problem(), x), [&](int i, int j) {
    const double hi = Step(x[i], eta_c), hj = Step(x[j], eta_c);
    const double m3 = std::max(ThirdDerivativeBound(h.problem(), x, i),
                               ThirdDerivativeBound(h.problem(), x, j));
    return (hi + hj) * m3 + 8 * kEps * (std::fabs(f) + 1) / (hi * hj);
  });
  EXPECT_EQ(h.ctx.f, f);
  // The gradient part (forward, fdCode units 1) is left in the gradient.
  const Vec g = AnalyticGradient(h.problem(), x);
  for (int i = 0; i < h.problem().n; ++i) EXPECT_NEAR(h.ctx.gradient[i], g[i], 1e-4 * (1 + std::fabs(g[i])));
}

TEST_P(DifferenceHessian, FromValuesCentral) {
  Harness h(ProblemByName(GetParam()));
  h.EvaluateAtStart();
  h.ctx.fdCode = 2;  // central gradient part
  const Vec x = h.X();
  const double f = h.ctx.f;
  ASSERT_EQ(EstimateHessianFromValuesCentral(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  const double eta_c = std::cbrt(kEta * kEta);
  // Computed once outside the bound function, as it already covers all coordinate directions and
  // each call costs 2n + 1 analytic Hessians.
  const double m4 = FourthDerivativeBound(h.problem(), x);
  ExpectHessianNear(h, x, AnalyticHessian(h.problem(), x), [&](int i, int j) {
    const double hi = Step(x[i], eta_c), hj = Step(x[j], eta_c);
    return (hi * hi + hj * hj) * m4 + 16 * kEps * (std::fabs(f) + 1) / (hi * hj);
  });
  const Vec g = AnalyticGradient(h.problem(), x);
  // A hundred times tighter than in the forward test, so that the central gradient requested
  // through fdCode has to show in the result.
  for (int i = 0; i < h.problem().n; ++i) EXPECT_NEAR(h.ctx.gradient[i], g[i], 1e-6 * (1 + std::fabs(g[i])));
}

TEST_P(DifferenceHessian, FromGradientsForward) {
  Harness h(ProblemByName(GetParam()));
  h.EvaluateAtStart();
  const Vec x = h.X();
  ASSERT_EQ(EstimateHessianFromGradientsForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  const Vec g = AnalyticGradient(h.problem(), x);
  // Gradients are being differenced, so rounding scales with the largest gradient component and
  // not with f.
  double g_max = 0.0;
  for (double v : g) g_max = std::max(g_max, std::fabs(v));
  ExpectHessianNear(h, x, AnalyticHessian(h.problem(), x), [&](int i, int j) {
    const double hi = Step(x[i], kEta), hj = Step(x[j], kEta);
    const double m3 = std::max(ThirdDerivativeBound(h.problem(), x, i),
                               ThirdDerivativeBound(h.problem(), x, j));
    // One division by a step instead of two lets the small kEta interval be used. The larger step
    // bounds the truncation and the smaller one the rounding, so the bound holds whichever
    // coordinate was moved for the element.
    return 0.5 * std::max(hi, hj) * m3 + 8 * kEps * (g_max + 1) / std::min(hi, hj);
  });
  // Exact equality: the gradient left in the context must belong to x itself and not to a shifted
  // point.
  for (int i = 0; i < h.problem().n; ++i) EXPECT_EQ(h.ctx.gradient[i], g[i]);  // analytic gradient at x
}

TEST_P(DifferenceHessian, FromGradientsCentral) {
  Harness h(ProblemByName(GetParam()));
  h.EvaluateAtStart();
  const Vec x = h.X();
  ASSERT_EQ(EstimateHessianFromGradientsCentral(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  const Vec g = AnalyticGradient(h.problem(), x);
  double g_max = 0.0;
  for (double v : g) g_max = std::max(g_max, std::fabs(v));
  const double eta_c = std::cbrt(kEta * kEta);
  const double m4 = FourthDerivativeBound(h.problem(), x);
  ExpectHessianNear(h, x, AnalyticHessian(h.problem(), x), [&](int i, int j) {
    const double hi = Step(x[i], eta_c), hj = Step(x[j], eta_c);
    // The truncation term is quadratic in the step, as both sides of each coordinate are used, so
    // the wider eta_c interval pays off here as well.
    return std::max(hi, hj) * std::max(hi, hj) * m4 + 8 * kEps * (g_max + 1) / std::min(hi, hj);
  });
  for (int i = 0; i < h.problem().n; ++i) EXPECT_EQ(h.ctx.gradient[i], g[i]);
}

std::string Name(const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; }

INSTANTIATE_TEST_SUITE_P(Functions, DifferenceGradient,
                         ::testing::Values("Rosenbrock", "Wood", "PowellSingular", "HelicalValley"), Name);
INSTANTIATE_TEST_SUITE_P(Functions, DifferenceHessian,
                         ::testing::Values("Rosenbrock", "Wood", "PowellSingular", "HelicalValley",
                                           "Quadratic"),
                         Name);

// A digit count of zero or less gives a fixed fallback. Otherwise eta is 10^(-digits/2), so 16
// digits give 1e-8, and the central value is its 2/3 power, 10^(-16/3) or about 4.6e-6.
TEST(DifferenceEta, DigitsGiveTheirSteps) {
  EXPECT_EQ(DifferenceEta(0.0), 2.107342425544702e-8);
  EXPECT_EQ(DifferenceEta(-3.0), 2.107342425544702e-8);
  EXPECT_NEAR(DifferenceEta(16.0), 1e-8, 1e-22);
  EXPECT_NEAR(CentralEta(DifferenceEta(16.0)), std::pow(10.0, -16.0 / 3.0), 1e-19);
  EXPECT_NEAR(DifferenceEta(15.653559774527022), kEta, 1e-22);
}

TEST(DifferenceHessianQuadratic, DiagonalStorageMakesNoMixedEvaluations) {
  Harness h(test::Quadratic());
  h.EvaluateAtStart();
  // With diagonal storage the elements lie next to each other, so indexes 0, 1 and 2 below are the
  // three diagonal elements and PackedIndex does not apply.
  h.ctx.hessianStorage = storage::kDiagonal;
  ASSERT_EQ(EstimateHessianFromValuesForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  EXPECT_EQ(h.objective_calls, 2 * 3 + 3);  // +- per coordinate, then the forward gradient
  EXPECT_NEAR(h.ctx.packedHessian[0], 4.0, 1e-4);
  EXPECT_NEAR(h.ctx.packedHessian[1], 3.0, 1e-4);
  EXPECT_NEAR(h.ctx.packedHessian[2], 5.0, 1e-4);
}

// f = (x - 3)^2 on the bound x <= 1, evaluated at x = 1.
TestProblem ShiftedParabola() {
  // The three empty members are the functions filled in below, and the last one is the start.
  // There f = 4, the gradient is -4 and the second derivative 2.
  TestProblem p{"ShiftedParabola", 1, {}, {}, {}, {1.0}};
  p.f = [](const double* x) { return (x[0] - 3) * (x[0] - 3); };
  p.gradient = [](const double* x, double* g) { g[0] = 2 * (x[0] - 3); };
  p.hessian = [](const double*, double* h) { h[0] = 2; };
  return p;
}

TEST(DifferenceGradientBounds, PointAtUpperBoundIsMovedInsideAndRestored) {
  Harness h(ShiftedParabola());
  h.SetBounds(0, -10.0, 1.0);
  h.EvaluateAtStart();
  std::vector<double> seen;
  // Records each point the estimator tries and lets it succeed, so that the bound can be checked
  // for all of them afterwards.
  h.fails = [&seen](const double* x) {
    seen.push_back(x[0]);
    return false;
  };
  ASSERT_EQ(EstimateGradientForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  for (double v : seen) EXPECT_LE(v, 1.0);  // no evaluation beyond the bound
  EXPECT_EQ(h.ctx.x[0], 1.0);
  // (f(xm + s) - f(xm)) / s = 2 (xm - 3) + s with xm = 1 - 2 eta
  EXPECT_NEAR(h.ctx.gradient[0], -4.0, 1e-6);
  // Exactly (1 - 3)^2, the value at the restored point; the value at the moved base point would be
  // slightly larger.
  EXPECT_EQ(h.ctx.f, 4.0);
}

TEST(DifferenceGradientBounds, FailureAtMovedPointIsNotReportedAsSuccess) {
  Harness h(ShiftedParabola());
  h.SetBounds(0, -10.0, 1.0);
  h.EvaluateAtStart();
  // The start lies on its upper bound, so the estimator first moves it inside, and that moved
  // point already fails.
  h.fails = [](const double* x) { return x[0] != 1.0; };  // only the point itself can be evaluated
  // A recognisable stale value: had the estimator returned success without writing, this number
  // would pass for a derivative.
  h.ctx.gradient[0] = 12345.0;
  EXPECT_EQ(EstimateGradientForward(DifferencePartsOf(h.ctx)), FdResult::kNoUsableStep);
  EXPECT_EQ(h.ctx.x[0], 1.0);
  EXPECT_EQ(EstimateHessianFromGradientsForward(DifferencePartsOf(h.ctx)), FdResult::kBaseFailed);
  // The exact code is left open for this estimator; what matters is that the failure is not
  // hidden.
  EXPECT_NE(EstimateHessianFromValuesForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  EXPECT_EQ(h.ctx.x[0], 1.0);
}

TEST(DifferenceGradientBounds, FailedDifferencingAfterMoveKeepsItsCode) {
  // Two parameters: the first at its bound (so the point is moved), the
  // second cannot be moved at all.
  TestProblem p{"Plane", 2, {}, {}, {}, {1.0, 0.0}};
  p.f = [](const double* x) { return x[0] + x[1]; };
  p.gradient = [](const double*, double* g) { g[0] = g[1] = 1; };
  p.hessian = [](const double*, double* hh) { hh[0] = hh[1] = hh[2] = 0; };
  Harness h(std::move(p));
  h.SetBounds(0, -10.0, 1.0);
  h.EvaluateAtStart();
  // The first coordinate may move freely, but a change of the second in either direction fails, so
  // a backward difference cannot help. The move off the bound succeeds, and the later failure must
  // still come through with its own code.
  h.fails = [](const double* x) { return x[1] != 0.0; };
  EXPECT_EQ(EstimateGradientForward(DifferencePartsOf(h.ctx)), FdResult::kNoUsableStep);
  EXPECT_EQ(EstimateGradientCentral(DifferencePartsOf(h.ctx)), FdResult::kNoUsableStep);
  EXPECT_EQ(EstimateHessianFromGradientsCentral(DifferencePartsOf(h.ctx)), FdResult::kNoUsableStep);
  EXPECT_EQ(h.X(), (Vec{1.0, 0.0}));
}

TEST(DifferenceGradientFailures, ForwardFallsBackToBackwardDifference) {
  TestProblem p = ShiftedParabola();
  Harness h(std::move(p));
  h.EvaluateAtStart();
  // Blocks the forward step from x = 1 but not the backward one.
  h.fails = [](const double* x) { return x[0] > 1.0; };
  ASSERT_EQ(EstimateGradientForward(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  // (f(1 - s) - f(1)) / (-s) = 2 (1 - 3) - s
  const double s = 2 * kEta;
  EXPECT_NEAR(h.ctx.gradient[0], -4.0 - s, 1e-7);
  // The tolerance above cannot tell the two directions apart, as -4 - s and -4 + s differ by just
  // 6e-8. The sign of the error can: a backward difference falls below -4, a forward one above it.
  EXPECT_LT(h.ctx.gradient[0], -4.0);
}

TEST(DifferenceGradientFailures, OverflowingComponentIsPinned) {
  TestProblem p{"Steep", 1, {}, {}, {}, {0.0}};
  // The quotient, about 1e307, is still finite, as DBL_MAX is about 1.8e308. A slope this steep is
  // nevertheless expected to count as overflow and to be stored as DBL_MAX.
  p.f = [](const double* x) { return 1e307 * x[0]; };
  p.gradient = [](const double*, double* g) { g[0] = 1e307; };
  p.hessian = [](const double*, double* hh) { hh[0] = 0; };
  Harness h(std::move(p));
  h.EvaluateAtStart();
  EXPECT_EQ(EstimateGradientForward(DifferencePartsOf(h.ctx)), FdResult::kOverflow);
  EXPECT_EQ(h.ctx.gradient[0], DBL_MAX);
}

// Constraints c1 = x1^2 + x2, c2 = sin(x1) x2 with analytic Jacobian.
int Constraints(OptimizerContext& ctx) {
  // The flag is cleared first because ContextSlots takes a flag left set as a failed evaluation,
  // even when the routine returns 0.
  ctx.evalError = 0;
  // The tests use boundArray as a switch: empty means no failure, otherwise its first element is
  // the largest x2 that can be evaluated. A failing call returns before writing any value.
  // ctx.limits must be set, as it is dereferenced here.
  const std::span<const double> fail_above = ctx.limits->boundArray;
  if (!fail_above.empty() && ctx.x[1] > fail_above[0]) return 1;
  ctx.nonlinearValues[0] = ctx.x[0] * ctx.x[0] + ctx.x[1];
  ctx.nonlinearValues[1] = std::sin(ctx.x[0]) * ctx.x[1];
  return 0;
}

TEST(EstimateConstraintJacobian, MatchesAnalyticJacobian) {
  Harness h(test::Rosenbrock());
  Vec values(2), jac(4);
  ParameterLimits limits;
  h.ctx.limits = &limits;
  h.ctx.nonlinearCount = 2;
  h.ctx.nonlinearValues = values;
  h.ctx.nonlinearJacobian = jac;
  h.slots.constraints = &Constraints;
  const Vec x = h.X();
  ASSERT_EQ(EstimateConstraintJacobian(DifferencePartsOf(h.ctx)), FdResult::kSuccess);
  // Stored by rows, one per constraint, so k % 2 below is the parameter that was moved for element
  // k.
  const double expected[] = {2 * x[0], 1.0, std::cos(x[0]) * x[1], std::sin(x[0])};
  for (int k = 0; k < 4; ++k) {
    const double step = Step(x[k % 2], kEta);
    // For x2 = 1 the step is about 3e-8, which allows 6e-8 for truncation and about 2.4e-7 for
    // rounding.
    EXPECT_NEAR(jac[k], expected[k], step * 2 + 8 * kEps * 4 / step) << k;
  }
  EXPECT_EQ(h.X(), x);
  // The whole estimate counts as one Jacobian call, however many constraint evaluations it takes.
  EXPECT_EQ(h.ctx.jacobianCalls, 1);
  EXPECT_EQ(values[0], x[0] * x[0] + x[1]);  // values at x again
}

TEST(EstimateConstraintJacobian, BaseFailureAndColumnFailureAreReported) {
  Harness h(test::Rosenbrock());
  Vec values(2), jac(4);
  double fail_above = 0.5;  // x2 = 1 at the start: the base point fails
  ParameterLimits limits;
  // The span refers to the local variable, so assigning to fail_above later changes the limit
  // without installing it again.
  limits.boundArray = std::span(&fail_above, 1);
  h.ctx.limits = &limits;
  h.ctx.nonlinearCount = 2;
  h.ctx.nonlinearValues = values;
  h.ctx.nonlinearJacobian = jac;
  h.slots.constraints = &Constraints;
  EXPECT_EQ(EstimateConstraintJacobian(DifferencePartsOf(h.ctx)), FdResult::kBaseFailed);
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
  // x2 = 1 is not above the limit, so the base point passes, while the smallest step up fails. A
  // step down would succeed, so the expected code also shows that this estimator does not fall
  // back to a backward difference.
  fail_above = 1.0;  // the base point works, x2 cannot be moved up
  EXPECT_EQ(EstimateConstraintJacobian(DifferencePartsOf(h.ctx)), FdResult::kNoUsableStep);
  EXPECT_EQ(jac[1], values[0]);  // the column keeps the base value
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
}

}  // namespace
}  // namespace kestrel::optimizer
