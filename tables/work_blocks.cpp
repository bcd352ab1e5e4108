/*
 * Hands out and takes back raw work memory from the host's default pool, which is looked up afresh
 * through Host() on each call.
 */
#include "tables/work_blocks.h"

#include "module/host/memory.h"
#include "module/host/module_globals.h"

namespace kestrel {

namespace {
nuv::HostPool* DefaultPool() { return Host() != nullptr ? Host()->default_pool : nullptr; }
// Without a host or a default pool the result is null, so callers have to check it before use.
void* Allocate(std::int64_t bytes, std::int64_t flags) {
  nuv::HostPool* pool = DefaultPool();
  return pool == nullptr ? nullptr : AllocateHostBlock(pool, bytes, flags);
}
}  // namespace

void* AllocateWorkBlock(std::int64_t bytes) { return Allocate(bytes, kWorkBlockFlags); }
void* AllocateWorkWord() { return Allocate(static_cast<std::int64_t>(sizeof(double)), kWorkBlockFlags); }
void* AllocateFilterBlock(std::int64_t bytes) { return Allocate(bytes, kFilterBlockFlags); }

void FreeWorkBlock(void* block) {
  nuv::HostPool* pool = DefaultPool();
  if (pool != nullptr && block != nullptr) FreeHostBlock(pool, block);
}

}  // namespace kestrel
