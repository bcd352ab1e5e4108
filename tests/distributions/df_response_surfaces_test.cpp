// The Dickey-Fuller response surfaces: coverage, clamps and pieces, and
// the classic five-percent points of Dickey and Fuller's tables (Fuller
// 1976, Table 8.5.1/8.5.2, the n = infinity rows; the values the large
// blocks give there at n = 1000).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "distributions/df_response_surfaces.h"
#include "distributions/probabilities.h"

namespace kestrel {
namespace {

using Surface = int (*)(double, int, int, double*);

struct FivePercentPoint {
  const char* name;
  Surface surface;
  double statistic;
  double expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const FivePercentPoint& c, std::ostream* out) { *out << c.name; }

class DfSurfaceFivePercentPoints : public ::testing::TestWithParam<FivePercentPoint> {};

TEST_P(DfSurfaceFivePercentPoints, GiveAboutFivePercent) {
  const FivePercentPoint& c = GetParam();
  double p = 0;
  ASSERT_EQ(c.surface(c.statistic, 1000, 1, &p), 0);
  EXPECT_NEAR(p, c.expected, 5e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DfSurfaceFivePercentPoints,
    ::testing::Values(FivePercentPoint{"TauZeroMean", &DfTauPValueZeroMean, -1.95, 0.0491},
                      FivePercentPoint{"TauSingleMean", &DfTauPValueSingleMean, -2.86, 0.0512},
                      FivePercentPoint{"TauTrend", &DfTauPValueTrend, -3.41, 0.0508},
                      FivePercentPoint{"RhoZeroMean", &DfRhoPValueZeroMean, -8.1, 0.0488},
                      FivePercentPoint{"RhoSingleMean", &DfRhoPValueSingleMean, -14.1, 0.0495},
                      FivePercentPoint{"RhoTrend", &DfRhoPValueTrend, -21.8, 0.0474}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DfSurfaces, FourObservationsOrAnotherPeriodAreNotCovered) {
  const Surface surfaces[] = {&DfRhoPValueZeroMean, &DfRhoPValueSingleMean, &DfTauPValueZeroMean,
                              &DfTauPValueSingleMean, &DfTauPValueTrend};
  for (Surface s : surfaces) {
    double p = 0.5;
    EXPECT_EQ(s(-1.0, 4, 1, &p), 1);
    EXPECT_EQ(p, -1.0);
    p = 0.5;
    EXPECT_EQ(s(-1.0, 100, 2, &p), 1);
    EXPECT_EQ(p, -1.0);
  }
  double p = 0.5;
  EXPECT_EQ(DfRhoPValueTrend(-1.0, 4, 1, &p), 1);
  EXPECT_EQ(p, 0.5);  // left untouched
}

TEST(DfSurfaces, RhoTrendBelowMinusFortyIsNotCoveredForTheSmallestSizesButEight) {
  double p = 0.5;
  EXPECT_EQ(DfRhoPValueTrend(-45.0, 7, 1, &p), 1);
  EXPECT_EQ(p, 0.5);
  ASSERT_EQ(DfRhoPValueTrend(-45.0, 8, 1, &p), 0);
  double at_clamp = 0;
  ASSERT_EQ(DfRhoPValueTrend(-30.0, 8, 1, &at_clamp), 0);
  EXPECT_EQ(p, at_clamp);
}

TEST(DfSurfaces, StatisticsAreClampedToTheRegimeInterval) {
  double far = 0, bound = 0;
  ASSERT_EQ(DfRhoPValueZeroMean(-1000.0, 100, 1, &far), 0);
  ASSERT_EQ(DfRhoPValueZeroMean(-28.0, 100, 1, &bound), 0);
  EXPECT_EQ(far, bound);
  ASSERT_EQ(DfRhoPValueZeroMean(100.0, 100, 1, &far), 0);
  ASSERT_EQ(DfRhoPValueZeroMean(6.0, 100, 1, &bound), 0);
  EXPECT_EQ(far, bound);
}

TEST(DfSurfaces, TauZeroMeanMinusOneBelongsToTheUpperPieceFromTwenty) {
  // Upper piece at u = 1 versus lower piece at u = -1.0001: the large block
  // is continuous to within the fit, so the two values are close but come
  // from different polynomials. Check the upper one by its form.
  double upper = 0;
  ASSERT_EQ(DfTauPValueZeroMean(-1.0, 20, 1, &upper), 0);
  const double a[] = {
      -1.3607683264082,  -1.0200205755706,  4.149628566274,      -3.6775888038324,    1.7477062124804,
      -0.47871138319361, 0.074163625299394, -0.0055732527880906, 6.7580695822092e-05, 1e-05};
  const double b[] = {-1.0476756773483,  0.45629395919464,    0.0,
                      -0.41579979358567, 0.34872037443739,    -0.11781733265796,
                      0.016856737529917, -0.00087818274821513};
  double sa = 0, sb = 0;
  for (double c : a) sa += c;  // u = 1
  for (double c : b) sb += c;
  EXPECT_NEAR(upper, NormalCdf(sa + sb / 20.0), 1e-15);
}

TEST(DfSurfaces, EveryProbabilityLiesInTheUnitInterval) {
  const Surface surfaces[] = {&DfRhoPValueZeroMean, &DfRhoPValueSingleMean, &DfRhoPValueTrend,
                              &DfTauPValueZeroMean, &DfTauPValueSingleMean, &DfTauPValueTrend};
  for (Surface s : surfaces) {
    for (int n : {5, 6, 7, 8, 9, 10, 12, 15, 16, 19, 20, 25, 29, 30, 50, 100, 500}) {
      for (double x = -50.0; x <= 50.0; x += 0.25) {
        double p = -2;
        if (s(x, n, 1, &p) != 0) continue;
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 1.0);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
