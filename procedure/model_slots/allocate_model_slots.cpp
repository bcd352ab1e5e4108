// The statement-time work on KESTREL's MODEL statements: one slot per MODEL
// statement with its response, its MODEL and HETERO effects combined into
// one design levelized over the whole input data set, and one named
// parameter per design column of the MODEL effects and of the HETERO
// effects.
#include <algorithm>
#include <memory>
#include <string>

#include "design/column_names.h"
#include "design/constructed_build.h"
#include "design/design_description.h"
#include "design/design_host.h"
#include "design/effect_actions.h"
#include "design/effect_context.h"
#include "design/row_routines.h"
#include "interface/kestrel_options.h"
#include "interface/parser_slots.h"
#include "kernels/inverse_workspace.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "procedure/messages/design_errors.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_names/parameter_names.h"
#include "procedure/model_slots/combined_design.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/statement_kind.h"
#include "procedure/step_features.h"

namespace kestrel {

// The parse hooks reach the effects library's grammar action through a weak
// reference, which alone does not bring that action into a program linked
// from the static library; KESTREL's MODEL effects need it, so the slots
// (which read those effects) hold a strong reference.
extern const EffectActionRoutine kKestrelEffectAction;
const EffectActionRoutine kKestrelEffectAction = &EffectStatementAction;

namespace {
// Where the parser leaves what the slots need. The effect list stays in
// the MODEL's (and HETERO's) effects slot, the effects library's default
// (the parse state's effect-list field is never set); the continuous
// variables are the list the effects library keeps in PROC slot 1.
using kestrel_options::HeteroBit;
using kestrel_options::HeteroSlot;
using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;
using kestrel_options::ProcSlot;
constexpr int kProcContinuousSlot = kContinuousListSlot;
constexpr int kProcClassSlot = OptionNumber(ProcSlot::kClass);
static_assert(OptionNumber(ModelSlot::kRegressors) == kDefaultEffectListSlot &&
              OptionNumber(HeteroSlot::kEffects) == kDefaultEffectListSlot);
constexpr int kColumnNamingMode = 2;
// The statement-time levelization keeps the CLASS levels of the rows for
// the group's first pass up to this many bytes (the default INMEMCUT=); the
// group takes them only within its own memory limit.
constexpr std::int64_t kStatementLevelBytes = std::int64_t{64} << 20;
constexpr int kSlotsFailed = 1;

bool IsModelStatement(const nuv::ParsedStatement* s) { return IsStatement(*s, StatementKind::kModel); }

nuv::ParsedStatement* ProcStatement(StepRunState& run) { return run.context->statements; }

// The statement-time levels span the whole data set: the rows run through
// every BY group in turn.
int StartAllRows(DesignContext* context) {
  const nuv::Handle data_set = context->data_source->data_set;
  if (HostDataSetRewind(data_set, kRewindBeforeFirst) != 0) return 1;
  return HostDataSetNextGroup(data_set) != 0 ? 0 : 1;
}

// A data set without rows has no BY group to read a row in: the reader
// refuses a read outside a group with an error about its own state.
int NoRows(DesignContext* /*context*/) { return 0; }

int NextRowOfAnyGroup(DesignContext* context) {
  if (ReadNextRow(context) != 0) return 1;
  if (HostDataSetNextGroup(context->data_source->data_set) == 0) return 0;
  return ReadNextRow(context);
}

void V6HostCheck(std::string& name) {
  std::string buffer = name;
  buffer.push_back('\0');
  HostCheckName(buffer.data(), static_cast<int>(name.size()));
  name.assign(buffer.c_str(), name.size());
}

bool SessionUsesV6Names() {
  const char* rule = HostOptionValue("VALIDVARNAME");
  return rule != nullptr && IsV6NameRule(rule);
}

int ResolveResponse(StepRunState& run, ModelSlotTable& table, ModelStatementSlot& slot) {
  const nuv::ParsedStatement& model = *slot.model;
  if (ListCount(model, ModelSlot::kResponse) < 1) {
    IssueMessage(messages::kNoDependentVariable);
    return kSlotsFailed;
  }
  // The parser leaves the responses as a chain of name blocks; the first
  // is the model's response.
  const auto* block = static_cast<const nuv::NameListBlock*>(Slot(model, ModelSlot::kResponse).items);
  if (block == nullptr) {
    IssueMessage(messages::kNoDependentVariable);
    return kSlotsFailed;
  }
  const auto* written = reinterpret_cast<const char*>(block->items + 1);
  const int written_length = block->items[0];
  std::int32_t number = 0;
  nuv::VariableAttributes* attributes = nullptr;
  if (HostFindVariable(run.input, written, written_length, &number) != 0 || number < 1 ||
      HostVariableAttributes(run.input, number, &attributes) != 0 || attributes == nullptr) {
    IssueMessage(messages::kDependentNotInDataSet, MessageText{written_length, written});
    // The same bad-input ending as a regressor that is not in the data set.
    EndStep(completion::kStringStore);
  }
  if (attributes->type == nuv::kVariableCharacter) {
    IssueMessage(messages::kDependentCharacter,
                 MessageText{static_cast<int>(attributes->name_length), attributes->name});
    EndStep(completion::kUnresolvedVariable);
  }
  const std::string name(attributes->name, static_cast<std::size_t>(attributes->name_length));
  ModelNameEntry* entry = slot.names.FindOrAdd(name, name_kind::kResponse, table.numbers);
  entry->uses |= name_use::kResponse;
  entry->variable_number = number;
  const std::int32_t shared = table.numbers.ForResponse(name);
  if (shared != 0) entry->run_number = shared;
  table.numbers.RecordResponse(name, entry->run_number);
  slot.response_names.push_back(entry);
  slot.response = ResponseRecord{attributes};
  slot.response_number = number;
  return 0;
}

// Levelizes the design over the input data set through the run's design
// context; its column names become the parameter names.
int LevelizeDesign(StepRunState& step_run, ByGroupRunState& group_run, ModelSlotTable& table,
                   ModelStatementSlot& slot, DesignDescription* design) {
  DesignContext& context = group_run.design;
  context.data_source = &table.statement_source;
  context.design = design;
  context.response_count = 1;
  context.responses = &slot.response;
  context.found_while_reading = IssuingReceiver();
  design->flags_b |= design_flag_b::kLevelizeEveryRow;
  // Regressors enter the model as they are in the data, not rescaled.
  design->flags_a |= design_flag_a::kRawContinuous;
  design->column_naming_mode = kColumnNamingMode;
  context.start_rows = &StartAllRows;
  context.next_row = StartAllRows(&context) == 0 ? &NextRowOfAnyGroup : &NoRows;
  // Without BY variables the one group reads these rows again in this
  // order: the levels found here serve its first pass.
  slot.statement_levels = RowLevelRecord{};
  if (step_run.by_variable_count == 0) {
    const auto bytes_a_row = static_cast<std::int64_t>(sizeof(std::int32_t)) *
                             std::max<std::int64_t>(design->class_count, 1);
    slot.statement_levels.row_limit = kStatementLevelBytes / bytes_a_row;
    context.row_levels = &slot.statement_levels;
  }
  Findings findings;
  const int status = zlev(&context, findings);
  context.row_levels = nullptr;
  IssueFindings(findings);
  ReportLevelizationFailure(context, status);
  if (status == zlev_result::kDone) slot.statement_context = KeepLevelizedParts(context);
  // Each BY group installs the design library's own group readers.
  context.start_rows = nullptr;
  context.next_row = nullptr;
  HostDataSetRewind(step_run.input, kRewindBeforeFirst);
  return status;
}

// An effect's name, sharing its run-wide number with the same effect or
// response of any model.
ModelNameEntry* RegisterEffectName(ModelSlotTable& table, ModelStatementSlot& slot, const char* name) {
  ModelNameEntry* entry = slot.names.FindOrAdd(name, name_kind::kEffect, table.numbers);
  if ((entry->uses & name_use::kEffect) == 0) {
    entry->uses |= name_use::kEffect;
    const std::int32_t shared = table.numbers.ForEffect(name);
    if (shared != 0) entry->run_number = shared;
    table.numbers.RecordEffect(name, entry->run_number);
  }
  return entry;
}

// One parameter, its name checked against the model's parameter names.
ParameterColumn* AddParameter(ModelSlotTable& table, ModelStatementSlot& slot,
                              std::vector<ParameterColumn>& list, const std::string& name) {
  ModelNameEntry* entry = slot.names.Find(name);
  if (entry != nullptr && (entry->uses & name_use::kParameter) != 0) {
    IssueMessage(messages::kParameterNameTwice, MessageText{static_cast<int>(name.size()), name.c_str()});
    return nullptr;
  }
  if (entry == nullptr) entry = slot.names.FindOrAdd(name, name_kind::kParameter, table.numbers);
  entry->uses |= name_use::kParameter;
  list.emplace_back();
  list.back().name = entry;
  return &list.back();
}

void AddModelName(ModelStatementSlot& slot, ModelNameEntry* entry) {
  if (std::find(slot.model_names.begin(), slot.model_names.end(), entry) == slot.model_names.end()) {
    slot.model_names.push_back(entry);
  }
}

// The effect names of the MODEL design, then those of the HETERO design; an
// effect both statements name is marked as such.
void RegisterModelEffects(ModelSlotTable& table, ModelStatementSlot& slot) {
  const DesignDescription& model = *slot.model_design;
  for (int e = 0; e < model.effect_count; ++e) {
    ModelNameEntry* entry = RegisterEffectName(table, slot, model.effects[e].name);
    slot.effect_names.push_back(entry);
    AddModelName(slot, entry);
  }
  const DesignDescription* hetero = slot.hetero.design;
  if (hetero == nullptr) return;
  for (int e = 0; e < hetero->effect_count; ++e) {
    ModelNameEntry* entry = RegisterEffectName(table, slot, hetero->effects[e].name);
    slot.hetero.effect_names.push_back(entry);
    AddModelName(slot, entry);
    if (FindEffectByName(model, entry->text) >= 0) entry->hetero_also = 1;
  }
}

// The HETERO parameters: "Het_" and the effect's name for an effect
// without columns, else "Het_" and each column's name, on the columns of
// the combined design.
int NameHeteroParameters(ModelSlotTable& table, ModelStatementSlot& slot, bool v6) {
  const NameCheck check = V6HostCheck;
  const DesignDescription& design = *slot.statement_design;
  for (const ModelNameEntry* effect_name : slot.hetero.effect_names) {
    const int e = FindEffectByName(design, effect_name->text);
    if (e < 0) continue;
    const DesignEffect& effect = design.effects[e];
    const int columns = std::max(effect.column_count, 1);
    for (int k = 0; k < columns; ++k) {
      const bool has_column = effect.column_count > 0;
      const int column = effect.first_column + k;
      const char* base = has_column && design.column_names != nullptr ? design.column_names[column]
                                                                      : effect.name;
      const std::string name = HeteroParameterName(base, v6, check);
      ParameterColumn* parameter = AddParameter(table, slot, slot.hetero.parameters, name);
      if (parameter == nullptr) return kSlotsFailed;
      parameter->label = name;
      parameter->effect = e;
      parameter->column = has_column ? k : 0;
      // An effect without columns has no value of its own to read.
      parameter->statement_column = has_column ? column : kNoDesignColumn;
      parameter->design_column = parameter->statement_column;
      parameter->intercept = IsHeteroInterceptName(name) ? 1 : 0;
    }
  }
  return 0;
}

// The effect the design adds for the intercept: it has the intercept's
// name and no variable at all. A variable that happens to be named
// INTERCEPT is an ordinary regressor (under NOINT it would otherwise be
// taken for the dropped intercept and vanish from the model unnoticed).
bool IsDesignInterceptEffect(const DesignEffect& effect) {
  const bool without_variables = effect.continuous_count == 0 && effect.crossed_count == 0 &&
                                 effect.nested_count == 0 && effect.constructed_count == 0;
  return without_variables && IsInterceptEffectName(effect.name);
}

// One regressor parameter per column of every MODEL effect, named after the
// combined design's columns.
int NameParameters(ModelSlotTable& table, ModelStatementSlot& slot, bool v6) {
  const NameCheck check = V6HostCheck;
  const DesignDescription& design = *slot.statement_design;
  for (const ModelNameEntry* effect_name : slot.effect_names) {
    const int e = FindEffectByName(design, effect_name->text);
    if (e < 0) continue;
    const DesignEffect& effect = design.effects[e];
    for (int k = 0; k < effect.column_count; ++k) {
      const int column = effect.first_column + k;
      const char* column_name = design.column_names != nullptr ? design.column_names[column] : effect.name;
      const std::string name = RegressorParameterName(column_name, v6, check);
      ParameterColumn* added = AddParameter(table, slot, slot.parameters, name);
      if (added == nullptr) return kSlotsFailed;
      ParameterColumn& parameter = *added;
      const char* label = design.column_labels != nullptr ? design.column_labels[column] : nullptr;
      parameter.label = label != nullptr && label[0] != '\0' ? std::string(label) : name;
      parameter.effect = e;
      parameter.column = k;
      parameter.statement_column = column;
      parameter.design_column = column;
      parameter.intercept = IsDesignInterceptEffect(effect) ? 1 : 0;
    }
  }
  return 0;
}

// A statement's design, from the run allocator; without EFFECT statements in
// the step its constructed-effect table is known to be empty.
DesignDescription* NewStatementDesign(ModelSlotTable& table) {
  auto* design = PoolArray<DesignDescription>(table.statement_source.pool, 1);
  if (design == nullptr) return nullptr;
  design->width_rule = -1;
  if (!table.effect_statements) design->constructed_resolved = 1;
  return design;
}

// The HETERO statement's options and (unless XBETA) its effects resolved.
int ResolveHeteroPart(StepRunState& run, ModelSlotTable& table, ModelStatementSlot& slot) {
  HeteroPart& hetero = slot.hetero;
  if (hetero.statement == nullptr) return 0;
  hetero.present = true;
  hetero.xbeta = HasBit(*hetero.statement, HeteroBit::kXbeta) ? 1 : 0;
  hetero.noconst = HasBit(*hetero.statement, HeteroBit::kNoconst) ? 1 : 0;
  if (hetero.xbeta != 0) return 0;  // the variance follows the mean: no design of its own
  DesignDescription* design = NewStatementDesign(table);
  if (design == nullptr) return completion::kOutOfMemory;
  Findings findings;
  const int resolved = ResolveModelEffects(
      design, run.input, ProcStatement(run), kProcContinuousSlot, kProcClassSlot, hetero.statement,
      OptionNumber(HeteroSlot::kEffects), 0, 0, kLongestColumnName, findings);
  IssueFindings(findings);
  WriteEffectResolutionError(resolved);
  if (resolved != 0) return resolved;
  hetero.design = design;
  return 0;
}

// The two packed-inverse workspaces of the model, from the run allocator.
int MakeInverseWorkspaces(ModelSlotTable& table, ModelStatementSlot& slot) {
  nuv::HostPool* pool = table.statement_source.pool;
  std::int32_t bytes = 0;
  slot.regressor_inverse = InverseWorkspaceCreate(pool, static_cast<int>(slot.parameters.size()) + 1, nullptr,
                                                  &bytes, false);
  if (slot.regressor_inverse == nullptr) return completion::kOutOfMemory;
  if (!slot.hetero.present) return 0;
  slot.hetero_inverse = InverseWorkspaceCreate(pool, static_cast<int>(slot.hetero.parameters.size()) + 1,
                                               nullptr, &bytes, false);
  return slot.hetero_inverse != nullptr ? 0 : completion::kOutOfMemory;
}

int BuildSlot(StepRunState& step_run, ByGroupRunState& group_run, ModelSlotTable& table,
              ModelStatementSlot& slot, bool v6) {
  slot.noint = HasBit(*slot.model, ModelBit::kNoint) ? 1 : 0;
  if (ResolveResponse(step_run, table, slot) != 0) return kSlotsFailed;
  DesignDescription* design = NewStatementDesign(table);
  if (design == nullptr) return completion::kOutOfMemory;
  Findings findings;
  const int resolved = ResolveModelEffects(
      design, step_run.input, ProcStatement(step_run), kProcContinuousSlot, kProcClassSlot, slot.model,
      OptionNumber(ModelSlot::kRegressors), slot.noint, 0, kLongestColumnName, findings);
  IssueFindings(findings);
  WriteEffectResolutionError(resolved);
  if (resolved != 0) return resolved;
  slot.model_design = design;
  const int hetero = ResolveHeteroPart(step_run, table, slot);
  if (hetero != 0) return hetero;
  RegisterModelEffects(table, slot);

  DesignDescription* combined = CombineModelDesigns(*slot.model_design, slot.hetero.design,
                                                    table.statement_source.pool);
  if (combined == nullptr) return completion::kOutOfMemory;
  // Each BY group levelizes its own copy of the unlevelized design.
  slot.pristine_design = CopyDesignDescription(combined, table.statement_source.pool);
  if (slot.pristine_design == nullptr) return completion::kOutOfMemory;
  const int levels = LevelizeDesign(step_run, group_run, table, slot, combined);
  if (levels != 0) return levels;
  slot.statement_design = combined;
  slot.group_design = combined;
  if (NameParameters(table, slot, v6) != 0) return kSlotsFailed;
  if (NameHeteroParameters(table, slot, v6) != 0) return kSlotsFailed;
  AssignRowPositions(slot);
  slot.column_map.assign(static_cast<std::size_t>(std::max(combined->column_total, 0)), -1);
  return MakeInverseWorkspaces(table, slot);
}
}  // namespace

int AllocateModelSlots(StepRunState& step_run, ByGroupRunState& group_run) {
  auto table = std::make_unique<ModelSlotTable>();
  const StepStatementCounts counts = CountStepStatements(ProcStatement(step_run));
  table->slots.resize(static_cast<std::size_t>(counts.models));
  table->hetero_statement_count = counts.heteros;
  table->effect_statements = HasEffectStatement(ProcStatement(step_run));
  table->statement_source.data_set = step_run.input;
  // The statement-time designs live as long as the run allocator (the step).
  table->statement_source.pool = step_run.allocator_pool;
  if (table->statement_source.pool == nullptr) return kSlotsFailed;
  ModelSlotTable& slots = *InstallModelSlots(step_run, std::move(table));

  const bool v6 = SessionUsesV6Names();
  std::size_t index = 0;
  for (nuv::ParsedStatement* s = ProcStatement(step_run)->next; s != nullptr; s = s->next) {
    if (!IsModelStatement(s)) continue;
    ModelStatementSlot& slot = slots.slots[index++];
    slot.model = s;
    // The model's HETERO statement is the last one before the next MODEL
    // statement; more than one is worth a message.
    int heteros = 0;
    for (nuv::ParsedStatement* h = s->next; h != nullptr && !IsModelStatement(h); h = h->next) {
      if (!IsStatement(*h, StatementKind::kHetero)) continue;
      slot.hetero.statement = h;
      ++heteros;
    }
    if (heteros > 1) IssueMessage(messages::kSeveralHeteroStatements, static_cast<int>(index));
    group_run.current_model_index = static_cast<std::int32_t>(index) - 1;
    const int status = BuildSlot(step_run, group_run, slots, slot, v6);
    if (status != 0) {
      group_run.current_model_index = -1;
      if (status == completion::kOutOfMemory) EndStep(completion::kOutOfMemory);
      return kSlotsFailed;
    }
  }
  group_run.current_model_index = -1;
  return 0;
}

int CountKeptColumns(const ModelStatementSlot* slot) {
  return slot != nullptr ? CountKeptModelColumns(*slot) : 0;
}

int ModelSlotDesignColumns(StepRunState& run) {
  int widest = 0;
  if (run.model_slots == nullptr) return widest;
  for (const ModelStatementSlot& slot : run.model_slots->slots) {
    if (slot.statement_design != nullptr) widest = std::max(widest, slot.statement_design->column_total);
  }
  return widest;
}

}  // namespace kestrel
