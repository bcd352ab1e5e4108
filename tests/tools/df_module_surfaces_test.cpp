// The module's six Dickey-Fuller response surfaces evaluate the same
// functions as the simulator's fitting code (the forms, regimes, clamps and
// pieces that tools/unit_root/surface_forms.cpp describes generically, with
// the fitted and fixed blocks it was validated with), over every small
// sample size and a grid of statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "distributions/df_response_surfaces.h"
#include "tools/df_surface_blocks.h"
#include "tools/unit_root/large_sample_blocks.h"
#include "tools/unit_root/quantile_grid.h"
#include "tools/unit_root/surface_fit.h"
#include "tools/unit_root/surface_forms.h"

namespace {

using ModuleSurface = int (*)(double, int, int, double*);

struct SurfacePair {
  const char* name;
  ModuleSurface module;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const SurfacePair& c, std::ostream* out) { *out << c.name; }

class ModuleSurfacesMatchTheFittingForms : public ::testing::TestWithParam<SurfacePair> {};

TEST_P(ModuleSurfacesMatchTheFittingForms, OverSizesAndStatistics) {
  const SurfacePair& pair = GetParam();
  const unitroot::ResponseSurface* surface = nullptr;
  for (const unitroot::ResponseSurface& s : unitroot::ResponseSurfaces()) {
    if (s.name == pair.name) surface = &s;
  }
  ASSERT_NE(surface, nullptr);
  const bool rho_trend = std::string(pair.name) == "DfRhoPValueTrend";
  int compared = 0;
  for (int n : {5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 19, 20, 25, 29, 30, 40, 75, 200, 1000}) {
    for (double x = -45.0; x <= 45.0; x += 0.37) {
      // Below -40 the smallest trend sizes are not covered (n = 8 clamps).
      if (rho_trend && n <= 9 && n != 8 && x < -40.0) continue;
      double expected_z = 0;
      ASSERT_TRUE(unitroot::SurfaceScore(*surface, unitroot_data::FittedSmallSampleBlocks(),
                                         unitroot::LargeSampleBlocks(), x, n, &expected_z))
          << "n=" << n << " x=" << x;
      double p = -2;
      ASSERT_EQ(pair.module(x, n, 1, &p), 0) << "n=" << n << " x=" << x;
      EXPECT_NEAR(p, unitroot::NormalCdf(expected_z), 1e-12) << pair.name << " n=" << n << " x=" << x;
      ++compared;
    }
  }
  EXPECT_GT(compared, 4000);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, ModuleSurfacesMatchTheFittingForms,
    ::testing::Values(SurfacePair{"DfRhoPValueZeroMean", &kestrel::DfRhoPValueZeroMean},
                      SurfacePair{"DfRhoPValueSingleMean", &kestrel::DfRhoPValueSingleMean},
                      SurfacePair{"DfRhoPValueTrend", &kestrel::DfRhoPValueTrend},
                      SurfacePair{"DfTauPValueZeroMean", &kestrel::DfTauPValueZeroMean},
                      SurfacePair{"DfTauPValueSingleMean", &kestrel::DfTauPValueSingleMean},
                      SurfacePair{"DfTauPValueTrend", &kestrel::DfTauPValueTrend}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
