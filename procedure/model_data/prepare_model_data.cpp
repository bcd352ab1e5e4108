// Readies the current KESTREL model for one BY group: its combined MODEL and
// HETERO design levelized for the group, its parameters mapped onto the
// group's columns, the group's rows counted and kept in memory when they fit
// the memory limit, else re-read from the data set on every pass.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "design/design_context.h"
#include "design/effect_levels.h"
#include "design/row_blocks.h"
#include "design/row_plan.h"
#include "design/row_routines.h"
#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "procedure/messages/design_errors.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_slots/levelized_context.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/settings/option_access.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
constexpr int kModelNotReady = 1;

// What decides whether a HETERO parameter without a column in the group
// drops out: the MODEL statement's GARCH orders, TYPE= and GARCH NOINT, and
// the HETERO statement's STD=.
using kestrel_options::HeteroSlot;
using kestrel_options::HeteroStd;
using kestrel_options::ModelBit;
using kestrel_options::ModelGarchType;
using kestrel_options::ModelSlot;

// The group design: a fresh copy of the unlevelized design, levelized over
// this BY group's observations. A failure ends the model with its status.
[[nodiscard]] int LevelizeGroupDesign(StepRunState& step_run, ByGroupRunState& group_run,
                                      ModelSlotTable& table, ModelStatementSlot& slot) {
  nuv::HostPool* pool = group_run.per_group_pool != nullptr ? group_run.per_group_pool
                                                            : table.statement_source.pool;
  DesignDescription* copy = CopyDesignDescription(slot.pristine_design, pool);
  if (copy == nullptr) return completion::kOutOfMemory;
  copy->flags_b |= design_flag_b::kLevelizeEveryRow;
  copy->flags_a |= design_flag_a::kRawContinuous;
  copy->column_naming_mode = slot.statement_design->column_naming_mode;
  // The previous group's layouts and row buffers are let go here, where the
  // source is made again: nothing reaches them after this, and kept to the
  // step's end they held about 0.65 KB a group.
  ReleaseSourceRows(&table.group_source);
  table.group_source = ModelDataSource{};
  table.group_source.data_set = step_run.input;
  table.group_source.pool = pool;
  DesignContext& context = group_run.design;
  context.data_source = &table.group_source;
  context.design = copy;
  context.response_count = 1;
  context.responses = &slot.response;
  context.found_while_reading = IssuingReceiver();
  Findings findings;
  const int status = zlev(&context, findings);
  IssueFindings(findings);
  ReportLevelizationFailure(context, status);
  if (status != zlev_result::kDone) {
    // The design keeps the worst status of what went wrong; end the model
    // with it rather than fit it without its CLASS columns.
    return copy->status > nuv::completion::kWarning ? copy->status : completion::kFailed;
  }
  slot.group_design = copy;
  return 0;
}

// Without BY variables the one group is every row of the data set, which
// the statement-time levelization has read in the same order: its design
// (levels, combinations, columns) is the group design such a levelization
// would make, so it serves the group as it stands, with what it left in the
// context, instead of a second levelization pass over the same rows.
int ReuseStatementDesign(ByGroupRunState& run, ModelSlotTable& table, ModelStatementSlot& slot) {
  if (slot.statement_design == nullptr || !slot.statement_context.kept) return completion::kFailed;
  DesignContext& context = run.design;
  // The parts came from the run allocator's pool: the context's releases
  // at the end of the group free them there.
  context.data_source = &table.statement_source;
  context.response_count = 1;
  context.responses = &slot.response;
  context.found_while_reading = IssuingReceiver();
  if (ReinstateLevelizedParts(context, slot.statement_design, slot.statement_context) != 0) {
    return completion::kFailed;
  }
  slot.group_design = slot.statement_design;
  return 0;
}

// The group design's column within `to` of the statement-time column `k` of
// `from` (the same effect): the same place when its label agrees, else the
// column of the same label; -1 when the group has no such column.
std::int32_t GroupColumnOf(const DesignDescription& statement, const DesignEffect& from, int k,
                           const DesignDescription& group, const DesignEffect& to) {
  const int column = from.first_column + k;
  const char* label = statement.column_labels != nullptr ? statement.column_labels[column] : nullptr;
  if (label == nullptr || group.column_labels == nullptr) {
    return from.column_count == to.column_count ? k : -1;
  }
  // Levels are ordered per group, so a column keeps its place only when
  // its label says so.
  if (k < to.column_count && std::string_view(label) == group.column_labels[to.first_column + k]) return k;
  for (int j = 0; j < to.column_count; ++j) {
    if (std::string_view(label) == group.column_labels[to.first_column + j]) return j;
  }
  return -1;
}

// Whether a HETERO parameter whose column this group lacks is left out: it
// stays in (reading 0) when the variance model's constraints need every
// HETERO parameter, that is TYPE=INTEGRATED with the GARCH NOINT option for
// a GARCH model, STD=UNIT for a HETERO model without GARCH.
bool HeteroParameterDropsOut(const ModelStatementSlot& slot) {
  const nuv::ParsedStatement& model = *slot.model;
  const bool garch = SlotPresent(model, ModelSlot::kArchQ) ||
                     SlotNumber(model, ModelSlot::kArchQSingle) > 0 ||
                     SlotPresent(model, ModelSlot::kGarchP) ||
                     SlotNumber(model, ModelSlot::kGarchPSingle) > 0;
  if (garch) {
    const bool integrated = static_cast<int>(ReadOptionValue(model, ModelSlot::kGarchType, 0)) ==
                            OptionValue(ModelGarchType::kIntegrated);
    return !(integrated && HasBit(model, ModelBit::kGarchNoint));
  }
  const nuv::ParsedStatement* hetero = slot.hetero.statement;
  return hetero == nullptr ||
         static_cast<int>(ReadOptionValue(*hetero, HeteroSlot::kStd, 0)) != OptionValue(HeteroStd::kUnit);
}

// The model's HETERO record (one per MODEL statement, in statement order).
const HeteroSpec* ModelHeteroSpec(const StepRunState& step_run, const ByGroupRunState& group_run) {
  const std::int32_t index = std::max(group_run.current_model_index, 0);
  if (static_cast<std::size_t>(index) >= step_run.hetero_specs.size()) return nullptr;
  return step_run.hetero_specs[static_cast<std::size_t>(index)];
}

// A HETERO statement the statement pass set aside (328/211: autoregressive
// errors without GARCH) gives the model no HETERO parameter; its variables
// must then neither enter the rows nor cost the model rows where they are
// missing.
bool HeteroPartSetAside(const StepRunState& step_run, const ByGroupRunState& group_run,
                        const ModelStatementSlot& slot) {
  if (!slot.hetero.present || slot.hetero.parameters.empty()) return false;
  const HeteroSpec* hetero_spec = ModelHeteroSpec(step_run, group_run);
  return hetero_spec != nullptr && hetero_spec->parameter_count == 0;
}

// The HETERO values of a GARCH model enter its conditional variance, where
// a missing one is replaced by the mean over the complete rows: such a
// value leaves the row in the model.
bool HeteroValuesMayBeMissing(const StepRunState& step_run, const ByGroupRunState& group_run) {
  const HeteroSpec* hetero_spec = ModelHeteroSpec(step_run, group_run);
  return hetero_spec != nullptr && hetero_spec->in_garch_variance != 0 && hetero_spec->parameter_count > 0;
}

// Maps every statement-time column to the group design's column of the same
// label within its effect; parameters whose column the group lacks get
// status 2 (HETERO parameters as HeteroParameterDropsOut says).
void MapGroupColumns(ModelStatementSlot& slot) {
  const DesignDescription& statement = *slot.statement_design;
  const DesignDescription& group = *slot.group_design;
  std::fill(slot.column_map.begin(), slot.column_map.end(), -1);
  for (int e = 0; e < statement.effect_count && e < group.effect_count; ++e) {
    const DesignEffect& from = statement.effects[e];
    const DesignEffect& to = group.effects[e];
    for (int k = 0; k < from.column_count; ++k) {
      slot.column_map[static_cast<std::size_t>(from.first_column + k)] = GroupColumnOf(statement, from, k,
                                                                                       group, to);
    }
  }
  const auto remap = [&](ParameterColumn& parameter, bool drops_out) {
    parameter.status = parameter_status::kInUse;
    const std::int32_t mapped = parameter.statement_column >= 0
                                    ? slot.column_map[static_cast<std::size_t>(parameter.statement_column)]
                                    : -1;
    if (mapped < 0) {
      // Without a column the parameter reads 0 (see DesignRowProducer).
      parameter.design_column = kNoDesignColumn;
      if (drops_out) parameter.status = parameter_status::kAbsent;
      return;
    }
    parameter.column = mapped;
    parameter.design_column = group.effects[parameter.effect].first_column + mapped;
  };
  for (ParameterColumn& parameter : slot.parameters) remap(parameter, true);
  const bool hetero_drops_out = HeteroParameterDropsOut(slot);
  for (ParameterColumn& parameter : slot.hetero.parameters) remap(parameter, hetero_drops_out);
}

// The CLASS levels of every row of the group, recorded on the first pass
// (the count) so that every later pass maps its rows without the formatted
// values and the level look-up. Rows are read in the same order on every
// pass; a pass that gets further than the record looks its rows up again.
// The record is kept in blocks of a fixed number of rows, each sized once:
// it grows by whole blocks while the first pass runs and never moves what
// it holds.
class RecordedLevels {
 public:
  RecordedLevels(const DesignRowPlan& plan, std::int64_t memory_limit)
      : width_(plan.planned ? plan.classes.size() : 0),
        row_limit_(width_ == 0 ? 0
                               : static_cast<std::size_t>(std::max<std::int64_t>(memory_limit, 0)) /
                                     (width_ * sizeof(std::int32_t))) {}

  void Rewind() { next_ = 0; }
  // The first pass that reads every row without a gap completes the record.
  void EndOfPass() {
    if (!complete_ && next_ == recorded_ && recorded_ > 0) complete_ = true;
  }
  // Whether a pass still looks levels up from the formatted CLASS values:
  // a complete record holds the levels of every row of the group.
  bool NeedsFormattedValues() const { return width_ > 0 && !complete_; }
  std::uint32_t Map(DesignContext* context, const DesignRowPlan& plan, double* response) {
    const std::size_t row = next_++;
    if (complete_ && row < recorded_) {
      return MapPlannedObservationAtLevels(context, plan, response, LevelsOf(row));
    }
    const std::uint32_t flags = MapPlannedObservation(context, plan, response);
    Record(*context, plan, row);
    return flags;
  }
  // Whether the next row's levels are recorded, and those levels (the row
  // then counts as mapped).
  bool NextIsRecorded() const { return complete_ && next_ < recorded_; }
  std::span<const std::int32_t> TakeRecorded() { return LevelsOf(next_++); }
  // Takes the levels a combination pass over the same rows in the same
  // order kept (see RowLevelRecord) as the complete record, so that no pass
  // reads the formatted values; a record that is not complete, or longer
  // than this record may be, is not taken.
  void Adopt(const RowLevelRecord& record, const DesignRowPlan& plan) {
    if (width_ == 0 || !record.complete || recorded_ > 0) return;
    const auto rows = static_cast<std::size_t>(record.Rows());
    if (rows == 0 || rows > row_limit_) return;
    const auto record_width = static_cast<std::size_t>(record.width);
    for (const std::int32_t i : plan.classes) {
      if (i < 0 || static_cast<std::size_t>(i) >= record_width) return;
    }
    for (std::size_t row = 0; row < rows; ++row) {
      if (row % kRowsPerBlock == 0) blocks_.emplace_back(std::min(kRowsPerBlock, row_limit_ - row) * width_);
      const std::span<std::int32_t> levels = LevelsOf(row);
      const std::int32_t* found = record.levels.data() + row * record_width;
      for (std::size_t k = 0; k < width_; ++k) levels[k] = found[plan.classes[k]];
    }
    recorded_ = rows;
    complete_ = true;
  }
  // Map for a row read into a record of a read layout (see DesignRowBlocks).
  std::uint32_t MapRecord(DesignContext* context, const DesignRowPlan& plan, const char* record,
                          bool formatted, double* response) {
    const std::size_t row = next_++;
    if (complete_ && row < recorded_) {
      return MapPlannedRecordAtLevels(context, plan, record, formatted, response, LevelsOf(row));
    }
    const std::uint32_t flags = MapPlannedRecord(context, plan, record, formatted, response);
    Record(*context, plan, row);
    return flags;
  }

 private:
  static constexpr std::size_t kRowsPerBlock = std::size_t{1} << 16;

  std::span<std::int32_t> LevelsOf(std::size_t row) {
    return std::span<std::int32_t>(blocks_[row / kRowsPerBlock])
        .subspan((row % kRowsPerBlock) * width_, width_);
  }
  void Record(const DesignContext& context, const DesignRowPlan& plan, std::size_t row) {
    if (complete_ || row != recorded_ || recorded_ >= row_limit_) return;
    if (row % kRowsPerBlock == 0) blocks_.emplace_back(std::min(kRowsPerBlock, row_limit_ - row) * width_);
    RecordPlannedLevels(context, plan, LevelsOf(row));
    ++recorded_;
  }

  std::size_t width_;
  std::size_t row_limit_;
  std::vector<std::vector<std::int32_t>> blocks_;
  std::size_t next_ = 0;
  std::size_t recorded_ = 0;
  bool complete_ = false;
};

// How the producer's passes read their observations: a block at a time
// when the context allows it (see DesignRowBlocks), until a caller needs the
// data set to stand at each row delivered; the choice holds from the next
// pass on.
struct ProducerReading {
  DesignRowBlocks blocks;
  bool may_read_blocks = false;
  bool blocks_this_pass = false;
};

// The group's rows as the input data set's columns, for a plan whose rows
// are the continuous values of raw records at fixed places (see
// PlanDirectRecords): each place takes its member's column, a constant
// effect's place 1.0, any other place 0, and the response its column. No
// columns when the host holds a value elsewhere than in a column of numbers.
GroupRowColumns DirectRowColumns(DesignContext* context, const DesignRowPlan& plan, GroupRowLayout layout) {
  GroupRowColumns viewed;
  const auto values = static_cast<std::size_t>(layout.Values());
  viewed.columns.assign(values, nullptr);
  viewed.constants.assign(values, 0.0);
  const nuv::Handle raw = context->data_source->raw_layout;
  bool whole = raw != nullptr;
  const auto column_at = [&](std::int32_t offset, std::size_t place) {
    const double* column = nullptr;
    std::int64_t rows = 0;
    if (!whole || place >= values || HostLayoutColumn(raw, offset, &column, &rows) != 0 ||
        column == nullptr || (viewed.rows != 0 && rows != viewed.rows)) {
      whole = false;
      return;
    }
    viewed.rows = rows;
    viewed.columns[place] = column;
  };
  const auto member_offset = [&](std::int32_t member) {
    return plan.fields.continuous + member * static_cast<std::int32_t>(sizeof(double));
  };
  for (const DesignRowPlan::DirectRun& run : plan.direct_runs) {
    for (std::int32_t k = 0; k < run.count; ++k) {
      column_at(member_offset(run.member + k), static_cast<std::size_t>(run.place + k));
    }
  }
  for (const DesignRowPlan::DirectEffect& direct : plan.direct_others) {
    if (direct.place < 0) continue;
    if (direct.member >= 0) {
      column_at(member_offset(direct.member), static_cast<std::size_t>(direct.place));
    } else if (static_cast<std::size_t>(direct.place) < values) {
      viewed.constants[static_cast<std::size_t>(direct.place)] = 1.0;
    }
  }
  column_at(plan.fields.responses, values - 1);
  if (!whole) return {};
  return viewed;
}

// One pass over the group through the design context: each observation's
// design row laid out in statement-time columns (a column the group lacks
// holds 0): the regressor parameters, the HETERO parameters with a place of
// their own, then the response. The design's row plan, made once here,
// maps and builds every row of every pass.
// With `hetero_may_be_missing` only the regressor places decide whether a
// row is usable.
GroupRowProducer DesignRowProducer(StepRunState& step_run, ByGroupRunState& group_run,
                                   const ModelStatementSlot& slot, GroupRowLayout layout,
                                   bool hetero_may_be_missing, RowLevelRecord* handed_levels) {
  DesignContext* context = &group_run.design;
  // Where each place of the row takes its value from in the group design.
  std::vector<std::int32_t> sources(static_cast<std::size_t>(layout.Columns()), kNoDesignColumn);
  for (const ParameterColumn& parameter : slot.parameters) {
    sources[static_cast<std::size_t>(parameter.row_position)] = parameter.design_column;
  }
  for (const ParameterColumn& parameter : slot.hetero.parameters) {
    if (parameter.row_position >= layout.regressors && parameter.row_position < layout.Columns()) {
      sources[static_cast<std::size_t>(parameter.row_position)] = parameter.design_column;
    }
  }
  auto plan = std::make_shared<DesignRowPlan>(PlanDesignRows(*context, sources));
  auto levels = std::make_shared<RecordedLevels>(*plan, step_run.in_memory_limit);
  if (handed_levels != nullptr) {
    levels->Adopt(*handed_levels, *plan);
    *handed_levels = RowLevelRecord{};  // taken (or of no use): its memory goes
  }
  auto reading = std::make_shared<ProducerReading>();
  reading->may_read_blocks = plan->planned && DesignRowBlocks::Applies(*context);
  GroupRowProducer producer;
  producer.rewind = [context, levels, reading] {
    context->start_rows(context);
    levels->Rewind();
    reading->blocks_this_pass = reading->may_read_blocks;
    if (reading->blocks_this_pass) reading->blocks.Start(context, levels->NeedsFormattedValues());
  };
  producer.read_row_by_row = [reading] { reading->may_read_blocks = false; };
  const auto checked_places = static_cast<std::size_t>(hetero_may_be_missing ? layout.regressors
                                                                             : layout.Columns());
  // A plan whose rows are the records' values at fixed places maps and
  // builds each row of a block read in one step; its places no row writes
  // hold 0, which leaves the flags of the whole row those of its written
  // places.
  const bool direct = reading->may_read_blocks && PlanDirectRecords(*context, *plan, checked_places);
  // A plan of such values and effects of one CLASS member maps a row whose
  // levels are recorded in one step too.
  const bool direct_at_levels = !direct && reading->may_read_blocks &&
                                PlanDirectRecordsAtLevels(*context, *plan, checked_places);
  // The rows as the data set's columns: a direct plan, or one that is
  // direct but for the context's numeric row (the intercept and response
  // alone) and so read by records only through the general routines.
  if (direct || (!direct_at_levels && reading->may_read_blocks && PlanDirectColumns(*context, *plan))) {
    producer.columns = [context, plan, layout] {
      EnsureRowLayouts(context, 1);
      return DirectRowColumns(context, *plan, layout);
    };
  }
  producer.next = [context, plan, levels, reading, checked_places, direct, direct_at_levels](
                      std::span<double> row, std::uint32_t& flags) {
    double response = 0.0;
    std::uint32_t mapped = 0;
    if (direct && reading->blocks_this_pass) {
      const char* record = reading->blocks.Next(context);
      if (record == nullptr) return false;
      const std::size_t columns = row.size() - 1;
      const std::span<double> design_values = row.first(columns);
      // The values' largest magnitude comes with the mapping: the row's
      // flags need no second look at it.
      std::uint64_t peak = 0;
      mapped = MapDirectRecord(context, *plan, record, &response, design_values, peak);
      row[columns] = response;
      flags = RowFlagsOfPeak(mapped, peak, design_values.first(std::min(checked_places, columns)), response,
                             true);
      if (IsUnusableRow(flags)) row[columns] = nuv::kOrdinaryMissing;
      return true;
    }
    if (reading->blocks_this_pass) {
      const char* record = reading->blocks.Next(context);
      if (record == nullptr) {
        levels->EndOfPass();
        return false;
      }
      if (direct_at_levels && levels->NextIsRecorded()) {
        // Mapped and built in one step, the row's largest magnitude with it.
        const std::size_t columns = row.size() - 1;
        const std::span<double> design_values = row.first(columns);
        std::uint64_t peak = 0;
        mapped = MapDirectRecordAtLevels(context, *plan, record, &response, levels->TakeRecorded(),
                                         design_values, peak);
        row[columns] = response;
        flags = RowFlagsOfPeak(mapped, peak, design_values.first(std::min(checked_places, columns)), response,
                               true);
        if (IsUnusableRow(flags)) row[columns] = nuv::kOrdinaryMissing;
        return true;
      }
      mapped = levels->MapRecord(context, *plan, record, reading->blocks.Formatted(), &response);
    } else {
      if (context->next_row(context) == 0) {
        levels->EndOfPass();
        return false;
      }
      mapped = levels->Map(context, *plan, &response);
    }
    const std::size_t columns = row.size() - 1;
    const std::span<double> design_values = row.first(columns);
    // The row buffer is the same on every call and only this routine writes it.
    const std::span<const std::int32_t> written = BuildPlannedRowInPlace(context, *plan, design_values);
    row[columns] = response;
    const std::span<const double> checked = design_values.first(
        std::min(checked_places, design_values.size()));
    if (written.empty()) {
      flags = RowFlags(mapped, checked, response, true);
    } else {
      // Only the places the row wrote are looked at: every other place
      // holds 0, which is neither missing nor too large.
      std::uint64_t peak = 0;
      for (const std::int32_t place : written) {
        const auto at = static_cast<std::size_t>(place);
        if (at < checked_places) peak = std::max(peak, MagnitudeBits(design_values[at]));
      }
      flags = RowFlagsOfPeak(mapped, peak, checked, response, true);
    }
    // A row the design cannot use (a CLASS value without a level, a missing
    // value) goes on with a missing response, which every pass skips.
    if (IsUnusableRow(flags)) row[columns] = nuv::kOrdinaryMissing;
    return true;
  };
  return producer;
}
}  // namespace

int PrepareModelData(RunState& run) {
  ModelSlotTable* table = run.model_slots.get();
  ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  if (table == nullptr || slot == nullptr || slot->pristine_design == nullptr) {
    IssueMessage(messages::kModelHasNoDesign);
    run.step_status = completion::kFailed;
    return kModelNotReady;
  }
  const int levels = run.by_variable_count == 0 ? ReuseStatementDesign(run, *table, *slot)
                                                : LevelizeGroupDesign(run, run, *table, *slot);
  if (levels != 0) {
    run.step_status = levels;
    return kModelNotReady;
  }
  MapGroupColumns(*slot);
  GroupRowLayout layout{static_cast<std::int32_t>(slot->parameters.size()), slot->hetero.own_columns};
  if (HeteroPartSetAside(run, run, *slot)) {
    for (ParameterColumn& parameter : slot->hetero.parameters) parameter.status = parameter_status::kKeptOut;
    layout.hetero_columns = 0;
  }
  // Each observation of the group gives one row.
  // The levels the statement-time levelization found serve the group that
  // reuses its design.
  RowLevelRecord* handed_levels = run.by_variable_count == 0 ? &slot->statement_levels : nullptr;
  const bool prepared = slot->rows.Prepare(
      DesignRowProducer(run, run, *slot, layout, HeteroValuesMayBeMissing(run, run), handed_levels), layout,
      run.in_memory_limit, run.group_rows);
  // Values whose squares would overflow the cross products leave their rows
  // out; say so rather than let the rows vanish.
  if (const std::int32_t too_large = slot->rows.Counts().too_large; too_large > 0) {
    IssueMessage(messages::kTooLargeRows, too_large, kRowMagnitudeLimit);
  }
  if (!prepared) {
    IssueMessage(run.by_variable_count > 0 ? messages::kNoObservationsInByGroup : messages::kNoObservations);
    return kModelNotReady;
  }
  if (run.observer != nullptr) run.observer->ModelRowsReady(run, *slot);
  return 0;
}

}  // namespace kestrel
