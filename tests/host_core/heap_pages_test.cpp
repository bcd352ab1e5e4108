// The pages the heap takes from the system are faulted in by one call: a
// step's many data sets then write to memory that traps no more, page by
// page. Counted by the process's minor faults (getrusage).
#include "host/core/heap_pages.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace nuvhost {
namespace {

long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::uintptr_t HeapEnd() { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); }

TEST(HeapPages, PagesTheHeapTookAreFaultedInAtOnce) {
  // Blocks under the C library's threshold for a mapping of their own come
  // from the heap: taken until it has grown by 8 MiB (those before may take
  // free room left by earlier tests, whose pages are in use already).
  constexpr std::size_t kBlock = 96 * 1024;
  constexpr std::size_t kGrowth = std::size_t{8} << 20;
  constexpr std::size_t kMostBlocks = 1024;
  FaultInNewHeapPages();  // from here on
  const std::uintptr_t before = HeapEnd();
  std::vector<void*> blocks;
  while (HeapEnd() - before < kGrowth && blocks.size() < kMostBlocks) blocks.push_back(std::malloc(kBlock));
  const std::uintptr_t grown = HeapEnd() - before;
  if (grown < kGrowth) {
    for (void* block : blocks) std::free(block);
    GTEST_SKIP() << "the heap did not grow by the blocks (" << grown << " bytes): another allocator";
  }
  FaultInNewHeapPages();
  const long faults_before = MinorFaults();
  for (void* block : blocks) std::memset(block, 1, kBlock);
  const long faults = MinorFaults() - faults_before;
  for (void* block : blocks) std::free(block);
  const auto pages = static_cast<long>(grown / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  // Page by page, each new page of the heap traps once (2,048 or more).
  EXPECT_LT(faults, pages / 10) << pages << " new pages written";
}

}  // namespace
}  // namespace nuvhost
