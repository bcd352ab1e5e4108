// Which RESTRICT equation first fixes a parameter beyond a bound of the
// model: the one named when the optimiser can find no start point.
#include "variance/restriction_bound_clash.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kestrel::variance {
namespace {

constexpr double kClashUnbounded = std::numeric_limits<double>::infinity();

// Parameters: intercept, ARCH0, ARCH1, GARCH1 with the NONNEG bounds.
const std::vector<double> kClashLower = {-kClashUnbounded, 1e-8, 0.0, 0.0};
const std::vector<double> kClashUpper = {kClashUnbounded, kClashUnbounded, kClashUnbounded, kClashUnbounded};

RestrictionRelation ClashEquation(const std::vector<double>& row, double rhs) {
  return RestrictionRelation{row, RelationKind::kEqual, rhs};
}

TEST(RestrictionBoundClash, NamesTheEquationThatFixesAParameterBelowItsBound) {
  const std::vector<double> sum = {0, 1, 1, 0};
  const std::vector<double> arch0 = {0, 1, 0, 0};
  const std::vector<RestrictionRelation> relations = {ClashEquation(sum, 0.0), ClashEquation(arch0, 0.5)};
  const RestrictionBoundClash clash = FindRestrictionBoundClash(kClashLower, kClashUpper, relations);
  ASSERT_TRUE(clash.Found());
  EXPECT_EQ(clash.relation, 1);
  EXPECT_EQ(clash.parameter, 2);
  EXPECT_DOUBLE_EQ(clash.value, -0.5);
  EXPECT_EQ(clash.bound, 0.0);
  EXPECT_TRUE(clash.below);
}

TEST(RestrictionBoundClash, NamesAnUpperBound) {
  const std::vector<double> upper = {kClashUnbounded, kClashUnbounded, kClashUnbounded, 0.999};
  const std::vector<double> difference = {0, 0, 1, -1};
  const std::vector<double> arch1 = {0, 0, 1, 0};
  const std::vector<RestrictionRelation> relations = {ClashEquation(difference, -0.5),
                                                      ClashEquation(arch1, 0.6)};
  const RestrictionBoundClash clash = FindRestrictionBoundClash(kClashLower, upper, relations);
  ASSERT_TRUE(clash.Found());
  EXPECT_EQ(clash.relation, 1);
  EXPECT_EQ(clash.parameter, 3);
  EXPECT_DOUBLE_EQ(clash.value, 1.1);
  EXPECT_FALSE(clash.below);
}

TEST(RestrictionBoundClash, EquationsThatFixNothingOrStayInsideClashWithNothing) {
  // A combination within the bounds' reach is no clash.
  const std::vector<double> sum = {0, 0, 1, 1};
  EXPECT_FALSE(
      FindRestrictionBoundClash(kClashLower, kClashUpper, std::vector{ClashEquation(sum, 0.9)}).Found());
  const std::vector<double> arch0 = {0, 1, 0, 0};
  const std::vector<double> both = {0, 1, 1, 0};
  EXPECT_FALSE(FindRestrictionBoundClash(kClashLower, kClashUpper,
                                         std::vector{ClashEquation(arch0, 0.5), ClashEquation(both, 0.7)})
                   .Found());
  // An inequality is passed over, and a value at its bound is no clash.
  const std::vector<double> arch1 = {0, 0, 1, 0};
  EXPECT_FALSE(FindRestrictionBoundClash(kClashLower, kClashUpper,
                                         std::vector{RestrictionRelation{arch1, RelationKind::kAtLeast, -1.0},
                                                     ClashEquation(arch1, 0.0)})
                   .Found());
}

// ARCH1 + GARCH1 = -0.1 fixes neither parameter, but no point with both at
// least 0 meets it.
TEST(RestrictionBoundClash, NamesACombinationTheBoundsCannotReach) {
  const std::vector<double> arch0 = {0, 1, 0, 0};
  const std::vector<double> sum = {0, 0, 1, 1};
  const RestrictionBoundClash clash = FindRestrictionBoundClash(
      kClashLower, kClashUpper, std::vector{ClashEquation(arch0, 0.5), ClashEquation(sum, -0.1)});
  ASSERT_TRUE(clash.Found());
  EXPECT_EQ(clash.kind, ClashKind::kOutOfReach);
  EXPECT_EQ(clash.relation, 1);
  EXPECT_EQ(clash.combination, sum);
  EXPECT_DOUBLE_EQ(clash.value, -0.1);
  EXPECT_EQ(clash.least, 0.0);
  EXPECT_EQ(clash.most, kClashUnbounded);
}

// The model's own rows join the equations: the IGARCH sum ARCH1 + GARCH1 =
// 1 with ARCH1 = 1.2 leaves GARCH1 at -0.2; the stationarity row ARCH1 +
// GARCH1 <= 1 (stored as -ARCH1 - GARCH1 >= -1) fails at 0.7 + 0.5 and
// holds at 0.3 + 0.5.
TEST(RestrictionBoundClash, NamesTheModelsOwnRowTheEquationsLeaveNoPointFor) {
  const std::vector<double> arch1 = {0, 0, 1, 0};
  const std::vector<double> garch1 = {0, 0, 0, 1};
  const std::vector<double> sum_row = {0, 0, 1, 1};
  const std::vector<double> sum_rhs = {1.0};
  const RestrictionBoundClash integrated = FindRestrictionBoundClash(
      kClashLower, kClashUpper, std::vector{ClashEquation(arch1, 1.2)}, ModelRows{sum_row, sum_rhs, 1});
  ASSERT_TRUE(integrated.Found());
  EXPECT_EQ(integrated.kind, ClashKind::kModelRow);
  EXPECT_EQ(integrated.relation, 0);
  EXPECT_EQ(integrated.model_row, 0);
  EXPECT_TRUE(integrated.equality);
  EXPECT_EQ(integrated.combination, sum_row);

  const std::vector<double> stationary_row = {0, 0, -1, -1};
  const std::vector<double> stationary_rhs = {-1.0};
  const ModelRows stationary{stationary_row, stationary_rhs, 0};
  const RestrictionBoundClash above = FindRestrictionBoundClash(
      kClashLower, kClashUpper, std::vector{ClashEquation(arch1, 0.7), ClashEquation(garch1, 0.5)},
      stationary);
  ASSERT_TRUE(above.Found());
  EXPECT_EQ(above.kind, ClashKind::kModelRow);
  EXPECT_EQ(above.relation, 1);
  EXPECT_FALSE(above.equality);
  EXPECT_FALSE(FindRestrictionBoundClash(kClashLower, kClashUpper,
                                         std::vector{ClashEquation(arch1, 0.3), ClashEquation(garch1, 0.5)},
                                         stationary)
                   .Found());
  // One equation leaves the other parameter free to meet the row.
  EXPECT_FALSE(
      FindRestrictionBoundClash(kClashLower, kClashUpper, std::vector{ClashEquation(arch1, 0.7)}, stationary)
          .Found());
}

}  // namespace
}  // namespace kestrel::variance
