/*
 * Deals the selected graphs out to panels: their count picks one grid for all panels, and a cursor
 * over the flags, carried from one panel to the next, gives each its share in index order.
 */
#include "outputs/graphs/panel_layout.h"

namespace kestrel {

namespace {
constexpr int kPanelFlagCount = kPlotFlagCount - 1;  // all but DEPENDENCY
}

PanelGrid PanelGridFor(int selected) {
  if (selected <= 1) return {1, 1};
  if (selected == 2) return {2, 1};
  if (selected <= 4) return {2, 2};
  if (selected <= 6) return {3, 2};
  // Seven and eight go back to 2x2, so 8 graphs make two panels of four; from nine on a panel
  // holds six.
  if (selected <= 8) return {2, 2};
  return {3, 2};
}

std::vector<PanelPage> PlanPanels(std::span<const std::uint8_t, kPlotFlagCount> flags) {
  int selected = 0;
  for (int i = 0; i < kPanelFlagCount; ++i) selected += flags[static_cast<std::size_t>(i)] != 0 ? 1 : 0;
  std::vector<PanelPage> pages;
  if (selected == 0) return pages;
  const PanelGrid grid = PanelGridFor(selected);
  const int per_panel = grid.columns * grid.rows;
  const int panel_count = (selected + per_panel - 1) / per_panel;
  int next_flag = 0;
  for (int j = 1; (j - 1) * per_panel < selected; ++j) {
    PanelPage page;
    page.number = j;
    page.columns = grid.columns;
    page.rows = grid.rows;
    for (int taken = 0; taken < per_panel && next_flag < kPanelFlagCount; ++next_flag) {
      if (flags[static_cast<std::size_t>(next_flag)] == 0) continue;
      page.flags[static_cast<std::size_t>(next_flag)] = 1;
      ++taken;
    }
    // A last panel whose graphs fit in one row of the grid gets one row.
    const int left = selected - (j - 1) * per_panel;
    // With 9 graphs the second 3x2 panel has 3 left and shrinks to one row; with 7 on 2x2 it has 3
    // for 2 columns and keeps both.
    if (j > 1 && j == panel_count && left <= grid.columns) page.rows = 1;
    page.height = page.rows == 1 ? kShortPanelHeight : kFullPanelHeight;
    pages.push_back(page);
  }
  return pages;
}

}  // namespace kestrel
