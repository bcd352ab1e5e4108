#include "host/core/heap_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace nuvhost {

namespace {

// The end of the heap when last seen (its pages below are faulted in or
// were in use); 0 before the first call.
std::atomic<std::uintptr_t> g_heap_seen_to{0};
std::atomic<bool> g_cannot_fault_in{false};

std::uintptr_t PageStart(std::uintptr_t address) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return address - address % page;
}

}  // namespace

void FaultInNewHeapPages() {
#ifdef MADV_POPULATE_WRITE
  if (g_cannot_fault_in.load(std::memory_order_relaxed)) return;
  // The heap's end (the program break) as the C library last set it: no
  // system call.
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::uintptr_t seen = g_heap_seen_to.load(std::memory_order_relaxed);
  if (end == seen) return;
  if (!g_heap_seen_to.compare_exchange_strong(seen, end, std::memory_order_relaxed)) return;
  // The first call, or a heap given back in part since (its end fell):
  // nothing new.
  if (seen == 0 || end < seen) return;
  const std::uintptr_t begin = PageStart(seen);
  if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 &&
      (errno == EINVAL || errno == ENOSYS)) {
    g_cannot_fault_in.store(true, std::memory_order_relaxed);  // an older kernel: never again
  }
#endif
}

}  // namespace nuvhost
