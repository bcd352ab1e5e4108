#pragma once
// The distinct level combinations of one effect, kept in a plain AVL tree
// whose records carry their links and their key themselves (kernels/trees.h):
// a row whose combination is already in the tree costs one descent and no
// allocation, a new one takes the next record of a block. The records stay
// where they are while the tree grows, so the tree never moves a key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernels/trees.h"
#include "module/host/findings.h"

namespace kestrel {

class CombinationTree {
 public:
  // Keys of `width` level indexes (at least 1).
  explicit CombinationTree(int width);
  CombinationTree(CombinationTree&&) noexcept = default;
  CombinationTree& operator=(CombinationTree&&) noexcept = default;
  CombinationTree(const CombinationTree&) = delete;
  CombinationTree& operator=(const CombinationTree&) = delete;
  ~CombinationTree() = default;

  // Adds the combination (width levels); true when it was not there yet.
  bool Insert(const std::int32_t* key);
  // What the inserts found (an inconsistent comparison), handed over once
  // the tree is filled: the inserts run for every row and write nothing.
  Findings TakeFindings() { return std::exchange(findings_, Findings{}); }
  std::int64_t size() const { return size_; }
  int width() const { return width_; }
  // The combinations in ascending order (levels compared in key order, the
  // first one first), width levels each, one after the other.
  std::vector<std::int32_t> InOrder() const;
  void Clear();

 private:
  // The record that the next Insert fills: the one the last Insert left
  // unused (its key was already there), or the next of the current block.
  TreeLinks* PendingRecord();

  int width_;
  std::size_t record_words_;  // a record: the links and the key, in 8-byte words
  TreeLinks* root_ = nullptr;
  TreeLinks* pending_ = nullptr;
  std::int64_t size_ = 0;
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::size_t used_in_block_ = 0;
  Findings findings_;
};

}  // namespace kestrel
