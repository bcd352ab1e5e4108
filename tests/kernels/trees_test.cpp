/*
 * Exercises three intrusive tree families and an index sort by building small or random inputs and
 * comparing the results with hand-worked answers or a std::map oracle. Callers own the records;
 * the trees link them through the TreeLinks at the front of each one. In threaded trees a link
 * with its low bit set is a thread to the in-order neighbour, while sort trees use null links.
 * Helpers walk the links directly to check order and balance independently of the kernel's own
 * walk. A sort-tree walk keeps its state in the root, so it must finish or be ended early to
 * restore that record.
 */
#include "kernels/trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

// The links must stay the first member: the kernels hand back TreeLinks pointers and AsRecord
// casts them straight to the enclosing record. The key offsets are measured from that same
// address.
struct Record {
  TreeLinks links;
  std::int32_t key;
  char name[8];
  double value;
};
constexpr int kKeyOffset = offsetof(Record, key);
constexpr int kNameOffset = offsetof(Record, name);
constexpr int kValueOffset = offsetof(Record, value);

Record* AsRecord(TreeLinks* links) { return reinterpret_cast<Record*>(links); }

std::vector<int> InOrderKeys(TreeLinks* root) {
  std::vector<int> keys;
  // A null root yields an empty list, because ThreadedTreeFirst returns null for an empty tree.
  for (TreeLinks* r = ThreadedTreeFirst(root); r != nullptr; r = ThreadedTreeNext(r)) {
    keys.push_back(AsRecord(r)->key);
    if (keys.size() > 100000) break;  // a broken thread must not loop forever
  }
  return keys;
}

// Height of a threaded subtree; checks the AVL balance of every record on
// the way and that every stored balance equals the heights' difference.
int CheckedHeight(TreeLinks* node, bool* ok) {
  if (node == nullptr) return 0;
  auto child = [](std::uintptr_t link) {
    // A set low bit marks a thread, not a child. Treating it as null stops the recursion there;
    // following it would climb back to an ancestor and not end.
    return (link & 1u) != 0 ? nullptr : reinterpret_cast<TreeLinks*>(link);
  };
  const int left = CheckedHeight(child(node->left), ok);
  const int right = CheckedHeight(child(node->right), ok);
  // Balance is right height minus left height, so a node with one right leaf and no left child
  // must store 1. Failures are collected in ok, which the caller sets to true beforehand.
  if (node->balance != right - left || std::abs(right - left) > 1) *ok = false;
  return 1 + std::max(left, right);
}

// In-order walk backwards through the left threads.
std::vector<int> ReverseKeysByThreads(TreeLinks* root) {
  std::vector<int> keys;
  if (root == nullptr) return keys;
  // The backward walk starts at the largest key, found by going right until the right link is a
  // thread.
  TreeLinks* node = root;
  while ((node->right & 1u) == 0) node = reinterpret_cast<TreeLinks*>(node->right);
  while (node != nullptr && keys.size() <= 100000) {
    keys.push_back(AsRecord(node)->key);
    // A left thread leads straight to the predecessor once its tag bit is cleared; the smallest
    // record's thread clears to null and ends the loop. With a real left child, the predecessor is
    // the rightmost record of that subtree.
    if ((node->left & 1u) != 0) {
      node = reinterpret_cast<TreeLinks*>(node->left & ~std::uintptr_t{1});
    } else {
      node = reinterpret_cast<TreeLinks*>(node->left);
      while ((node->right & 1u) == 0) node = reinterpret_cast<TreeLinks*>(node->right);
    }
  }
  return keys;
}

TEST(IntTree, IncreasingKeysGiveAPerfectTree) {
  std::vector<Record> records(7);
  TreeLinks* root = nullptr;
  for (int i = 0; i < 7; ++i) {
    records[i].key = i + 1;
    ASSERT_EQ(IntTreeInsert(&root, &records[i].links, kKeyOffset), &records[i].links);
  }
  // Appending 1 to 7 without rebalancing would leave a chain rooted at 1. Root 4 with zero
  // balances throughout shows that the rotations happened.
  EXPECT_EQ(AsRecord(root)->key, 4);
  for (const Record& r : records) EXPECT_EQ(r.links.balance, 0) << r.key;
  EXPECT_EQ(InOrderKeys(root), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The last record's right link is the thread to nothing.
  EXPECT_EQ(records[6].links.right, 1u);
  // The value 1 is the thread tag on a null address: the smallest record has no predecessor.
  EXPECT_EQ(records[0].links.left, 1u);
}

TEST(IntTree, DuplicateInsertReturnsTheRecordAlreadyThere) {
  Record a{};
  Record b{};
  a.key = 5;
  b.key = 5;
  TreeLinks* root = nullptr;
  IntTreeInsert(&root, &a.links, kKeyOffset);
  // The second record is not linked in, so its owner can reuse it.
  EXPECT_EQ(IntTreeInsert(&root, &b.links, kKeyOffset), &a.links);
  EXPECT_EQ(root, &a.links);
  EXPECT_EQ(InOrderKeys(root), (std::vector<int>{5}));
}

TEST(IntTree, DeletingTheRootOfThreeTakesThePredecessor) {
  Record r[3]{};
  r[0].key = 2;
  r[1].key = 1;
  r[2].key = 3;
  TreeLinks* root = nullptr;
  // Keys 2, 1, 3 go in without a rotation, leaving 2 at the root with one child on each side.
  for (Record& x : r) IntTreeInsert(&root, &x.links, kKeyOffset);
  const std::int32_t key = 2;
  TreeLinks* removed = IntTreeDelete(&root, &key, kKeyOffset);
  EXPECT_EQ(removed, &r[0].links);
  // A removed record comes back with both links zeroed, so no stale pointer into the tree remains
  // in it.
  EXPECT_EQ(removed->left, 0u);
  EXPECT_EQ(removed->right, 0u);
  EXPECT_EQ(root, &r[1].links);
  EXPECT_EQ(InOrderKeys(root), (std::vector<int>{1, 3}));
}

TEST(IntTree, DeletingTheOnlyRecordEmptiesTheTree) {
  Record r{};
  r.key = 9;
  TreeLinks* root = nullptr;
  IntTreeInsert(&root, &r.links, kKeyOffset);
  const std::int32_t absent = 8;
  // Deleting an absent key returns null and must leave the record in place for the next delete.
  EXPECT_EQ(IntTreeDelete(&root, &absent, kKeyOffset), nullptr);
  const std::int32_t key = 9;
  EXPECT_EQ(IntTreeDelete(&root, &key, kKeyOffset), &r.links);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(r.links.left, 0u);
  EXPECT_EQ(r.links.right, 0u);
  EXPECT_EQ(ThreadedTreeFirst(root), nullptr);
}

// Random inserts and deletes against std::map: order, balance and both
// directions of threads after every change.
TEST(IntTree, RandomInsertDeleteAgreesWithStdMap) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261214);
  constexpr int kRecords = 600;
  std::vector<Record> pool(kRecords);
  std::vector<Record*> unused;
  for (Record& r : pool) unused.push_back(&r);
  std::map<int, Record*> oracle;
  TreeLinks* root = nullptr;
  std::uniform_int_distribution<int> key_of(-300, 300);
  for (int round = 0; round < 4000; ++round) {
    const std::int32_t key = key_of(rng);
    // Two rounds in three insert on average, so the tree grows against the deletes, and keys from
    // the 601 possible values soon repeat.
    if (rng() % 3 != 0) {
      if (unused.empty()) continue;
      // The record stays on the unused list until the insert is known to have linked it. After a
      // duplicate it is simply taken again and its key overwritten.
      Record* fresh = unused.back();
      fresh->key = key;
      TreeLinks* got = IntTreeInsert(&root, &fresh->links, kKeyOffset);
      auto it = oracle.find(key);
      if (it == oracle.end()) {
        ASSERT_EQ(got, &fresh->links);
        oracle[key] = fresh;
        unused.pop_back();
      } else {
        ASSERT_EQ(got, &it->second->links);
      }
    } else {
      TreeLinks* got = IntTreeDelete(&root, &key, kKeyOffset);
      auto it = oracle.find(key);
      if (it == oracle.end()) {
        ASSERT_EQ(got, nullptr);
      } else {
        ASSERT_EQ(got, &it->second->links);
        ASSERT_EQ(got->left, 0u);
        ASSERT_EQ(got->right, 0u);
        // The record returns to the pool, so later rounds also test inserting records that were
        // once in the tree.
        unused.push_back(it->second);
        oracle.erase(it);
      }
    }
    std::vector<int> expected;
    for (const auto& entry : oracle) expected.push_back(entry.first);
    ASSERT_EQ(InOrderKeys(root), expected) << "round " << round;
    std::vector<int> reversed(expected.rbegin(), expected.rend());
    ASSERT_EQ(ReverseKeysByThreads(root), reversed) << "round " << round;
    bool balanced = true;
    CheckedHeight(root, &balanced);
    ASSERT_TRUE(balanced) << "round " << round;
    const std::int32_t probe = key_of(rng);
    TreeLinks* found = IntTreeFind(root, &probe, kKeyOffset);
    // The lookup must agree with the oracle for present and absent keys alike.
    ASSERT_EQ(found != nullptr, oracle.count(probe) == 1);
  }
}

TEST(ThreadedTree, ByteKeysInMemoryOrder) {
  const char* names[] = {"delta", "alpha", "echo", "bravo", "charlie", "alpha"};
  std::vector<Record> records(6);
  TreeLinks* root = nullptr;
  for (int i = 0; i < 6; ++i) {
    // Names are padded with blanks to the full eight bytes because the comparison covers all
    // eight. The probes below carry the same padding.
    std::memset(records[i].name, ' ', sizeof records[i].name);
    std::memcpy(records[i].name, names[i], std::strlen(names[i]));
    // The key field holds the insertion index, so the walk can be checked as a list of indices.
    records[i].key = i;
    ThreadedTreeInsert(&root, &records[i].links, kNameOffset, 8);
  }
  std::vector<int> order;
  for (TreeLinks* r = ThreadedTreeFirst(root); r != nullptr; r = ThreadedTreeNext(r)) {
    order.push_back(AsRecord(r)->key);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 0, 2}));  // the second "alpha" was not added
  EXPECT_EQ(ThreadedTreeFind(root, "echo    ", kNameOffset, 8), &records[2].links);
  EXPECT_EQ(ThreadedTreeFind(root, "foxtrot ", kNameOffset, 8), nullptr);
}

// Both arguments are whole records and the key is read at the offset. The unnamed int is the key
// length, which this comparison does not need. A NaN would compare equal to everything.
int CompareValues(const void* a, const void* b, int, int offset) {
  double x;
  double y;
  std::memcpy(&x, static_cast<const char*>(a) + offset, sizeof x);
  std::memcpy(&y, static_cast<const char*>(b) + offset, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

class SortTree : public ::testing::Test {
 protected:
  test::KernelHost host;
  Findings found;  // what consistent inserts find: nothing
};

// Plain AVL trees: checked the same way through the null links.
int PlainHeight(TreeLinks* node, bool* ok) {
  if (node == nullptr) return 0;
  const int left = PlainHeight(reinterpret_cast<TreeLinks*>(node->left), ok);
  const int right = PlainHeight(reinterpret_cast<TreeLinks*>(node->right), ok);
  if (node->balance != right - left || std::abs(right - left) > 1) *ok = false;
  return 1 + std::max(left, right);
}

TEST_F(SortTree, RandomKeysWalkInOrderWithEveryKeyKind) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value_of(-50, 50);
  // Each key kind gets a fresh tree. With a null comparison and key length -1 the kernel must
  // order the keys as doubles, matching CompareValues.
  for (TreeCompareFn compare : {static_cast<TreeCompareFn>(nullptr), &CompareValues}) {
    std::vector<Record> records(500);
    std::map<double, Record*> oracle;
    TreeLinks* root = nullptr;
    for (Record& r : records) {
      // Rounding to quarters leaves at most 401 distinct values for 500 records, so duplicates are
      // certain. For example, 1.3 becomes round(5.2) / 4 = 1.25.
      r.value = std::round(value_of(rng) * 4) / 4;  // repeats happen
      TreeLinks* got = ztrebld(&root, &r.links, -1, kValueOffset, compare, found);
      auto it = oracle.find(r.value);
      if (it == oracle.end()) {
        ASSERT_EQ(got, &r.links);
        oracle[r.value] = &r;
      } else {
        ASSERT_EQ(got, &it->second->links);
      }
    }
    bool balanced = true;
    PlainHeight(root, &balanced);
    EXPECT_TRUE(balanced);
    // The walk borrows fields of the root while under way, so their values are saved here and
    // compared after it ends.
    const std::uintptr_t root_left = root->left;
    const std::int16_t root_balance = root->balance;
    std::vector<double> walked;
    while (TreeLinks* r = ZTREORD(root, found)) walked.push_back(AsRecord(r)->value);
    std::vector<double> expected;
    for (const auto& entry : oracle) expected.push_back(entry.first);
    EXPECT_EQ(walked, expected);
    EXPECT_TRUE(found.Empty());
    EXPECT_EQ(root->left, root_left);
    EXPECT_EQ(root->balance, root_balance);
    for (const auto& entry : oracle) {
      // SortTreeFind takes a record-shaped probe, not a bare key, because the comparison applies
      // the offset to both sides.
      Record probe{};
      probe.value = entry.first;
      EXPECT_EQ(SortTreeFind(&root, &probe, -1, kValueOffset, compare), &entry.second->links);
    }
    Record absent{};
    absent.value = 1000;
    EXPECT_EQ(SortTreeFind(&root, &absent, -1, kValueOffset, compare), nullptr);
  }
}

TEST_F(SortTree, WalkOfOneRecordAndOfNoTree) {
  Record r{};
  r.value = 3;
  TreeLinks* root = nullptr;
  ztrebld(&root, &r.links, -1, kValueOffset, nullptr, found);
  EXPECT_EQ(ZTREORD(root, found), &r.links);
  EXPECT_EQ(r.links.balance, kWalkMark);  // marked while the walk is under way
  // The call that finds no further record also ends the walk and puts the root's links and balance
  // back.
  EXPECT_EQ(ZTREORD(root, found), nullptr);
  EXPECT_EQ(r.links.left, 0u);
  EXPECT_EQ(r.links.right, 0u);
  EXPECT_EQ(r.links.balance, 0);
  EXPECT_EQ(ZTREORD(nullptr, found), nullptr);
}

TEST_F(SortTree, EndingAWalkEarlyRestoresTheRoot) {
  std::vector<Record> records(10);
  TreeLinks* root = nullptr;
  for (int i = 0; i < 10; ++i) {
    std::memset(records[i].name, 0, sizeof records[i].name);
    // Since 7 and 10 share no factor, the ten letters a to j each occur once, in the order a, h,
    // e, b, i, f, c, j, g, d. Key length 1 compares just that byte.
    records[i].name[0] = static_cast<char>('a' + (i * 7) % 10);
    ztrebld(&root, &records[i].links, 1, kNameOffset, nullptr, found);
  }
  const TreeLinks saved = *root;
  EXPECT_EQ(AsRecord(ZTREORD(root, found))->name[0], 'a');
  EXPECT_EQ(AsRecord(ZTREORD(root, found))->name[0], 'b');
  SortTreeEndWalk(root);
  EXPECT_EQ(root->left, saved.left);
  EXPECT_EQ(root->balance, saved.balance);
  SortTreeEndWalk(root);                                    // no walk under way: nothing
  EXPECT_EQ(AsRecord(ZTREORD(root, found))->name[0], 'a');  // a new walk starts afresh
  SortTreeEndWalk(root);
}

// Countdown to the comparison that answers "equal"; 0 turns it off. Set to 3, it lets two calls
// answer normally and falsifies the third.
int g_flip = 0;
// Answers "different" on the way down and "equal" on the balancing pass.
int InconsistentCompare(const void* a, const void* b, int, int offset) {
  if (g_flip > 0 && --g_flip == 0) return 0;
  return CompareValues(a, b, 0, offset);
}

TEST_F(SortTree, InconsistentComparisonIsReported) {
  Record r[3]{};
  r[0].value = 1;
  r[1].value = 2;
  r[2].value = 3;
  TreeLinks* root = nullptr;
  g_flip = 0;
  ztrebld(&root, &r[0].links, -1, kValueOffset, &InconsistentCompare, found);
  ztrebld(&root, &r[1].links, -1, kValueOffset, &InconsistentCompare, found);
  // Value 3 is compared with 1 and then 2 on the way down, which uses up two calls. The third
  // answers "equal" where the descent had found a difference.
  g_flip = 3;  // two comparisons on the way down, then the balancing pass
  // A separate list keeps the expected finding apart from the fixture's, which holds those of the
  // consistent inserts.
  Findings findings;
  EXPECT_EQ(ztrebld(&root, &r[2].links, -1, kValueOffset, &InconsistentCompare, findings), nullptr);
  // The tree writes nothing: the finding goes to the caller's list.
  EXPECT_FALSE(host.LogContains("ztrebld: invalid compare"));
  ASSERT_EQ(findings.Size(), 1u);
  EXPECT_EQ(findings.Items()[0].group, messages::kTreeInvalidCompare.group);
  EXPECT_EQ(findings.Items()[0].number, messages::kTreeInvalidCompare.number);
}

TEST(IndexShellSort, DropsOrKeepsMissingValues) {
  const double values[] = {3, MissingValue(), 1, 2};
  int index[4] = {-1, -1, -1, -1};
  EXPECT_EQ(IndexShellSort(values, 4, index, 1), 3);
  // With the last argument 1 the missing value at index 1 is dropped, so just the first three
  // slots are compared.
  EXPECT_EQ(std::vector<int>(index, index + 3), (std::vector<int>{2, 3, 0}));
  EXPECT_EQ(IndexShellSort(values, 4, index, 0), 4);
  // A kept missing value is not moved to either end: this order reads 1, missing, 2, 3.
  EXPECT_EQ(std::vector<int>(index, index + 4), (std::vector<int>{2, 1, 3, 0}));
  EXPECT_EQ(IndexShellSort(values, 1, index, 0), 1);
  EXPECT_EQ(index[0], 0);
}

TEST(IndexShellSort, SortsRandomValues) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value_of(-1, 1);
  std::vector<double> values(257);
  for (double& v : values) v = value_of(rng);
  // Infinity is dropped like a missing value, which is why 256 of the 257 entries remain.
  values[10] = INFINITY;
  std::vector<int> index(values.size());
  const int m = IndexShellSort(values.data(), static_cast<int>(values.size()), index.data(), 1);
  ASSERT_EQ(m, 256);
  for (int i = 1; i < m; ++i) EXPECT_LE(values[index[i - 1]], values[index[i]]);
  std::vector<int> sorted(index.begin(), index.begin() + m);
  // Sorting the returned indices puts repeats side by side, so finding no equal neighbours proves
  // that each index occurs once.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace
}  // namespace kestrel
