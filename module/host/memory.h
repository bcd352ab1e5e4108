/*
 * Offers two kinds of host memory: pools made by the PoolCreate services, whose blocks come from
 * AllocateHostBlock or AllocateZeroedOrExit, and named pools, which carry their own allocate, free
 * and destroy routines. A block must go back to the pool it came from, and no block may be used
 * after its pool is destroyed.
 */
#pragma once
// Host memory: pools, named pools and the single-block wrappers.
#include <cstdint>

#include "module/host/call_layer.h"

namespace kestrel {

// Pool flag words the module passes through unchanged.
inline constexpr std::int64_t kPoolFlagsZeroed = 0x2000;
inline constexpr std::int64_t kPoolFlagsRun = 0x2006;
inline constexpr std::int64_t kPoolFlagsDesign = 0x3002;
// Holds the bits of the two words above together: 0x2006 | 0x3002 = 0x3006.
inline constexpr std::int64_t kPoolFlagsStep = 0x3006;

inline nuv::HostPool* HostPoolCreate(std::int64_t initial, std::int64_t block, int flags) {
  return CallHost<nuv::svc::PoolCreate>(initial, block, flags);
}
inline void HostPoolDestroy(nuv::HostPool* pool) { CallHost<nuv::svc::PoolDestroy>(pool); }
// The host is told the old size, so the caller has to keep it. Use the returned pointer from then
// on, since the block may have moved.
inline void* HostPoolRealloc(nuv::HostPool* pool, void* block, std::int64_t old_size, std::int64_t new_size,
                             int flags) {
  return CallHost<nuv::svc::PoolRealloc>(pool, block, old_size, new_size, flags);
}
// The pool arrives in *slot and the result is a status, whereas HostPoolCreate returns the pool
// itself.
inline std::uint32_t HostPoolCreateInSlot(nuv::HostPool** slot, std::int64_t block, int flags, int one) {
  return CallHost<nuv::svc::PoolCreateInSlot>(slot, std::int64_t{0}, block, flags, one);
}
inline std::uint32_t HostPoolCreateForSession(nuv::HostPool** slot, std::int64_t block, int flags,
                                              void* session) {
  return CallHost<nuv::svc::PoolCreateForSession>(slot, std::int64_t{0}, block, flags, session);
}
inline int HostMemoryInfo(void* record, int size) { return CallHost<nuv::svc::MemoryInfo>(record, 0, size); }

// Negative if held in an int, so compare it with the unsigned results of the two slot calls above.
inline constexpr std::uint32_t kPoolOutOfMemory = 0x80000803u;

// Returns the pool's answer unchecked, so the caller must test for null; AllocateZeroedOrExit ends
// the step instead.
void* AllocateHostBlock(nuv::HostPool* pool, std::int64_t size, std::int64_t flags);
// Clears the block; on failure issues 328/2006 and ends the step with 1016.
void* AllocateZeroedOrExit(void* ignored, nuv::HostPool* pool, std::int64_t size);
int ReleaseHostBlock(nuv::HostPool* pool, void* block);
int FreeHostBlock(nuv::HostPool* pool, void* block);

// Named pools through the kernel object.
nuv::NamedPool* CreateNamedPool(const char* name);
inline void* NamedPoolAllocate(nuv::NamedPool* pool, std::int64_t size) {
  return pool->allocate(pool, size, nuv::kNamedPoolAllocateFlags);
}
// Needs the size the block was allocated with, so the caller must remember it.
inline void NamedPoolFree(nuv::NamedPool* pool, void* block, std::int64_t size) {
  pool->free(pool, block, size);
}
inline void NamedPoolDestroy(nuv::NamedPool* pool) { pool->destroy(pool); }

}  // namespace kestrel
