// The record tree of level combinations: every key once, in ascending order
// (levels compared left to right, signed), against a sorted list of the
// distinct keys made in the test.
#include "design/combination_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrel {
namespace {

using Key = std::vector<std::int32_t>;

// Forms the expected result without the tree. Vectors compare element by element from the left
// with signed values, the order the tree has to give, and the sort has to come first because
// unique drops equal neighbours only.
std::vector<std::int32_t> Flatten(std::vector<Key> keys) {
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::int32_t> flat;
  for (const Key& k : keys) flat.insert(flat.end(), k.begin(), k.end());
  return flat;
}

// Insert tells whether the key was new: the second {3, 1} and the second {0, 2} give false, so 5
// of the 7 keys stay.
TEST(CombinationTree, RepeatedKeysAreKeptOnceInAscendingOrder) {
  CombinationTree tree(2);
  const std::vector<Key> keys = {{3, 1}, {0, 2}, {3, 1}, {0, -1}, {2, 7}, {0, 2}, {-4, 9}};
  std::vector<bool> added;
  for (const Key& k : keys) added.push_back(tree.Insert(k.data()));
  EXPECT_EQ(added, (std::vector<bool>{true, true, false, true, true, false, true}));
  EXPECT_EQ(tree.size(), 5);
  EXPECT_EQ(tree.InOrder(), (std::vector<std::int32_t>{-4, 9, 0, -1, 0, 2, 2, 7, 3, 1}));
}

TEST(CombinationTree, ManyRandomKeysAcrossSeveralBlocks) {
  // The fixed seed makes each run use the same keys. With 9 level values, width 1 has at most 9
  // distinct keys and width 3 at most 729, so repeats dominate there; width 5 allows 59049.
  std::mt19937 engine(7);
  for (const int width : {1, 3, 5}) {
    CombinationTree tree(width);
    std::vector<Key> keys;
    for (int r = 0; r < 5000; ++r) {
      Key k(static_cast<std::size_t>(width));
      for (std::int32_t& level : k) level = static_cast<std::int32_t>(engine() % 9);
      tree.Insert(k.data());
      keys.push_back(k);
    }
    const std::vector<std::int32_t> expected = Flatten(keys);
    EXPECT_EQ(tree.size(), static_cast<std::int64_t>(expected.size()) / width) << "width " << width;
    EXPECT_EQ(tree.InOrder(), expected) << "width " << width;
  }
}

TEST(CombinationTree, ClearStartsAnEmptyTree) {
  CombinationTree tree(1);
  const std::int32_t one = 1;
  const std::int32_t two = 2;
  tree.Insert(&two);
  tree.Insert(&one);
  tree.Clear();
  EXPECT_EQ(tree.size(), 0);
  EXPECT_TRUE(tree.InOrder().empty());
  // Inserting 2 again returns true, so the key from before Clear is forgotten.
  EXPECT_TRUE(tree.Insert(&two));
  EXPECT_EQ(tree.InOrder(), (std::vector<std::int32_t>{2}));
}

}  // namespace
}  // namespace kestrel
