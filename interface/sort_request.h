#pragma once
// The request the module hands to the host's sort engine (HostSortRun,
// table 472): sort the fixed-size records of one utility file by a key into
// another utility file. The module clears the request, places the host's
// five sort routines in their slots (module stubs that lead to table 472
// entries 5 to 9), describes the input, the output and the key, and runs it
// through RunHostSort; the engine calls back into the module through the
// thunks RunHostSort and SortCallbackBridge make. Byte offsets are part of
// the wire format.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

struct SortRequest;

// Every routine a SortRequest holds: the request and three arguments whose
// meaning is the routine's own. Results are host statuses (0 success,
// negative failure); the comparison routine returns <0, 0 or >0.
using SortRoutine = int (*)(SortRequest* request, void* first, void* second, void* third);

inline constexpr std::int32_t kSortKeyDouble = 1;
inline constexpr std::int32_t kSortAscending = 1;
inline constexpr std::int32_t kSortDescending = 2;

struct SortKey {
  std::int32_t offset = 0;  // byte offset of the key in a record
  std::int32_t length = 8;  // bytes
  std::int32_t type = kSortKeyDouble;
  std::int32_t order = kSortAscending;
};
static_assert(sizeof(SortKey) == 16);

inline constexpr int kSortPhaseRoutines = 8;
// The words after the phase routines: word k (k = 0 to 7) is the thunk the
// bridge makes of phase routine k, and word 0 is also the routine the bridge
// calls first; words 4 to 11 are the eight words RunHostSort releases after
// the sort (word 4 holds a copy of the first routine until the bridge
// replaces it).
inline constexpr int kSortTailWords = 12;
inline constexpr int kSortFirstReleasedWord = 4;
// Phase routines 4, 5 and 6 are the three routines of the second phase that
// the module places itself.
inline constexpr int kSortSecondPhaseFirst = 4;

struct SortRequest {
  SortRoutine first_routine;                       // +0: the first phase, reached through the bridge
  SortRoutine second_routine;                      // +8: or null
  SortRoutine first_phase_thunk;                   // +16: made by RunHostSort, of SortCallbackBridge
  SortRoutine second_thunk;                        // +24: made by RunHostSort, of the second routine
  Handle input_file;                               // +32: utility file positioned at its first record
  std::int32_t record_size;                        // +40: bytes per record
  std::int32_t key_count;                          // +44: 1
  std::int64_t record_count;                       // +48
  void* work_buffer;                               // +56: room for work_records records
  std::int64_t work_records;                       // +64
  Handle output_file;                              // +72: utility file the sorted records are written to
  SortKey key;                                     // +80
  void* engine;                                    // +96: the engine's own state during the sort
  std::uint8_t reserved[40];                       // +104
  SortRoutine phase_routines[kSortPhaseRoutines];  // +144
  void* tail[kSortTailWords];                      // +208
};
static_assert(offsetof(SortRequest, first_routine) == 0);
static_assert(offsetof(SortRequest, second_routine) == 8);
static_assert(offsetof(SortRequest, first_phase_thunk) == 16);
static_assert(offsetof(SortRequest, second_thunk) == 24);
static_assert(offsetof(SortRequest, input_file) == 32);
static_assert(offsetof(SortRequest, output_file) == 72);
static_assert(offsetof(SortRequest, key) == 80);
static_assert(offsetof(SortRequest, phase_routines) == 144);
static_assert(offsetof(SortRequest, phase_routines) + 8 * kSortSecondPhaseFirst == 176);
static_assert(offsetof(SortRequest, tail) == 208);
static_assert(offsetof(SortRequest, tail) + 8 * kSortFirstReleasedWord == 240);
static_assert(sizeof(SortRequest) == 304);

}  // namespace nuv
