/*
 * Allocates and frees blocks through the function pointers of a host pool, and creates named pools
 * through the kernel object.
 */
#include "module/host/memory.h"

#include <cstring>

#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {
constexpr std::int64_t kFreeMode = 4;
}  // namespace

void* AllocateHostBlock(nuv::HostPool* pool, std::int64_t size, std::int64_t flags) {
  return pool->allocate(pool, size, flags);
}

void* AllocateZeroedOrExit(void* /*ignored*/, nuv::HostPool* pool, std::int64_t size) {
  void* block = pool->allocate(pool, size, kPoolFlagsZeroed);
  if (block == nullptr) {
    IssueMessage(messages::kOutOfMemory, static_cast<double>(size));
    // The code below relies on EndStep not returning, as block is null here.
    EndStep(completion::kOutOfMemory);
  }
  // The guard matters for negative sizes: -1 cast to size_t would be the largest value there is.
  if (size > 0) std::memset(block, 0, static_cast<std::size_t>(size));
  return block;
}

// Differs from FreeHostBlock only in the third argument, -1 instead of 0. Both return 0 whatever
// the pool did.
int ReleaseHostBlock(nuv::HostPool* pool, void* block) {
  pool->free(pool, block, -1, kFreeMode);
  return 0;
}

int FreeHostBlock(nuv::HostPool* pool, void* block) {
  pool->free(pool, block, 0, kFreeMode);
  return 0;
}

nuv::NamedPool* CreateNamedPool(const char* name) {
  unsigned char record[24] = {};
  nuv::HostKernelObject* kernel = Kernel();
  return kernel->create_named_pool(kernel, record, 0, name);
}

}  // namespace kestrel
