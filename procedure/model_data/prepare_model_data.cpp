// Readies the current KESTREL model for one BY group: its design levelized
// for the group, the group's rows counted and kept in memory when they fit
// the memory limit, else re-read from the data set on every pass.
#include <cmath>
#include <vector>

#include "interface/missing_values.h"
#include "design/design_context.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
constexpr int kModelNotReady = 1;

ModelRowsReadyListener& Listener() {
  static ModelRowsReadyListener listener = nullptr;
  return listener;
}

// The group design: a fresh copy of the unlevelized design, levelized over
// this BY group's observations. A failure ends the model with its status.
int LevelizeGroupDesign(RunState& run, ModelSlotTable& table, ModelStatementSlot& slot) {
  nuv::HostPool* pool = run.per_group_pool != nullptr ? run.per_group_pool : table.statement_source.pool;
  DesignDescription* copy = CopyDesignDescription(slot.pristine_design, pool);
  if (copy == nullptr) return completion::kOutOfMemory;
  copy->flags_b |= design_flag_b::kLevelizeEveryRow;
  copy->flags_a |= design_flag_a::kRawContinuous;
  copy->column_naming_mode = slot.statement_design->column_naming_mode;
  table.group_source = ModelDataSource{};
  table.group_source.data_set = run.input;
  table.group_source.pool = pool;
  DesignContext& context = run.design;
  context.data_source = &table.group_source;
  context.design = copy;
  context.response_count = 1;
  context.responses = &slot.response;
  const int status = zlev(&context);
  if (status != zlev_result::kDone) {
    // The design keeps the worst status of what went wrong; end the model
    // with it rather than fit it without its CLASS columns.
    return copy->status > kDesignStatusWarning ? copy->status : completion::kExtensionFailed;
  }
  slot.group_design = copy;
  return 0;
}

// Maps every statement-time column to the group design's column of the same
// label within its effect; parameters whose level is absent get status 2.
void MapGroupColumns(ModelStatementSlot& slot) {
  const DesignDescription& statement = *slot.statement_design;
  const DesignDescription& group = *slot.group_design;
  std::fill(slot.column_map.begin(), slot.column_map.end(), -1);
  for (int e = 0; e < statement.effect_count && e < group.effect_count; ++e) {
    const DesignEffect& from = statement.effects[e];
    const DesignEffect& to = group.effects[e];
    for (int k = 0; k < from.column_count; ++k) {
      const int column = from.first_column + k;
      if (from.column_count == to.column_count) {
        slot.column_map[static_cast<std::size_t>(column)] = k;
        continue;
      }
      const std::string_view label = statement.column_labels[column];
      for (int j = 0; j < to.column_count; ++j) {
        if (label == group.column_labels[to.first_column + j]) {
          slot.column_map[static_cast<std::size_t>(column)] = j;
          break;
        }
      }
    }
  }
  for (ParameterColumn& parameter : slot.parameters) {
    const std::int32_t mapped = slot.column_map[static_cast<std::size_t>(parameter.statement_column)];
    if (mapped < 0) {
      parameter.status = parameter_status::kAbsent;
      continue;
    }
    parameter.status = parameter_status::kInUse;
    parameter.column = mapped;
    parameter.design_column = group.effects[parameter.effect].first_column + mapped;
  }
}

// One pass over the group through the design context: each observation's
// design row laid out in statement-time columns (absent levels hold 0),
// followed by its response.
GroupRowProducer DesignRowProducer(RunState& run, ModelStatementSlot& slot) {
  DesignContext* context = &run.design;
  auto group_row = std::make_shared<std::vector<double>>(
      static_cast<std::size_t>(std::max(slot.group_design->column_total, 1)));
  GroupRowProducer producer;
  producer.rewind = [context] { context->start_rows(context); };
  producer.next = [context, &slot, group_row](std::span<double> row, std::uint32_t& flags) {
    if (context->next_row(context) == 0) return false;
    double response = 0.0;
    const std::uint32_t mapped = MapObservationLevels(context, &response, nullptr, nullptr);
    BuildDesignRow(context, nullptr, nullptr, group_row->data());
    const std::size_t columns = row.size() - 1;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::int32_t from = slot.parameters[c].status == parameter_status::kAbsent
                                    ? -1
                                    : slot.parameters[c].design_column;
      row[c] = from >= 0 ? (*group_row)[static_cast<std::size_t>(from)] : 0.0;
    }
    row[columns] = response;
    flags = RowFlags(mapped, row.first(columns), response, true);
    // A row the design cannot use (a CLASS value without a level, a missing
    // value) goes on with a missing response, which every pass skips.
    if (IsUnusableRow(flags)) row[columns] = nuv::kOrdinaryMissing;
    return true;
  };
  return producer;
}
}  // namespace

int PrepareModelData(RunState& run) {
  ModelSlotTable* table = StepModelSlots();
  ModelStatementSlot* slot = CurrentModelSlot(run);
  if (table == nullptr || slot == nullptr || slot->pristine_design == nullptr) {
    HostLogPrintf("ERROR: PROC KESTREL has no design for this MODEL statement.");
    run.step_status = completion::kExtensionFailed;
    return kModelNotReady;
  }
  const int levels = LevelizeGroupDesign(run, *table, *slot);
  if (levels != 0) {
    run.step_status = levels;
    return kModelNotReady;
  }
  MapGroupColumns(*slot);
  const auto columns = static_cast<std::int32_t>(slot->parameters.size());
  if (!slot->rows.Prepare(DesignRowProducer(run, *slot), columns, columns, run.in_memory_limit)) {
    HostMessage(328, 21);
    return kModelNotReady;
  }
  if (Listener() != nullptr) Listener()(run, *slot);
  return 0;
}

void SetModelRowsReadyListener(ModelRowsReadyListener listener) { Listener() = listener; }

}  // namespace kestrel
