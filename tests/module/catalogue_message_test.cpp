// Catalogue messages issued by their generated identifiers: a call whose
// arguments do not match the message's text does not compile. The checks
// below state it as concepts (a wrong call is not a valid expression), and a
// reported message carries the group, number and arguments its identifier
// and call give.
#include <gtest/gtest.h>

#include <type_traits>
#include <variant>
#include <vector>

#include "module/host/catalogue_messages.h"

namespace {

using kestrel::MessageText;
using kestrel::ReportedMessage;
namespace messages = kestrel::messages;

template <typename Message, typename... Given>
concept Issuable = requires(Message message, Given... given) {
  kestrel::IssueMessage(message, given...);
};

template <typename Message, typename... Given>
concept Reportable = requires(const kestrel::MessageSink& sink, Message message, Given... given) {
  kestrel::ReportMessage(sink, message, given...);
};

// 174/96 "The name %s is longer than %d characters, ..."
using TextAndInt = decltype(messages::kVariableNameTooLong);
static_assert(Issuable<TextAndInt, MessageText, int>);
static_assert(!Issuable<TextAndInt, MessageText>, "too few arguments");
static_assert(!Issuable<TextAndInt, MessageText, int, int>, "too many arguments");
static_assert(!Issuable<TextAndInt, int, MessageText>, "arguments out of order");
static_assert(!Issuable<TextAndInt, int, const char*, int>, "a text as a bare length and pointer");
static_assert(!Issuable<TextAndInt, MessageText, double>, "a double for %d");
static_assert(!Issuable<TextAndInt, MessageText, long>, "an int of another width");
static_assert(Reportable<TextAndInt, MessageText, int>);
static_assert(!Reportable<TextAndInt, MessageText, double>);

// A reported message holds at most four arguments: one of five would lose
// its last (a release build printed whatever the host read in its place),
// so a message of five kinds can be issued but not reported.
using FiveInts = kestrel::CatalogueMessage<kestrel::message_argument::Int, kestrel::message_argument::Int,
                                           kestrel::message_argument::Int, kestrel::message_argument::Int,
                                           kestrel::message_argument::Int>;
static_assert(Issuable<FiveInts, int, int, int, int, int>);
static_assert(!Reportable<FiveInts, int, int, int, int, int>, "more arguments than a reported message holds");

// 328/2006 "Out of memory: a block of %g bytes could not be allocated."
using OneDouble = decltype(messages::kOutOfMemory);
static_assert(Issuable<OneDouble, double>);
static_assert(!Issuable<OneDouble, int>, "an int for %g");
static_assert(!Issuable<OneDouble, float>, "a float for %g");
static_assert(!Issuable<OneDouble>, "no argument for %g");

// 328/3: no arguments.
using NoArguments = decltype(messages::kNoModelCanBeFitted);
static_assert(Issuable<NoArguments>);
static_assert(!Issuable<NoArguments, int>);

// A message named by its numbers is checked when the code compiles: the
// catalogue must hold it, with the arguments the type says.
template <int Group, int Number, typename... Kinds>
concept Catalogued = requires {
  typename std::integral_constant<int, kestrel::CatalogueMessage<Kinds...>(Group, Number).number>;
};
using kestrel::message_argument::Int;
using kestrel::message_argument::Text;
static_assert(Catalogued<174, 96, Text, Int>);
static_assert(Catalogued<328, 8041>, "an unnamed message is in the catalogue too");
static_assert(!Catalogued<174, 96, Text>, "a missing argument");
static_assert(!Catalogued<174, 96, Int, Text>, "arguments out of order");
static_assert(!Catalogued<328, 1>, "no such message");
static_assert(!Catalogued<328, 2006, Int>, "an int for %g");

TEST(CatalogueMessage, IdentifiersCarryTheCatalogueGroupAndNumber) {
  // Read by hand from host/core/messages.catalogue.
  EXPECT_EQ(messages::kVariableNameTooLong.group, 174);
  EXPECT_EQ(messages::kVariableNameTooLong.number, 96);
  EXPECT_EQ(messages::kOutOfMemory.group, 328);
  EXPECT_EQ(messages::kOutOfMemory.number, 2006);
}

TEST(CatalogueMessage, AReportedMessageKeepsItsArgumentsInOrder) {
  std::vector<ReportedMessage> seen;
  const kestrel::MessageSink sink = [&seen](const ReportedMessage& m) { seen.push_back(m); };
  const char name[] = "LONGNAME";
  kestrel::ReportMessage(sink, messages::kVariableNameTooLong, MessageText{8, name}, 32);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].group, 174);
  EXPECT_EQ(seen[0].number, 96);
  ASSERT_EQ(seen[0].argument_count, 2u);
  const auto* text = std::get_if<MessageText>(&seen[0].arguments[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->length, 8);
  EXPECT_EQ(text->text, name);
  const auto* width = std::get_if<int>(&seen[0].arguments[1]);
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(*width, 32);
  // Without a sink the message is not wanted.
  kestrel::ReportMessage(kestrel::MessageSink{}, messages::kVariableNameTooLong, MessageText{8, name}, 32);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
