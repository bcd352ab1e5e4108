// The optimiser's overflow-safe Euclidean norm against hand-computed values
// and its one rule for values a double cannot square.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {
namespace {

TEST(ScaledNorm, MatchesTheHandComputedNorms) {
  EXPECT_EQ(ScaledNorm(std::vector<double>{3.0, -4.0}), 5.0);
  EXPECT_EQ(ScaledNorm(std::vector<double>{}), 0.0);
  EXPECT_EQ(ScaledNorm(std::vector<double>{0.0, -0.0}), 0.0);
  // Squares that would overflow or underflow: 3e300, 4e300 -> 5e300 and
  // 3e-300, 4e-300 -> 5e-300.
  EXPECT_NEAR(ScaledNorm(std::vector<double>{3e300, 4e300}), 5e300, 1e285);
  EXPECT_NEAR(ScaledNorm(std::vector<double>{3e-300, -4e-300}), 5e-300, 1e-315);
}

TEST(ScaledNorm, AnInfiniteComponentGivesInfinityAndANanComponentNan) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ScaledNorm(std::vector<double>{1.0, -inf}), inf);
  EXPECT_EQ(ScaledNorm(std::vector<double>{inf, 2.0, inf}), inf);
  EXPECT_TRUE(std::isnan(ScaledNorm(std::vector<double>{0.0, nan})));
  EXPECT_TRUE(std::isnan(ScaledNorm(std::vector<double>{inf, nan})));
}

}  // namespace
}  // namespace kestrel::optimizer
