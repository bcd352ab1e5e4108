// The feasible set of GARCH-family problems: bounds, rows, the weight set
// and its counts for the models the constraint rules name (the published
// cases: ARCH lags 1..3 with GARCH lag 1 give 2 weight constraints and a
// GARCH coefficient in [0, 1 - eps]; GARCH lags {1, 2} give 5 and a row),
// the call limits MAXITER= implies, and the start values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "optimizer/framework/optimizer_context.h"
#include "tests/variance/intercept_variance_shape.h"
#include "variance/variance_constraint_set.h"
#include "variance/variance_start_values.h"

namespace kestrel::variance {
namespace {

using Lags = std::vector<std::int32_t>;
using Vec = std::vector<double>;
constexpr double kNone = optimizer::kNoUpperBound;
constexpr double kEps = kPositiveMargin;

// An intercept, then the variance block of the given lags and family.
VarianceModelShape Shape(const Lags& arch, const Lags& garch, VarianceFamily family) {
  return testing_shapes::InterceptThenVariance(arch, garch, family);
}

TEST(VarianceConstraintSetTest, GarchOneOneDefaultHasLowerBoundsOnly) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.lower, (Vec{-kNone, kEps, 0.0, 0.0}));
  EXPECT_EQ(set.upper, (Vec{kNone, kNone, kNone, kNone}));
  EXPECT_EQ(set.kind, 1);
  EXPECT_FALSE(set.weights.exists);
  EXPECT_FALSE(set.has_linear);
  EXPECT_EQ(set.one_sided, 3);
  EXPECT_EQ(set.constraint_total, 3);
}

// Intercept, omega, alpha_1, gamma_1 of a NONNEG GARCH(1,1): a start below
// the bound GARCH1 >= 0.2 goes onto it, one above the upper bound
// -ARCH1 >= -0.3 onto that; a start inside its bound, and the parameters
// of a row of two coefficients, stay where they are.
TEST(VarianceConstraintSetTest, StartValuesOutsideARestrictionBoundGoOntoIt) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNonnegative);
  const Vec garch_at_least{0, 0, 0, 1}, arch_at_most{0, 0, -1, 0}, sum{0, 1, 0, 1};
  const std::vector<RestrictionRelation> relations{{garch_at_least, RelationKind::kAtLeast, 0.2},
                                                   {arch_at_most, RelationKind::kAtLeast, -0.3},
                                                   {sum, RelationKind::kEqual, 3.0}};
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, relations);
  Vec start{0.5, 2.0, 0.6, 0.1};
  PlaceStartOnRestrictionBounds(set, relations, start);
  EXPECT_EQ(start, (Vec{0.5, 2.0, 0.3, 0.2}));
  Vec inside{0.5, 2.0, 0.25, 0.4};
  PlaceStartOnRestrictionBounds(set, relations, inside);
  EXPECT_EQ(inside, (Vec{0.5, 2.0, 0.25, 0.4}));
}

TEST(VarianceConstraintSetTest, ArchOneToThreeWithGarchOneGivesTwoWeightConstraints) {
  const Lags arch = {1, 2, 3}, garch = {1};
  VarianceModelShape shape = Shape(arch, garch, VarianceFamily::kNelsonCao);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  // Intercept, omega, alpha_1..3, gamma_1.
  EXPECT_EQ(set.lower, (Vec{-kNone, kEps, 0.0, -kNone, -kNone, 0.0}));
  EXPECT_EQ(set.upper, (Vec{kNone, kNone, kNone, kNone, kNone, kBelowOne}));
  EXPECT_EQ(set.kind, 2);
  ASSERT_TRUE(set.weights.exists);
  EXPECT_EQ(set.weights.count, 2);
  EXPECT_TRUE(set.weights_enforced);
  EXPECT_EQ(set.constraint_total, 2 + 4);
  // The trust region leaves the weights to the likelihood and the driver.
  shape.trust_region = true;
  EXPECT_FALSE(BuildVarianceConstraintSet(shape, {}).weights_enforced);
}

TEST(VarianceConstraintSetTest, TwoGarchLagsGiveFiveWeightConstraintsAndARow) {
  const Lags arch = {1, 2, 3}, garch = {1, 2};
  const VarianceModelShape shape = Shape(arch, garch, VarianceFamily::kNelsonCao);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.weights.count, 5);
  EXPECT_FALSE(set.weights_enforced);
  ASSERT_EQ(set.row_count(), 1);
  EXPECT_EQ(set.equality_rows, 0);
  // gamma_1 + gamma_2 <= 1 - eps, stored as -gamma_1 - gamma_2 >= -(1 - eps).
  EXPECT_EQ(set.rows, (Vec{0, 0, 0, 0, 0, -1, -1}));
  EXPECT_EQ(set.rhs, (Vec{-kBelowOne}));
  EXPECT_EQ(set.kind, 3);
  EXPECT_EQ(set.nonzeros, 2);
  EXPECT_EQ(set.constraint_total, 5 + 1 + 2);
}

TEST(VarianceConstraintSetTest, IntegratedSingleCoefficientIsFixedAtOne) {
  const Lags arch = {1}, none = {};
  const VarianceModelShape shape = Shape(arch, none, VarianceFamily::kIntegrated);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.lower, (Vec{-kNone, 0.0, 1.0}));
  EXPECT_EQ(set.upper, (Vec{kNone, kNone, 1.0}));
  EXPECT_EQ(set.fixed, 1);
  EXPECT_EQ(set.row_count(), 0);
  EXPECT_EQ(set.kind, 3);
  // The same set judges both optimisers' points.
  EXPECT_TRUE(InsideVarianceConstraintSet(shape, set, Vec{0.3, 0.2, 1.0}, 1e-8));
  EXPECT_FALSE(InsideVarianceConstraintSet(shape, set, Vec{0.3, 0.2, 0.9}, 1e-8));
}

TEST(VarianceConstraintSetTest, IntegratedGarchSumsToOne) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kIntegrated);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.lower, (Vec{-kNone, 0.0, kEps, kEps}));
  ASSERT_EQ(set.row_count(), 1);
  EXPECT_EQ(set.equality_rows, 1);
  EXPECT_EQ(set.rows, (Vec{0, 0, 1, 1}));
  EXPECT_EQ(set.rhs, (Vec{1.0}));
}

TEST(VarianceConstraintSetTest, StationaryRowBoundsTheSum) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kStationary);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.lower, (Vec{-kNone, kEps, 0.0, 0.0}));
  EXPECT_EQ(set.rows, (Vec{0, 0, -1, -1}));
  EXPECT_EQ(set.rhs, (Vec{-kBelowOne}));
  EXPECT_EQ(set.kind, 3);
}

TEST(VarianceConstraintSetTest, PowerGarchKeepsLambdaAboveZero) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, FamilyOfProcess(VarianceModelType::kPgarch));
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  // Intercept, omega, alpha, psi, gamma, lambda.
  EXPECT_EQ(set.lower, (Vec{-kNone, 0.0, 0.0, -kNone, 0.0, kEps}));
  EXPECT_FALSE(InsideVarianceConstraintSet(shape, set, Vec{0, 0.1, 0.1, 0.2, 0.8, 0.0}, 1e-8));
  EXPECT_TRUE(InsideVarianceConstraintSet(shape, set, Vec{0, 0.1, 0.1, 0.2, 0.8, 1.0}, 1e-8));
}

TEST(VarianceConstraintSetTest, ThresholdGarchKeepsTheNegativeSideNonnegative) {
  const Lags arch = {1, 2}, garch = {1};
  const VarianceModelShape shape = Shape(arch, garch, FamilyOfProcess(VarianceModelType::kTgarch));
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  // Intercept, omega, alpha_1, alpha_2, psi_1, psi_2, gamma_1.
  EXPECT_EQ(set.lower, (Vec{-kNone, 0.0, 0.0, 0.0, -kNone, -kNone, 0.0}));
  ASSERT_EQ(set.row_count(), 2);
  EXPECT_EQ(set.rows, (Vec{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(set.rhs, (Vec{0.0, 0.0}));
}

TEST(VarianceConstraintSetTest, StudentStartupAndHeteroBounds) {
  const Lags one = {1};
  VarianceModelShape shape = Shape(one, one, FamilyOfProcess(VarianceModelType::kEgarch));
  shape.student_t = true;
  shape.startup_estimated = true;
  shape.hetero_count = 3;
  shape.hetero_coefficients = HeteroCoefficients::kUnit;
  const VarianceParameterPositions at = PositionsOf(shape);
  shape.parameter_count = at.first_hetero + 3;
  // Intercept, omega, alpha, gamma, theta, tdfi, startup, 3 hetero.
  EXPECT_EQ(at.theta, 4);
  EXPECT_EQ(at.tdfi, 5);
  EXPECT_EQ(at.startup, 6);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.lower, (Vec{-kNone, -kNone, -kNone, -kNone, -kNone, kEps, kEps, 1, 1, 1}));
  EXPECT_EQ(set.upper, (Vec{kNone, kNone, kNone, kNone, kNone, kLargestInverseDegrees, kNone, 1, 1, 1}));
  EXPECT_EQ(set.fixed, 3);
  EXPECT_EQ(set.kind, 2);
  // The TDFI start (100 degrees of freedom) lies inside its bounds.
  EXPECT_GT(kInverseDegreesStart, set.lower[5]);
  EXPECT_LT(kInverseDegreesStart, set.upper[5]);
}

TEST(VarianceConstraintSetTest, RestrictionsGiveOneRowPerRelation) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNoConstraint);
  // Three relations (as one RESTRICT statement with three relations
  // gives): two multi-coefficient rows and a single coefficient 2 a = 1.
  const Vec r1 = {1, 1, 0, 0}, r2 = {0, 1, -1, 0}, r3 = {0, 0, 0, 2}, r4 = {0, 0, -2, 0};
  const RestrictionRelation relations[] = {{r1, RelationKind::kEqual, 1.0},
                                           {r2, RelationKind::kAtMost, 0.5},
                                           {r3, RelationKind::kEqual, 1.0},
                                           {r4, RelationKind::kAtLeast, 1.0}};
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, relations);
  ASSERT_EQ(set.row_count(), 2);
  EXPECT_EQ(set.equality_rows, 1);
  EXPECT_EQ(set.rows, (Vec{1, 1, 0, 0, 0, -1, 1, 0}));
  EXPECT_EQ(set.rhs, (Vec{1.0, -0.5}));
  // 2 gamma = 1 fixes gamma at 0.5; -2 alpha >= 1 bounds alpha above by -0.5.
  EXPECT_EQ(set.lower[3], 0.5);
  EXPECT_EQ(set.upper[3], 0.5);
  EXPECT_EQ(set.upper[2], -0.5);
  EXPECT_EQ(set.lower[2], -kNone);
  EXPECT_EQ(set.kind, 2 + 4);
  const optimizer::LinearConstraintSet linear = set.AsLinearConstraintSet();
  EXPECT_EQ(linear.rhs.size(), 2u);
  EXPECT_EQ(linear.lower.size(), 4u);
}

TEST(VarianceConstraintSetTest, LowerAboveUpperFixesAtTheUpperBound) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);
  const Vec r = {0, 0, 0, 1};
  const RestrictionRelation relations[] = {{r, RelationKind::kAtMost, -0.25}};  // gamma <= -0.25 < 0
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, relations);
  EXPECT_EQ(set.lower[3], -0.25);
  EXPECT_EQ(set.upper[3], -0.25);
  EXPECT_EQ(set.fixed, 1);
}

TEST(VarianceConstraintSetTest, WeightConstraintsOnTheFullVector) {
  // GARCH(1) with ARCH lags 1..3 after an intercept and an AR coefficient:
  // psi_1 = alpha_2 + gamma alpha_1, psi_2 = alpha_3 + gamma alpha_2 + gamma^2 alpha_1.
  const Lags arch = {1, 2, 3}, garch = {1};
  VarianceModelShape shape = Shape(arch, garch, VarianceFamily::kNelsonCao);
  shape.first_variance = 2;
  shape.parameter_count = PositionsOf(shape).first_hetero;  // 7
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  Vec x = {1.0, -0.3, 0.2, 0.1, 0.05, -0.1, 0.6};
  Vec values(2), jacobian(2 * 7);
  ASSERT_EQ(EvaluateWeightConstraints(shape, set.weights, x, values, jacobian), ArchWeightStatus::kOk);
  const double a1 = 0.1, a2 = 0.05, a3 = -0.1, g = 0.6;
  EXPECT_NEAR(values[0], a2 + g * a1, 1e-15);
  EXPECT_NEAR(values[1], a3 + g * a2 + g * g * a1, 1e-15);
  EXPECT_FALSE(InsideVarianceConstraintSet(shape, set, x, 1e-8));  // psi_2 < 0
  for (std::size_t j = 0; j < x.size(); ++j) {
    Vec up = x, down = x, vu(2), vd(2);
    up[j] += 1e-6;
    down[j] -= 1e-6;
    ASSERT_EQ(EvaluateWeightConstraints(shape, set.weights, up, vu, {}), ArchWeightStatus::kOk);
    ASSERT_EQ(EvaluateWeightConstraints(shape, set.weights, down, vd, {}), ArchWeightStatus::kOk);
    for (std::size_t r = 0; r < 2; ++r) {
      EXPECT_NEAR(jacobian[r * 7 + j], (vu[r] - vd[r]) / 2e-6, 1e-8) << r << "," << j;
    }
  }
  x[5] = 0.01;
  EXPECT_TRUE(InsideVarianceConstraintSet(shape, set, x, 1e-8));
}

TEST(VarianceConstraintSetTest, ActiveRowsComeBoundsFirstThenRowsThenWeights) {
  const std::int32_t state[] = {0, 1, 0, -1};
  const Vec linear = {1, 1, 0, 0};
  const Vec weight = {0, 0, 0.5, 0.25};
  const Vec rows = ActiveConstraintRows(4, state, linear, weight);
  EXPECT_EQ(rows, (Vec{0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0.5, 0.25}));
}

struct CallLimitCase {
  int max_iterations;
  double calls;
  int minimum_iterations;
};

TEST(VarianceConstraintSetTest, MaxiterSetsTheCallLimit) {
  const CallLimitCase cases[] = {{24, 2500, 5},  {25, 2500, 5}, {70, 7000, 5}, {71, 7000, 5},
                                 {15, 2500, -1}, {16, 2500, 5}, {50, 5000, 5}};
  for (const CallLimitCase& c : cases) {
    EXPECT_EQ(FunctionCallLimit(c.max_iterations), c.calls) << c.max_iterations;
    EXPECT_EQ(MinimumIterations(c.max_iterations), c.minimum_iterations) << c.max_iterations;
  }
}

// Start values.

constexpr double kMissing = -1.0e300;

TEST(VarianceStartValuesTest, PublishedStartValues) {
  const Lags one = {1};
  VarianceModelShape shape = Shape(one, one, FamilyOfProcess(VarianceModelType::kPgarch));
  shape.student_t = true;
  shape.startup_estimated = true;
  shape.parameter_count = PositionsOf(shape).first_hetero;
  Vec x(static_cast<std::size_t>(shape.parameter_count), 9.0);
  const StartValueOutcome outcome = SetVarianceStartValues(shape, {2.5, {}, StartupForm::kNone}, x, kMissing);
  // Intercept (kept), omega = MSE, alpha, psi, gamma, lambda = 1, tdfi, startup = MSE.
  EXPECT_EQ(x, (Vec{9.0, 2.5, 1e-6, 1e-6, 1e-6, 1.0, 0.01, 2.5}));
  EXPECT_FALSE(outcome.startup_values_given);
  EXPECT_EQ(outcome.startup_values[0], kMissing);
  EXPECT_EQ(outcome.unusable_position, -1);
}

TEST(VarianceStartValuesTest, EgarchTakesTheLogAndATinyMseTakesOne) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, FamilyOfProcess(VarianceModelType::kEgarch));
  Vec x(static_cast<std::size_t>(shape.parameter_count), 0.0);
  SetVarianceStartValues(shape, {std::exp(2.0), {}, StartupForm::kNone}, x, kMissing);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
  EXPECT_EQ(x[4], 1e-6);  // theta
  const VarianceModelShape plain = Shape(one, one, VarianceFamily::kNelsonCao);
  Vec y(static_cast<std::size_t>(plain.parameter_count), 0.0);
  SetVarianceStartValues(plain, {1e-12, {}, StartupForm::kNone}, y, kMissing);
  EXPECT_EQ(y[1], 1.0);
}

TEST(VarianceStartValuesTest, InitialListAndStartupValues) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);  // n = 4
  Vec x(4, 0.0);
  // INITTWO with exactly n + 1 values: both start-up values are the last.
  const Vec five = {1, 2, 3, 4, 5};
  StartValueOutcome o = SetVarianceStartValues(shape, {1.0, five, StartupForm::kInitTwo}, x, kMissing);
  EXPECT_EQ(x, (Vec{1, 2, 3, 4}));
  EXPECT_TRUE(o.startup_values_given);
  EXPECT_EQ(o.startup_values, (std::array<double, 2>{5, 5}));
  EXPECT_EQ(o.initial_unused, 0);
  // With n values the option cannot be served.
  const Vec four = {1, 2, 3, 4};
  o = SetVarianceStartValues(shape, {1.0, four, StartupForm::kInitTwo}, x, kMissing);
  EXPECT_TRUE(o.startup_dropped);
  EXPECT_EQ(o.startup_values[1], kMissing);
  // INITTWO with n + 2 values takes both; a longer list without STARTUP=
  // uses n values and leaves the rest unused.
  const Vec seven = {1, 2, 3, 4, 5, 6, 7};
  o = SetVarianceStartValues(shape, {1.0, seven, StartupForm::kInitTwo}, x, kMissing);
  EXPECT_EQ(o.startup_values, (std::array<double, 2>{5, 6}));
  EXPECT_EQ(o.initial_unused, 1);
  o = SetVarianceStartValues(shape, {1.0, seven, StartupForm::kNone}, x, kMissing);
  EXPECT_EQ(o.initial_used, 4);
  EXPECT_EQ(o.initial_unused, 3);
  // A start value too large to evaluate is found.
  const Vec huge = {0, 2e154};
  o = SetVarianceStartValues(shape, {1.0, huge, StartupForm::kNone}, x, kMissing);
  EXPECT_EQ(o.unusable_position, 1);
}

}  // namespace
}  // namespace kestrel::variance
