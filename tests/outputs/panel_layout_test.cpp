// The layout of the diagnostics panels for E = 1 to 11 selected graphs:
// the grid by E, the number of panels, the rows and height of the last one.
#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "outputs/graphs/panel_layout.h"

namespace panel_layout_test {

using kestrel::PanelPage;
using kestrel::PlanPanels;

struct LayoutCase {
  int selected;
  int columns;
  int rows;
  int panels;
  int last_rows;
  int last_height;
  int last_count;  // graphs in the last panel
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << "E=" << c.selected; }

class PanelLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The first `count` panel-eligible flags set (DEPENDENCY, the last flag, is
// set as well and never counts).
std::array<std::uint8_t, kestrel::kPlotFlagCount> Flags(int count) {
  std::array<std::uint8_t, kestrel::kPlotFlagCount> flags{};
  for (int i = 0; i < count; ++i) flags[static_cast<std::size_t>(i)] = 1;
  flags[kestrel::plot_flag::kDependency] = 1;
  return flags;
}

TEST_P(PanelLayoutTest, GridPanelsAndLastPanel) {
  const LayoutCase c = GetParam();
  const auto flags = Flags(c.selected);
  const std::vector<PanelPage> pages = PlanPanels(flags);
  ASSERT_EQ(static_cast<int>(pages.size()), c.panels);
  int drawn = 0;
  for (const PanelPage& page : pages) {
    EXPECT_EQ(page.columns, c.columns);
    int count = 0;
    for (std::uint8_t f : page.flags) count += f;
    EXPECT_EQ(page.flags[kestrel::plot_flag::kDependency], 0);
    drawn += count;
  }
  EXPECT_EQ(drawn, c.selected);
  const PanelPage& last = pages.back();
  EXPECT_EQ(last.rows, c.last_rows);
  EXPECT_EQ(last.height, c.last_height);
  int last_count = 0;
  for (std::uint8_t f : last.flags) last_count += f;
  EXPECT_EQ(last_count, c.last_count);
  if (pages.size() > 1) {
    EXPECT_EQ(pages.front().rows, c.rows);
    EXPECT_EQ(pages.front().height, 480);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCount, PanelLayoutTest,
    ::testing::Values(LayoutCase{1, 1, 1, 1, 1, 240, 1}, LayoutCase{2, 2, 1, 1, 1, 240, 2},
                      LayoutCase{3, 2, 2, 1, 2, 480, 3}, LayoutCase{4, 2, 2, 1, 2, 480, 4},
                      LayoutCase{5, 3, 2, 1, 2, 480, 5}, LayoutCase{6, 3, 2, 1, 2, 480, 6},
                      // three graphs exceed the two columns: two rows
                      LayoutCase{7, 2, 2, 2, 2, 480, 3}, LayoutCase{8, 2, 2, 2, 2, 480, 4},
                      // the second panel's three graphs fit one row of three
                      LayoutCase{9, 3, 2, 2, 1, 240, 3}, LayoutCase{11, 3, 2, 2, 2, 480, 5}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
      return "E" + std::to_string(param_info.param.selected);
    });

TEST(PanelLayout, NoGraphNoPanel) {
  std::array<std::uint8_t, kestrel::kPlotFlagCount> flags{};
  flags[kestrel::plot_flag::kDependency] = 1;
  EXPECT_TRUE(PlanPanels(flags).empty());
}

TEST(PanelLayout, PanelsTakeTheGraphsInFlagOrder) {
  std::array<std::uint8_t, kestrel::kPlotFlagCount> flags{};
  for (int f : {kestrel::plot_flag::kResidual, kestrel::plot_flag::kFitPlot, kestrel::plot_flag::kQQ,
                kestrel::plot_flag::kAcf, kestrel::plot_flag::kPacf}) {
    flags[static_cast<std::size_t>(f)] = 1;
  }
  const auto pages = PlanPanels(flags);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].flags, flags);
}

}  // namespace panel_layout_test
