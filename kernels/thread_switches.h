#pragma once
// Whether the threaded CLASS levelization may use threads, and how many:
// the host's system options THREADS and CPUCOUNT, and the session switches
// "_testthread" and "_testthread<routine>" that override the choice for
// testing.
#include <cstdint>

#include "interface/completion_code.h"

namespace kestrel {

// The system options THREADS and CPUCOUNT as read.
struct ThreadOptions {
  // kSuccess, or kFailed when the host could not read an option; `problem`
  // then names it ("problem with global threads option" or "... cpucount
  // option") and the caller reports it and ends the step.
  nuv::completion::Code status = nuv::completion::kSuccess;
  const char* problem = "";
  std::uint8_t threads_on = 0;  // THREADS != 0
  int cpu_count = 0;            // CPUCOUNT truncated to an int
};

ThreadOptions ReadThreadOptions();

// -1 when no switch is set, 0 for threads off, 1 for threads on. The general
// switch "_testthread" decides first; the keyed switch "_testthread<key>"
// can only raise the answer (max of the two). A switch holding a missing
// value counts as unset.
int TestThreadSwitch(const char* key, int key_length);

}  // namespace kestrel
