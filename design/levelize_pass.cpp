// The levelization pass: levels, counts, first appearances and
// representative raw values of the CLASS variables, ranges of the
// continuous variables; and the lookup of a formatted value's level.
#include "design/levelize_pass.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "design/design_host.h"
#include "design/level_bits_cache.h"
#include "design/level_row_trail.h"
#include "design/levelize_pool.h"
#include "design/levelize_rows.h"
#include "design/row_routines.h"
#include "kernels/text_routines.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/memory.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr int kPassPoolFlags = 4102;
constexpr std::int64_t kPassBlockKind = 12294;
constexpr std::int64_t kRawTextKind = 12292;
constexpr int kCurrentRowItem = 18;
// Doubles as the "no value met" mark: minimums start here and maximums at its negative, and
// IntervalMidpoint takes a minimum still at this value to mean the variable had no usable number.
constexpr double kLargestFinite = std::numeric_limits<double>::max();
constexpr double kFrequencyCeiling = 9.223372036854776e18;
// ClassLevelIndex halves its range only while more than this many steps separate its ends, so at
// most six entries are left to scan. It must stay at least 1: the halving keeps the middle entry
// as a bound, so with ends 3 and 4 the middle is 3 and the range could stop shrinking.
constexpr int kLinearScanWindow = 5;

int RawLength(const nuv::VariableAttributes* variable) {
  return variable != nullptr && variable->type == nuv::kVariableCharacter ? variable->raw_value_length : 8;
}

// The default routines of a pass used without the design driver.
int RestartLevelizePass(LevelizePass* pass) {
  return HostDataSetRewind(pass->data_set, kRewindGroupStart) != 0 ? 1 : 0;
}

// The reader is built afresh for each row, so any position in the rows has to live in the data
// set's pipe element and not here.
int ReadNextRowThreaded(LevelizePass* pass) {
  nuv::ObservationReader cursor{};
  cursor.element = static_cast<nuv::PipeElement*>(pass->data_set);
  return ReadNextRow(&cursor, true) ? 1 : 0;
}

// The receiver of the design context that took the pass over; a pass used
// on its own has none, and its findings are not wanted.
const FindingsReceiver& ReceiverOf(const LevelizePass* pass) {
  // Returned by reference, hence static: it must outlive the call. The cast below holds because
  // RunLevelizePass stores the DesignContext itself in data_source.
  static const FindingsReceiver kNotWanted;
  return pass->data_source != nullptr
             ? static_cast<const DesignContext*>(pass->data_source)->found_while_reading
             : kNotWanted;
}

// Fetches the row value by value through the host. The targets are pointers into pass->record, so
// RecordUsable and WidenRanges, which read the record by offset, see what is stored here.
int StoreRowClassValues(LevelizePass* pass, DesignDescription* design) {
  nuv::Handle row = nullptr;
  xoinfo(pass->data_set, kCurrentRowItem, &row);
  for (int i = 0; i < design->continuous_count; ++i) {
    if (design->continuous[i].variable == nullptr) continue;
    HostRowNumericValue(row, design->continuous[i].variable->number, &pass->continuous_values[i]);
  }
  int numeric = 0;
  int character = 0;
  for (int i = 0; i < design->class_count; ++i) {
    DesignVariable& record = design->classes[i];
    if (record.variable == nullptr) continue;
    ReportWidthShortfall(record, ReceiverOf(pass));
    HostRowFormattedValue(row, record.variable->number, record.formatted_width, pass->formatted[i]);
    if (record.variable->type == nuv::kVariableCharacter) {
      RawTextSlot& slot = pass->character_raw[character++];
      HostRowCharacterValue(row, record.variable->number, slot.length, slot.buffer);
    } else {
      HostRowNumericValue(row, record.variable->number, &pass->numeric_raw[numeric++]);
    }
  }
  return 1;
}

}  // namespace

// The pass and its arrays come from a pool of its own, so one destroy frees them and the levels
// must be taken out before ReleaseLevelizePass. The design is changed too: formatted widths,
// default references, offsets and total widths are settled here. Returns null when the pool cannot
// be made.
LevelizePass* CreateLevelizePass(nuv::Handle data_set, DesignDescription* design) {
  nuv::HostPool* pool = HostPoolCreate(0, 1024, kPassPoolFlags);
  if (pool == nullptr) return nullptr;
  auto* pass = PoolArray<LevelizePass>(pool, 1, kPassBlockKind);
  pass->pool = pool;
  pass->data_set = data_set;
  pass->key_offset = kLevelKeyOffset;
  const int classes = design->class_count;
  const int continuous = design->continuous_count;
  pass->level_counts = PoolArray<std::int32_t>(pool, classes, kPassBlockKind);
  pass->level_trees = PoolArray<void*>(pool, classes, kPassBlockKind);
  pass->minimum = PoolArray<double>(pool, continuous, kPassBlockKind);
  pass->maximum = PoolArray<double>(pool, continuous, kPassBlockKind);
  // Starting at opposite extremes lets the first ordinary value replace both bounds: 5 is below
  // the minimum's start and above the maximum's, giving the range 5 to 5.
  for (int i = 0; i < continuous; ++i) {
    pass->minimum[i] = kLargestFinite;
    pass->maximum[i] = -kLargestFinite;
  }
  pass->active = PoolArray<std::int32_t>(pool, classes, kPassBlockKind);
  pass->formatted = PoolArray<char*>(pool, classes, kPassBlockKind);
  pass->numeric_classes = PoolArray<std::int32_t>(pool, classes, kPassBlockKind);
  pass->character_classes = PoolArray<std::int32_t>(pool, classes, kPassBlockKind);
  design->widest_value = 0;
  design->total_width = 0;
  for (int i = 0; i < classes; ++i) {
    DesignVariable& record = design->classes[i];
    // A width of 0 becomes 16 and -1 is worked out from the variable. The result is written back
    // to the design because the tree keys and the later lookup in ClassLevelIndex must compare the
    // same number of bytes.
    if (record.variable != nullptr && (record.formatted_width == 0 || record.formatted_width == -1)) {
      record.formatted_width = record.formatted_width == 0 ? 16 : FormattedWidthByRule(*record.variable, -1);
    }
    if (record.reference == 0) record.reference = kReferenceLast;
    // Offsets are running sums of the widths: widths 8, 16 and 4 give offsets 0, 8 and 24, a total
    // of 28 and a widest value of 16.
    record.offset = design->total_width;
    design->total_width += record.formatted_width;
    design->widest_value = std::max(design->widest_value, record.formatted_width);
    pass->active[i] = 1;
    // Each list keeps design order, and a variable's place in its list is its raw value slot. A
    // record without a variable is listed as numeric.
    if (record.variable != nullptr && record.variable->type == nuv::kVariableCharacter) {
      pass->character_classes[pass->character_class_count++] = i;
    } else {
      pass->numeric_classes[pass->numeric_class_count++] = i;
    }
  }
  // One record holds the current row: the fetch fills it in one move and
  // the row step reads it in place.
  pass->plan.raw = PoolArray<std::int32_t>(pool, classes, kPassBlockKind);
  pass->plan.formatted = PoolArray<std::int32_t>(pool, classes, kPassBlockKind);
  // Planned only now, because the widths must be final and the two offset arrays must exist before
  // the addresses below are taken from them.
  PlanRowRecord(*design, 0, RowRecordParts{false, true}, pass->plan);
  pass->record = PoolArray<std::uint8_t>(pool, pass->plan.size, kPassBlockKind);
  // These pointers, like the formatted and character ones below, are views into the record and own
  // nothing; filling the record fills them all.
  pass->continuous_values = reinterpret_cast<double*>(pass->record + pass->plan.continuous);
  pass->numeric_raw = reinterpret_cast<double*>(pass->record + pass->plan.numeric_raw);
  for (int i = 0; i < classes; ++i) {
    pass->formatted[i] = reinterpret_cast<char*>(pass->record + pass->plan.formatted[i]);
  }
  pass->character_raw = PoolArray<RawTextSlot>(pool, pass->character_class_count, kPassBlockKind);
  for (int c = 0; c < pass->character_class_count; ++c) {
    const int i = pass->character_classes[c];
    pass->character_raw[c].length = RawLength(design->classes[i].variable);
    pass->character_raw[c].buffer = reinterpret_cast<char*>(pass->record + pass->plan.raw[i]);
  }
  // One size serves every variable, so a spare node left by a narrow variable can be reused for
  // the widest one. A widest value of 16 gives 79 bytes, or the size of LevelNode if that is
  // larger.
  pass->node_size = std::max<std::int32_t>(design->widest_value + 63, sizeof(LevelNode));
  pass->start = &RestartLevelizePass;
  pass->next_row = &ReadNextRowThreaded;
  pass->store = &StoreRowClassValues;
  return pass;
}

// The layouts are closed first because their pointers are held in the pass, which itself lives in
// the pool destroyed last.
void ReleaseLevelizePass(LevelizePass* pass) {
  if (pass == nullptr) return;
  CloseRowRecords(pass->record_layout);
  CloseRowRecords(pass->raw_record_layout);
  CloseRowRecords(pass->formatted_record_layout);
  HostPoolDestroy(pass->pool);
}

// A row is usable when no value is missing, with blank text counting as missing for character
// variables. CLASS variables with missing_as_level or missing_excluded set are exempt; continuous
// variables have no exemption. The plan and record are passed in, so a record other than the
// pass's own can be judged.
bool RecordUsable(const LevelizePass& pass, const DesignDescription& design, const RowRecordPlan& plan,
                  const std::uint8_t* record) {
  for (int c = 0; c < pass.character_class_count; ++c) {
    const int i = pass.character_classes[c];
    const DesignVariable& variable = design.classes[i];
    if (variable.missing_as_level == 0 && variable.missing_excluded == 0 &&
        TrimmedTextLength(reinterpret_cast<const char*>(record + plan.raw[i]),
                          pass.character_raw[c].length) == 0) {
      return false;
    }
  }
  for (int n = 0; n < pass.numeric_class_count; ++n) {
    const DesignVariable& variable = design.classes[pass.numeric_classes[n]];
    double value = 0;
    // The slot is the position among the numeric variables, not the design index: with classes
    // character, numeric, numeric, the third variable is read from slot 1. Copying the bytes
    // avoids relying on the record's alignment.
    std::memcpy(&value, record + plan.numeric_raw + 8 * n, sizeof value);
    if (variable.missing_as_level == 0 && variable.missing_excluded == 0 && IsNonFinite(value)) return false;
  }
  const std::uint8_t* continuous = record + plan.continuous;
  for (int i = 0; i < design.continuous_count; ++i) {
    double value = 0;
    std::memcpy(&value, continuous + 8 * i, sizeof value);
    if (IsNonFinite(value)) return false;
  }
  return true;
}

// A minimum starts at the largest finite value and only ever takes values
// that are not missing, so it is never missing itself (nor is a maximum):
// "smaller, or the minimum is missing" is plain "smaller".
void WidenRanges(double* minimum, double* maximum, int continuous_count, const RowRecordPlan& plan,
                 const std::uint8_t* record) {
  const std::uint8_t* continuous = record + plan.continuous;
  for (int i = 0; i < continuous_count; ++i) {
    double value = 0;
    std::memcpy(&value, continuous + 8 * i, sizeof value);
    // Still needed after RecordUsable: when every row is levelized, rows with missing continuous
    // values come here too.
    if (IsNonFinite(value)) continue;
    minimum[i] = value < minimum[i] ? value : minimum[i];
    maximum[i] = value > maximum[i] ? value : maximum[i];
  }
}

// Bounds that met no value and still hold their starting extremes change nothing, since neither
// comparison is then true.
void MergeRanges(LevelizePass& pass, int continuous_count, const double* minimum, const double* maximum) {
  for (int i = 0; i < continuous_count; ++i) {
    pass.minimum[i] = minimum[i] < pass.minimum[i] ? minimum[i] : pass.minimum[i];
    pass.maximum[i] = maximum[i] > pass.maximum[i] ? maximum[i] : pass.maximum[i];
  }
}

// Without a frequency a row counts once. Fractions are cut off, so 2.7 counts as 2, while 0.5 or a
// missing frequency gives 0. A row with increment 0 is not skipped: LevelizeRow still makes its
// levels and widens the ranges.
std::int64_t FrequencyIncrement(bool has_frequency, double frequency) {
  if (!has_frequency) return 1;
  return IsNonFinite(frequency) || frequency < 1 || frequency > kFrequencyCeiling
             ? 0
             : static_cast<std::int64_t>(frequency);
}

namespace {

// A level's representative raw number: the smallest of its values, or the
// last missing value met.
void KeepRepresentativeNumber(LevelNode& level, double value) {
  // Values 5, 3, 4 leave 3. Once a missing value is stored, ordinary numbers no longer replace it,
  // only a later missing value does.
  if (IsNonFinite(value) || (!IsNonFinite(level.raw.number) && value < level.raw.number)) {
    level.raw.number = value;
  }
}

}  // namespace

// Takes one row into the level trees and the ranges. The caller keeps *spare between calls, null
// at first: it holds a node that was allocated but not needed, so repeated values cost no new
// memory. Returns 1 only for a usable row; when every row is levelized, an incomplete row is still
// processed but returns 0.
int LevelizeRow(LevelizePass* pass, DesignDescription* design, LevelNode** spare) {
  KESTREL_ASSERT(pass != nullptr && design != nullptr && spare != nullptr);
  if (pass->store != nullptr) pass->store(pass, design);
  const bool every_row = (design->flags_b & design_flag_b::kLevelizeEveryRow) != 0;
  // Asked after the store, so the row's values are in place. Its refusal drops the row even when
  // every row is levelized, whereas a missing value alone does not.
  const bool hooked_out = pass->usability_hook != nullptr && pass->usability_hook(pass) == 0;
  const bool usable = !hooked_out && RecordUsable(*pass, *design, pass->plan, pass->record);
  if (hooked_out || (!usable && !every_row)) {
    // A row left out here would be read by the combination pass all the
    // same: the trail cannot follow.
    if (pass->trail != nullptr) pass->trail->Abandon();
    return 0;
  }

  const std::int64_t increment = FrequencyIncrement(pass->has_frequency, pass->frequency);
  LevelRowTrail* trail = pass->trail != nullptr && pass->trail->Recording() ? pass->trail : nullptr;
  LevelBitsCache* cache = pass->bits_cache;
  // The formatted values, moved for this row at the first value that needs
  // its text (when the store routine left them apart).
  bool formatted_here = pass->formatted_apart == 0 || pass->fetch_formatted == nullptr;
  // Must run before pass->formatted is read: with the values left apart, the buffers may still
  // hold an earlier row's text. It fetches at most once per row.
  const auto need_formatted = [pass, &formatted_here] {
    if (formatted_here) return;
    pass->fetch_formatted(pass);
    formatted_here = true;
  };
  int numeric = 0;
  int character = 0;
  for (int i = 0; i < design->class_count; ++i) {
    DesignVariable& record = design->classes[i];
    const bool is_character = record.variable != nullptr && record.variable->type == nuv::kVariableCharacter;
    // Advanced before any continue below, or the following variables would read their neighbour's
    // raw value. Classes numeric, character, numeric take slots 0, 0 and 1.
    const int raw_slot = is_character ? character++ : numeric++;
    if (pass->active[i] == 0) {
      // The value's text is not looked at: the trail cannot follow.
      if (trail != nullptr) trail->Abandon();
      trail = nullptr;
      continue;
    }
    // The test can be skipped when RecordUsable has already turned away such rows, or when missing
    // is a level of its own. It is needed for missing_excluded, which RecordUsable lets through,
    // and for incomplete rows kept because every row is levelized.
    const bool no_missing_test = (!every_row || record.missing_as_level != 0) && record.missing_excluded == 0;
    if (!no_missing_test) {
      if (is_character ? TrimmedTextLength(pass->character_raw[raw_slot].buffer,
                                           pass->character_raw[raw_slot].length) == 0
                       : IsNonFinite(pass->numeric_raw[raw_slot])) {
        if (trail != nullptr) {
          need_formatted();
          trail->NoteUnlevelled(i, pass->formatted[i]);
        }
        continue;
      }
    }
    const std::uint64_t bits = is_character ? 0 : std::bit_cast<std::uint64_t>(pass->numeric_raw[raw_slot]);
    if (LevelNode* met = cache != nullptr && !is_character ? cache->Find(i, bits) : nullptr; met != nullptr) {
      // The same bits as a value met before: the same text, the same node.
      met->count += increment;
      if (trail != nullptr) trail->NoteNode(i, met->first_appearance, met->key);
      // Not redundant for bits met before: where two different missing values share one text and
      // so one node, the last one met has to be kept.
      KeepRepresentativeNumber(*met, pass->numeric_raw[raw_slot]);
      continue;
    }
    need_formatted();
    LevelNode* node = *spare;
    if (node == nullptr)
      node = static_cast<LevelNode*>(pass->pool->allocate(pass->pool, pass->node_size, kPassBlockKind));
    // A reused spare still carries the key of the value it was last filled for, possibly a wider
    // one.
    std::memset(node, 0, static_cast<std::size_t>(pass->node_size));
    std::memcpy(node->key, pass->formatted[i], static_cast<std::size_t>(record.formatted_width));
    auto* found = static_cast<LevelNode*>(
        HostTreeInsert(&pass->level_trees[i], node, record.formatted_width, kLevelKeyOffset));
    // Getting the same node back means the text was new and the tree now holds the node. Otherwise
    // the existing level comes back and the node becomes the spare again.
    if (found == node) {
      if (is_character) {
        const RawTextSlot& slot = pass->character_raw[raw_slot];
        // The level needs its own copy, because the slot's buffer is overwritten by the next row.
        node->raw.text = static_cast<char*>(pass->pool->allocate(pass->pool, slot.length + 1, kRawTextKind));
        std::memcpy(node->raw.text, slot.buffer, static_cast<std::size_t>(slot.length));
        node->raw_length = slot.length;
      } else {
        node->raw.number = pass->numeric_raw[raw_slot];
      }
      node->count = increment;
      // Levels are numbered from 0 in the order met: texts B, A, B give B number 0 and A number 1,
      // with a level count of 2. The spare is then cleared, since reusing this node would
      // overwrite a level in the tree.
      node->first_appearance = pass->level_counts[i]++;
      *spare = nullptr;
      if (trail != nullptr) trail->NoteNode(i, node->first_appearance, node->key);
    } else {
      if (trail != nullptr) trail->NoteNode(i, found->first_appearance, found->key);
      found->count += increment;
      if (is_character) {
        const RawTextSlot& slot = pass->character_raw[raw_slot];
        // Raw texts that share a formatted value are represented by the smallest in byte order:
        // "abd" followed by "abc" leaves "abc".
        if (std::memcmp(slot.buffer, found->raw.text, static_cast<std::size_t>(slot.length)) < 0) {
          std::memcpy(found->raw.text, slot.buffer, static_cast<std::size_t>(slot.length));
        }
      } else {
        KeepRepresentativeNumber(*found, pass->numeric_raw[raw_slot]);
      }
      *spare = node;
    }
    // The current row is unaffected by the switch, because its formatted values were already
    // fetched above.
    if (cache != nullptr && !is_character && !cache->Add(i, bits, found)) {
      // Too many distinct values: from the next row on, every row comes
      // with its formatted values again.
      pass->formatted_apart = 0;
    }
  }
  if (trail != nullptr) trail->EndRow();
  WidenRanges(pass->minimum, pass->maximum, design->continuous_count, pass->plan, pass->record);
  return usable ? 1 : 0;
}

void LevelizeSinglePass(nuv::Handle /*data_set*/, LevelizePass* pass, DesignDescription* design) {
  auto* pool = static_cast<LevelizePool*>(pass->threaded);
  if (pool != nullptr && pool->worker_count > 0 && pool->ready != 0 &&
      RunThreadedLevelization(pass, design)) {
    // The workers read the rows: no trail of them.
    if (pass->trail != nullptr) pass->trail->Abandon();
    return;
  }
  // One thread: also after a worker failure, when every row is read again.
  pass->single_pass = 1;
  if (pass->trail != nullptr) pass->trail->Begin(*design);
  // Has to follow the setting of single_pass: ForwardStartRows copies it into the context's fetch
  // mode, which decides whether FetchLevelizeRow brings formatted values.
  pass->start(pass);
  LevelNode* spare = nullptr;
  while (pass->next_row(pass) != 0) LevelizeRow(pass, design, &spare);
  if (pass->trail != nullptr) pass->trail->Finish();
}

namespace {

// std::memcmp's order (bytes as unsigned, first difference decides) eight
// bytes at a time: a chunk read most significant byte first orders as its
// bytes do. Inline, for the short formatted values every row looks up.
int CompareLevelText(const char* a, const char* b, std::size_t width) noexcept {
  std::size_t k = 0;
  for (; k + sizeof(std::uint64_t) <= width; k += sizeof(std::uint64_t)) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + k, sizeof x);
    std::memcpy(&y, b + k, sizeof y);
    if (x != y) {
      // On a little-endian machine the first byte would carry the least weight, so the bytes are
      // reversed before ordering. Equality does not depend on byte order, so equal chunks skip
      // this.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  // Handles the remainder: a width of 11 is one chunk of eight and then three single bytes. The
  // unsigned type keeps bytes above 127 after the letters even where char is signed.
  for (; k < width; ++k) {
    const auto x = static_cast<unsigned char>(a[k]);
    const auto y = static_cast<unsigned char>(b[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

// Returns the level's index, or -1 when the text is not a level, as with a level count of 0. The
// caller's text may be justified in place, so it must be writable for the full formatted width.
// The search needs sorted_texts to be ascending in CompareLevelText's order.
int ClassLevelIndex(const DesignVariable& record, char* text) {
  const int width = record.formatted_width;
  if (record.keep_leading_blanks == 0) JustifyText(text, width, 'l');
  int lo = 0;
  int hi = record.level_count - 1;
  // With 20 levels the range is 0 to 19. A text above entry 9 and below entry 14 narrows it to 9
  // to 14, where the halving stops and the scan takes over.
  while (hi - lo > kLinearScanWindow) {
    const int mid = (lo + hi) / 2;
    const int c = CompareLevelText(text, record.sorted_texts[mid], static_cast<std::size_t>(width));
    if (c == 0) return record.sorted_indexes[mid];
    if (c > 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  for (int i = lo; i <= hi; ++i) {
    if (CompareLevelText(text, record.sorted_texts[i], static_cast<std::size_t>(width)) == 0)
      return record.sorted_indexes[i];
  }
  return -1;
}

// Returns 0 when no value was met, leaving pair untouched, 1 when all values were equal and 2
// otherwise; KeepPassLevels stores this as the level count. A minimum of 2 and a maximum of 10
// give centre 6, half range 4 and result 2.
int IntervalMidpoint(LevelizePass* pass, int i, double* pair) {
  if (pass->minimum[i] == kLargestFinite) return 0;
  pair[0] = (pass->maximum[i] + pass->minimum[i]) / 2;
  pair[1] = (pass->maximum[i] - pass->minimum[i]) / 2;
  return pair[1] == 0 ? 1 : 2;
}

}  // namespace kestrel
