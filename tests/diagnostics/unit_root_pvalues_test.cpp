// Dickey-Fuller p-values of one regression: saturation, coverage, the F
// tables (values from Dickey and Fuller's Phi1 / Phi3 tables by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "diagnostics/unit_root_pvalues.h"
#include "distributions/df_response_surfaces.h"
#include "interface/missing_values.h"

namespace kestrel {
namespace {

// Feeds hand-set statistics into UnitRootPValue, then checks both its return code and the p-values
// it writes back into the same result object. Each result starts as FailedUnitRootResult with just
// rho, tau and f_stat replaced, so the p-value fields keep the failed state until the call sets
// them. The F table is also tested on its own through DickeyFullerFTablePValue, which takes the
// statistic, row count and case directly.
UnitRootResult Statistics(double rho, double tau, double f) {
  UnitRootResult r = FailedUnitRootResult();
  r.rho = rho;
  r.tau = tau;
  r.f_stat = f;
  return r;
}

// Rho 150 is above 100 and gives 0.9999; tau -101 is below -100 and gives 0.0001. The missing F
// leaves its own p-value missing without changing the return code of 0.
TEST(UnitRootPValue, StatisticsBeyondOneHundredSaturateWithoutASurface) {
  UnitRootResult r = Statistics(150.0, -101.0, nuv::kOrdinaryMissing);
  EXPECT_EQ(UnitRootPValue(50, kSingleMeanCase, r), 0);
  EXPECT_DOUBLE_EQ(r.rho_pvalue, 0.9999);
  EXPECT_DOUBLE_EQ(r.tau_pvalue, 0.0001);
  EXPECT_TRUE(nuv::IsMissing(r.f_table_pvalue));
}

TEST(UnitRootPValue, FourRowsAreCoveredByNoSurface) {
  UnitRootResult r = Statistics(-3.0, -1.0, 2.0);
  // The code is 3 when both the rho and tau p-values are missing; a missing rho alone gives 1 in
  // the surface test below.
  EXPECT_EQ(UnitRootPValue(4, kTrendCase, r), 3);
  EXPECT_TRUE(nuv::IsMissing(r.rho_pvalue));
  EXPECT_TRUE(nuv::IsMissing(r.tau_pvalue));
}

TEST(UnitRootPValue, UnknownCaseWritesNothing) {
  UnitRootResult r = Statistics(-3.0, -1.0, 2.0);
  // The 0.5 is a sentinel: a rejected call must return -1 before it touches the result.
  r.rho_pvalue = 0.5;
  EXPECT_EQ(UnitRootPValue(50, 3, r), -1);
  EXPECT_EQ(r.rho_pvalue, 0.5);
  EXPECT_EQ(UnitRootPValue(-1, 1, r), -1);
}

TEST(UnitRootPValue, SurfaceValuesAreTheSurfacesCappedAt09999) {
  UnitRootResult r = Statistics(-14.1, 0.5, nuv::kOrdinaryMissing);
  ASSERT_EQ(UnitRootPValue(1000, kSingleMeanCase, r), 0);
  double expected = 0;
  ASSERT_EQ(DfRhoPValueSingleMean(-14.1, 1000, 1, &expected), 0);
  EXPECT_DOUBLE_EQ(r.rho_pvalue, expected);
  ASSERT_EQ(DfTauPValueSingleMean(0.5, 1000, 1, &expected), 0);
  // Tau 0.5 lies far in the upper tail, where the raw surface value may exceed the 0.9999 cap, so
  // the expected value is capped too.
  EXPECT_DOUBLE_EQ(r.tau_pvalue, std::fmin(expected, 0.9999));
  // Tau 60 is below the saturation limit of 100, so it still goes through the surface and must
  // respect the cap.
  UnitRootResult high = Statistics(nuv::kOrdinaryMissing, 60.0, nuv::kOrdinaryMissing);
  EXPECT_EQ(UnitRootPValue(1000, kZeroMeanCase, high), 1);
  EXPECT_LE(high.tau_pvalue, 0.9999);
}

struct FTableCase {
  const char* name;
  int deterministic;
  int rows;
  double f;
  double expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const FTableCase& c, std::ostream* out) { *out << c.name; }

class DickeyFullerFTable : public ::testing::TestWithParam<FTableCase> {};

// The tight tolerance demands linear interpolation between neighbouring entries: trend 6.705 is
// halfway from 6.25 to 7.16, so p = 0.05 - 0.455/0.91 * 0.025 = 0.0375. Outside the table the end
// probability is returned, not an extrapolation.
TEST_P(DickeyFullerFTable, InterpolatesTheTabulatedProbabilities) {
  const FTableCase& c = GetParam();
  EXPECT_NEAR(DickeyFullerFTablePValue(c.f, c.rows, c.deterministic), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, DickeyFullerFTable,
                         ::testing::Values(FTableCase{"SingleMeanBelowTable", 1, 30, 0.2, 0.99},
                                           FTableCase{"SingleMeanAboveTable", 1, 30, 8.0, 0.001},
                                           // Between 3.94 (0.1) and 4.86 (0.05): 0.1 - 0.46/0.92 * 0.05.
                                           FTableCase{"SingleMeanInterpolated", 1, 30, 4.4, 0.075},
                                           // Trend, above 500 rows: between 6.25 (0.05) and 7.16 (0.025).
                                           FTableCase{"TrendLargeSample", 2, 600, 6.705, 0.0375},
                                           // Trend, 25 rows is the first row: exactly c5 = 5.91.
                                           FTableCase{"TrendAtATabulatedValue", 2, 25, 5.91, 0.1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DickeyFullerFTable, ZeroMeanHasNoFTable) {
  EXPECT_TRUE(nuv::IsMissing(DickeyFullerFTablePValue(3.0, 100, kZeroMeanCase)));
  EXPECT_TRUE(nuv::IsMissing(DickeyFullerFTablePValue(nuv::kOrdinaryMissing, 100, kTrendCase)));
}

}  // namespace
}  // namespace kestrel
