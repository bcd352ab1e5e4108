#pragma once
// The wire shells behind the handles of a step's output objects. A shell
// outlives its object: once the object is released and freed, the shell
// stays as the release marker of its handle (no live object has it), so that a
// call through a stale handle is answered "released" instead of reading freed
// memory, and no later object of the step gets the same address.
#include <cstddef>
#include <map>
#include <memory>

#include "host/output/live_objects.h"

namespace nuvhost::ozr {

class HandleShells {
 public:
  // A new shell; its address stays fixed until Clear.
  WireObject* Allocate();
  // True when the address is one of this store's shells.
  bool Holds(const void* handle) const;
  // Frees every shell (at the end of the step).
  void Clear();
  std::size_t size() const { return size_; }
  // Bytes held by the blocks, the unused end of the newest one included.
  std::size_t bytes() const { return blocks_.size() * kBlockShells * sizeof(WireObject); }

 private:
  // Shells come in fixed blocks (8 bytes a handle, no allocation of its
  // own), found by their first address.
  static constexpr std::size_t kBlockShells = 1024;
  std::map<const WireObject*, std::unique_ptr<WireObject[]>> blocks_;
  WireObject* current_ = nullptr;
  std::size_t used_in_current_ = kBlockShells;
  std::size_t size_ = 0;
};

}  // namespace nuvhost::ozr
