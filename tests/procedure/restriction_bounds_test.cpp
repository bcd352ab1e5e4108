// Parameter bounds of a restriction set: bounds the caller already set stay,
// unset ones are opened to the largest finite magnitude, and crossed or
// touching bounds are reported.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "procedure/restrictions/restriction_equations.h"

namespace {

TEST(RestrictionBounds, BoundsAlreadySetAreKept) {
  kestrel::RestrictionSet set{};
  const double unset = std::nan("");
  std::vector<double> upper = {1.0, unset, 5.0};
  std::vector<double> lower = {-1.0, unset, unset};
  EXPECT_EQ(kestrel::InitParameterBounds(set, upper, lower), 0);
  EXPECT_EQ(upper, (std::vector<double>{1.0, DBL_MAX, 5.0}));
  EXPECT_EQ(lower, (std::vector<double>{-1.0, -DBL_MAX, -DBL_MAX}));
}

TEST(RestrictionBounds, CrossedAndTouchingBoundsAreReported) {
  kestrel::RestrictionSet set{};
  std::vector<double> upper = {1.0, 2.0};
  std::vector<double> lower = {1.0, 0.0};
  EXPECT_EQ(kestrel::InitParameterBounds(set, upper, lower), -2);
  lower[1] = 3.0;
  EXPECT_EQ(kestrel::InitParameterBounds(set, upper, lower), -3);
}

}  // namespace
