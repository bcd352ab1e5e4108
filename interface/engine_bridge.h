#pragma once
// The record through which KESTREL talks to the host's optimisation-engine
// bridge module (`nuvnlobr`). The procedure clears the record, the host
// loads the module, and the module's entry routine fills in its options
// record and its operations table; the procedure later describes a problem
// in it and calls the operations. Both sides read the same bytes, so the
// layout is pinned here.
#include <cstddef>
#include <cstdint>

namespace nuv {

struct EngineBridgeRecord;

// Operations of the bridge module, each called with the bridge record first.
using BridgeReleaseFn = void (*)(EngineBridgeRecord* bridge);
using BridgeOperationFn = int (*)(EngineBridgeRecord* bridge);
using BridgeApplyOptionsFn = int (*)(EngineBridgeRecord* bridge, void* options, void* nloptions_statement);
using BridgeSetUpFn = int (*)(EngineBridgeRecord* bridge, std::int32_t parameter_count);

struct EngineBridgeOperations {
  BridgeReleaseFn release;             // +0: gives back what the entry made; end of step
  BridgeOperationFn run;               // +8: solve; >= 0 success, negative failure
  BridgeOperationFn reset;             // +16: prepare the records for a new problem
  BridgeApplyOptionsFn apply_options;  // +24: the NLOPTIONS statement; nonzero = rejected
  BridgeSetUpFn set_up;                // +32: after the options are complete; nonzero = failure
  void* reserved40[5];                 // +40
  BridgeOperationFn evaluate;          // +80: evaluate in the problem's mode; nonzero = failure
};
static_assert(offsetof(EngineBridgeOperations, run) == 8);
static_assert(offsetof(EngineBridgeOperations, reset) == 16);
static_assert(offsetof(EngineBridgeOperations, apply_options) == 24);
static_assert(offsetof(EngineBridgeOperations, set_up) == 32);
static_assert(offsetof(EngineBridgeOperations, evaluate) == 80);

// The options record the bridge's entry routine provides. The procedure
// writes single fields of it by position (up to the parameter-name pointer
// at byte 744), so the record is at least this long.
inline constexpr std::size_t kBridgeOptionsRecordSize = 768;
// Byte 22: direction switch of the default objective limit; the statement
// pass clears it after loading.
inline constexpr std::size_t kBridgeOptionsDirectionByte = 22;
// Byte 4 (int): print request of NLOPTIONS; this value means "not given".
inline constexpr std::size_t kBridgeOptionsPrintRequest = 4;
inline constexpr std::int32_t kBridgePrintRequestNotGiven = 19840926;

// The run state's bridge record: 184 bytes, cleared by the procedure before
// the module is loaded.
struct EngineBridgeRecord {
  void* callbacks;                           // +0: the procedure's callback table
  std::uint8_t reserved8[16];                // +8
  void* output_holder;                       // +24
  std::uint8_t* options;                     // +32: set by the entry routine
  std::uint8_t reserved40[8];                // +40
  void* module;                              // +48: handle from the host's module loader
  std::uint8_t reserved56[16];               // +56
  void* problem;                             // +72: the problem record
  std::uint8_t reserved80[16];               // +80
  const EngineBridgeOperations* operations;  // +96: set by the entry routine
  std::uint8_t reserved104[80];              // +104
};
static_assert(sizeof(EngineBridgeRecord) == 184);
static_assert(offsetof(EngineBridgeRecord, output_holder) == 24);
static_assert(offsetof(EngineBridgeRecord, options) == 32);
static_assert(offsetof(EngineBridgeRecord, module) == 48);
static_assert(offsetof(EngineBridgeRecord, problem) == 72);
static_assert(offsetof(EngineBridgeRecord, operations) == 96);

// The module's entry routine, returned by the host for a loaded module:
// fills the options and operations fields; 0 = ready.
using BridgeEntryFn = int (*)(EngineBridgeRecord* bridge, std::int64_t* word);

}  // namespace nuv
