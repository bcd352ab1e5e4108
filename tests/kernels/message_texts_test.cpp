#include "kernels/message_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

// The catalogue texts these tests use.
const std::map<std::pair<int, int>, std::string>& Catalogue() {
  static const std::map<std::pair<int, int>, std::string> texts = {
      {{549, 171}, "X/Y/Z"},
      {{549, 173}, "/Estimate/Gradient/"},
      {{549, 174}, "Short/ThisLabelIsTooLong"},
      {{328, 900}, "ABCDEFGHIJKLMNOPQRST"},  // 20 characters
  };
  return texts;
}

int TestMessageText(int group, int number, const char** text, int* length) {
  auto it = Catalogue().find({group, number});
  if (it == Catalogue().end()) return 1;
  *text = it->second.c_str();
  *length = static_cast<int>(it->second.size());
  return 0;
}

class MessageTexts : public ::testing::Test {
 protected:
  MessageTexts() { host.Replace(0, 95, &TestMessageText); }
  ~MessageTexts() override { DestroyMessagePool(); }
  test::KernelHost host;
};

TEST_F(MessageTexts, SplitsIntoBlankPaddedSlots) {
  char slots[36];
  std::memset(slots, '#', sizeof slots);
  ASSERT_EQ(zmsgtxa(549, 171, slots, 12, 3), slots);
  EXPECT_EQ(std::string(slots, 36),
            "X" + std::string(11, ' ') + "Y" + std::string(11, ' ') + "Z" + std::string(11, ' '));
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, ReportsACountThatDiffers) {
  char slots[36];
  std::memset(slots, '#', sizeof slots);
  zmsgtxa(549, 171, slots, 12, 2);
  EXPECT_EQ(std::string(slots, 24), "X" + std::string(11, ' ') + "Y" + std::string(11, ' '));
  EXPECT_EQ(std::string(slots + 24, 12), std::string(12, '#'));  // beyond count: untouched
  EXPECT_TRUE(host.LogContains("found 3 strings when exactly 2 were required."));
  // Fewer substrings than slots: the others keep what they held.
  std::memset(slots, '#', sizeof slots);
  zmsgtxa(549, 173, slots, 12, 3);
  EXPECT_EQ(std::string(slots, 24), "Estimate    Gradient    ");
  EXPECT_EQ(std::string(slots + 24, 12), std::string(12, '#'));
}

TEST_F(MessageTexts, CutsAnOverlongSubstringWithoutOverrunningTheSlot) {
  char slots[25];
  slots[24] = '!';
  zmsgtxa(549, 174, slots, 12, 2);
  EXPECT_EQ(std::string(slots, 24), "Short       ThisLabelIsT");
  EXPECT_EQ(slots[24], '!');
  EXPECT_TRUE(host.LogContains("length of substring 2 is 18 which exceeds maximum allowed length of 12."));
  EXPECT_TRUE(host.LogContains("error detected by zmsgtxa."));
}

TEST_F(MessageTexts, MissingTextUsesQuestionMarks) {
  char* area = zmsgtxa(549, 999, nullptr, 12, 4);  // from the pool
  ASSERT_NE(area, nullptr);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(std::string(area + 12 * k, 12), "?" + std::string(11, ' '));
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, FetchCutsAndReports) {
  char field[9];
  field[8] = '!';
  EXPECT_EQ(zmsgsav(328, 900, field, 8), field);
  EXPECT_EQ(std::string(field, 8), "ABCDEFGH");
  EXPECT_EQ(field[8], '!');
  EXPECT_TRUE(host.LogContains("message length exceeds maximum allowed length of 8."));
  EXPECT_TRUE(host.LogContains("error in message file: group=328 message=900 length=20"));
}

TEST_F(MessageTexts, FetchWholeTextIntoPoolStorage) {
  const auto* text = static_cast<const char*>(zmsgsav(328, 900, nullptr, 0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "ABCDEFGHIJKLMNOPQRST");  // 20 characters and a NUL
  EXPECT_TRUE(host.LogTexts().empty());
  // Padded and terminated fields from the pool.
  EXPECT_EQ(std::string(static_cast<const char*>(zmsgsav(549, 171, nullptr, 8)), 8), "X/Y/Z   ");
  EXPECT_EQ(std::string(static_cast<const char*>(zmsgsav(549, 171, nullptr, ~3))), "X/Y");
  EXPECT_EQ(std::string(static_cast<const char*>(zmsgsav(1, 1, nullptr, 6)), 6), "????  ");
}

TEST_F(MessageTexts, PoolManagement) {
  DestroyMessagePool();
  EXPECT_EQ(zmsgsav(kMessagePoolReset), nullptr);  // no pool: nothing happens
  EXPECT_EQ(zmsgsav(kMessagePoolDestroy), nullptr);
  void* pool = zmsgsav(kMessagePoolCreate, -1);
  ASSERT_NE(pool, nullptr);
  const auto* kept = static_cast<const char*>(zmsgsav(328, 900, nullptr, 4));
  EXPECT_EQ(std::string(kept, 4), "ABCD");
  EXPECT_EQ(zmsgsav(kMessagePoolReset), nullptr);
  EXPECT_EQ(zmsgsav(kMessagePoolDestroy), nullptr);
}

}  // namespace
}  // namespace kestrel
