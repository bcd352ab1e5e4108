// The host call layer: usage bytes, pool wrappers and completion.
#include <gtest/gtest.h>

#include "host/core/memory_services.h"
#include "host/core/step_exit.h"
#include "module/host/completion.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "support/test_host.h"

namespace {

TEST(CallLayer, EachTableMarksItsOwnUsageByte) {
  testing_support::TestHost test;
  auto& usage = test.host->usage();
  const std::uint8_t before30 = usage[30];
  (void)before30;
  // The index of the usage byte is the number of the table the call goes through.
  kestrel::HostGetStepStatus();  // table 30
  EXPECT_EQ(usage[30], 1);
  kestrel::HostSetStepStatus(0);  // table 30 again, same byte
  // The byte is a mark, not a counter: a second call through the same table leaves it at 1.
  EXPECT_EQ(usage[30], 1);
  nuv::HostPool* slot = nullptr;
  kestrel::HostPoolCreateInSlot(&slot, 1024, 0x4000, 1);  // table 0
  EXPECT_EQ(usage[0], 1);
  ASSERT_NE(slot, nullptr);
  kestrel::HostPoolDestroy(slot);
}

TEST(CallLayer, ZeroSizedZeroedBlockNeedsNoMessage) {
  testing_support::TestHost test;
  nuv::HostPool* pool = kestrel::HostPoolCreate(0, 1024, 0);
  ASSERT_NE(pool, nullptr);
  // A size of 0 still yields a block that is not null, and the empty log shows that the call did
  // not take its out-of-memory path.
  void* block = kestrel::AllocateZeroedOrExit(nullptr, pool, 0);
  EXPECT_NE(block, nullptr);
  EXPECT_TRUE(test.session.current_step()->log.empty());
  EXPECT_EQ(kestrel::ReleaseHostBlock(pool, block), 0);
  EXPECT_EQ(kestrel::FreeHostBlock(pool, block), 0);  // already gone: still 0
  kestrel::HostPoolDestroy(pool);
}

TEST(CallLayer, ZeroedBlockIsClearedAndFailureEndsTheStepWith1016) {
  testing_support::TestHost test;
  nuv::HostPool* pool = kestrel::HostPoolCreate(0, 1024, 0);
  auto* block = static_cast<unsigned char*>(kestrel::AllocateZeroedOrExit(nullptr, pool, 64));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  try {
    // One byte above the limit is refused for its size, so the test does not depend on how much
    // memory is free.
    kestrel::AllocateZeroedOrExit(nullptr, pool, nuvhost::kLargestBlock + 1);
    // Reached only if the call returns instead of throwing.
    FAIL() << "an impossible block must end the step";
  } catch (const nuvhost::StepExit& exit) {
    EXPECT_EQ(exit.code, 1016);
  }
  // The log is read after the exception was caught, so the message must have been written before
  // the step ended. Its number, 2006, is separate from the exit code, 1016.
  const auto& log = test.session.current_step()->log;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].group, 328);
  EXPECT_EQ(log[0].number, 2006);
  kestrel::HostPoolDestroy(pool);
}

TEST(CallLayer, ErrorExitWithZeroReturnsAndNonzeroDoesNot) {
  testing_support::TestHost test;
  EXPECT_EQ(kestrel::HostErrorExit(0), 0);
  EXPECT_THROW(kestrel::HostErrorExit(4), nuvhost::StepExit);
}

TEST(CallLayer, MessageWithTextArgumentsPassesLengthBeforePointer) {
  testing_support::TestHost test;
  const char* name = "SALESXYZ";
  // The text goes on after the fifth character without a terminator there, so only the length
  // passed can end the name.
  kestrel::HostMessage(328, 358, 5, name);  // only "SALES" is the name
  const auto& log = test.session.current_step()->log;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].text.find("SALES "), std::string::npos) << log[0].text;
  EXPECT_EQ(log[0].text.find("SALESX"), std::string::npos) << log[0].text;
  kestrel::HostMessage(328, 358, 0, name);  // zero length: empty text
  // The blanks on both sides of the empty name remain, hence the two spaces.
  EXPECT_NE(test.session.current_step()->log[1].text.find("variable  is"), std::string::npos);
}

TEST(CallLayer, NumberedNamePadsToTheWidth) {
  testing_support::TestHost test;
  char field[12];
  // Eight characters of prefix and the two digits of 12 leave two blanks to fill the width of 12.
  // The field then has no room for a terminating zero, so the check builds its string with an
  // explicit length.
  kestrel::HostNumberedName(4, "RESTRICT", 8, 12, field, 12);
  EXPECT_EQ(std::string(field, 12), "RESTRICT12  ");
}

}  // namespace
