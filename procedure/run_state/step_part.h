#pragma once
// The part of the run state that lives for the whole step: what the PROC
// and the statement pass set up (pools, the input and its reader, the
// OUTEST and OUTPUT data sets, the per-MODEL statement lists, the model
// slots) and what the step reports at its end.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "interface/data_set.h"
#include "interface/engine_bridge.h"
#include "interface/host_object.h"
#include "interface/output_delivery.h"
#include "interface/parser_slots.h"
#include "interface/statements.h"
#include "outputs/outest_buffers.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/run_state/statement_pass_state.h"
#include "procedure/run_state/step_observer.h"

namespace kestrel {

// The optimisation-engine bridge loaded by the statement pass (the record
// shared with the host's bridge module).
using EngineBridge = nuv::EngineBridgeRecord;

// MERLIN's per-model terms and estimation buffers (procedure/merlin); the
// release is defined there, so the run state needs only the name.
struct MerlinModelStore;
struct MerlinModelStoreRelease {
  void operator()(MerlinModelStore* store) const;
};

// The step's model slots (procedure/model_slots), one per MODEL statement;
// the run state owns them for the step.
struct ModelSlotTable;
struct ModelSlotTableRelease {
  void operator()(ModelSlotTable* table) const;
};

struct RestrictionSetNode;
struct OutputDefinitionEntry;
struct FitPlotRequest;

inline constexpr int kUtilityFileSlots = 5;

enum class ProcedureMode : std::uint8_t { None = 0, Kestrel = 1, Merlin = 2 };

struct StepRunState {
  // statement-pass links: the PLOTS= action the restriction sets hand on
  nuv::GrammarActionHook plots_action = nullptr;
  nuv::ProcedureContext* context = nullptr;
  // model slots: one per MODEL statement (ModelSlotCount reads their count)
  std::unique_ptr<ModelSlotTable, ModelSlotTableRelease> model_slots;
  // memory limit
  std::int64_t in_memory_limit = 0;
  // pools
  nuv::HostPool* allocator_pool = nullptr;
  nuv::NamedPool* run_pool = nullptr;
  // optimisation engine
  std::int32_t engine_choice = 0;  // 0 default engine through the bridge, 1 NLP
  EngineBridge bridge{};
  // KESTREL restrictions
  RestrictionSetNode* restriction_sets = nullptr;
  std::int32_t restriction_set_count = 0;
  // The list's last node (where the next set goes) and the node of the model
  // last looked up: the models are taken in order, so neither the append nor
  // the lookup walks the sets of earlier models again.
  RestrictionSetNode* restriction_sets_tail = nullptr;
  RestrictionSetNode* restriction_cursor_node = nullptr;
  std::int32_t restriction_cursor_index = 0;
  // 328/661 (inequalities imposed as equalities) is written once a step.
  std::uint8_t inequality_note_issued = 0;
  std::int32_t model_statements_seen = 0;
  // NLOPTIONS
  nuv::ParsedStatement* nloptions = nullptr;
  // output delivery: the host's session and the step's output manager
  nuv::OutputSession* output_session = nullptr;
  nuv::OutputManager* manager = nullptr;
  // the most rows a BY group has had so far (grown by GrowObservationCapacity):
  // the residual series have a place for each
  std::int32_t observation_capacity = 0;
  // print widths
  std::int32_t name_print_width = 12;
  // statement counters
  std::int32_t model_statement_count = 0;
  std::int32_t output_statement_count = 0;
  // per-MODEL lists: heads (the cursors are the model's)
  PdlSpec* pdl_head = nullptr;
  RestrictListNode* restrict_head = nullptr;
  TestListNode* test_head = nullptr;
  HeteroSpec* hetero_head = nullptr;
  // their last nodes, where the next MODEL statement's nodes go
  RestrictListNode* restrict_tail = nullptr;
  TestListNode* test_tail = nullptr;
  HeteroSpec* hetero_tail = nullptr;
  // the HETERO records again, by model index (a model's record is found
  // without walking the records of the models before it)
  std::vector<HeteroSpec*> hetero_specs;
  // row layouts: one host layout per MODEL position (null where the MODEL
  // reads its rows another way); the block is the step pool's
  std::span<nuv::RowLayout*> row_layouts;
  // input
  nuv::Handle input = nullptr;
  // reader
  nuv::ObservationReader reader{};
  // OUTEST
  nuv::Handle outest = nullptr;
  nuv::Handle outest_writer = nullptr;
  OutestRowBuffers outest_rows;
  std::unique_ptr<OutestLayout, OutestLayoutRelease> outest_layout;
  // utility files
  std::array<nuv::Handle, kUtilityFileSlots> utility_files{};
  // BY information
  std::int32_t input_variable_count = 0;
  std::int32_t by_variable_count = 0;
  const std::int32_t* by_variable_numbers = nullptr;
  // mode
  ProcedureMode mode = ProcedureMode::None;
  std::uint8_t output_extra[3] = {};
  // step status
  std::int32_t step_status = 0;
  // statement pass: run-wide unions and counters, output definitions
  StatementPassState pass;
  double* output_row = nullptr;
  bool output_rows_carry_variance = false;
  OutputDefinitionEntry* output_definitions = nullptr;  // one per OUTPUT statement
  std::uint8_t* startup_flags = nullptr;                // one per MODEL statement
  std::int32_t current_output_index = -1;
  // PLOTS
  FitPlotRequest* plot_request = nullptr;
  // worst status
  std::int32_t worst_status = 0;
  // DEBUG_CONSTRAINTS$ (on the PROC or a MODEL statement) and whether the
  // own optimiser's SQP technique wrote its trace for it: without one the
  // step's end says why there is none.
  bool constraint_trace_asked = false;
  bool constraint_trace_written = false;
  // MERLIN: distributed-lag terms per MODEL statement, estimation buffers
  std::unique_ptr<MerlinModelStore, MerlinModelStoreRelease> merlin;
  // what the host's session asked to watch in this step (null: nothing)
  ProcedureObserver* observer = nullptr;
};

// The read layout of the MODEL statement at `position`, or null.
inline nuv::RowLayout* RowLayoutAt(const StepRunState& step, std::int32_t position) {
  if (position < 0 || static_cast<std::size_t>(position) >= step.row_layouts.size()) return nullptr;
  return step.row_layouts[static_cast<std::size_t>(position)];
}

inline bool IsMainProcedure(const StepRunState& step) { return step.mode == ProcedureMode::Kestrel; }

// KESTREL with the default engine reaches the optimiser through the bridge
// the statement pass loads.
inline bool UsesEngineBridge(const StepRunState& step) {
  return step.mode == ProcedureMode::Kestrel && step.engine_choice == 0;
}

// The larger of the step's worst status and the given one, kept and
// returned. Not [[nodiscard]]: it cannot fail, and the value it returns is
// the one kept in `step.worst_status`; only the step's end reads it back.
std::int32_t KeepWorstStatus(StepRunState& step, std::int32_t status);

}  // namespace kestrel
