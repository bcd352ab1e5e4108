#pragma once
// The fit-diagnostics graphs of one model, drawn as output-delivery graph
// objects in the group "FitDiagnosticsPlots": each selected graph alone, or
// (by default) the selected graphs combined into panels. The templates
// "FYN.<procedure word>.Graphics.<graph>" belong to the host; the module
// hands each one the graph data and its dynamic variables.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "interface/output_delivery.h"
#include "module/host/findings.h"
#include "module/machine_constants.h"
#include "outputs/graphs/graph_flags.h"

namespace kestrel {

struct GraphEmission {
  nuv::OutputManager* manager = nullptr;
  void* data_handle = nullptr;  // the handle of the graph data object
  std::string_view dependent_name;
  bool panels = true;                                // false: every graph alone (UNPACKPANEL)
  std::array<std::uint8_t, kPlotFlagCount> flags{};  // IACF may be cleared; otherwise unchanged
  const FitPlotStatistics* statistics = nullptr;
};

// Whether the graphs can be drawn from these statistics: too few
// observations (235/2300) or an error mean square that is missing or below
// 1.11e-16 (235/2301) are added to `findings`, and either but the first with
// IACF asked for two observations leaves nothing to draw. The caller issues
// the findings before it draws.
[[nodiscard]] bool DiagnosticGraphsDrawable(const GraphEmission& graphs, Findings& findings);

// Draws the graphs, once DiagnosticGraphsDrawable said they can be; returns
// the status of the last output call (negative statuses are reported as
// they come).
[[nodiscard]] std::int32_t EmitDiagnosticGraphs(GraphEmission& graphs);

// The error mean square below which no graph is drawn.
inline constexpr double kSmallestGraphMse = machine::kUnitRoundoffDecimal;

}  // namespace kestrel
