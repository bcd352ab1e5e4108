#pragma once
// Intrusive balanced binary search trees and an index Shell sort.
//
// The trees never allocate nodes: every record starts with TreeLinks and
// holds its key at a byte offset the caller names (the same offset in every
// record of one tree and in a probe record). Three families:
//  - threaded AVL trees keyed by an int32 (IntTree*) or by keylen bytes
//    (ThreadedTree*), walked in order with ThreadedTreeFirst/Next. A link
//    with its lowest bit set is a thread to the in-order predecessor (left)
//    or successor (right); the value 1 alone is the thread to nothing.
//  - plain AVL trees (ztrebld, SortTreeFind) with a caller's comparison, a
//    double key (keylen < 0) or keylen bytes, walked in order by ZTREORD.
// A tree is used by one thread at a time.
#include <cstddef>
#include <cstdint>

#include "module/host/findings.h"

namespace kestrel {

struct TreeLinks {
  std::uintptr_t left;   // child, or thread (low bit set)
  std::uintptr_t right;  // child, or thread (low bit set)
  std::int16_t balance;  // -1 left higher, 0 even, +1 right higher
};
static_assert(offsetof(TreeLinks, left) == 0);
static_assert(offsetof(TreeLinks, right) == sizeof(void*));
static_assert(offsetof(TreeLinks, balance) == 2 * sizeof(void*));

// ---- threaded AVL trees ----
// Inserts the record; returns it, or the record already present with an
// equal key (the tree is then unchanged).
TreeLinks* IntTreeInsert(TreeLinks** root, TreeLinks* record, int keyoffset);
TreeLinks* IntTreeFind(TreeLinks* root, const std::int32_t* key, int keyoffset);
// Removes the record with that key and returns it with both links 0; null
// when absent.
TreeLinks* IntTreeDelete(TreeLinks** root, const std::int32_t* key, int keyoffset);
TreeLinks* ThreadedTreeInsert(TreeLinks** root, TreeLinks* record, int keyoffset, int keylen);
TreeLinks* ThreadedTreeFind(TreeLinks* root, const void* key, int keyoffset, int keylen);
// Byte-keyed deletion, the counterpart of IntTreeDelete.
TreeLinks* ThreadedTreeDelete(TreeLinks** root, const void* key, int keyoffset, int keylen);
TreeLinks* ThreadedTreeFirst(TreeLinks* root);
TreeLinks* ThreadedTreeNext(TreeLinks* record);

// ---- plain AVL trees ----
using TreeCompareFn = int (*)(const void* a, const void* b, int keylen, int keyoffset);
// Inserts the record (its links and balance are set here); returns it or the
// record already present with an equal key; null after an inconsistent
// comparison, which adds the finding "ztrebld: invalid compare" to
// `findings` for the caller to issue.
TreeLinks* ztrebld(TreeLinks** root, TreeLinks* record, int keylen, int keyoffset, TreeCompareFn compare,
                   Findings& findings);
TreeLinks* SortTreeFind(TreeLinks** root, const void* probe, int keylen, int keyoffset,
                        TreeCompareFn compare);
// In-order walk: each call returns the next record, null after the last
// (or when the walk's stack overflows, which ends the walk with a finding
// in `findings`). While a walk is under way the root is marked (balance 17,
// left link to the walk's block from the host's second pool) and the tree
// must not be used otherwise.
TreeLinks* ZTREORD(TreeLinks* root, Findings& findings);
// Ends a walk early; nothing when none is under way.
void SortTreeEndWalk(TreeLinks* root);

inline constexpr std::int16_t kWalkMark = 17;
inline constexpr int kWalkStackDepth = 960;

// ---- index sort ----
// Fills index[0..m) so that values[index[0]] <= values[index[1]] <= ...; with
// drop != 0 only positions whose value is finite (not missing, NaN or
// infinite) are kept. Returns m.
int IndexShellSort(const double* values, int n, int* index, int drop);

}  // namespace kestrel
