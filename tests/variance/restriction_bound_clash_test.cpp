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
  // ARCH1 + GARCH1 = -0.1 has no point within the bounds, but fixes neither
  // parameter: it is not claimed here (the optimiser's message stands).
  const std::vector<double> sum = {0, 0, 1, 1};
  EXPECT_FALSE(
      FindRestrictionBoundClash(kClashLower, kClashUpper, std::vector{ClashEquation(sum, -0.1)}).Found());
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

}  // namespace
}  // namespace kestrel::variance
