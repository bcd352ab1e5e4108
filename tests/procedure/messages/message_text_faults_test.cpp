// What the catalogue-text routines find wrong with a text reaches the log
// only through the procedure layer: each fault as an internal error naming
// the text and the routine, then a line that says what was wrong. The
// optimiser's table output passes the faults of its labels up to the hook
// the procedure gives it.
#include "procedure/messages/message_text_faults.h"
#include "procedure/messages/reported_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "optimizer/framework/host_table_output.h"
#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

// One fault and the log it must produce. Each entry of lines is looked for as a substring of the
// log text at the same index, and the two counts must match, so an extra or missing line fails
// too.
struct FaultCase {
  const char* name;
  MessageTextFault fault;
  std::vector<std::string> lines;  // the log texts, in order
};

// Lets the test framework print a failing case by its name instead of as raw bytes. It has to stay
// in the namespace of FaultCase to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

class MessageTextFaultLines : public ::testing::TestWithParam<FaultCase> {
 protected:
  test::KernelHost host;
};

TEST_P(MessageTextFaultLines, WritesTheReportOfTheFault) {
  MessageTextFaults faults;
  faults.Add(GetParam().fault);
  WriteMessageTextFaults(faults);
  const std::vector<std::string> logged = host.LogTexts();
  // Has to be an ASSERT: the loop below indexes the expected lines by the logged count and would
  // run past their end if there were more log texts than lines.
  ASSERT_EQ(logged.size(), GetParam().lines.size());
  for (std::size_t k = 0; k < logged.size(); ++k) {
    EXPECT_NE(logged[k].find(GetParam().lines[k]), std::string::npos) << logged[k];
  }
}

// The values of a fault run: kind, group, message, text length, piece, piece length, limit. In
// PieceTooLong, 2, 18, 12 become "substring 2 is 18 ... 12". PieceCountDiffers uses the piece slot
// for the count found (3) and the limit slot for the count required (2). OutOfStorage is the one
// kind here that gives a single line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MessageTextFaultLines,
    ::testing::Values(
        FaultCase{"TextTooLong",
                  {MessageTextFaultKind::kTextTooLong, 328, 900, 20, 0, 0, 8},
                  {"error in message file: group=328 message=900 length=20; error detected by zmsgsav.",
                   "message length exceeds maximum allowed length of 8."}},
        FaultCase{"PieceTooLong",
                  {MessageTextFaultKind::kPieceTooLong, 549, 174, 24, 2, 18, 12},
                  {"error in message file: group=549 message=174 length=24; error detected by zmsgtxa.",
                   "length of substring 2 is 18 which exceeds maximum allowed length of 12."}},
        FaultCase{"PieceCountDiffers",
                  {MessageTextFaultKind::kPieceCountDiffers, 549, 171, 5, 3, 0, 2},
                  {"error in message file: group=549 message=171 length=5; error detected by zmsgtxa.",
                   "found 3 strings when exactly 2 were required."}},
        FaultCase{"OutOfStorage",
                  {MessageTextFaultKind::kOutOfStorage, 549, 7, 20, 0, 0, 8},
                  {"Out of memory in zmsgsav for group=549 message=7 msglen=20 len=8."}}),
    [](const ::testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

TEST(MessageTextFaultReport, FaultsBeyondTheKeptOnesAreCountedInTheLog) {
  test::KernelHost host;
  MessageTextFaults faults;
  const std::size_t extra = 2;
  for (std::size_t k = 0; k < MessageTextFaults::kMostKept + extra; ++k) {
    // The piece number k + 1 makes every fault different from the others.
    faults.Add({MessageTextFaultKind::kPieceTooLong, 549, 1, 400, static_cast<int>(k + 1), 13, 12});
  }
  WriteMessageTextFaults(faults);
  const std::vector<std::string> logged = host.LogTexts();
  // Each kept fault gives two lines, and the faults beyond the limit share one closing line,
  // however many they are.
  ASSERT_EQ(logged.size(), 2 * MessageTextFaults::kMostKept + 1);
  EXPECT_NE(logged.back().find("2 more faults"), std::string::npos) << logged.back();
}

// The labels of the optimiser's tables: 549/174 has a substring too long
// for its 12-character slot, 549/171 the right count of short ones.
const std::map<std::pair<int, int>, std::string>& Catalogue() {
  // Static because TestMessageText hands out pointers into these strings, which must stay valid
  // after the call returns.
  static const std::map<std::pair<int, int>, std::string> texts = {
      {{549, 171}, "Lower/Upper/Equal"},
      {{549, 174}, "Short/ThisLabelIsTooLong/C/D"},
      {{549, 257}, "A bar text longer than its field"},
  };
  return texts;
}

// Stands in for the host's message lookup: 0 means found, 1 means no such text, with the outputs
// left untouched. The length excludes the terminating null.
int TestMessageText(int group, int number, const char** text, int* length) {
  auto it = Catalogue().find({group, number});
  if (it == Catalogue().end()) return 1;
  *text = it->second.c_str();
  *length = static_cast<int>(it->second.size());
  return 0;
}

class TableOutputTextFaults : public ::testing::Test {
 protected:
  TableOutputTextFaults() { host.Replace(0, 95, &TestMessageText); }
  // A destructor's body runs before the members are destroyed, so the pool is let go while host
  // still exists.
  ~TableOutputTextFaults() override { DestroyMessagePool(); }
  test::KernelHost host;
};

TEST_F(TableOutputTextFaults, AnOverlongLabelIsCutAndReportedThroughTheProcedure) {
  optimizer::HostTableOutput out(optimizer::ManagerHandle{}, &WriteMessageTextFaults, IssuingReceiver());
  char pieces[4 * 12];
  out.MessagePieces(messages::kRestrictionTexts, 12, pieces);
  // Each piece fills exactly 12 characters, blank-padded and with no null, hence the explicit 48.
  // The 18-character second label keeps its first 12, "ThisLabelIsT", and "C" follows directly.
  EXPECT_EQ(std::string(pieces, 48), "Short       ThisLabelIsTC           D           ");
  const std::vector<std::string> logged = host.LogTexts();
  ASSERT_EQ(logged.size(), 2U);
  // The length 28 is that of the whole catalogue text, slashes included (5 + 18 + 1 + 1 + 3), not
  // of the overlong piece.
  EXPECT_NE(
      logged[0].find("error in message file: group=549 message=174 length=28; error detected by zmsgtxa."),
      std::string::npos)
      << logged[0];
  EXPECT_NE(logged[1].find("length of substring 2 is 18 which exceeds maximum allowed length of 12."),
            std::string::npos)
      << logged[1];
}

TEST_F(TableOutputTextFaults, AnOverlongFieldIsCutAndPassedUp) {
  // Declared before out, whose hook holds a reference to it.
  std::vector<MessageTextFaults> seen;
  optimizer::HostTableOutput out(
      optimizer::ManagerHandle{}, [&seen](const MessageTextFaults& faults) { seen.push_back(faults); },
      IssuingReceiver());
  char field[10];
  out.MessageField(messages::kBarText, field);
  EXPECT_EQ(std::string(field, 10), "A bar text");
  ASSERT_EQ(seen.size(), 1U);
  // Guards the access to kept()[0] below.
  ASSERT_EQ(seen[0].found(), 1U);
  const MessageTextFault& fault = seen[0].kept()[0];
  EXPECT_EQ(fault.kind, MessageTextFaultKind::kTextTooLong);
  EXPECT_EQ(fault.group, 549);
  EXPECT_EQ(fault.message, 257);
  // The full length before the cut; the limit of 10 is the size of the field array.
  EXPECT_EQ(fault.text_length, 32);
  EXPECT_EQ(fault.limit, 10);
  EXPECT_TRUE(host.LogTexts().empty());  // the hook decides what is written
}

TEST_F(TableOutputTextFaults, SoundLabelsPassNothingUp) {
  int calls = 0;
  optimizer::HostTableOutput out(
      optimizer::ManagerHandle{}, [&calls](const MessageTextFaults&) { ++calls; }, IssuingReceiver());
  char pieces[3 * 12];
  out.MessagePieces(messages::kBoundKindTexts, 12, pieces);
  EXPECT_EQ(std::string(pieces, 36), "Lower       Upper       Equal       ");
  // With no fault the hook isn't called at all, not even with an empty list.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(host.LogTexts().empty());
}

}  // namespace
}  // namespace kestrel
