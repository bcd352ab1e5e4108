// The plot flags of one model: the request's flags adjusted to the kind of
// model, on a copy, so that a model that cannot draw a graph does not take
// it from the models after it.
#include <gtest/gtest.h>

#include <array>

#include "procedure/graphs/fit_plot_data.h"

namespace fit_plot_flags_test {

using kestrel::AdjustPlotFlags;
using kestrel::ModelGraphKind;
namespace flag = kestrel::plot_flag;
using Flags = std::array<std::uint8_t, kestrel::kPlotFlagCount>;

Flags AllSet() {
  Flags f;
  f.fill(1);
  return f;
}

// The defaults: every graph but RESIDUAL, STANDARDRESIDUAL, QQ, WHITENOISE and IACF.
Flags Defaults() {
  Flags f = AllSet();
  for (int i : {flag::kResidual, flag::kStandardResidual, flag::kQQ, flag::kWhiteNoise, flag::kIacf})
    f[i] = 0;
  return f;
}

int Count(const Flags& f) {
  int n = 0;
  for (int i = 0; i < kestrel::kPlotFlagCount - 1; ++i) n += f[static_cast<std::size_t>(i)];
  return n;
}

TEST(FitPlotFlags, LeastSquaresDefaultsGiveSixGraphs) {
  const Flags f = AdjustPlotFlags(Defaults(), ModelGraphKind{});
  EXPECT_EQ(Count(f), 6);
  for (int i : {flag::kStudentResidual, flag::kFitPlot, flag::kCooksD, flag::kResidualHistogram, flag::kAcf,
                flag::kPacf}) {
    EXPECT_EQ(f[i], 1) << i;
  }
  EXPECT_EQ(f[flag::kDependency], 1);  // not changed, never drawn in a panel
}

TEST(FitPlotFlags, ExtraParametersTurnStudentizedIntoStandardizedAndDropCooksD) {
  ModelGraphKind ar;
  ar.nparms_resid = 2;
  const Flags requested = Defaults();
  const Flags f = AdjustPlotFlags(requested, ar);
  EXPECT_EQ(f[flag::kStudentResidual], 0);
  EXPECT_EQ(f[flag::kStandardResidual], 1);
  EXPECT_EQ(f[flag::kCooksD], 0);
  EXPECT_EQ(f[flag::kWhiteNoise], 1);
  // The request the next model starts from is untouched.
  EXPECT_EQ(requested, Defaults());
  EXPECT_EQ(AdjustPlotFlags(requested, ModelGraphKind{})[flag::kCooksD], 1);
}

TEST(FitPlotFlags, OnlyKeepsWhiteNoiseOffAndAllAddsTheResidualGraphs) {
  Flags only{};
  only[flag::kStudentResidual] = 1;
  ModelGraphKind garch;
  garch.garch = true;
  garch.only = true;
  const Flags f = AdjustPlotFlags(only, garch);
  EXPECT_EQ(f[flag::kWhiteNoise], 0);
  EXPECT_EQ(f[flag::kStandardResidual], 1);
  EXPECT_EQ(Count(f), 1);

  ModelGraphKind all;
  all.all_option = true;
  const Flags g = AdjustPlotFlags(Flags{}, all);
  for (int i :
       {flag::kResidual, flag::kPacf, flag::kIacf, flag::kWhiteNoise, flag::kQQ, flag::kResidualHistogram}) {
    EXPECT_EQ(g[i], 1) << i;
  }
}

TEST(FitPlotFlags, SurfaceAndPanelDataGraphsAreAlwaysCleared) {
  const Flags f = AdjustPlotFlags(AllSet(), ModelGraphKind{});
  for (int i = flag::kResidualHistogramSurface; i <= flag::kActSurfacePlain; ++i) EXPECT_EQ(f[i], 0) << i;
  EXPECT_EQ(f[flag::kResidOverlay], 0);
  EXPECT_EQ(f[flag::kAllOnly], 0);
}

TEST(FitPlotFlags, LagsDrawnAreAtMost25) {
  EXPECT_EQ(kestrel::GraphLagCount(26), 25);
  EXPECT_EQ(kestrel::GraphLagCount(25), 24);
  EXPECT_EQ(kestrel::GraphLagCount(1), 0);
}

}  // namespace fit_plot_flags_test
