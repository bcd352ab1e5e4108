#pragma once
// The completion codes a step ends with: the one list the host and the module
// share. The module hands a code to HostErrorExit (0 returns, anything else
// ends the step), keeps the worst code of a run as the step status, and the
// host reads the code back to decide how the program goes on.
//
// The enumeration is unscoped on purpose: a code is stored and compared as the
// 32-bit integer the host interface passes, so it converts without a cast.
#include <cstdint>

namespace nuv::completion {

enum Code : std::int32_t {
  kSuccess = 0,
  // The step ran to its end with warnings (for example an estimation that
  // stopped at its iteration limit).
  kWarning = 4,
  // A variable or value the statements name could not be resolved, or a
  // computed value overflowed what a row can hold.
  kUnresolvedVariable = 108,
  // Every statement of the step was refused, or a reference the design needs
  // is missing.
  kAllStatementsFailed = 112,
  // More BY groups than the work arrays can count.
  kByGroupOverflow = 116,
  // An output or utility data set could not be delivered.
  kOutputDelivery = 120,
  // The step failed after its error was written to the log: a matrix or a
  // data set could not be built, a routine refused its input, or the run
  // asked for something not available.
  kFailed = 1012,
  kOutOfMemory = 1016,
  // A host service refused an operation the module asked for.
  kHostOperation = 1020,
  // The host could not keep a string, or an effect's syntax was refused.
  kStringStore = 2000,
  kRejectedStatement = 3000,
  kNotProcStatement = 4000,
  // An internal check failed or a fault escaped the module.
  kInternalCheck = 9999,
};

}  // namespace nuv::completion
