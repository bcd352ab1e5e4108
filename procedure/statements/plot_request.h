#pragma once
// The PLOTS request: which fit-diagnostics graphs are drawn after each
// model. PLOTS on the PROC statement sets the step's choice; PLOTS on a
// MODEL statement sets that model's choice only: every MODEL statement
// starts from the step's choice and keeps its own copy, which the graph
// builder selects before drawing the model's graphs (SelectModelPlots).
#include <cstdint>

#include "interface/host_object.h"
#include "interface/output_delivery.h"
#include "interface/statements.h"
#include "outputs/graphs/graph_flags.h"

namespace kestrel {

// DEPENDENCY's OUTLINE= value.
inline constexpr std::uint8_t kOutlineNotGiven = 0;
inline constexpr std::uint8_t kOutlineOff = 1;
inline constexpr std::uint8_t kOutlineOn = 2;

// The switch block GetPlotFlags points at.
struct PlotSwitches {
  std::uint8_t plots_on;
  std::uint8_t panel;
  std::uint8_t only;
  std::uint8_t surface;
  std::uint8_t flags[kPlotFlagCount];
  std::uint8_t outline;
  std::uint8_t spare;
  std::uint8_t defaults[kPlotFlagCount];
};
static_assert(sizeof(PlotSwitches) == 52);

inline constexpr std::size_t kPlotRequestBytes = 240;

struct FitPlotRequest {
  nuv::HostPool* pool;
  nuv::OutputManager* manager;
  std::int32_t action_base;
  PlotSwitches switches;
  // The choice of the PROC statement, and one copy per MODEL statement.
  PlotSwitches step_switches;
  std::int32_t model_count;
  std::int32_t model_capacity;
  PlotSwitches* model_switches;
  std::uint8_t model_open;
  std::uint8_t graphics_available;  // the manager's graphics setting
  std::uint8_t plots_option_given;  // some PLOTS option was read
  // A PLOTS option was read while graphics are off and no NONE has followed
  // it yet: the statement's end says that no graphs are drawn.
  std::uint8_t graphics_off_pending;
  std::uint8_t reserved[4];
  // Filled by the graph builder.
  FitPlotStatistics statistics;
};
static_assert(sizeof(FitPlotRequest) == kPlotRequestBytes);
static_assert(offsetof(FitPlotRequest, switches) == 20);

struct ParseOptionRecord {
  nuv::HostPool* pool;
  std::uint8_t reserved8[40];
  std::int32_t value;  // +48
  std::int32_t reserved52;
};
static_assert(sizeof(ParseOptionRecord) == 56);
static_assert(offsetof(ParseOptionRecord, value) == 48);

// Null when the pool is null or the block cannot be had.
FitPlotRequest* CreatePlotRequest(nuv::HostPool* pool, nuv::OutputManager* manager, int action_kind);
std::uint8_t* GetPlotFlags(FitPlotRequest* request);
int HandlePlotsAction(void* parser_state, nuv::TokenNode* node, nuv::GrammarAction* action);
ParseOptionRecord* CreateParseOptionRecord(nuv::HostPool* pool, int value);

// Per-MODEL choices: a MODEL statement begins (it starts from the step's
// choice), the statement before it ends, and the graph builder selects the
// choice of model `index` (0-based; the step's choice when the model has
// none).
void BeginModelPlots(FitPlotRequest* request);
// When a PLOTS option read while graphics are off asks for graphs, says
// that none are drawn: at its first request, or at the end of the
// statement when no request followed (PLOTS=NONE asks for none, so it gets
// no such warning).
void WarnWhenGraphicsOff(FitPlotRequest* request);
void EndModelPlots(FitPlotRequest* request);
void SelectModelPlots(FitPlotRequest* request, int index);

// The step's defaults: every graph but RESIDUAL, STANDARDRESIDUAL, QQ,
// WHITENOISE and IACF, which a PLOTS option starts from again.
void SetDefaultPlots(FitPlotRequest* request);
// Selects the choice of model `index` and tells whether it draws graphs
// (0 without a request).
std::uint8_t SelectedModelPlots(FitPlotRequest* request, int index);

}  // namespace kestrel
