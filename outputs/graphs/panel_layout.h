#pragma once
// How the selected fit-diagnostics graphs are laid out as panels: a grid
// of columns x rows chosen by the number of graphs, filled in flag order,
// as many panels as it takes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "outputs/graphs/graph_flags.h"

namespace kestrel {

inline constexpr int kShortPanelHeight = 240;
inline constexpr int kFullPanelHeight = 480;

struct PanelPage {
  int number = 1;  // 1-based
  int columns = 1;
  int rows = 1;
  int height = kShortPanelHeight;
  std::array<std::uint8_t, kPlotFlagCount> flags{};  // the graphs of this panel
};

// The grid for E selected graphs (E >= 1).
struct PanelGrid {
  int columns;
  int rows;
};
PanelGrid PanelGridFor(int selected);

// The panels for the given flags; the last flag (DEPENDENCY) is never
// drawn in a panel. Empty when no graph is selected.
std::vector<PanelPage> PlanPanels(std::span<const std::uint8_t, kPlotFlagCount> flags);

}  // namespace kestrel
