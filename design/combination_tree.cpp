#include "design/combination_tree.h"

#include <cstring>

#include "design/design_context.h"
#include "module/host/debug_assert.h"

namespace kestrel {

namespace {

// The key follows the links in every record.
constexpr int kKeyOffset = static_cast<int>(sizeof(TreeLinks));
constexpr std::size_t kRecordsPerBlock = 256;
constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

const std::int32_t* KeyOf(const TreeLinks* record) {
  return reinterpret_cast<const std::int32_t*>(reinterpret_cast<const unsigned char*>(record) + kKeyOffset);
}

// In-order walk of the plain tree (null links for absent children); the
// depth of an AVL tree is below 1.45 log2 of its size.
template <typename Visit>
void WalkInOrder(const TreeLinks* node, Visit& visit) {
  while (node != nullptr) {
    WalkInOrder(reinterpret_cast<const TreeLinks*>(node->left), visit);
    visit(node);
    node = reinterpret_cast<const TreeLinks*>(node->right);
  }
}

}  // namespace

CombinationTree::CombinationTree(int width)
    : width_(width),
      record_words_(
          (static_cast<std::size_t>(kKeyOffset) + 4 * static_cast<std::size_t>(width) + kWordBytes - 1) /
          kWordBytes) {
  KESTREL_ASSERT(width >= 1);
}

TreeLinks* CombinationTree::PendingRecord() {
  if (pending_ != nullptr) return pending_;
  if (blocks_.empty() || used_in_block_ == kRecordsPerBlock) {
    blocks_.push_back(std::make_unique<std::uint64_t[]>(kRecordsPerBlock * record_words_));
    used_in_block_ = 0;
  }
  pending_ = reinterpret_cast<TreeLinks*>(blocks_.back().get() + used_in_block_ * record_words_);
  ++used_in_block_;
  return pending_;
}

bool CombinationTree::Insert(const std::int32_t* key) {
  TreeLinks* record = PendingRecord();
  std::memcpy(reinterpret_cast<unsigned char*>(record) + kKeyOffset, key,
              4 * static_cast<std::size_t>(width_));
  TreeLinks* found = ztrebld(&root_, record, 4 * width_, kKeyOffset, &CompareIntKeys, findings_);
  // The comparison is a total order, so the tree never reports it invalid.
  KESTREL_ASSERT(found != nullptr);
  if (found != record) return false;
  pending_ = nullptr;
  ++size_;
  return true;
}

std::vector<std::int32_t> CombinationTree::InOrder() const {
  std::vector<std::int32_t> keys;
  keys.reserve(static_cast<std::size_t>(size_) * static_cast<std::size_t>(width_));
  auto take = [&](const TreeLinks* record) {
    keys.insert(keys.end(), KeyOf(record), KeyOf(record) + width_);
  };
  WalkInOrder(root_, take);
  return keys;
}

void CombinationTree::Clear() {
  root_ = nullptr;
  pending_ = nullptr;
  size_ = 0;
  blocks_.clear();
  used_in_block_ = 0;
}

}  // namespace kestrel
