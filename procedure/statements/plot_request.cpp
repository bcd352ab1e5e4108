/*
 * Turns the PLOTS options of a step into on/off switches for its graphs and files one set of them
 * per MODEL statement. CreatePlotRequest hangs the request on the procedure context, where
 * HandlePlotsAction finds it and applies one grammar action at a time to the live switches.
 * BeginModelPlots starts a MODEL from the step's own choice; EndModelPlots files the result in an
 * array and puts the step's choice back. SelectModelPlots later copies a filed set over the live
 * switches, so whoever reads them sees the model selected last.
 */
#include "procedure/statements/plot_request.h"

#include <algorithm>
#include <cstring>

#include "interface/output_delivery.h"
#include "interface/parser_slots.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/statements/procedure_context.h"

namespace kestrel {

namespace {

constexpr std::int64_t kRequestPoolFlags = 0x2002;
constexpr std::uint16_t kGraphicsSettingKey = 1334;
constexpr int kPlotsActionKind = 62;
// Subtracted from the action kind at creation and expected again as the difference when an action
// arrives: kind 62 gives a base of 21, and 62 - 21 is 41.
constexpr int kActionBaseOffset = 41;

namespace op {
constexpr int kUnpackPanel = 1;
constexpr int kOnly = 2;
constexpr int kPlots = 3;
constexpr int kNone = 4;
constexpr int kSurface = 5;
constexpr int kResidual = 10;
constexpr int kStudentResidual = 11;
constexpr int kCooksD = 12;
constexpr int kFitPlot = 13;
constexpr int kAcf = 14;
constexpr int kPacf = 15;
constexpr int kIacf = 16;
constexpr int kWhiteNoise = 17;
constexpr int kQQ = 18;
constexpr int kResidualHistogram = 19;
constexpr int kPredSurface = 20;
constexpr int kActSurface = 21;
constexpr int kResidStack = 22;
constexpr int kResidOverlay = 23;
constexpr int kResidContour = 24;
constexpr int kResidSurface = 25;
constexpr int kResidualPlots = 26;
constexpr int kAll = 27;
constexpr int kStandardResidual = 28;
constexpr int kDependency = 29;
}  // namespace op

// Reads the manager's graphics setting; 0 (graphs off) without a manager.
std::uint8_t GraphicsSetting(nuv::OutputManager* manager) {
  if (manager == nullptr) return 0;
  // The host's routines take any output object as a plain pointer.
  void* object = manager;
  const nuv::ObjectMethodTable* table = static_cast<nuv::OutputObjectHeader*>(object)->methods;
  nuv::OutputAttribute attribute = IntAt12Attribute(kGraphicsSettingKey, 0);
  const std::int32_t status = table->get_attributes->routine(
      object, table->get_attributes_data, nuv::kFixedOperationGetAttributes, 1, &attribute);
  if (status < 0) ReportOutputError(status);
  // Only the low byte counts, so 0x0101 reads as 1. The attribute starts at 0, which is what a
  // call that leaves it untouched yields.
  return static_cast<std::uint8_t>(attribute.packed.int_at12 & 0xFF);
}

// A surface graph: the surface form when asked for it or when the global
// SURFACE option is on, else the plain form.
void SetSurfaceGraph(PlotSwitches& s, int value, int plain, int surface) {
  // The surface branch switches the plain form off, while the plain branch leaves the surface flag
  // as it is. With value 0 and SURFACE given earlier, the surface form is still the one chosen.
  if (value == 0 && s.surface == 0) {
    s.flags[plain] = 1;
  } else {
    s.flags[plain] = 0;
    s.flags[surface] = 1;
  }
}

// Each PLOTS option starts from the step's defaults with the graphs on as
// far as the output manager allows, so that PLOTS on one MODEL statement
// is not undone by a PLOTS=NONE elsewhere.
void Apply(PlotSwitches& s, std::uint8_t graphics_available, int operation, int value,
           std::uint8_t& graphics_off_pending) {
  using namespace plot_flag;
  // The case labels are operation codes from op, while the unqualified names used as subscripts
  // are flag indexes from plot_flag; the same name can stand for both. Operations act in the order
  // they arrive, and an unknown code changes nothing.
  switch (operation) {
    case op::kUnpackPanel:
      s.panel = 0;
      break;
    case op::kOnly:
      s.only = 1;
      // Clears the graphs named so far as well, so only those named after ONLY remain.
      std::fill(std::begin(s.flags), std::end(s.flags), 0);
      break;
    case op::kPlots:
      s.plots_on = graphics_available;
      // With graphics off the warning is only noted here; it is issued once a graph is named or
      // the parse ends.
      graphics_off_pending = s.plots_on == 0 ? 1 : 0;
      s.only = 0;
      std::copy(std::begin(s.defaults), std::end(s.defaults), std::begin(s.flags));
      // The defaults may hold both forms of a surface graph. Without the global SURFACE option the
      // surface forms are dropped, which leaves the plain ones.
      if (s.surface == 0) {
        s.flags[kResidSurfaceAsSurface] = 0;
        s.flags[kPredSurfaceAsSurface] = 0;
        s.flags[kActSurfaceAsSurface] = 0;
      }
      break;
    case op::kNone:
      // The flags stay as they are; plots_on alone turns the graphs off. The pending warning goes
      // too, since no graph is wanted.
      s.plots_on = 0;
      graphics_off_pending = 0;
      break;
    case op::kSurface:
      // After ONLY, SURFACE must not bring in graphs that were not named. It then only sets
      // s.surface, which gives surface graphs named later their surface form.
      if (s.only == 0) {
        s.flags[kResidSurfaceAsSurface] = s.flags[kPredSurfaceAsSurface] = s.flags[kActSurfaceAsSurface] = 1;
        s.flags[kResidSurfacePlain] = s.flags[kPredSurfacePlain] = s.flags[kActSurfacePlain] = 0;
      }
      s.surface = 1;
      break;
    case op::kResidual:
      s.flags[kResidual] = 1;
      break;
    case op::kStudentResidual:
      s.flags[kStudentResidual] = 1;
      break;
    case op::kCooksD:
      s.flags[kCooksD] = 1;
      break;
    case op::kFitPlot:
      s.flags[kFitPlot] = 1;
      break;
    case op::kAcf:
      s.flags[kAcf] = 1;
      break;
    case op::kPacf:
      s.flags[kPacf] = 1;
      break;
    case op::kIacf:
      s.flags[kIacf] = 1;
      break;
    case op::kWhiteNoise:
      s.flags[kWhiteNoise] = 1;
      break;
    case op::kQQ:
      s.flags[kQQ] = 1;
      break;
    case op::kResidualHistogram:
      s.flags[value != 0 ? kResidualHistogramSurface : kResidualHistogram] = 1;
      break;
    case op::kPredSurface:
      SetSurfaceGraph(s, value, kPredSurfacePlain, kPredSurfaceAsSurface);
      break;
    case op::kActSurface:
      SetSurfaceGraph(s, value, kActSurfacePlain, kActSurfaceAsSurface);
      break;
    case op::kResidStack:
      s.flags[kResidStack] = 1;
      break;
    case op::kResidOverlay:
      s.flags[kResidOverlay] = 1;
      break;
    case op::kResidContour:
      s.flags[kResidContour] = 1;
      break;
    case op::kResidSurface:
      SetSurfaceGraph(s, value, kResidSurfacePlain, kResidSurfaceAsSurface);
      break;
    case op::kResidualPlots:
      s.flags[kResidual] = s.flags[kResidSurfacePlain] = s.flags[kResidContour] = s.flags[kQQ] = 1;
      s.flags[kResidualHistogramSurface] = s.flags[kResidualHistogram] = s.flags[kResidOverlay] = 1;
      // Decides between the two forms after the plain flag was set above: with s.surface at 1 the
      // plain flag goes back to 0 and the surface flag becomes 1.
      SetSurfaceGraph(s, value, kResidSurfacePlain, kResidSurfaceAsSurface);
      break;
    case op::kAll:
      std::fill(std::begin(s.flags), std::end(s.flags), 1);
      break;
    case op::kStandardResidual:
      s.flags[kStandardResidual] = 1;
      break;
    case op::kDependency:
      s.flags[kDependency] = 1;
      // A value of 0 keeps the outline set earlier.
      if (value != 0) s.outline = static_cast<std::uint8_t>(value);
      break;
    default:
      break;
  }
}

}  // namespace

// Returns null without a pool or when the allocation fails. On success the request is also stored
// in the current context, if there is one, which is where the action handler and the hooks look
// for it.
FitPlotRequest* CreatePlotRequest(nuv::HostPool* pool, nuv::OutputManager* manager, int action_kind) {
  if (pool == nullptr) return nullptr;
  auto* request = static_cast<FitPlotRequest*>(AllocateHostBlock(pool, kPlotRequestBytes, kRequestPoolFlags));
  if (request == nullptr) return nullptr;
  // Zeroing also sets the starting state of the model list: no model open, none filed and a
  // capacity of 0.
  std::memset(request, 0, kPlotRequestBytes);
  request->pool = pool;
  request->manager = manager;
  request->action_base = action_kind - kActionBaseOffset;
  request->graphics_available = GraphicsSetting(manager);
  request->switches.plots_on = request->graphics_available;
  request->switches.panel = 1;
  // All graphs start switched on, both live and as defaults, until SetDefaultPlots takes some out.
  std::fill(std::begin(request->switches.flags), std::end(request->switches.flags), 1);
  std::fill(std::begin(request->switches.defaults), std::end(request->switches.defaults), 1);
  if (nuv::ProcedureContext* context = CurrentProcedureContext()) context->plot_request = request;
  return request;
}

// The pointer leads into the live switches, which are overwritten in place, so it stays valid but
// shows another model's values after SelectModelPlots. The request must not be null.
std::uint8_t* GetPlotFlags(FitPlotRequest* request) { return &request->switches.plots_on; }

int HandlePlotsAction(void* parser_state, nuv::TokenNode* /*node*/, nuv::GrammarAction* action) {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  if (context == nullptr || context->error_code != 0) return 0;
  // Nothing may be recorded while the parser has its actions suppressed, or options it is only
  // trying out would change the switches.
  if (parser_state != nullptr &&
      static_cast<nuv::ParserStateRecord*>(parser_state)->actions_suppressed != 0) {
    return 0;
  }
  FitPlotRequest* request = static_cast<FitPlotRequest*>(context->plot_request);
  if (request == nullptr || action == nullptr) return 0;
  if (action->kind - request->action_base != kActionBaseOffset || action->kind != kPlotsActionKind) return 0;
  // An action without arguments gets operation 0, which Apply ignores.
  const int operation = action->arg_count >= 1 ? action->args[0] : 0;
  const int value = action->arg_count >= 2 ? static_cast<std::int16_t>(action->args[1]) : 0;
  // With graphics off, the first graph a PLOTS option names says that no
  // graph is drawn, while the statement is still the one the log names
  // (UNPACK, ONLY and SURFACE only shape the graphs; NONE asks for none).
  if (request->graphics_off_pending != 0 && operation >= op::kResidual) {
    WarnWhenGraphicsOff(request);
  }
  Apply(request->switches, request->graphics_available, operation, value, request->graphics_off_pending);
  if (operation == op::kPlots) request->plots_option_given = 1;
  return 0;
}

// Follows the same pattern as CreatePlotRequest: null without a pool or memory, otherwise a zeroed
// record that is also reachable through the current context.
ParseOptionRecord* CreateParseOptionRecord(nuv::HostPool* pool, int value) {
  if (pool == nullptr) return nullptr;
  auto* record = static_cast<ParseOptionRecord*>(
      AllocateHostBlock(pool, sizeof(ParseOptionRecord), kRequestPoolFlags));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof *record);
  record->pool = pool;
  if (nuv::ProcedureContext* context = CurrentProcedureContext()) context->parse_options = record;
  record->value = value;
  return record;
}

void WarnWhenGraphicsOff(FitPlotRequest* request) {
  if (request == nullptr || request->graphics_off_pending == 0) return;
  // Cleared so that one PLOTS option warns once. With graphics off, PLOTS=(ACF PACF) sets the
  // mark, ACF issues the message and PACF finds the mark gone.
  request->graphics_off_pending = 0;
  IssueMessage(messages::kGraphicsOff);
}

// Does nothing unless a MODEL is open, so the statement hook and the end hook can both call it
// without filing a model twice.
void EndModelPlots(FitPlotRequest* request) {
  if (request == nullptr || request->model_open == 0) return;
  request->model_open = 0;
  if (request->model_count >= request->model_capacity) {
    // Capacity goes 0, 4, 8, 16, so the fifth model causes the second allocation.
    const int capacity = std::max(4, 2 * request->model_capacity);
    auto* grown = static_cast<PlotSwitches*>(AllocateHostBlock(
        request->pool, static_cast<std::int64_t>(sizeof(PlotSwitches)) * capacity, kRequestPoolFlags));
    if (grown == nullptr) {
      IssueMessage(messages::kPlotsChoiceNoMemory);
      EndStep(completion::kOutOfMemory);
    }
    // On the first growth there is no old array to copy from.
    if (request->model_count > 0) {
      std::memcpy(grown, request->model_switches,
                  sizeof(PlotSwitches) * static_cast<std::size_t>(request->model_count));
    }
    request->model_switches = grown;
    request->model_capacity = capacity;
  }
  // Models are filed in statement order from 0, which is the index SelectModelPlots expects.
  // Restoring the step's choice afterwards keeps one MODEL's options from leaking into the next.
  request->model_switches[request->model_count++] = request->switches;
  request->switches = request->step_switches;
}

// Two MODEL statements in a row reach this without a close in between, so an open one is filed
// first. The step's choice is captured only while no model is open or filed; later the live
// switches may hold a model's own options.
void BeginModelPlots(FitPlotRequest* request) {
  if (request == nullptr) return;
  if (request->model_open != 0) {
    EndModelPlots(request);
  } else if (request->model_count == 0) {
    request->step_switches = request->switches;  // the PROC statement's choice
  }
  request->switches = request->step_switches;
  request->model_open = 1;
}

// Takes five graphs out of the live flags and then copies all live flags to the defaults from
// which each PLOTS option starts. Flags already changed by options would therefore become defaults
// too.
void SetDefaultPlots(FitPlotRequest* request) {
  if (request == nullptr) return;
  PlotSwitches& s = request->switches;
  for (int flag : {plot_flag::kResidual, plot_flag::kStandardResidual, plot_flag::kQQ, plot_flag::kWhiteNoise,
                   plot_flag::kIacf}) {
    s.flags[flag] = 0;
  }
  s.spare = 0;
  std::copy(std::begin(s.flags), std::end(s.flags), std::begin(s.defaults));
}

// Not a plain query: it makes the indexed model's switches the live ones before reading plots_on
// from them.
std::uint8_t SelectedModelPlots(FitPlotRequest* request, int index) {
  if (request == nullptr) return 0;
  SelectModelPlots(request, index);
  return request->switches.plots_on;
}

// With two models filed, index 1 gives the second one, while 2 or -1 gives the step's choice. When
// no model was filed the live switches are kept, because step_switches may not have been captured
// yet.
void SelectModelPlots(FitPlotRequest* request, int index) {
  if (request == nullptr || request->model_count == 0) return;
  if (index >= 0 && index < request->model_count) {
    request->switches = request->model_switches[index];
  } else {
    request->switches = request->step_switches;
  }
}

}  // namespace kestrel
