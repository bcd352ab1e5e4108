/*
 * Implements two families of balanced search trees whose links live inside the caller's records,
 * plus an index sort. In the threaded family, insertion and deletion note the descent in a Path,
 * then climb it again to adjust balances and rotate where needed. Insertion into a plain tree
 * instead spots, on the way down, the one node that may need a rotation, so it keeps no path. The
 * plain in-order walk borrows the root's left link and balance for a block with an explicit stack,
 * so a walk once started has to reach its null or be ended before the tree is searched or changed.
 */
#include "kernels/trees.h"

#include <cstring>

#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/memory.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// ---- links ----
constexpr std::uintptr_t kThreadBit = 1;
// Node() turns this value into null, which ends a walk. A plain 0 would not count as a thread, and
// LeftmostOf or RightmostOf would step onto a null node.
constexpr std::uintptr_t kThreadToNothing = 1;
// An AVL tree that fits in memory is never this deep.
constexpr int kMaxPath = 90;

// The low bit is free for this mark only because records are aligned to an even address.
inline bool IsThread(std::uintptr_t link) noexcept { return (link & kThreadBit) != 0; }
inline TreeLinks* Node(std::uintptr_t link) noexcept {
  return reinterpret_cast<TreeLinks*>(link & ~kThreadBit);
}
inline std::uintptr_t Child(TreeLinks* node) noexcept { return reinterpret_cast<std::uintptr_t>(node); }
inline std::uintptr_t Thread(TreeLinks* node) noexcept {
  return reinterpret_cast<std::uintptr_t>(node) | kThreadBit;
}

enum Side : int { kLeft = 0, kRight = 1 };
// Returns a reference so that one piece of code can read and write either side, with 1 - side as
// the mirror image.
inline std::uintptr_t& LinkOf(TreeLinks* node, int side) noexcept {
  return side == kLeft ? node->left : node->right;
}
// The balance of a node that is one level higher on that side, so balance == Lean(side) asks
// whether that side is already the higher one.
inline std::int16_t Lean(int side) noexcept { return side == kLeft ? -1 : 1; }

// A key comparison on a record: negative when the key sorts before the
// record's key.
struct IntKey {
  std::int32_t value;
  int offset;
  int operator()(const TreeLinks* node) const noexcept {
    std::int32_t other;
    // Copied out because nothing here requires the key offset to be aligned for an int32.
    std::memcpy(&other, reinterpret_cast<const char*>(node) + offset, sizeof other);
    // Compared rather than subtracted, since the difference of two int32 keys can overflow.
    return value < other ? -1 : (value > other ? 1 : 0);
  }
};
struct ByteKey {
  const void* key;
  int offset;
  int length;
  int operator()(const TreeLinks* node) const noexcept {
    // Bytes are ordered as unsigned values, so a binary integer stored low byte first is found
    // correctly but is not walked in numeric order.
    return std::memcmp(key, reinterpret_cast<const char*>(node) + offset, static_cast<std::size_t>(length));
  }
};

// Rotations keep threads: a link that would become empty becomes a thread
// to the record that moved.
TreeLinks* RotateRight(TreeLinks* x) noexcept {
  TreeLinks* y = Node(x->left);
  // Without a right child, y's right link was a thread to x. After the rotation y is x's in-order
  // predecessor, so x's empty left side must thread back to y; copying the old link would make x a
  // thread to itself.
  x->left = IsThread(y->right) ? Thread(y) : y->right;
  y->right = Child(x);
  return y;
}
TreeLinks* RotateLeft(TreeLinks* x) noexcept {
  TreeLinks* y = Node(x->right);
  x->right = IsThread(y->left) ? Thread(y) : y->left;
  y->left = Child(x);
  return y;
}

// Rebalances node x whose `side` subtree is two levels higher than the
// other; returns the new subtree root and whether the subtree's height is
// unchanged by the rotation (possible only after a deletion).
TreeLinks* Rebalance(TreeLinks* x, int side, bool* height_kept) noexcept {
  TreeLinks* y = Node(LinkOf(x, side));
  const std::int16_t lean = Lean(side);
  *height_kept = false;
  // y's higher subtree is the inner one. A single rotation would hand it to x and leave the result
  // just as uneven, so z is lifted above both instead.
  if (y->balance == -lean) {
    // Double rotation: the grandchild becomes the subtree root.
    TreeLinks* z = Node(LinkOf(y, 1 - side));
    if (side == kLeft) {
      x->left = Child(RotateLeft(y));
      RotateRight(x);
    } else {
      x->right = Child(RotateRight(y));
      RotateLeft(x);
    }
    // z's subtrees are divided between y and x, and whichever gets the shorter one leans outward.
    // With side left and z->balance -1, x receives z's shorter right subtree and ends at +1, while
    // y ends at 0.
    x->balance = z->balance == lean ? static_cast<std::int16_t>(-lean) : 0;
    y->balance = z->balance == -lean ? lean : 0;
    z->balance = 0;
    return z;
  }
  TreeLinks* top = side == kLeft ? RotateRight(x) : RotateLeft(x);
  if (y->balance == 0) {
    // Only after a deletion: the subtree keeps its height.
    x->balance = lean;
    y->balance = static_cast<std::int16_t>(-lean);
    *height_kept = true;
  } else {
    x->balance = 0;
    y->balance = 0;
  }
  return top;
}

// Ancestors from the root down. sides[i] is the direction taken from nodes[i], so the subtree at
// level i hangs from nodes[i - 1], and level 0 hangs from the caller's root pointer. Push relies
// on kMaxPath as the bound on the depth.
struct Path {
  TreeLinks* nodes[kMaxPath + 2];
  int sides[kMaxPath + 2];
  int depth = 0;
  void Push(TreeLinks* node, int side) noexcept {
    nodes[depth] = node;
    sides[depth] = side;
    ++depth;
  }
};

// Points the link that held the subtree at path level i to `top`.
void Relink(TreeLinks** root, const Path& path, int i, TreeLinks* top) noexcept {
  if (i == 0) {
    *root = top;
  } else {
    LinkOf(path.nodes[i - 1], path.sides[i - 1]) = Child(top);
  }
}

template <typename Key>
TreeLinks* ThreadedFind(TreeLinks* root, const Key& key) noexcept {
  TreeLinks* node = root;
  while (node != nullptr) {
    const int c = key(node);
    if (c == 0) return node;
    const std::uintptr_t link = c < 0 ? node->left : node->right;
    // A thread leads back to an ancestor or to nothing; following it as a child would send the
    // search round in circles.
    if (IsThread(link)) return nullptr;
    node = Node(link);
  }
  return nullptr;
}

template <typename Key>
TreeLinks* ThreadedInsert(TreeLinks** root, TreeLinks* record, const Key& key) noexcept {
  // This runs before the search, so a record that is already in the tree must not be passed again:
  // its balance would be wiped.
  record->balance = 0;
  if (*root == nullptr) {
    record->left = kThreadToNothing;
    record->right = kThreadToNothing;
    *root = record;
    return record;
  }
  Path path;
  TreeLinks* node = *root;
  for (;;) {
    const int c = key(node);
    // The caller recognises a duplicate by a returned pointer that differs from the record it
    // passed.
    if (c == 0) return node;
    const int side = c < 0 ? kLeft : kRight;
    path.Push(node, side);
    const std::uintptr_t link = LinkOf(node, side);
    if (IsThread(link)) break;
    node = Node(link);
  }
  TreeLinks* parent = path.nodes[path.depth - 1];
  if (path.sides[path.depth - 1] == kLeft) {
    // The new leaf inherits the parent's thread on this side. If 5 goes in left of 8, whose left
    // link was a thread to 3, then 5 gets a left thread to 3 and a right thread to 8.
    record->left = parent->left;
    record->right = Thread(parent);
    parent->left = Child(record);
  } else {
    record->right = parent->right;
    record->left = Thread(parent);
    parent->right = Child(record);
  }
  // Retrace: heights grow until a node absorbs the growth or needs a rotation.
  for (int i = path.depth - 1; i >= 0; --i) {
    TreeLinks* x = path.nodes[i];
    const std::int16_t lean = Lean(path.sides[i]);
    // x was even and is now one level higher, so its parent has to be adjusted too.
    if (x->balance == 0) {
      x->balance = lean;
      continue;
    }
    // The shorter side grew, so x levels out at its old height and nothing above it changes.
    if (x->balance != lean) {
      x->balance = 0;
      break;
    }
    bool height_kept = false;
    // After an insertion the rotation restores the height the subtree had before, so one is enough
    // and height_kept needs no test.
    Relink(root, path, i, Rebalance(x, path.sides[i], &height_kept));
    break;
  }
  return record;
}

TreeLinks* RightmostOf(TreeLinks* node) noexcept {
  while (!IsThread(node->right)) node = Node(node->right);
  return node;
}
TreeLinks* LeftmostOf(TreeLinks* node) noexcept {
  while (!IsThread(node->left)) node = Node(node->left);
  return node;
}

template <typename Key>
TreeLinks* ThreadedDelete(TreeLinks** root, const Key& key) noexcept {
  Path path;
  TreeLinks* node = *root;
  for (;;) {
    if (node == nullptr) return nullptr;
    const int c = key(node);
    if (c == 0) break;
    const int side = c < 0 ? kLeft : kRight;
    path.Push(node, side);
    const std::uintptr_t link = LinkOf(node, side);
    if (IsThread(link)) return nullptr;
    node = Node(link);
  }
  TreeLinks* const removed = node;
  const int removed_level = path.depth;  // the level at which `removed` hangs
  auto set_parent_link = [&](std::uintptr_t link) {
    if (removed_level == 0) {
      *root = IsThread(link) ? nullptr : Node(link);
    } else {
      LinkOf(path.nodes[removed_level - 1], path.sides[removed_level - 1]) = link;
    }
  };

  const bool left_thread = IsThread(removed->left);
  const bool right_thread = IsThread(removed->right);
  if (left_thread && right_thread) {
    // A leaf: the parent's link takes the leaf's thread on that side.
    if (removed_level == 0) {
      *root = nullptr;
    } else {
      set_parent_link(LinkOf(removed, path.sides[removed_level - 1]));
    }
  } else if (left_thread || right_thread) {
    // One child, a leaf in an AVL tree: it takes over the empty side's thread.
    TreeLinks* child = Node(left_thread ? removed->right : removed->left);
    if (left_thread) {
      child->left = removed->left;
    } else {
      child->right = removed->right;
    }
    set_parent_link(Child(child));
  } else {
    // Two children: the in-order neighbour on the heavier (or left) side
    // takes the record's place.
    const int side = removed->balance <= 0 ? kLeft : kRight;
    const int other = 1 - side;
    path.Push(removed, side);  // replaced by the replacement below
    TreeLinks* replacement = Node(LinkOf(removed, side));
    while (!IsThread(LinkOf(replacement, other))) {
      path.Push(replacement, other);
      replacement = Node(LinkOf(replacement, other));
    }
    TreeLinks* parent_of_replacement = path.nodes[path.depth - 1];
    // Unlink the replacement from its own place.
    const std::uintptr_t remaining = LinkOf(replacement, side);
    // A replacement that is the removed record's direct child keeps its own subtree on this side.
    // Otherwise its parent adopts what remains, and an empty remainder becomes a thread because
    // the replacement is still the parent's in-order neighbour.
    if (parent_of_replacement != removed) {
      LinkOf(parent_of_replacement, other) = IsThread(remaining) ? Thread(replacement) : remaining;
      LinkOf(replacement, side) = LinkOf(removed, side);
    }
    // The neighbour on the other side threaded to the removed record.
    TreeLinks* other_neighbour = side == kLeft ? LeftmostOf(Node(removed->right))
                                               : RightmostOf(Node(removed->left));
    // Two threads led to the removed record. This is one; the other was the replacement's own
    // link, which the next statement overwrites.
    LinkOf(other_neighbour, side) = Thread(replacement);
    LinkOf(replacement, other) = LinkOf(removed, other);
    replacement->balance = removed->balance;
    set_parent_link(Child(replacement));
    // The retrace must adjust the record that now stands at this level, not the one taken out.
    path.nodes[removed_level] = replacement;
  }

  // Retrace from the shortened subtree upwards.
  for (int i = path.depth - 1; i >= 0; --i) {
    TreeLinks* x = path.nodes[i];
    const std::int16_t shortened = Lean(path.sides[i]);
    // An even node that loses a level on one side tilts but keeps its height, so the climb ends
    // here.
    if (x->balance == 0) {
      x->balance = static_cast<std::int16_t>(-shortened);
      break;
    }
    // The higher side shrank, so x is level but one lower, and its parent's side has shortened in
    // turn.
    if (x->balance == shortened) {
      x->balance = 0;
      continue;
    }
    bool height_kept = false;
    // The side opposite the path is now two levels higher, so that side is passed. Unlike after an
    // insertion, the rotated subtree may be lower than before, and then the climb goes on.
    Relink(root, path, i, Rebalance(x, 1 - path.sides[i], &height_kept));
    if (height_kept) break;
  }
  removed->left = 0;
  removed->right = 0;
  return removed;
}

// ---- plain trees ----

int PlainCompare(const void* a, const void* b, int keylen, int keyoffset, TreeCompareFn compare) {
  // The callback receives the two whole records and the offset, not pointers to the keys.
  if (compare != nullptr) return compare(a, b, keylen, keyoffset);
  const char* pa = static_cast<const char*>(a) + keyoffset;
  const char* pb = static_cast<const char*>(b) + keyoffset;
  if (keylen < 0) {
    double x;
    double y;
    std::memcpy(&x, pa, sizeof x);
    std::memcpy(&y, pb, sizeof y);
    const double d = x - y;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
  return std::memcmp(pa, pb, static_cast<std::size_t>(keylen));
}

// Plain links are bare pointers with 0 for no child; a thread bit would be taken as part of the
// address.
inline TreeLinks* PlainChild(TreeLinks* node, int side) noexcept {
  return reinterpret_cast<TreeLinks*>(LinkOf(node, side));
}

// The walk's work block: the root's borrowed fields and the explicit stack.
struct WalkBlock {
  std::uintptr_t saved_left;
  std::uintptr_t saved_right;
  std::int16_t saved_balance;
  // Entries 1 to top are records whose left side is done but whose right side is not yet entered;
  // between calls the top one is the record last returned.
  void* stack[kWalkStackDepth + 1];  // stack[0] is the null bottom entry
  int top;
};
constexpr std::int64_t kWalkBlockFlags = 8196;

// Valid only while the root carries kWalkMark; at other times this link is an ordinary child.
WalkBlock* BlockOf(TreeLinks* root) noexcept { return reinterpret_cast<WalkBlock*>(root->left); }

// The right link needs no restoring, because the walk only reads it. The saved fields must be
// copied back before the block that holds them is freed.
void FinishWalk(TreeLinks* root) {
  WalkBlock* block = BlockOf(root);
  root->left = block->saved_left;
  root->balance = block->saved_balance;
  FreeHostBlock(Host()->second_pool, block);
}

// Pushes `node` and its left children down to the leftmost; false on
// overflow of the stack, with its finding.
bool PushLeftPath(WalkBlock* block, TreeLinks* node, Findings& findings) {
  while (node != nullptr) {
    // The array has one entry more than kWalkStackDepth, so that index is the last usable one.
    if (block->top >= kWalkStackDepth) {
      findings.Add(messages::kTreeWalkStackOverflow);
      return false;
    }
    block->stack[++block->top] = node;
    node = reinterpret_cast<TreeLinks*>(node->left);
  }
  return true;
}

}  // namespace

TreeLinks* IntTreeInsert(TreeLinks** root, TreeLinks* record, int keyoffset) {
  std::int32_t value;
  // The key is read from the record itself, so it must be filled in before insertion.
  std::memcpy(&value, reinterpret_cast<const char*>(record) + keyoffset, sizeof value);
  return ThreadedInsert(root, record, IntKey{value, keyoffset});
}

TreeLinks* IntTreeFind(TreeLinks* root, const std::int32_t* key, int keyoffset) {
  return ThreadedFind(root, IntKey{*key, keyoffset});
}

TreeLinks* IntTreeDelete(TreeLinks** root, const std::int32_t* key, int keyoffset) {
  return ThreadedDelete(root, IntKey{*key, keyoffset});
}

TreeLinks* ThreadedTreeInsert(TreeLinks** root, TreeLinks* record, int keyoffset, int keylen) {
  return ThreadedInsert(root, record,
                        ByteKey{reinterpret_cast<const char*>(record) + keyoffset, keyoffset, keylen});
}

TreeLinks* ThreadedTreeFind(TreeLinks* root, const void* key, int keyoffset, int keylen) {
  return ThreadedFind(root, ByteKey{key, keyoffset, keylen});
}

TreeLinks* ThreadedTreeDelete(TreeLinks** root, const void* key, int keyoffset, int keylen) {
  return ThreadedDelete(root, ByteKey{key, keyoffset, keylen});
}

TreeLinks* ThreadedTreeFirst(TreeLinks* root) { return root == nullptr ? nullptr : LeftmostOf(root); }

// Fetch the successor before deleting a record: deletion sets its links to 0, which is not a
// thread, and LeftmostOf would then read through null.
TreeLinks* ThreadedTreeNext(TreeLinks* record) {
  if (IsThread(record->right)) return Node(record->right);  // null for the thread to nothing
  return LeftmostOf(Node(record->right));
}

TreeLinks* ztrebld(TreeLinks** root, TreeLinks* record, int keylen, int keyoffset, TreeCompareFn compare,
                   Findings& findings) {
  record->left = 0;
  record->right = 0;
  record->balance = 0;
  if (*root == nullptr) {
    *root = record;
    return record;
  }
  // Descend; remember the last node with a nonzero balance and its parent.
  TreeLinks* critical = *root;
  TreeLinks* critical_parent = nullptr;
  TreeLinks* node = *root;
  int side = kLeft;
  for (;;) {
    const int c = PlainCompare(record, node, keylen, keyoffset, compare);
    if (c == 0) return node;
    side = c < 0 ? kLeft : kRight;
    TreeLinks* next = PlainChild(node, side);
    if (next == nullptr) break;
    // Nodes below the last uneven one are all even, so only that node can need a rotation, and
    // heights above it stay the same. If no uneven node is met, the root serves.
    if (next->balance != 0) {
      critical = next;
      critical_parent = node;
    }
    node = next;
  }
  LinkOf(node, side) = Child(record);

  // Lean every node from the critical node's child down to the new leaf.
  const int c0 = PlainCompare(record, critical, keylen, keyoffset, compare);
  // The descent already got a nonzero answer for this pair, so a zero now means the comparison
  // contradicts itself.
  if (c0 == 0) {
    findings.Add(messages::kTreeInvalidCompare);
    return nullptr;
  }
  const int critical_side = c0 < 0 ? kLeft : kRight;
  for (TreeLinks* n = PlainChild(critical, critical_side); n != record;) {
    const int c = PlainCompare(record, n, keylen, keyoffset, compare);
    if (c == 0) {
      findings.Add(messages::kTreeInvalidCompare);
      return nullptr;
    }
    const int s = c < 0 ? kLeft : kRight;
    // Each node on this stretch was even, so the new leaf just tilts it towards the path.
    n->balance = Lean(s);
    n = PlainChild(n, s);
  }

  const std::int16_t lean = Lean(critical_side);
  // An even critical node can only be the root, with an even path below it: the whole tree grows
  // by one level.
  if (critical->balance == 0) {
    critical->balance = lean;
    return record;
  }
  if (critical->balance != lean) {
    critical->balance = 0;
    return record;
  }
  // Rotation at the critical node; plain trees have null links, no threads.
  TreeLinks* child = PlainChild(critical, critical_side);
  TreeLinks* top;
  // Inserting 30, 20, 10 ends here: 30 and 20 both lean left, so 20 becomes the top with 10 and 30
  // below it.
  if (child->balance == lean) {
    LinkOf(critical, critical_side) = LinkOf(child, 1 - critical_side);
    LinkOf(child, 1 - critical_side) = Child(critical);
    critical->balance = 0;
    child->balance = 0;
    top = child;
  } else {
    // Inserting 30, 10, 20 ends here: 10 leans right under a left-leaning 30, so the grandchild 20
    // becomes the top.
    TreeLinks* grand = PlainChild(child, 1 - critical_side);
    LinkOf(child, 1 - critical_side) = LinkOf(grand, critical_side);
    LinkOf(grand, critical_side) = Child(child);
    LinkOf(critical, critical_side) = LinkOf(grand, 1 - critical_side);
    LinkOf(grand, 1 - critical_side) = Child(critical);
    critical->balance = grand->balance == lean ? static_cast<std::int16_t>(-lean) : 0;
    child->balance = grand->balance == -lean ? lean : 0;
    grand->balance = 0;
    top = grand;
  }
  if (critical_parent == nullptr) {
    *root = top;
  } else if (PlainChild(critical_parent, kLeft) == critical) {
    critical_parent->left = Child(top);
  } else {
    critical_parent->right = Child(top);
  }
  return record;
}

TreeLinks* SortTreeFind(TreeLinks** root, const void* probe, int keylen, int keyoffset,
                        TreeCompareFn compare) {
  TreeLinks* node = *root;
  while (node != nullptr) {
    // The probe is read at keyoffset like a record, whereas ThreadedTreeFind takes a pointer to
    // the key itself.
    const int c = PlainCompare(probe, node, keylen, keyoffset, compare);
    if (c == 0) return node;
    node = PlainChild(node, c < 0 ? kLeft : kRight);
  }
  return nullptr;
}

TreeLinks* ZTREORD(TreeLinks* root, Findings& findings) {
  if (root == nullptr) return nullptr;
  WalkBlock* block;
  // The mark tells a first call from a later one. For 20 with children 10 and 30, the first call
  // stacks the block and 10 and returns 10; the next pops 10 and returns the root; the third pops
  // the block, stacks 30 and returns it; the fourth empties the stack and restores the root.
  if (root->balance != kWalkMark) {
    block = static_cast<WalkBlock*>(AllocateHostBlock(
        Host()->second_pool, static_cast<std::int64_t>(sizeof(WalkBlock)), kWalkBlockFlags));
    // The root has not been touched yet, so there is nothing to undo.
    if (block == nullptr) return nullptr;
    block->saved_left = root->left;
    block->saved_right = root->right;
    block->saved_balance = root->balance;
    block->stack[0] = nullptr;
    block->top = 0;
    root->balance = kWalkMark;
    root->left = reinterpret_cast<std::uintptr_t>(block);
    // The block stands for the root on the stack.
    block->stack[++block->top] = block;
    if (!PushLeftPath(block, reinterpret_cast<TreeLinks*>(block->saved_left), findings)) {
      FinishWalk(root);
      return nullptr;
    }
  } else {
    block = BlockOf(root);
    // The record returned last is popped only now, so its right link is read at this call and must
    // still be intact.
    void* last = block->stack[block->top--];
    TreeLinks* right = last == block ? reinterpret_cast<TreeLinks*>(block->saved_right)
                                     : reinterpret_cast<TreeLinks*>(static_cast<TreeLinks*>(last)->right);
    if (!PushLeftPath(block, right, findings)) {
      FinishWalk(root);
      return nullptr;
    }
  }
  if (block->top == 0) {
    FinishWalk(root);
    return nullptr;
  }
  void* top = block->stack[block->top];
  return top == block ? root : static_cast<TreeLinks*>(top);
}

void SortTreeEndWalk(TreeLinks* root) {
  // After a walk that returned null the mark is already gone, so a further call here does nothing.
  if (root != nullptr && root->balance == kWalkMark) FinishWalk(root);
}

int IndexShellSort(const double* values, int n, int* index, int drop) {
  int m = 0;
  for (int k = 0; k < n; ++k) {
    if (drop == 0 || !IsNonFinite(values[k])) index[m++] = k;
  }
  if (m < 2) return m;
  // Equal values may change order. For values 2, 2, 1, 3 the pass with gap 2 exchanges positions 0
  // and 2, and the result is 2, 1, 0, 3.
  for (int gap = m / 2; gap > 0; gap /= 2) {
    for (int b = 0; b + gap < m; ++b) {
      // Only a strict greater-than exchanges, so a NaN never moves.
      for (int d = b; d >= 0 && values[index[d]] > values[index[d + gap]]; d -= gap) {
        const int t = index[d];
        index[d] = index[d + gap];
        index[d + gap] = t;
      }
    }
  }
  return m;
}

}  // namespace kestrel
