// A message reported below the procedure layer reaches the log exactly as a
// direct call of the host's message service would write it: the catalogue
// text of its group and number with its arguments (texts, ints, doubles) in
// order.
#include "procedure/messages/reported_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "module/host/catalogue_messages.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

class ReportedMessages : public ::testing::Test {
 protected:
  const nuvhost::LogEntry& LastEntry() { return host_.session.current_step()->log.back(); }
  testing_support::TestHost host_;
};

TEST_F(ReportedMessages, TextAndIntArgumentsFillTheCatalogueText) {
  // 174/96: "The name %s is longer than %d characters, the most a variable
  // name may have." The text is given with a length shorter than its bytes.
  const char name[] = "VERYLONGNAMEXYZ";
  ReportMessage(LogMessageSink(), messages::kVariableNameTooLong, MessageText{8, name}, 32);
  const nuvhost::LogEntry& entry = LastEntry();
  EXPECT_EQ(entry.group, 174);
  EXPECT_EQ(entry.number, 96);
  EXPECT_EQ(entry.level, nuvhost::LogLevel::Error);
  EXPECT_EQ(entry.text, "The name VERYLONG is longer than 32 characters, the most a variable name may have.");
}

TEST_F(ReportedMessages, DoubleArgumentAndNoArguments) {
  // 328/2006: "Out of memory: a block of %g bytes could not be allocated."
  ReportMessage(LogMessageSink(), messages::kOutOfMemory, 1024.0);
  EXPECT_EQ(LastEntry().text, "Out of memory: a block of 1024 bytes could not be allocated.");
  // 328/4 takes no argument.
  ReportMessage(LogMessageSink(), messages::kOutputBeforeModel);
  EXPECT_EQ(LastEntry().number, 4);
  EXPECT_EQ(LastEntry().text, "The OUTPUT statement before the first MODEL statement is ignored.");
}

TEST_F(ReportedMessages, ARecordKeepsTheArgumentsInOrder) {
  ReportedMessage seen;
  const MessageSink keep = [&seen](const ReportedMessage& message) { seen = message; };
  const char first[] = "ABC";
  ReportMessage(keep, messages::kVariableNameTooLong, MessageText{2, first}, 7);
  EXPECT_EQ(seen.group, 174);
  EXPECT_EQ(seen.number, 96);
  ASSERT_EQ(seen.argument_count, 2u);
  const auto& text = std::get<MessageText>(seen.arguments[0]);
  EXPECT_EQ(std::string(text.text, static_cast<std::size_t>(text.length)), "AB");
  EXPECT_EQ(std::get<int>(seen.arguments[1]), 7);
  ReportMessage(keep, messages::kOutOfMemory, 2.5);
  ASSERT_EQ(seen.argument_count, 1u);
  EXPECT_EQ(std::get<double>(seen.arguments[0]), 2.5);
  // Without a sink nothing is reported (and nothing breaks).
  ReportMessage(MessageSink{}, messages::kOutputBeforeModel);
}

TEST_F(ReportedMessages, FindingsAreIssuedInTheOrderFoundWithTheirArguments) {
  Findings findings;
  {
    // A finding keeps its own copy of a text: the routine's buffer is gone
    // by the time the procedure issues the list.
    std::string name = "VERYLONGNAMEXYZ";
    findings.Add(messages::kVariableNameTooLong, MessageText{8, name.data()}, 32);
    name.assign(name.size(), '#');
  }
  findings.Add(messages::kOutputBeforeModel);
  findings.Add(messages::kOutOfMemory, 1024.0);
  ASSERT_EQ(findings.Size(), 3u);
  const std::size_t before = host_.session.current_step()->log.size();
  IssueFindings(findings);
  const auto& log = host_.session.current_step()->log;
  ASSERT_EQ(log.size(), before + 3);
  EXPECT_EQ(log[before].group, 174);
  EXPECT_EQ(log[before].number, 96);
  EXPECT_EQ(log[before].level, nuvhost::LogLevel::Error);
  EXPECT_EQ(log[before].text,
            "The name VERYLONG is longer than 32 characters, the most a variable name may have.");
  EXPECT_EQ(log[before + 1].text, "The OUTPUT statement before the first MODEL statement is ignored.");
  EXPECT_EQ(log[before + 2].text, "Out of memory: a block of 1024 bytes could not be allocated.");
}

TEST_F(ReportedMessages, AnEmptyListIssuesNothingAndAppendKeepsTheOrder) {
  const std::size_t before = host_.session.current_step()->log.size();
  IssueFindings(Findings{});
  EXPECT_EQ(host_.session.current_step()->log.size(), before);
  Findings first;
  first.Add(messages::kOutputBeforeModel);
  Findings second;
  second.Add(messages::kOutOfMemory, 8.0);
  first.Append(std::move(second));
  ASSERT_EQ(first.Size(), 2u);
  EXPECT_EQ(first.Items()[0].number, 4);
  EXPECT_EQ(first.Items()[1].number, 2006);
  EXPECT_EQ(std::get<double>(first.Items()[1].arguments[0]), 8.0);
}

}  // namespace
}  // namespace kestrel
