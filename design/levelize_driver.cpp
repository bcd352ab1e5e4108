// zlev: turns a resolved design into one the design passes can use: row
// routines, levels and ranges, level combinations, column structure, column
// labels and unique names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/column_names.h"
#include "design/constructed_build.h"
#include "design/constructed_effect.h"
#include "design/design_host.h"
#include "design/effect_levels.h"
#include "design/level_bits_cache.h"
#include "design/level_descriptions.h"
#include "design/level_order.h"
#include "design/level_row_trail.h"
#include "design/levelize_pass.h"
#include "design/levelize_pool.h"
#include "design/levelize_rows.h"
#include "design/row_routines.h"
#include "interface/missing_values.h"
#include "kernels/text_routines.h"
#include "kernels/thread_switches.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr char kThreadKey[] = "zlev";

DesignContext* ContextOf(LevelizePass* pass) { return static_cast<DesignContext*>(pass->data_source); }

// The pass reaches the context's own row routines through these.
int ForwardStartRows(LevelizePass* pass) {
  DesignContext* context = ContextOf(pass);
  context->fetch_mode = pass->single_pass;
  return context->start_rows(context);
}

int ForwardNextRow(LevelizePass* pass) {
  DesignContext* context = ContextOf(pass);
  return context->next_row(context);
}

// The pass's row record is filled by its own layout, made at the first row,
// which moves exactly what the pass reads (formatted values only when the
// fetch mode asks for them) in one host call. A context whose fetch routine
// is not the data set's own gets the letters as before.
int FetchLevelizeFormatted(LevelizePass* pass) {
  FetchRowRecord(pass->formatted_record_layout, pass->record);
  return 1;
}

// With a cache of the values met, the formatted values are moved apart,
// only for the rows that need them (see LevelBitsCache).
void OpenFormattedApart(DesignContext* context, LevelizePass* pass) {
  pass->raw_record_layout = OpenRowRecords(context, pass->plan, false);
  pass->formatted_record_layout = OpenFormattedRecords(context, pass->plan);
  if (pass->raw_record_layout != nullptr && pass->formatted_record_layout != nullptr) {
    pass->formatted_apart = 1;
    pass->fetch_formatted = &FetchLevelizeFormatted;
  }
}

int FetchLevelizeRow(LevelizePass* pass, DesignDescription* /*design*/) {
  DesignContext* context = ContextOf(pass);
  if (ReadsRowRecords(context)) {
    if (pass->record_layout == nullptr) {
      const bool formatted = context->fetch_mode != 0;
      pass->record_layout = OpenRowRecords(context, pass->plan, formatted);
      if (formatted && pass->bits_cache != nullptr && pass->record_layout != nullptr) {
        OpenFormattedApart(context, pass);
      }
    }
    if (pass->record_layout != nullptr) {
      FetchRowRecord(pass->formatted_apart != 0 ? pass->raw_record_layout : pass->record_layout,
                     pass->record);
      return 1;
    }
  }
  FetchTargets targets;
  targets.continuous = pass->continuous_values;
  targets.formatted = pass->formatted;
  targets.numeric_raw = pass->numeric_raw;
  targets.character_raw = pass->character_raw;
  return context->fetch(context, context->fetch_mode != 0 ? "zcub" : "zub", &targets);
}

int ForwardVariableHook(LevelizePass* pass) {
  DesignContext* context = ContextOf(pass);
  return context->variable_hook(pass->active, nullptr);
}

// In-order walk of a level tree without changing it.
template <typename Visit>
bool WalkLevels(LevelNode* node, Visit& visit) {
  if (node == nullptr) return false;
  if (WalkLevels(node->left, visit)) return true;
  if (visit(node)) return true;
  return WalkLevels(node->right, visit);
}

bool ReferenceTextFound(const DesignVariable& record, LevelNode* root) {
  const int w = record.formatted_width;
  std::vector<char> reference(static_cast<std::size_t>(w) + 1, ' ');
  const char* text = record.reference_text != nullptr ? record.reference_text : "";
  std::memcpy(reference.data(), text, std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(w)));
  if (record.keep_leading_blanks == 0) JustifyText(reference.data(), w, 'l');
  const int n = TrimmedTextLength(reference.data(), w);
  std::vector<char> level(static_cast<std::size_t>(w) + 1, ' ');
  auto matches = [&](LevelNode* node) {
    std::memcpy(level.data(), node->key, static_cast<std::size_t>(w));
    if (record.keep_leading_blanks == 0) JustifyText(level.data(), w, 'l');
    return TrimmedTextLength(level.data(), w) == n &&
           (n == 0 || std::memcmp(level.data(), reference.data(), static_cast<std::size_t>(n)) == 0);
  };
  return WalkLevels(root, matches);
}

// A design of raw continuous values alone, levelized for every row and
// without a usability hook, takes nothing from the pass: it has no levels
// to collect, its values are not rescaled by their ranges (raw) and no
// constructed effect reads those ranges; the pass would only read every row.
bool PassChangesNothing(const DesignContext* context) {
  const DesignDescription* design = context->design;
  return design->class_count == 0 && context->variable_hook == nullptr &&
         (design->constructed_count <= 0 || design->constructed_effects == nullptr) &&
         (design->flags_a & design_flag_a::kRawContinuous) != 0 &&
         (design->flags_b & design_flag_b::kLevelizeEveryRow) != 0;
}

bool NeedsLevelization(const DesignContext* context) {
  const DesignDescription* design = context->design;
  if (PassChangesNothing(context)) return false;
  return (design->class_count > 0 && design->classes[0].level_count == 0) ||
         (design->continuous_count > 0 && design->continuous[0].level_count == 0);
}

// A response must be numeric: a character response has no value a
// regression can use. The caller names it in its error.
bool CharacterResponse(DesignContext* context) {
  for (int j = 0; j < context->response_count; ++j) {
    if (IsCharacter(context->responses[j].variable)) return true;
  }
  return false;
}

}  // namespace

void LinkResponseLevels(DesignContext* context) {
  DesignDescription* design = context->design;
  for (int j = 0; j < context->response_count; ++j) {
    context->response_links[j] = nullptr;
    const nuv::VariableAttributes* response = context->responses[j].variable;
    if (response == nullptr) continue;
    for (int i = 0; i < design->class_count; ++i) {
      if (design->classes[i].variable != nullptr && design->classes[i].variable->number == response->number) {
        context->response_links[j] = &context->level_indexes[i];
        break;
      }
    }
  }
}

namespace {

// What a step of the levelization ends with: the result zlev returns, the
// completion code the step ends with (kStepEnds only), and the status the
// design takes on. The steps report through this record alone; zlev hands
// it on once, at the end.
struct LevelizeOutcome {
  int result = zlev_result::kDone;
  std::int32_t step_end_code = 0;
  std::int32_t design_status = 0;
};

LevelizeOutcome StepEnds(std::int32_t code, std::int32_t design_status = 0) {
  return {zlev_result::kStepEnds, code, design_status};
}

LevelizeOutcome Refused(int result, std::int32_t design_status = 0) { return {result, 0, design_status}; }

// The row routines (the data set's own unless the caller set others) and
// the response variables' numbers in the data set; a character response is
// refused.
LevelizeOutcome PrepareRowsAndResponses(DesignContext* context) {
  const DesignDescription* design = context->design;
  ModelDataSource* source = context->data_source;
  const bool second_reader = (design->flags_a & design_flag_a::kSecondReader) != 0;
  if (context->start_rows == nullptr) context->start_rows = second_reader ? &StartRowsViaHost : &StartRows;
  if (context->next_row == nullptr)
    context->next_row = second_reader ? &ReadNextRowViaHost : static_cast<NextRowRoutine>(&ReadNextRow);
  if (context->fetch == nullptr) context->fetch = &FetchRowByLetters;

  if (source->data_set != nullptr) {
    for (int j = 0; j < context->response_count; ++j) {
      nuv::VariableAttributes* v = context->responses[j].variable;
      if (v != nullptr && v->number >= 0)
        HostFindVariable(source->data_set, v->name, v->name_length, &v->number);
    }
  }
  if (CharacterResponse(context)) return Refused(zlev_result::kResponseNotNumeric, nuv::completion::kFailed);
  return {};
}

// The pass over the rows: threaded through the Format pool when the thread
// switch asks for it, else with the CLASS variables' formats loaded here.
void RunLevelizePass(DesignContext* context, LevelizePass* pass) {
  DesignDescription* design = context->design;
  ModelDataSource* source = context->data_source;
  pass->start = &ForwardStartRows;
  pass->next_row = &ForwardNextRow;
  pass->store = &FetchLevelizeRow;
  if (context->variable_hook != nullptr) pass->usability_hook = &ForwardVariableHook;
  pass->data_source = context;
  pass->trail = context->level_trail;

  const int thread_switch = TestThreadSwitch(kThreadKey, static_cast<int>(sizeof kThreadKey - 1));
  if (thread_switch >= 0) context->thread_flag = thread_switch;
  // The Format pool prepares the formats itself for a threaded pass.
  const bool threaded = context->thread_flag == 1 && LevelizePoolCreate(context, pass) == 1;
  for (int i = 0; i < design->class_count && !threaded; ++i) {
    const nuv::VariableAttributes* v = design->classes[i].variable;
    if (v != nullptr && v->number > 0 && source->data_set != nullptr) {
      HostLoadVariableFormats(source->data_set, &v->number, 1);
    }
  }
  LevelizeSinglePass(source->data_set, pass, design);
  if (auto* threaded_pool = static_cast<LevelizePool*>(pass->threaded)) {
    if (threaded_pool->worker_count == 0) context->thread_flag = 0;
    // The pass goes with its pool below; the LevelizePool stays.
    threaded_pool->pass = nullptr;
  }
}

// After the pass: each CLASS variable's reference level (named by text, it
// must be among the levels), its sorted levels, and each continuous
// variable's centre and half range.
LevelizeOutcome KeepPassLevels(DesignContext* context, LevelizePass* pass, Findings& findings) {
  DesignDescription* design = context->design;
  for (int i = 0; i < design->class_count; ++i) {
    DesignVariable& record = design->classes[i];
    if (record.saved_reference != 0) {
      record.reference = record.saved_reference;
    } else {
      record.saved_reference = record.reference;
    }
  }
  for (int i = 0; i < design->class_count; ++i) {
    const DesignVariable& record = design->classes[i];
    if (record.reference != kReferenceByText || pass->level_counts[i] == 0) continue;
    if (!ReferenceTextFound(record, static_cast<LevelNode*>(pass->level_trees[i]))) {
      const nuv::VariableAttributes* v = record.variable;
      findings.Add(messages::kReferenceNotFound, MessageText{static_cast<int>(v->name_length), v->name});
      return Refused(zlev_result::kReferenceNotFound, nuv::completion::kAllStatementsFailed);
    }
  }
  for (int i = 0; i < design->class_count; ++i) {
    if (pass->level_counts[i] == 0) continue;
    std::int32_t step_end_code = 0;
    design->classes[i].level_count = CollectClassLevels(context->data_source->pool, pass, design, i,
                                                        &step_end_code, findings);
    if (step_end_code != 0) return StepEnds(step_end_code, step_end_code);
  }
  for (int i = 0; i < design->continuous_count; ++i) {
    double pair[2] = {0, 0};
    DesignVariable& record = design->continuous[i];
    record.level_count = IntervalMidpoint(pass, i, pair);
    if (record.level_count == 0) {
      record.centre = nuv::kOrdinaryMissing;
    } else {
      record.centre = pair[0];
      record.half_range = pair[1];
    }
  }
  return {};
}

// Collects the levels and ranges in one pass over the rows, when the design
// has none yet.
LevelizeOutcome CollectLevels(DesignContext* context, Findings& findings) {
  if (!NeedsLevelization(context)) return {};
  LevelizePass* pass = CreateLevelizePass(context->data_source->data_set, context->design);
  if (pass == nullptr) return Refused(zlev_result::kNoLevels, nuv::completion::kFailed);
  const DesignDescription* design = context->design;
  std::vector<bool> numeric(static_cast<std::size_t>(std::max(design->class_count, 0)));
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    const nuv::VariableAttributes* v = design->classes[i].variable;
    numeric[i] = v != nullptr && !IsCharacter(v);
  }
  LevelBitsCache cache(numeric);
  pass->bits_cache = &cache;
  RunLevelizePass(context, pass);
  pass->bits_cache = nullptr;
  const LevelizeOutcome kept = KeepPassLevels(context, pass, findings);
  ReleaseLevelizePass(pass);
  return kept;
}

// Unless every row is levelized on its own, every CLASS variable needs a
// level (or a usability hook) and every continuous variable a centre.
LevelizeOutcome CheckLevelsFound(const DesignContext* context) {
  const DesignDescription* design = context->design;
  if ((design->flags_b & design_flag_b::kLevelizeEveryRow) != 0) return {};
  for (int i = 0; i < design->class_count; ++i) {
    if (context->variable_hook == nullptr && design->classes[i].level_count == 0)
      return Refused(zlev_result::kNoLevels);
  }
  for (int i = 0; i < design->continuous_count; ++i) {
    if (IsNonFinite(design->continuous[i].centre)) return Refused(zlev_result::kNoLevels);
  }
  return {};
}

// The row buffers of the design passes, sized by the levels found.
void AllocateRowBuffers(DesignContext* context) {
  const DesignDescription* design = context->design;
  nuv::HostPool* pool = context->data_source->pool;
  context->numeric_row = PoolArray<double>(pool, design->continuous_count);
  context->level_indexes = PoolArray<std::int32_t>(pool, design->class_count);
  context->formatted = PoolArray<char*>(pool, design->class_count);
  for (int i = 0; i < design->class_count; ++i) {
    context->formatted[i] = PoolArray<char>(pool, design->classes[i].formatted_width + 1);
  }
  context->response_links = PoolArray<std::int32_t*>(pool, context->response_count);
  LinkResponseLevels(context);
  context->largest_level_count = 0;
  for (int i = 0; i < design->class_count; ++i) {
    context->largest_level_count = std::max(context->largest_level_count, design->classes[i].level_count);
  }
  context->scratch_row = PoolArray<double>(pool, context->largest_level_count);
}

// The width a CLASS variable's levels take when shown: by the level count
// for the numbered codings, by the longest formatted level otherwise.
void MeasureLevelWidths(DesignDescription* design) {
  for (int i = 0; i < design->class_count; ++i) {
    DesignVariable& record = design->classes[i];
    record.display_width = 0;
    record.raw_width = 0;
    switch (record.coding) {
      case 1:
      case 3:
      case 4:
      case 8:
        record.display_width = static_cast<int>(std::log10(record.level_count + 0.5) + 5);
        break;
      case 5:
      case 10:
        record.display_width = static_cast<int>(std::log10(record.level_count + 0.5) + 6);
        break;
      default:
        if (IsCharacter(record.variable)) {
          for (int l = 0; l < record.level_count; ++l) {
            record.display_width = std::max(record.display_width,
                                            TrimmedTextLength(record.level_texts[l], record.formatted_width));
            record.raw_width = std::max(record.raw_width, record.level_values[l].length);
          }
        }
        break;
    }
  }
}

// Each effect's first column and column count: in a reduced design the
// CLASS part has one column fewer per crossed variable (all of them for
// the first effect without an intercept), else one per level combination.
void CountDesignColumns(DesignDescription* design) {
  const bool reduced = (design->flags_a & design_flag_a::kReducedColumns) != 0;
  design->column_total = 0;
  for (int e = 0; e < design->effect_count; ++e) {
    DesignEffect& effect = design->effects[e];
    effect.first_column = design->column_total;
    if (reduced) {
      int count = 1;
      for (int k = 0; k < effect.crossed_count; ++k) {
        const int n = design->classes[effect.crossed[k]].level_count;
        count *= (k == 0 && e == 0 && (design->flags_a & design_flag_a::kNoIntercept) != 0) ? n : n - 1;
      }
      for (int k = 0; k < effect.nested_count; ++k) count *= design->classes[effect.nested[k]].level_count;
      effect.class_part_count = count;
    } else {
      effect.class_part_count = effect.combination_count;
    }
    effect.column_count = effect.class_part_count * ConstructedBasisProduct(*design, effect);
    design->column_total += effect.column_count;
  }
}

// Each effect's column rows (the levels behind each column) and the
// columns' names and labels, or the level descriptions.
LevelizeOutcome DescribeColumns(DesignContext* context, Findings& findings) {
  DesignDescription* design = context->design;
  nuv::HostPool* pool = context->data_source->pool;
  const bool reduced = (design->flags_a & design_flag_a::kReducedColumns) != 0;
  LabelConstructedEffects(context);
  for (int e = 0; e < design->effect_count; ++e) {
    DesignEffect& effect = design->effects[e];
    if (reduced && effect.class_member_total > 0) BuildColumnLevelRows(design, pool, &effect);
    effect.column_rows = reduced ? effect.column_level_rows : effect.combinations;
    effect.combination_width = effect.class_member_total;
    if (!BuildConstructedColumnRows(design, pool, &effect)) return StepEnds(nuv::completion::kOutOfMemory);
  }

  design->longest_name = 0;
  design->longest_label = 0;
  if (design->column_naming_mode != 0) {
    design->column_names = PoolArray<char*>(pool, design->column_total);
    design->column_labels = PoolArray<char*>(pool, design->column_total);
    int widest = 0;
    for (int e = 0; e < design->effect_count; ++e) {
      widest = std::max(widest, static_cast<int>(std::strlen(design->effects[e].name)));
    }
    for (int e = 0; e < design->effect_count; ++e) BuildDesignColumnNames(design, pool, e, widest);
    // Names are made unique in every design: a variable named Intercept
    // must not give a second "Intercept" column, CLASS variables or not.
    if (design->generated_names == 0) MakeColumnNamesUnique(design, pool, findings);
  } else if (BuildLevelDescriptions(context) != 0) {
    return StepEnds(nuv::completion::kOutOfMemory);
  }
  return {};
}

// The cross-product request's row hooks and response buffer, and the host
// callbacks it runs through.
LevelizeOutcome PrepareCrossProducts(DesignContext* context, Findings& findings) {
  CrossProductRequest& request = context->cross_products;
  if (request.response_hook == nullptr) request.response_hook = &ObservationUsable;
  if (request.weight_hook == nullptr) request.weight_hook = &ObservationUsableWeight;
  request.response_count = context->response_count;
  request.response_buffer = PoolArray<double>(context->data_source->pool, context->response_count);
  request.pieces = nullptr;
  if (RegisterCrossProductCallbacks(&request) != 0) {
    findings.Add(messages::kThunkFailed);
    return StepEnds(nuv::completion::kFailed, nuv::completion::kFailed);
  }
  return {};
}

// The context's trail for the length of the levelization, when the
// combination pass can take its levels from one.
class LevelTrailScope {
 public:
  explicit LevelTrailScope(DesignContext* context)
      : context_(context),
        trail_(std::max<std::int64_t>(context->level_trail_bytes, 0) /
               (static_cast<std::int64_t>(sizeof(std::int32_t)) *
                std::max<std::int64_t>(context->design->class_count, 1))) {
    const DesignDescription* design = context->design;
    if (design->class_count > 0 && CombinationPassTakesLevelsAlone(context)) context_->level_trail = &trail_;
  }
  ~LevelTrailScope() { context_->level_trail = nullptr; }
  LevelTrailScope(const LevelTrailScope&) = delete;
  LevelTrailScope& operator=(const LevelTrailScope&) = delete;

 private:
  DesignContext* context_;
  LevelRowTrail trail_;
};

// The steps in order; the first that does not end in kDone ends the
// levelization.
LevelizeOutcome LevelizeSteps(DesignContext* context, Findings& findings) {
  DesignDescription* design = context->design;
  design->levelization_byte = 0;
  // The members of a multi-member effect must agree on missing levels
  // before any level is collected; a disagreement ends the step.
  if (const int refused = PrepareConstructedEffects(design, findings); refused != 0) return StepEnds(refused);
  if (LevelizeOutcome o = PrepareRowsAndResponses(context); o.result != zlev_result::kDone) return o;
  // After the row routines are settled, which decide whether it serves.
  const LevelTrailScope trail(context);
  if (LevelizeOutcome o = CollectLevels(context, findings); o.result != zlev_result::kDone) return o;
  if (LevelizeOutcome o = CheckLevelsFound(context); o.result != zlev_result::kDone) return o;
  AllocateRowBuffers(context);
  if ((design->flags_a & design_flag_a::kReducedColumns) == 0) {
    if (const int code = CollectEffectLevels(context, findings); code != 0) return StepEnds(code);
  }
  MeasureLevelWidths(design);
  // The scan raises the design's status itself and leaves the completion
  // code of a step it ends in the context.
  if (ScanDesignData(context, findings) != 0) {
    return context->step_end_code != 0 ? StepEnds(context->step_end_code) : Refused(zlev_result::kScanFailed);
  }
  CountDesignColumns(design);
  if ((design->flags_a & design_flag_a::kSkipColumnDescriptions) != 0) return {};
  if (LevelizeOutcome o = DescribeColumns(context, findings); o.result != zlev_result::kDone) return o;
  return PrepareCrossProducts(context, findings);
}

}  // namespace

int zlev(DesignContext* context, Findings& findings) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr && context->data_source != nullptr);
  KESTREL_ASSERT(context->response_count >= 0 &&
                 (context->response_count == 0 || context->responses != nullptr));
  context->step_end_code = 0;
  const LevelizeOutcome outcome = LevelizeSteps(context, findings);
  if (outcome.design_status != 0) RaiseDesignStatus(context->design, outcome.design_status);
  context->step_end_code = outcome.step_end_code;
  return outcome.result;
}
}  // namespace kestrel
