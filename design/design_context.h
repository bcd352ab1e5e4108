#pragma once
// The design-matrix and levelization context of the current model: where
// its rows come from (its ModelDataSource and the three row routines), the
// values of the current observation once mapped, and the design in use.
#include <cstdint>

#include "design/cross_product_request.h"
#include "design/design_description.h"
#include "interface/data_set.h"
#include "interface/host_object.h"
#include "module/host/findings.h"

namespace kestrel {

struct DesignContext;
struct RowLevelRecord;  // design/effect_levels.h
class LevelRowTrail;    // design/level_row_trail.h

struct ResponseRecord {
  nuv::VariableAttributes* variable;
};

// The data a design reads: the input data set, the pool the design
// allocates from, and the two read layouts made on first use. The layouts
// place the variables of one design and its responses; the design and
// responses they were made for are kept with them, so that a source which
// serves several designs in turn (the MODEL statements of one step) never
// reads one model's rows through another's layout.
struct ModelDataSource {
  nuv::Handle data_set;
  nuv::HostPool* pool;
  nuv::Handle formatted_layout;
  char* formatted_row;
  nuv::Handle raw_layout;
  char* raw_row;
  const DesignDescription* layout_design;
  const ResponseRecord* layout_responses;
  std::int32_t layout_response_count;
};

// Target of the fetch letter b: one per character CLASS variable.
struct RawTextSlot {
  char* buffer;
  std::int32_t length;
  std::int32_t reserved;
};

// Targets of a fetch; a letter whose target is null is not written.
struct FetchTargets {
  double* continuous = nullptr;          // z
  double* responses = nullptr;           // y
  char** formatted = nullptr;            // c: one buffer per CLASS variable
  double* numeric_raw = nullptr;         // u: one double per numeric CLASS variable
  RawTextSlot* character_raw = nullptr;  // b: one slot per character CLASS variable
  double* weight = nullptr;              // w
  double* frequency = nullptr;           // f
};

using StartRowsRoutine = int (*)(DesignContext* context);
using NextRowRoutine = int (*)(DesignContext* context);
// Moves the wanted fields of the current observation into the targets the
// letters name (z y c u b w f); returns 1. A character response is refused
// (its value is the missing value).
using FetchRoutine = int (*)(DesignContext* context, const char* letters, const FetchTargets* targets);
using VariableHookRoutine = int (*)(std::int32_t* active_flags, void* hook_word);
struct DesignContext {
  ModelDataSource* data_source = nullptr;
  std::int32_t response_count = 0;
  ResponseRecord* responses = nullptr;
  DesignDescription* design = nullptr;
  StartRowsRoutine start_rows = nullptr;
  NextRowRoutine next_row = nullptr;
  FetchRoutine fetch = nullptr;
  std::uint8_t fetch_mode = 0;  // 1: fetches use the formatted layout
  VariableHookRoutine variable_hook = nullptr;
  void* row_hook = nullptr;
  std::int32_t thread_flag = 0;
  void* levelize_pool = nullptr;
  double* numeric_row = nullptr;
  std::int32_t* level_indexes = nullptr;
  char** formatted = nullptr;
  std::int32_t** response_links = nullptr;
  std::int32_t largest_level_count = 0;
  double* scratch_row = nullptr;
  CrossProductRequest cross_products{};
  // The completion code a levelization that returned kStepEnds ends the
  // step with (0 otherwise).
  std::int32_t step_end_code = 0;
  // Observations the last crossproduct accumulation added.
  std::int64_t used_row_count = 0;
  // When set, the combination pass keeps here the CLASS levels it found for
  // every row (see RowLevelRecord).
  RowLevelRecord* row_levels = nullptr;
  // While the levelization runs: the level pass's trail of every row's
  // formatted CLASS values, from which the combination pass takes the
  // levels (see LevelRowTrail); null when there is none.
  LevelRowTrail* level_trail = nullptr;
  // The memory such a trail may take (4 bytes a CLASS value a row); a
  // longer pass keeps none, and 0 keeps none at all.
  std::int64_t level_trail_bytes = std::int64_t{64} << 20;
  // Where the design routines hand what they find in the midst of reading
  // rows (a CLASS variable's formatted width shortfall, the threaded
  // levelization's worker failures and the combination pass run again
  // after one, the size refusal of the crossproduct services the host
  // calls): each finding at the moment it is found, so its message keeps
  // its place among the lines the host writes during the reads. The
  // procedure supplies it; empty (a routine tested on its own), the
  // findings are not wanted.
  FindingsReceiver found_while_reading;
};

// ---- the levelization driver and what it leaves (levelize_driver.cpp) ----
namespace zlev_result {
enum [[nodiscard]] Result : int{
    kDone = 0,
    kNoLevels = 1,
    kReferenceNotFound = 2,
    kScanFailed = 6,
    // The response is a character variable: refused; the caller writes the
    // error naming it.
    kResponseNotNumeric = 7,
    // The levels of a CLASS variable cannot be used (a coding matrix too large,
    // a reference level not among the levels): the finding is in the list and the
    // caller ends the step with context->step_end_code.
    kStepEnds = 8,
};
}  // namespace zlev_result

// Levelizes the context's design. What makes a levelization fail (a
// reference level not among the levels, a coding matrix too large, a
// constructed effect the data cannot set up) goes to `findings`, ahead of
// the result that ends it: the caller issues them before it reports the
// failure.
int zlev(DesignContext* context, Findings& findings);
void LinkResponseLevels(DesignContext* context);

// ---- observations and rows ----
namespace observation_flag {
inline constexpr std::uint32_t kWeight = 0x01;
inline constexpr std::uint32_t kRegressorMissing = 0x02;
inline constexpr std::uint32_t kResponseMissing = 0x04;
inline constexpr std::uint32_t kNoLevel = 0x08;
inline constexpr std::uint32_t kContinuousMissing = 0x10;
inline constexpr std::uint32_t kEffectMissing = 0x20;
inline constexpr std::uint32_t kEmptyMember = 0x40;
}  // namespace observation_flag

std::uint32_t MapObservationLevels(DesignContext* context, double* responses, double* weight,
                                   double* frequency);
// The constructed effects' data pass; a failure's finding goes to `findings`.
int ScanDesignData(DesignContext* context, Findings& findings);
void BuildDesignRow(DesignContext* context, const double* numeric, const std::int32_t* levels, double* row);
int CrossClassCodings(DesignContext* context, int effect, double* row);
void CodeClassLevel(const DesignVariable& record, double* out, int level, int columns, double scale);
int BuildColumnLevelRows(DesignDescription* design, nuv::HostPool* pool, DesignEffect* effect);

// ---- release ----
inline constexpr std::uint32_t kReleaseColumns = 0x1;
inline constexpr std::uint32_t kReleaseRowBuffers = 0x2;
inline constexpr std::uint32_t kReleaseRoutines = 0x4;
inline constexpr std::uint32_t kReleaseCrossProducts = 0x8;
inline constexpr std::uint32_t kReleaseSourceRows = 0x10;
inline constexpr std::uint32_t kReleaseSourcePool = 0x20;
inline constexpr std::uint32_t kReleaseThreadedLevelization = 0x40;
int ReleaseDesign(DesignContext* context, std::uint32_t flags);
// Releases the source's two read layouts and their row buffers (what
// kReleaseSourceRows releases); the source may then take new ones.
void ReleaseSourceRows(ModelDataSource* source);
int ObservationUsable(DesignContext* context, double* responses);
int ObservationUsableWeight(DesignContext* context, double* weight);
int CompareIntKeys(const void* a, const void* b, int key_length, int key_offset);
int CompareTextKeys(const void* a, const void* b, int unused_length, int key_offset);

// Stops the workers and releases what the threaded levelization and the
// threaded effect-level collection keep in the context's LevelizePool (the
// record itself stays for the next levelization); does nothing without one,
// and may be called again.
void ReleaseLevelization(DesignContext* context);
// ReleaseLevelization, then the LevelizePool record itself.
void FreeLevelizePool(DesignContext* context);

}  // namespace kestrel
