#pragma once
// The level-tree node of every numeric CLASS value the level pass has
// already met, keyed on the value's bits. A value's formatted text is a
// function of its bits alone (the variable's format and width hold for the
// whole pass), and the tree keys on that text, so a node found once through
// the formatted look-up is the node of every later value with the same
// bits: the pass then neither formats the value nor searches the tree.
// Two values of different bits that format alike each find the shared node
// through their own first look-up.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

struct LevelNode;  // design/levelize_pass.h

class LevelBitsCache {
 public:
  // One table per variable; `numeric` marks the variables it serves.
  explicit LevelBitsCache(const std::vector<bool>& numeric) : tables_(numeric.size()) {
    for (std::size_t i = 0; i < numeric.size(); ++i) {
      if (numeric[i]) tables_[i].slots.resize(kSlots);
    }
  }
  // The node of a value with these bits, or null when not met yet (or the
  // variable is not served).
  LevelNode* Find(int i, std::uint64_t bits) const {
    const Table& table = tables_[static_cast<std::size_t>(i)];
    if (table.slots.empty()) return nullptr;
    for (std::size_t at = Start(bits);; at = (at + 1) & kMask) {
      const Slot& slot = table.slots[at];
      if (slot.node == nullptr) return nullptr;
      if (slot.bits == bits) return slot.node;
    }
  }
  // Keeps the node of these bits; false when the variable's table is full
  // (so many distinct values that formatting each is the cheaper way).
  bool Add(int i, std::uint64_t bits, LevelNode* node) {
    Table& table = tables_[static_cast<std::size_t>(i)];
    if (node == nullptr || table.slots.empty() || table.used >= kLargestUsed) return false;
    for (std::size_t at = Start(bits);; at = (at + 1) & kMask) {
      Slot& slot = table.slots[at];
      if (slot.node == nullptr) {
        slot = Slot{bits, node};
        ++table.used;
        return true;
      }
      if (slot.bits == bits) return true;
    }
  }

 private:
  struct Slot {
    std::uint64_t bits = 0;
    LevelNode* node = nullptr;  // null: free
  };
  struct Table {
    std::vector<Slot> slots;
    std::size_t used = 0;
  };
  static constexpr std::size_t kSlots = std::size_t{1} << 13;
  static constexpr std::size_t kMask = kSlots - 1;
  static constexpr std::size_t kLargestUsed = kSlots / 2;
  static std::size_t Start(std::uint64_t bits) {
    // Fibonacci hashing: the top bits of the product spread every bit.
    constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ull;
    constexpr int kShift = 64 - 13;
    return static_cast<std::size_t>((bits * kSpread) >> kShift);
  }
  std::vector<Table> tables_;
};

}  // namespace kestrel
