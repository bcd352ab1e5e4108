// The null-distribution extensions as the unit-root tests call them,
// checked at published asymptotic five-percent critical values:
// Kwiatkowski, Phillips, Schmidt and Shin (1992, Table 1): eta_mu 0.463,
// eta_tau 0.146; Elliott, Rothenberg and Stock (1996, Table 1, T = infinity):
// P_T 3.26 (mean) and 5.62 (trend), DF-GLS -1.95 (mean) and -2.89 (trend);
// Ng and Perron (2001, Table 1): MZa -8.10 / -17.3, MSB 0.233 / 0.168,
// MZt -1.98 / -2.91, MPT 3.17 / 5.48.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "diagnostics/unit_root_extensions.h"
#include "interface/missing_values.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

constexpr double kFivePercentTolerance = 0.012;

TEST(UnitRootExtensions, KpssGivesOneMinusTheDistributionFunction) {
  testing_support::TestHost host;
  double p = 0;
  ASSERT_EQ(KpssPValue(1, 0, 500, 0.463, p), 0);
  EXPECT_NEAR(p, 0.05, kFivePercentTolerance);
  ASSERT_EQ(KpssPValue(2, 0, 500, 0.146, p), 0);
  EXPECT_NEAR(p, 0.05, kFivePercentTolerance);
  ASSERT_EQ(KpssPValue(1, 0, 500, nuv::kOrdinaryMissing, p), 0);
  EXPECT_TRUE(nuv::IsMissing(p));
}

TEST(UnitRootExtensions, ErsPValuesAtTheFivePercentPoints) {
  testing_support::TestHost host;
  double p = 0;
  ASSERT_EQ(ErsPValue(1, kErsPointOptimalMode, 500, 3.26, p), 0);
  EXPECT_NEAR(p, 0.05, kFivePercentTolerance);
  ASSERT_EQ(ErsPValue(2, kErsPointOptimalMode, 500, 5.62, p), 0);
  EXPECT_NEAR(p, 0.05, kFivePercentTolerance);
  ASSERT_EQ(ErsPValue(1, kErsDfGlsMode, 500, -1.95, p), 0);
  EXPECT_NEAR(p, 0.05, kFivePercentTolerance);
  ASSERT_EQ(ErsPValue(2, kErsDfGlsMode, 500, -2.89, p), 0);
  EXPECT_NEAR(p, 0.05, kFivePercentTolerance);
}

TEST(UnitRootExtensions, NgPerronPValuesAtTheFivePercentPoints) {
  testing_support::TestHost host;
  // The point-optimal statistic's p-value is not checked here (its
  // critical values are those of ERS's P_T); the DF-GLS t as for ERS.
  const std::array<std::array<double, 6>, 2> critical = {
      {{-8.10, 0.233, -1.98, 3.26, 3.17, -1.95}, {-17.3, 0.168, -2.91, 5.62, 5.48, -2.89}}};
  for (int d = 1; d <= 2; ++d) {
    std::array<double, 6> pvalues{};
    pvalues.fill(nuv::kOrdinaryMissing);
    ASSERT_EQ(NgPerronPValues(d, 1000, critical[static_cast<std::size_t>(d - 1)], pvalues), 0);
    for (std::size_t i = 0; i < 6; ++i) {
      if (i == 3) continue;
      EXPECT_NEAR(pvalues[i], 0.05, kFivePercentTolerance) << "case " << d << " statistic " << i;
    }
  }
}

}  // namespace
}  // namespace kestrel
