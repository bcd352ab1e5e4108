/*
 * Forwards a block request to the pool's own allocate function with fixed step flags.
 */
#include "procedure/residual_series/pool_block.h"

#include "module/host/memory.h"

namespace kestrel {

void* AllocatePoolBlock(nuv::HostPool* pool, std::int64_t bytes, std::int64_t /*unused*/) {
  return pool->allocate(pool, bytes, kPoolFlagsStep);
}

}  // namespace kestrel
