#pragma once
// The host's memory pools. A pool owns its blocks and releases whatever is
// left when it is destroyed; every block is zero-filled, which the module
// relies on for the records it allocates.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "interface/host_object.h"

namespace nuvhost {

class MemoryPool;

// What the module sees of a pool: the two wire-format objects, followed by
// the owner they lead back to.
struct PoolHeader {
  nuv::HostPool host;
  nuv::NamedPool named;
  MemoryPool* owner;
};

class MemoryPool {
 public:
  explicit MemoryPool(std::string name = {});
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  void* Allocate(std::int64_t size);
  void Free(void* block);
  void* Reallocate(void* block, std::int64_t new_size);
  std::int64_t live_blocks() const { return static_cast<std::int64_t>(blocks_.size()); }
  const std::string& name() const { return name_; }

  // The wire-format objects the module sees.
  nuv::HostPool* host_pool() { return &header_.host; }
  nuv::NamedPool* named_pool() { return &header_.named; }
  static MemoryPool* FromHostPool(nuv::HostPool* pool);
  static MemoryPool* FromNamedPool(nuv::NamedPool* pool);

 private:
  PoolHeader header_{};
  std::string name_;
  std::unordered_map<void*, std::int64_t> blocks_;
};

// Pools made for the module during a step are kept here so that a step that
// ends early releases them.
class PoolRegistry {
 public:
  MemoryPool* Create(std::string name);
  void Destroy(MemoryPool* pool);
  void DestroyAll();
  std::size_t size() const { return pools_.size(); }

 private:
  std::unordered_map<MemoryPool*, std::unique_ptr<MemoryPool>> pools_;
};

PoolRegistry& StepPools();

// An allocation larger than this is refused as out of memory, so that a
// corrupt size cannot take the machine down.
inline constexpr std::int64_t kLargestBlock = std::int64_t{1} << 36;

}  // namespace nuvhost
