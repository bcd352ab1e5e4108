/*
 * Hands the module zero-filled memory from pools that own their blocks. The module holds a pointer
 * into a pool's PoolHeader: it allocates and frees through the function pointers there, while the
 * services registered at the end create, destroy and resize. Either way the header's owner field
 * leads back to the MemoryPool, whose block table decides what may be freed or resized. Pools made
 * through the services live in the one registry that StepPools returns, and removing a pool from
 * it frees its remaining blocks.
 */
#include "host/core/memory_services.h"

#include <cstdlib>
#include <cstring>

#include "host/core/service_families.h"

namespace nuvhost {

namespace {

void* PoolAllocate(nuv::HostPool* pool, std::int64_t size, std::int64_t /*flags*/) {
  return MemoryPool::FromHostPool(pool)->Allocate(size);
}
void PoolFree(nuv::HostPool* pool, void* block, std::int64_t /*size*/, std::int64_t /*mode*/) {
  MemoryPool::FromHostPool(pool)->Free(block);
}
void NamedDestroy(nuv::NamedPool* pool) { StepPools().Destroy(MemoryPool::FromNamedPool(pool)); }
void* NamedAllocate(nuv::NamedPool* pool, std::int64_t size, std::uint32_t /*flags*/) {
  return MemoryPool::FromNamedPool(pool)->Allocate(size);
}
void NamedFree(nuv::NamedPool* pool, void* block, std::int64_t /*size*/) {
  MemoryPool::FromNamedPool(pool)->Free(block);
}

nuv::HostPool* PoolCreate(std::int64_t /*initial*/, std::int64_t /*block*/, int /*flags*/) {
  return StepPools().Create("")->host_pool();
}
void PoolDestroy(nuv::HostPool* pool) {
  if (pool != nullptr) StepPools().Destroy(MemoryPool::FromHostPool(pool));
}
void* PoolRealloc(nuv::HostPool* pool, void* block, std::int64_t /*old_size*/, std::int64_t new_size,
                  int /*flags*/) {
  return MemoryPool::FromHostPool(pool)->Reallocate(block, new_size);
}
constexpr std::uint32_t kOutOfMemory = 0x80000803u;
std::uint32_t PoolCreateInSlot(nuv::HostPool** slot, std::int64_t, std::int64_t, int, int) {
  *slot = StepPools().Create("")->host_pool();
  return *slot != nullptr ? 0 : kOutOfMemory;
}
std::uint32_t PoolCreateForSession(nuv::HostPool** slot, std::int64_t, std::int64_t, int, nuv::Handle) {
  *slot = StepPools().Create("")->host_pool();
  return *slot != nullptr ? 0 : kOutOfMemory;
}
// The first int of the record is the memory available, in megabytes.
int MemoryInfo(void* record, int /*zero*/, int size) {
  // With size 16, bytes 0 to 3 receive 4096 and bytes 4 to 15 stay zero; a record too small for
  // that int is left untouched.
  if (record == nullptr || size < 4) return -1;
  std::memset(record, 0, static_cast<std::size_t>(size));
  const std::int32_t available_megabytes = 4096;
  std::memcpy(record, &available_megabytes, sizeof available_megabytes);
  return 0;
}

}  // namespace

MemoryPool::MemoryPool(std::string name) : name_(std::move(name)) {
  header_.host.allocate = &PoolAllocate;
  header_.host.free = &PoolFree;
  header_.named.destroy = &NamedDestroy;
  header_.named.allocate = &NamedAllocate;
  header_.named.free = &NamedFree;
  // The header holds this object's own address, so a pool must stay where it was built.
  header_.owner = this;
}

MemoryPool::~MemoryPool() {
  for (auto& [block, size] : blocks_) std::free(block);
}

void* MemoryPool::Allocate(std::int64_t size) {
  // Checked while still signed: a negative size cast to size_t would become a huge request.
  if (size < 0 || size > kLargestBlock) return nullptr;
  // A zero-byte request still gets a distinct block.
  void* block = std::calloc(1, static_cast<std::size_t>(size > 0 ? size : 1));
  if (block != nullptr) blocks_[block] = size;
  return block;
}

void MemoryPool::Free(void* block) {
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;  // not ours or already freed: ignore
  std::free(block);
  blocks_.erase(it);
}

void* MemoryPool::Reallocate(void* block, std::int64_t new_size) {
  if (block == nullptr) return Allocate(new_size);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || new_size < 0 || new_size > kLargestBlock) return nullptr;
  const std::int64_t old_size = it->second;
  void* grown = std::realloc(block, static_cast<std::size_t>(new_size > 0 ? new_size : 1));
  // A failed realloc leaves the old block valid, so its entry stays and the pool still frees it
  // later.
  if (grown == nullptr) return nullptr;
  // realloc leaves added bytes unset: growing from 16 to 40 clears bytes 16 to 39.
  if (new_size > old_size) {
    std::memset(static_cast<char*>(grown) + old_size, 0, static_cast<std::size_t>(new_size - old_size));
  }
  // The old entry goes first, since realloc may return the same address and a later erase would
  // then drop the live block.
  blocks_.erase(it);
  blocks_[grown] = new_size;
  return grown;
}

MemoryPool* MemoryPool::FromHostPool(nuv::HostPool* pool) {
  // Needs no offset because host is the header's first member; named lies further in, so
  // FromNamedPool steps back to the start.
  return reinterpret_cast<PoolHeader*>(pool)->owner;
}

MemoryPool* MemoryPool::FromNamedPool(nuv::NamedPool* pool) {
  return reinterpret_cast<PoolHeader*>(reinterpret_cast<char*>(pool) - offsetof(PoolHeader, named))->owner;
}

MemoryPool* PoolRegistry::Create(std::string name) {
  auto pool = std::make_unique<MemoryPool>(std::move(name));
  // Taken before the move below empties the unique_ptr.
  MemoryPool* raw = pool.get();
  pools_.emplace(raw, std::move(pool));
  return raw;
}

void PoolRegistry::Destroy(MemoryPool* pool) { pools_.erase(pool); }

void PoolRegistry::DestroyAll() { pools_.clear(); }

PoolRegistry& StepPools() {
  static PoolRegistry registry;
  return registry;
}

void InstallMemoryServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::PoolCreate>(&nuvhost::PoolCreate);
  registry.Install<nuv::svc::PoolDestroy>(&nuvhost::PoolDestroy);
  registry.Install<nuv::svc::PoolRealloc>(&nuvhost::PoolRealloc);
  registry.Install<nuv::svc::PoolCreateInSlot>(&nuvhost::PoolCreateInSlot);
  registry.Install<nuv::svc::PoolCreateForSession>(&nuvhost::PoolCreateForSession);
  registry.Install<nuv::svc::MemoryInfo>(&nuvhost::MemoryInfo);
}

}  // namespace nuvhost
