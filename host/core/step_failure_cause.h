#pragma once
// What made a step fail, when the host knows it better than the module. A
// host service that catches std::bad_alloc (a data set's write, a helper
// thread's part), or that cannot write a data set's file (a full disk),
// turns it into an ordinary failure of its own; the module then reports
// what it saw, which depends on where its pass was (a failed host
// operation, a step that could not go on). The host notes the cause here,
// so that the step ends with one code for one cause: out of memory (1016)
// before a failed host operation (1020).
#include <atomic>

namespace nuvhost {

enum class StepFailureCause : int { kNone = 0, kHostOperation = 1, kOutOfMemory = 2 };

inline std::atomic<int>& StepFailureCauseFlag() {
  static std::atomic<int> cause{0};
  return cause;
}

// Called on any thread; the weightier cause is kept.
inline void NoteStepFailureCause(StepFailureCause cause) {
  std::atomic<int>& flag = StepFailureCauseFlag();
  int seen = flag.load(std::memory_order_relaxed);
  while (seen < static_cast<int>(cause) &&
         !flag.compare_exchange_weak(seen, static_cast<int>(cause), std::memory_order_relaxed)) {
  }
}

inline void NoteMemoryShortage() { NoteStepFailureCause(StepFailureCause::kOutOfMemory); }

// The cause noted since the last call; clears it.
inline StepFailureCause TakeStepFailureCause() {
  return static_cast<StepFailureCause>(StepFailureCauseFlag().exchange(0, std::memory_order_relaxed));
}

}  // namespace nuvhost
