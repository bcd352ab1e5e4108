#include "host/extensions/qzehccme/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace nuvhost::qzehccme::detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* AllocateLarge(std::size_t bytes, LargeFill fill) {
  if (bytes == 0) return nullptr;
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) return nullptr;
  // Advice only: without huge pages the array works the same, just slower
  // to fill.
  madvise(block, rounded, MADV_HUGEPAGE);
  if (fill == LargeFill::kZeroed) std::memset(block, 0, bytes);
  return block;
}

void FreeLarge::operator()(void* block) const { std::free(block); }

}  // namespace nuvhost::qzehccme::detail
