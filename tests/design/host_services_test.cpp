// The host services the design code relies on: variable formats and the
// balanced level trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "design/design_host.h"
#include "host/datasets/format_services.h"
#include "interface/missing_values.h"
#include "tests/support/test_host.h"

namespace {

// The format name is kept as a pointer, so its text must outlive the returned attributes; the
// string literals passed below do.
nuv::VariableAttributes Numeric(const char* format, int width, int decimals) {
  nuv::VariableAttributes v{};
  v.type = nuv::kVariableNumeric;
  v.length = 8;
  v.format_name = format;
  v.format_name_length = static_cast<std::uint16_t>(std::strlen(format));
  v.format_width = static_cast<std::uint16_t>(width);
  v.format_decimals = static_cast<std::uint16_t>(decimals);
  return v;
}

TEST(VariableFormats, TheFormatsOfADataSet) {
  struct FormatCase {
    nuv::VariableAttributes variable;
    double number;
    const char* text;
    const char* expected;
  };
  nuv::VariableAttributes character{};
  character.type = nuv::kVariableCharacter;
  character.length = 6;
  // The copy keeps the variable length of 6, but the format width of 3 decides the output:
  // "abcdef" comes out as "abc", while the variable without a format pads "abc" to six characters.
  nuv::VariableAttributes dollar = character;
  dollar.format_name = "$";
  dollar.format_name_length = 1;
  dollar.format_width = 3;
  // -2.25 is exact in binary, so with one decimal it is a true tie, and the expected text is -2.2,
  // not -2.3.
  const FormatCase cases[] = {
      {Numeric("", 0, 0), 10, nullptr, "          10"},  // no format: BEST12.
      {Numeric("", 0, 0), 0.1, nullptr, "         0.1"},
      {Numeric("", 0, 0), 1e20, nullptr, "       1E+20"},
      {Numeric("BEST", 6, 0), 3.14159265, nullptr, "3.1416"},
      {Numeric("", 8, 2), 1.005, nullptr, "    1.00"},  // 8.2 (1.005 lies below 1.005 in binary)
      {Numeric("", 5, 1), -2.25, nullptr, " -2.2"},
      {Numeric("", 5, 1), nuv::kOrdinaryMissing, nullptr, "    ."},
      {character, 0, "abc", "abc   "},
      {dollar, 0, "abcdef", "abc"},
  };
  for (const FormatCase& test : cases) {
    // Numeric cases carry a null text, which is replaced here so that no null pointer is passed on
    // as a string.
    EXPECT_EQ(nuvhost::FormatVariableValue(test.variable, test.number, test.text != nullptr ? test.text : ""),
              test.expected);
  }
}

// With eight-byte pointers the balance sits at byte 16 and the padding brings the key to byte 24,
// the offset given to the insert calls. The walk below relies on the left link.
struct Node {
  Node* left;
  Node* right;
  std::int16_t balance;
  std::int16_t pad[3];
  std::int32_t key;
  std::int32_t pad2;
};

TEST(LevelTrees, InsertReturnsTheEqualNodeAndWalksInKeyOrder) {
  testing_support::TestHost host;
  std::vector<int> keys(500);
  // 7919 shares no factor with 500, so each key from 0 to 499 occurs exactly once, in scattered
  // order: 0, 419, 338 and so on.
  for (int i = 0; i < 500; ++i) keys[static_cast<std::size_t>(i)] = (i * 7919) % 500;
  std::vector<Node> nodes(500);
  void* root = nullptr;
  for (int i = 0; i < 500; ++i) {
    Node& node = nodes[static_cast<std::size_t>(i)];
    // Big-endian bytes so that byte order is number order.
    const int k = keys[static_cast<std::size_t>(i)];
    // On a little-endian machine an unswapped 256 is stored as 00 01 00 00 and would sort before
    // 1, stored as 01 00 00 00.
    node.key = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(k)));
    EXPECT_EQ(kestrel::HostTreeInsert(&root, &node, 4, 24), &node);
  }
  // A node with a key already in the tree is not inserted: the tree's node
  // comes back.
  Node probe{};
  probe.key = nodes[3].key;
  EXPECT_EQ(kestrel::HostTreeInsert(&root, &probe, 4, 24), &nodes[3]);
  // After this call the root is the smallest node and the left links alone lead through all nodes
  // in ascending order, so the loop needs no descent. The insertions are therefore finished first.
  kestrel::HostTreePrepareWalk(&root);
  std::vector<int> walked;
  for (auto* node = static_cast<Node*>(root); node != nullptr; node = node->left) {
    walked.push_back(static_cast<int>(__builtin_bswap32(static_cast<std::uint32_t>(node->key))));
  }
  // The size is checked as well because a walk that ended early would still be sorted.
  ASSERT_EQ(walked.size(), 500u);
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
}

}  // namespace
