#pragma once
// Whether memory ran out during the step. A service that catches
// std::bad_alloc (a data set's write, a helper thread's part) turns it into
// an ordinary failure of its own, which the module reports as a failed host
// operation; the host notes the shortage here so that the step ends with the
// out-of-memory completion code, the one cause the user can act on.
#include <atomic>

namespace nuvhost {

inline std::atomic<bool>& MemoryShortageFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Called on any thread where a std::bad_alloc was caught.
inline void NoteMemoryShortage() { MemoryShortageFlag().store(true, std::memory_order_relaxed); }

// Whether memory ran out since the last call; clears the note.
inline bool TakeMemoryShortage() { return MemoryShortageFlag().exchange(false, std::memory_order_relaxed); }

}  // namespace nuvhost
