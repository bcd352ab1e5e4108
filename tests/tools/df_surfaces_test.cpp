// The Dickey-Fuller response surfaces: the simulator's fitting reproduces the
// fixed large-sample blocks, the fixed blocks give the known five-percent
// points, the fitted small-sample blocks describe a fresh simulation drawn
// with another seed, and the committed coefficient header holds the fitted
// blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "distributions/df_surface_coefficients.h"
#include "tools/df_surface_blocks.h"
#include "tools/unit_root/large_sample_blocks.h"
#include "tools/unit_root/monte_carlo.h"
#include "tools/unit_root/null_families.h"
#include "tools/unit_root/quantile_grid.h"
#include "tools/unit_root/surface_fit.h"
#include "tools/unit_root/surface_forms.h"

namespace {

using unitroot::CoefficientBlock;
using unitroot::ResponseSurface;

const ResponseSurface& Surface(const std::string& name) {
  for (const ResponseSurface& s : unitroot::ResponseSurfaces()) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no surface " + name);
}

double SurfaceProbability(const ResponseSurface& surface, double x, int n) {
  double z = 0.0;
  EXPECT_TRUE(unitroot::SurfaceScore(surface, unitroot_data::FittedSmallSampleBlocks(),
                                     unitroot::LargeSampleBlocks(), x, n, &z))
      << surface.name << " x=" << x << " n=" << n;
  return unitroot::NormalCdf(z);
}

// The refit of every large-sample block against the fixed one, over the
// clamped range and n = the regime's first size .. 1000. The tolerance is
// 0.002, except for rho with a zero mean, where the fixed block itself
// misses the simulated quantiles at n = 30 by 0.0030 (standard error
// 0.0003) and the refit follows the simulation: 0.003 there.
TEST(LargeSampleRefit, ReproducesTheFixedBlocks) {
  const std::vector<CoefficientBlock>& refit = unitroot_data::LargeSampleRefit();
  ASSERT_EQ(refit.size(), unitroot::LargeSampleBlocks().size());
  for (const CoefficientBlock& block : refit) {
    const ResponseSurface& surface = Surface(block.surface);
    const unitroot::SurfaceRegime* regime = unitroot::RegimeFor(surface, 1000);
    ASSERT_NE(regime, nullptr);
    const unitroot::PieceForm* piece = nullptr;
    for (const unitroot::PieceForm& p : regime->pieces) {
      if (p.name == block.piece) piece = &p;
    }
    ASSERT_NE(piece, nullptr);
    const CoefficientBlock* fixed = unitroot::FindBlock(unitroot::LargeSampleBlocks(), block.surface, "Large",
                                                        block.piece, 0);
    ASSERT_NE(fixed, nullptr);
    std::vector<int> sizes;
    for (int n : unitroot::DickeyFullerFamily().sample_sizes) {
      if (n >= regime->first_n) sizes.push_back(n);
    }
    const double tolerance = block.surface == "DfRhoPValueZeroMean" ? 0.003 : 0.002;
    EXPECT_LE(
        unitroot::LargestPValueDifference(*regime, *piece, block.coefficients, fixed->coefficients, sizes),
        tolerance)
        << block.surface << " " << block.piece;
  }
}

struct FivePercentPoint {
  const char* surface;
  double statistic;
  double probability;
};

// The classic five-percent points (Fuller 1976, Tables 10.A.1 and 10.A.2,
// n = infinity) on the fixed blocks at n = 1000, as the surfaces give them.
TEST(FixedBlocks, GiveTheFivePercentPointsAtLargeN) {
  for (const FivePercentPoint& p : {FivePercentPoint{"DfTauPValueZeroMean", -1.95, 0.0491},
                                    FivePercentPoint{"DfTauPValueSingleMean", -2.86, 0.0512},
                                    FivePercentPoint{"DfTauPValueTrend", -3.41, 0.0508},
                                    FivePercentPoint{"DfRhoPValueZeroMean", -8.1, 0.0488},
                                    FivePercentPoint{"DfRhoPValueSingleMean", -14.1, 0.0495},
                                    FivePercentPoint{"DfRhoPValueTrend", -21.8, 0.0474}}) {
    EXPECT_NEAR(SurfaceProbability(Surface(p.surface), p.statistic, 1000), p.probability, 5e-5) << p.surface;
  }
}

// A fresh simulation (another seed) at sizes of the small and middle
// regimes: the fitted surfaces' probabilities of the fresh statistics are
// uniform. Allowance: four binomial standard errors plus 0.01 (the largest
// fit error of the blocks at these sizes is 0.009, tools/unit_root/README.md).
class FreshSimulation : public ::testing::TestWithParam<int> {};

TEST_P(FreshSimulation, SurfaceProbabilitiesOfFreshDrawsAreUniform) {
  const int n = GetParam();
  const unitroot::NullFamily family = unitroot::DickeyFullerFamily();
  unitroot::ReplicationPlan plan;
  plan.seed = 424242;
  plan.family = family.id;
  plan.sample_size = n;
  plan.replications = 4 * unitroot::kReplicationsPerBlock;
  plan.statistic_count = static_cast<int>(family.statistic_names.size());
  plan.threads = 2;
  const auto draws = unitroot::RunReplications(plan, family.make_replication(n));
  const char* surfaces[] = {"DfRhoPValueZeroMean",   "DfTauPValueZeroMean", "DfRhoPValueSingleMean",
                            "DfTauPValueSingleMean", "DfRhoPValueTrend",    "DfTauPValueTrend"};
  const double r = static_cast<double>(plan.replications);
  for (std::size_t s = 0; s < draws.size(); ++s) {
    const ResponseSurface& surface = Surface(surfaces[s]);
    ASSERT_EQ(surface.statistic, family.statistic_names[s]);
    std::vector<double> p;
    for (double x : draws[s]) p.push_back(SurfaceProbability(surface, x, n));
    for (double level : {0.01, 0.05, 0.10, 0.50, 0.90, 0.95}) {
      double below = 0.0;
      for (double v : p) below += v <= level ? 1.0 : 0.0;
      const double allowance = 4.0 * std::sqrt(level * (1.0 - level) / r) + 0.01;
      EXPECT_NEAR(below / r, level, allowance) << surface.name << " n=" << n << " level " << level;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SmallAndMiddleRegimes, FreshSimulation, ::testing::Values(6, 9, 12, 17, 25),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "n" + std::to_string(param_info.param);
                         });

// The header the module reads holds the same numbers as the fitted blocks.
TEST(CoefficientHeader, HoldsTheFittedBlocks) {
  namespace dfc = kestrel::df_surface_coefficients;
  const std::vector<CoefficientBlock>& fitted = unitroot_data::FittedSmallSampleBlocks();
  const CoefficientBlock* middle = unitroot::FindBlock(fitted, "DfTauPValueTrend", "Middle", "Upper", 0);
  ASSERT_NE(middle, nullptr);
  ASSERT_EQ(middle->coefficients.size(), std::size(dfc::kTauTrendMiddleUpper));
  for (std::size_t i = 0; i < middle->coefficients.size(); ++i) {
    EXPECT_EQ(middle->coefficients[i], dfc::kTauTrendMiddleUpper[i]);
  }
  for (int n = dfc::kRhoZeroMeanSmallRationalAllFirstN; n <= 29; ++n) {
    const CoefficientBlock* row = unitroot::FindBlock(fitted, "DfRhoPValueZeroMean", "SmallRational", "All",
                                                      n);
    ASSERT_NE(row, nullptr) << n;
    const auto& header_row = dfc::kRhoZeroMeanSmallRationalAll[n - dfc::kRhoZeroMeanSmallRationalAllFirstN];
    ASSERT_EQ(row->coefficients.size(), std::size(header_row));
    for (std::size_t i = 0; i < row->coefficients.size(); ++i) EXPECT_EQ(row->coefficients[i], header_row[i]);
  }
}

}  // namespace
