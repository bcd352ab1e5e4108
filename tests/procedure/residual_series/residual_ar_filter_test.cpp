// The series' AR error filter on hand-computed rows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/vector_kernels.h"
#include "procedure/residual_series/residual_ar_filter.h"

namespace {

// v(t) - 0.5 v(t-1) = e(t) in the module's sign convention (phi = -0.5):
// the first row is scaled by sqrt(1 - 0.25), every later one is
// r(t) - 0.5 r(t-1); after a missing row the next one is the standardized
// prediction error two steps ahead: (r(t) - 0.25 r(t-2)) / sqrt(1 + 0.25).
TEST(ResidualArFilter, Ar1RowsByHand) {
  const int lags[] = {1};
  const double phi[] = {-0.5};
  kestrel::ResidualArFilter filter;
  filter.Configure(lags, phi);
  ASSERT_TRUE(filter.Start());
  const double r[] = {2.0, 1.0, -3.0, 0.0, 4.0, 1.5};
  const bool missing[] = {false, false, false, true, false, false};
  const double nan = std::nan("");
  const double expected[] = {
      2.0 * std::sqrt(0.75), 1.0 - 0.5 * 2.0, -3.0 - 0.5 * 1.0, nan, (4.0 - 0.25 * -3.0) / std::sqrt(1.25),
      1.5 - 0.5 * 4.0};
  for (int t = 0; t < 6; ++t) {
    SCOPED_TRACE(t);
    const kestrel::FilteredRow row = filter.Filter(r[t], missing[t]);
    // The whitened values all have the innovation variance.
    EXPECT_EQ(row.variance_factor, 1.0);
    if (missing[t]) {
      EXPECT_TRUE(kestrel::IsMissingValue(row.value));
    } else {
      EXPECT_NEAR(row.value, expected[t], 1e-14);
    }
  }
  // A new pass starts from the stationary covariance again.
  ASSERT_TRUE(filter.Start());
  EXPECT_NEAR(filter.Filter(2.0, false).value, 2.0 * std::sqrt(0.75), 1e-14);
}

TEST(ResidualArFilter, NoLagsLeaveTheResidualAndANonStationaryPolynomialDoesNotStart) {
  kestrel::ResidualArFilter none;
  none.Configure({}, {});
  ASSERT_TRUE(none.Start());
  EXPECT_EQ(none.Filter(-2.5, false).value, -2.5);

  const int lags[] = {1};
  const double explosive[] = {-1.5};
  kestrel::ResidualArFilter filter;
  filter.Configure(lags, explosive);
  EXPECT_FALSE(filter.Start());
}

}  // namespace
