#include "host/output/handle_shells.h"

#include <functional>
#include <iterator>

namespace nuvhost::ozr {

WireObject* HandleShells::Allocate() {
  if (used_in_current_ == kBlockShells) {
    auto block = std::make_unique<WireObject[]>(kBlockShells);
    current_ = block.get();
    blocks_.emplace(current_, std::move(block));
    used_in_current_ = 0;
  }
  ++size_;
  return current_ + used_in_current_++;
}

bool HandleShells::Holds(const void* handle) const {
  if (handle == nullptr || blocks_.empty()) return false;
  const auto* shell = static_cast<const WireObject*>(handle);
  // The last block that starts at or before the address.
  auto after = blocks_.upper_bound(shell);
  if (after == blocks_.begin()) return false;
  const WireObject* first = std::prev(after)->first;
  // Pointer order across separate blocks is only defined through std::less.
  if (std::less<const WireObject*>{}(shell, first) ||
      !std::less<const WireObject*>{}(shell, first + kBlockShells)) {
    return false;
  }
  const auto offset = reinterpret_cast<const char*>(shell) - reinterpret_cast<const char*>(first);
  if (offset % static_cast<std::ptrdiff_t>(sizeof(WireObject)) != 0) return false;
  // Shells of the newest block past the last one handed out are no handles yet.
  const auto index = static_cast<std::size_t>(offset) / sizeof(WireObject);
  return first != current_ || index < used_in_current_;
}

void HandleShells::Clear() {
  blocks_.clear();
  current_ = nullptr;
  used_in_current_ = kBlockShells;
  size_ = 0;
}

}  // namespace nuvhost::ozr
