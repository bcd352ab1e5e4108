// The host extensions of the levelization: balanced trees (qzeavl) and
// text-to-index maps (qzeaa), loaded by name through the kernel object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interface/design_slots.h"
#include "module/host/kernel.h"
#include "tests/support/test_host.h"

namespace {

// With eight-byte pointers the two links fill bytes 0 to 15, which puts the keys at the offset
// named in the key description below. A field added before the keys needs that offset changed as
// well.
struct Record {
  void* links[2];
  std::int32_t keys[2];  // at byte 16
};

TEST(LevelizationExtensions, TreesKeepOneRecordPerKeyInKeyOrder) {
  testing_support::TestHost host;
  auto* extension = reinterpret_cast<nuv::TreeExtension*>(kestrel::LoadHostExtension("qzeavl"));
  ASSERT_NE(extension, nullptr);
  const nuv::TreeKeyDescription key{2, 16, nuv::kTreeKeyIntegers, 1};
  nuv::TreeObject* tree = extension->create_tree(extension, &key);
  ASSERT_NE(tree, nullptr);
  // The tree hands back the addresses of these elements, so the vector must not grow while the
  // tree is in use.
  std::vector<Record> records = {{{}, {2, 1}}, {{}, {-1, 5}}, {{}, {2, 0}}, {{}, {2, 1}}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tree->insert(tree, &records[i]), &records[i]);
  EXPECT_EQ(tree->insert(tree, &records[3]), &records[0]);  // an equal key: the record in the tree
  std::vector<const Record*> walked;
  for (void* r = tree->first(tree); r != nullptr; r = tree->next(tree, r))
    walked.push_back(static_cast<Record*>(r));
  // The first integer decides and is compared as signed, so (-1, 5) leads; the second breaks the
  // tie between (2, 0) and (2, 1).
  EXPECT_EQ(walked, (std::vector<const Record*>{&records[1], &records[2], &records[0]}));
  // The probe is not itself in the tree; its key (2, 1) leads to the record inserted first with
  // that key.
  EXPECT_EQ(tree->find(tree, &records[3]), &records[0]);
  tree->release(tree);
  extension->release(extension);
}

TEST(LevelizationExtensions, MapsGiveTheIndexOfAText) {
  testing_support::TestHost host;
  auto* extension = reinterpret_cast<nuv::MapExtension*>(kestrel::LoadHostExtension("qzeaa"));
  ASSERT_NE(extension, nullptr);
  const nuv::MapCreationRecord record{4, 4, {12, 2, 5}, 0};
  nuv::MapObject* map = extension->create_map(extension, &record);
  ASSERT_NE(map, nullptr);
  const std::int32_t two = 2;
  EXPECT_EQ(map->insert(map, "ab  ", &two), 0);
  // Starting from -1 shows that the 2 checked below was written by the lookup.
  std::int32_t found = -1;
  EXPECT_EQ(map->find(map, "ab  ", &found), 0);
  EXPECT_EQ(found, 2);
  // A lookup returns 0 for a text in the map and 1 for one that is absent, even when it shares its
  // first characters with a stored text.
  EXPECT_EQ(map->find(map, "abc ", &found), 1);
  map->release(map);
  extension->release(extension);
}

}  // namespace
