/*
 * Checks how message texts are fetched, cut to a field or split at slashes into fixed slots, and
 * which faults are recorded on the way. The fixture replaces the host routine that looks up texts
 * with one that reads a small catalogue, so each length and piece count is known. Callers pass
 * either their own buffer or null, in which case the storage comes from a message pool that
 * outlives the call. Faults go into a record given by the caller, and the tests confirm that the
 * host's log stays empty.
 */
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
  // The map is static so that the character pointers handed out by TestMessageText stay valid
  // after the call.
  static const std::map<std::pair<int, int>, std::string> texts = {
      {{549, 171}, "X/Y/Z"},
      {{549, 173}, "/Estimate/Gradient/"},
      {{549, 174}, "Short/ThisLabelIsTooLong"},
      {{328, 900}, "ABCDEFGHIJKLMNOPQRST"},  // 20 characters
  };
  return texts;
}

// Stands in for the host's lookup: 0 means found, and 1 means there is no such text, with both
// outputs left unset.
int TestMessageText(int group, int number, const char** text, int* length) {
  auto it = Catalogue().find({group, number});
  if (it == Catalogue().end()) return 1;
  *text = it->second.c_str();
  *length = static_cast<int>(it->second.size());
  return 0;
}

// The pool is not part of the fixture, so it is destroyed after each test, while the host member
// still exists, to keep tests independent.
class MessageTexts : public ::testing::Test {
 protected:
  MessageTexts() { host.Replace(0, 95, &TestMessageText); }
  ~MessageTexts() override { DestroyMessagePool(); }
  test::KernelHost host;
};

// The meaning of piece and limit depends on the kind. For a differing count they are the pieces
// found and the slots asked for; for a long piece they are its number, counted from 1, and the
// slot width.
void ExpectFault(const MessageTextFault& fault, MessageTextFaultKind kind, int group, int message,
                 int text_length, int piece, int piece_length, int limit) {
  EXPECT_EQ(fault.kind, kind);
  EXPECT_EQ(fault.group, group);
  EXPECT_EQ(fault.message, message);
  EXPECT_EQ(fault.text_length, text_length);
  EXPECT_EQ(fault.piece, piece);
  EXPECT_EQ(fault.piece_length, piece_length);
  EXPECT_EQ(fault.limit, limit);
}

TEST_F(MessageTexts, SplitsIntoBlankPaddedSlots) {
  char slots[36];
  // The # fill tells bytes that were written from bytes left alone.
  std::memset(slots, '#', sizeof slots);
  MessageTextFaults faults;
  ASSERT_EQ(zmsgtxa(549, 171, slots, 12, 3, &faults), slots);
  EXPECT_EQ(std::string(slots, 36),
            "X" + std::string(11, ' ') + "Y" + std::string(11, ' ') + "Z" + std::string(11, ' '));
  EXPECT_TRUE(faults.ok());
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, ACountThatDiffersIsAFault) {
  char slots[36];
  std::memset(slots, '#', sizeof slots);
  MessageTextFaults faults;
  zmsgtxa(549, 171, slots, 12, 2, &faults);
  EXPECT_EQ(std::string(slots, 24), "X" + std::string(11, ' ') + "Y" + std::string(11, ' '));
  EXPECT_EQ(std::string(slots + 24, 12), std::string(12, '#'));  // beyond count: untouched
  ASSERT_EQ(faults.found(), 1U);
  // "X/Y/Z": 5 characters, 3 substrings where 2 were asked for.
  ExpectFault(faults.kept()[0], MessageTextFaultKind::kPieceCountDiffers, 549, 171, 5, 3, 0, 2);
  // Fewer substrings than slots: the others keep what they held.
  std::memset(slots, '#', sizeof slots);
  MessageTextFaults fewer;
  // The slashes at both ends of this text produce no empty pieces: its 19 characters give just two
  // substrings.
  zmsgtxa(549, 173, slots, 12, 3, &fewer);
  EXPECT_EQ(std::string(slots, 24), "Estimate    Gradient    ");
  EXPECT_EQ(std::string(slots + 24, 12), std::string(12, '#'));
  ASSERT_EQ(fewer.found(), 1U);
  ExpectFault(fewer.kept()[0], MessageTextFaultKind::kPieceCountDiffers, 549, 173, 19, 2, 0, 3);
  // The kernel writes nothing itself: reporting is the procedure's.
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, CutsAnOverlongSubstringWithoutOverrunningTheSlot) {
  // Two slots of 12 bytes are followed by a guard byte, which would change if the long piece ran
  // over.
  char slots[25];
  slots[24] = '!';
  MessageTextFaults faults;
  zmsgtxa(549, 174, slots, 12, 2, &faults);
  EXPECT_EQ(std::string(slots, 24), "Short       ThisLabelIsT");
  EXPECT_EQ(slots[24], '!');
  // "Short/ThisLabelIsTooLong": 24 characters; substring 2 has 18.
  ASSERT_EQ(faults.found(), 1U);
  ExpectFault(faults.kept()[0], MessageTextFaultKind::kPieceTooLong, 549, 174, 24, 2, 18, 12);
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, WithoutARecordTheFaultsAreNotWanted) {
  char slots[24];
  EXPECT_EQ(zmsgtxa(549, 174, slots, 12, 2, nullptr), slots);
  EXPECT_EQ(std::string(slots, 24), "Short       ThisLabelIsT");
  char field[8];
  EXPECT_EQ(FetchMessageText(328, 900, field, 8, nullptr), field);
  EXPECT_EQ(std::string(field, 8), "ABCDEFGH");
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, FaultsBeyondTheKeptOnesAreCounted) {
  MessageTextFaults faults;
  for (std::size_t k = 0; k < MessageTextFaults::kMostKept + 3; ++k) {
    faults.Add({MessageTextFaultKind::kPieceTooLong, 549, 1, 40, static_cast<int>(k + 1), 13, 12});
  }
  EXPECT_FALSE(faults.ok());
  EXPECT_EQ(faults.found(), MessageTextFaults::kMostKept + 3);
  ASSERT_EQ(faults.kept().size(), MessageTextFaults::kMostKept);
  // The first faults are the ones kept; later ones only raise the count.
  EXPECT_EQ(faults.kept().back().piece, static_cast<int>(MessageTextFaults::kMostKept));
}

TEST_F(MessageTexts, MissingTextUsesQuestionMarks) {
  MessageTextFaults faults;
  // With null for the area, the slots come from the pool. A text that is not found puts a question
  // mark in every slot and is not recorded as a fault.
  char* area = zmsgtxa(549, 999, nullptr, 12, 4, &faults);  // from the pool
  ASSERT_NE(area, nullptr);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(std::string(area + 12 * k, 12), "?" + std::string(11, ' '));
  EXPECT_TRUE(faults.ok());
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, FetchCutsAndGivesTheFault) {
  char field[9];
  field[8] = '!';
  MessageTextFaults faults;
  EXPECT_EQ(zmsgsav(328, 900, field, 8, &faults), field);
  EXPECT_EQ(std::string(field, 8), "ABCDEFGH");
  EXPECT_EQ(field[8], '!');
  ASSERT_EQ(faults.found(), 1U);
  ExpectFault(faults.kept()[0], MessageTextFaultKind::kTextTooLong, 328, 900, 20, 0, 0, 8);
  // A terminated field of at most 5 bytes: the limit is 5 (width ~5).
  char terminated[6];
  MessageTextFaults cut;
  // A complemented width, here ~5 = -6, asks for a terminated string of at most 5 characters, so
  // the buffer needs 6 bytes.
  FetchMessageText(328, 900, terminated, ~5, &cut);
  EXPECT_STREQ(terminated, "ABCDE");
  ASSERT_EQ(cut.found(), 1U);
  ExpectFault(cut.kept()[0], MessageTextFaultKind::kTextTooLong, 328, 900, 20, 0, 0, 5);
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, FetchWholeTextIntoPoolStorage) {
  MessageTextFaults faults;
  // Null storage with width 0 returns the whole text, however long, so nothing can be cut.
  const auto* text = static_cast<const char*>(zmsgsav(328, 900, nullptr, 0, &faults));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "ABCDEFGHIJKLMNOPQRST");  // 20 characters and a NUL
  EXPECT_TRUE(faults.ok());
  // Padded and terminated fields from the pool.
  EXPECT_EQ(std::string(static_cast<const char*>(zmsgsav(549, 171, nullptr, 8, &faults)), 8), "X/Y/Z   ");
  EXPECT_TRUE(faults.ok());
  EXPECT_EQ(std::string(static_cast<const char*>(zmsgsav(549, 171, nullptr, ~3, &faults))), "X/Y");
  EXPECT_EQ(faults.found(), 1U);  // "X/Y/Z" cut to 3
  // A missing text fills up to four characters with question marks and adds no fault, so the count
  // stays at the 1 left by the cut before it.
  EXPECT_EQ(std::string(static_cast<const char*>(zmsgsav(1, 1, nullptr, 6, &faults)), 6), "????  ");
  EXPECT_EQ(faults.found(), 1U);
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(MessageTexts, PoolManagement) {
  DestroyMessagePool();
  // Reset and destroy also return null when a pool exists, as the end of this test shows, so null
  // from them does not signal failure.
  EXPECT_EQ(zmsgsav(kMessagePoolReset), nullptr);  // no pool: nothing happens
  EXPECT_EQ(zmsgsav(kMessagePoolDestroy), nullptr);
  void* pool = zmsgsav(kMessagePoolCreate, -1);
  ASSERT_NE(pool, nullptr);
  MessageTextFaults faults;
  const auto* kept = static_cast<const char*>(zmsgsav(328, 900, nullptr, 4, &faults));
  // The text is copied and compared before the reset, since pool storage must not be used after
  // it.
  EXPECT_EQ(std::string(kept, 4), "ABCD");
  EXPECT_EQ(zmsgsav(kMessagePoolReset), nullptr);
  EXPECT_EQ(zmsgsav(kMessagePoolDestroy), nullptr);
}

}  // namespace
}  // namespace kestrel
