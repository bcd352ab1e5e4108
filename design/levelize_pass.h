#pragma once
// One levelization pass: every observation of the data source is read once
// to find the levels (distinct formatted values) of every CLASS variable and
// the range of every continuous variable.
#include <cstdint>

#include "design/design_context.h"
#include "kernels/vector_kernels.h"  // IsNonFinite, used by the pass and its threaded form

namespace kestrel {

class LevelBitsCache;  // design/level_bits_cache.h
class LevelRowTrail;   // design/level_row_trail.h
struct LevelizePass;

// A level of one CLASS variable; the first 24 bytes belong to the level
// tree, the formatted text (the key) starts at byte 56.
struct LevelNode {
  LevelNode* left;
  LevelNode* right;
  std::int16_t balance;
  std::int16_t reserved18[3];
  union {
    double number;
    char* text;
  } raw;                    // +24
  std::int32_t raw_length;  // +32
  std::int32_t reserved36;
  std::int64_t count;             // +40
  std::int64_t first_appearance;  // +48
  char key[8];                    // +56: formatted width bytes (the node is sized for it)
};
static_assert(offsetof(LevelNode, raw) == 24);
static_assert(offsetof(LevelNode, count) == 40);
static_assert(offsetof(LevelNode, first_appearance) == 48);
static_assert(offsetof(LevelNode, key) == 56);
inline constexpr int kLevelKeyOffset = 56;

// What a row record holds besides the continuous and raw CLASS values.
struct RowRecordParts {
  bool responses;  // the responses, for the effect-level pass
  bool formatted;  // the formatted CLASS values, for the one-thread pass
};

// Where each value of a row record lies, in bytes from the record's start;
// every offset is a multiple of 8. In order: the continuous values (a
// double each), the responses (a double each), the raw values of the
// numeric CLASS variables (a double each, side by side in CLASS order), the
// raw texts of the character CLASS variables, the formatted texts
// (levelize_rows.h makes the plan and the host layout that fills it).
struct RowRecordPlan {
  std::int32_t size;
  std::int32_t continuous;
  std::int32_t responses;    // -1: not in the record
  std::int32_t numeric_raw;  // the first numeric CLASS variable's raw value
  std::int32_t* raw;         // per CLASS variable: its raw value
  std::int32_t* formatted;   // per CLASS variable: its formatted text; null when not in the record
};

using PassRowRoutine = int (*)(LevelizePass* pass);
using PassStoreRoutine = int (*)(LevelizePass* pass, DesignDescription* design);

struct LevelizePass {
  nuv::HostPool* pool;
  std::int32_t key_offset;
  std::int32_t node_size;
  std::int32_t* level_counts;
  void** level_trees;
  void* threaded;  // the threaded levelization's LevelizePool, or null
  double* minimum;
  double* maximum;
  std::int32_t numeric_class_count;
  std::int32_t character_class_count;
  std::int32_t* numeric_classes;
  std::int32_t* character_classes;
  std::int32_t* active;
  double* continuous_values;
  char** formatted;
  double* numeric_raw;
  RawTextSlot* character_raw;
  void* data_source;  // the DesignContext once the driver took the pass over
  nuv::Handle data_set;
  std::uint8_t single_pass;
  PassRowRoutine start;
  PassRowRoutine next_row;
  PassStoreRoutine store;
  PassRowRoutine usability_hook;
  double frequency;  // the current row's frequency value
  bool has_frequency;
  // The current row: continuous_values, numeric_raw, the character raw
  // buffers and the formatted buffers all point into this one record.
  RowRecordPlan plan;
  std::uint8_t* record;
  // The host layout that fills the record in one call (made at the first
  // row the driver's store routine fetches), or null.
  nuv::Handle record_layout;
  // When set, the one-thread pass notes each row's level-tree entries there
  // (see LevelRowTrail); it is begun with the pass's first row.
  LevelRowTrail* trail;
  // When set, numeric CLASS values already met find their tree node here
  // (see LevelBitsCache). With `formatted_apart` the store routine moved
  // no formatted value and `fetch_formatted` moves the current row's when
  // a value needs its text; a full cache clears `formatted_apart` (the
  // store routine then moves them with every row again).
  LevelBitsCache* bits_cache;
  std::uint8_t formatted_apart;
  PassRowRoutine fetch_formatted;
  // The layouts of the record without the formatted values and of the
  // formatted values alone, or null.
  nuv::Handle raw_record_layout;
  nuv::Handle formatted_record_layout;
};

LevelizePass* CreateLevelizePass(nuv::Handle data_set, DesignDescription* design);
void ReleaseLevelizePass(LevelizePass* pass);
void LevelizeSinglePass(nuv::Handle data_set, LevelizePass* pass, DesignDescription* design);
int LevelizeRow(LevelizePass* pass, DesignDescription* design, LevelNode** spare);
// Whether the row in a record of the plan can be levelized: every CLASS
// value present (or missing values counted), every continuous value
// present. The pass gives the CLASS variables' numeric and character lists.
bool RecordUsable(const LevelizePass& pass, const DesignDescription& design, const RowRecordPlan& plan,
                  const std::uint8_t* record);
// Widens the ranges (one minimum and maximum per continuous variable) by
// the continuous values of a record of the plan.
void WidenRanges(double* minimum, double* maximum, int continuous_count, const RowRecordPlan& plan,
                 const std::uint8_t* record);
// Merges ranges found apart (by the threaded pass's workers) into the pass's.
void MergeRanges(LevelizePass& pass, int continuous_count, const double* minimum, const double* maximum);
// How much a row counts: 1, or its frequency value (0 when missing, below 1
// or too large).
std::int64_t FrequencyIncrement(bool has_frequency, double frequency);
int ClassLevelIndex(const DesignVariable& record, char* text);
int IntervalMidpoint(LevelizePass* pass, int continuous_index, double* centre_and_half_range);

}  // namespace kestrel
