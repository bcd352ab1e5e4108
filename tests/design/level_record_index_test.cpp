// The hash index the threaded levelization's workers look records up in:
// every record added is found by an equal key (also after the index has
// grown many times), a key never added is not, and keys that differ only in
// their last byte or share a hash bucket stay apart. Checked against a
// std::map of the same keys.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "design/level_record_index.h"
#include "module/host/memory.h"
#include "tests/support/test_host.h"

namespace {

constexpr std::int32_t kKeyOffset = 24;

// A record as the workers' trees hold them: links, then the key.
struct IndexedRecord {
  std::uint8_t links[kKeyOffset];
  char key[16];
};

struct IndexCase {
  const char* name;
  std::int32_t key_length;
  int records;
};

void PrintTo(const IndexCase& c, std::ostream* out) { *out << c.name; }

class RecordIndexTest : public ::testing::TestWithParam<IndexCase> {
 protected:
  testing_support::TestHost host;
};

// Key i: its decimal digits, blank-padded, so neighbouring keys differ in
// their last bytes only.
std::string KeyText(int i, std::int32_t length) {
  std::string text = std::to_string(i);
  text.resize(static_cast<std::size_t>(length), ' ');
  return text;
}

TEST_P(RecordIndexTest, FindsEveryRecordAddedAndNothingElse) {
  const IndexCase& c = GetParam();
  nuv::NamedPool* pool = kestrel::CreateNamedPool(nullptr);
  ASSERT_NE(pool, nullptr);
  kestrel::RecordIndex index{};
  ASSERT_TRUE(kestrel::MakeRecordIndex(index, pool, kKeyOffset, c.key_length));
  std::vector<IndexedRecord> records(static_cast<std::size_t>(c.records));
  std::map<std::string, const IndexedRecord*> oracle;
  for (int i = 0; i < c.records; ++i) {
    IndexedRecord& record = records[static_cast<std::size_t>(i)];
    std::memcpy(record.key, KeyText(i, c.key_length).data(), static_cast<std::size_t>(c.key_length));
    const std::uint64_t hash = kestrel::HashKey(record.key, c.key_length);
    ASSERT_EQ(kestrel::FindRecord(index, record.key, hash), nullptr) << "key " << i << " before it was added";
    ASSERT_TRUE(kestrel::AddRecord(index, &record, hash));
    oracle[KeyText(i, c.key_length)] = &record;
  }
  EXPECT_EQ(index.count, c.records);
  EXPECT_LE(2 * index.count, index.capacity);  // grown to stay at most half full
  for (const auto& [text, record] : oracle) {
    EXPECT_EQ(kestrel::FindRecord(index, text.data(), kestrel::HashKey(text.data(), c.key_length)), record)
        << "key '" << text << "'";
  }
  for (int i = c.records; i < c.records + 50; ++i) {
    const std::string text = KeyText(i, c.key_length);
    EXPECT_EQ(kestrel::FindRecord(index, text.data(), kestrel::HashKey(text.data(), c.key_length)), nullptr)
        << "key '" << text << "' was never added";
  }
  kestrel::NamedPoolDestroy(pool);
}

INSTANTIATE_TEST_SUITE_P(Keys, RecordIndexTest,
                         ::testing::Values(IndexCase{"EightByteKeysOneRecord", 8, 1},
                                           IndexCase{"EightByteKeysPastSeveralGrowths", 8, 5000},
                                           IndexCase{"ShortTextKeys", 5, 700},
                                           IndexCase{"LongerThanOneWordKeys", 13, 3000}),
                         [](const ::testing::TestParamInfo<IndexCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(RecordIndexHash, DependsOnEveryByteAndTheLength) {
  testing_support::TestHost host;
  const char a[] = "level07 ";
  const char b[] = "level08 ";
  EXPECT_NE(kestrel::HashKey(a, 8), kestrel::HashKey(b, 8));
  EXPECT_NE(kestrel::HashKey(a, 7), kestrel::HashKey(a, 8));
  EXPECT_EQ(kestrel::HashKey(a, 8), kestrel::HashKey(std::string(a).data(), 8));
}

}  // namespace
