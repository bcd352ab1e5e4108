#pragma once
// A catalogue message as a record: what a numerical or design routine has to
// say, handed to the caller instead of written to the log. Only the
// procedure layer writes messages (procedure/messages/reported_messages.h);
// a routine below it receives a MessageSink in its input record and calls
// ReportMessage with the arguments it would have given the host's message
// service, in the same order and form: ints as int, texts as (int length,
// const char* text), doubles as double.
//
// The sink is called at once, so a message keeps its place among the ones
// the caller's own hooks write in between. Texts are not copied: a sink that
// keeps a record beyond the call copies the texts it needs.
#include <array>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <variant>

#include "module/host/debug_assert.h"

namespace kestrel {

// A text argument: `length` bytes at `text` (not NUL-terminated).
struct MessageText {
  int length = 0;
  const char* text = nullptr;
};

using MessageArgument = std::variant<int, double, MessageText>;

// The most arguments a reported message carries (a text counts once).
inline constexpr std::size_t kMostMessageArguments = 4;

struct ReportedMessage {
  int group = 0;
  int number = 0;
  std::array<MessageArgument, kMostMessageArguments> arguments{};
  std::size_t argument_count = 0;

  void Add(MessageArgument argument) {
    KESTREL_ASSERT(argument_count < kMostMessageArguments);
    if (argument_count < kMostMessageArguments) arguments[argument_count++] = argument;
  }
};

// Receives each message a routine reports; filled by the procedure layer
// (or by a test that records them).
using MessageSink = std::function<void(const ReportedMessage& message)>;

namespace detail {

inline void CollectMessageArguments(ReportedMessage&) {}

template <typename First, typename... Rest>
void CollectMessageArguments(ReportedMessage& message, First first, Rest... rest) {
  if constexpr (std::is_pointer_v<First>) {
    // A text: its length came just before it as an int.
    KESTREL_ASSERT(message.argument_count > 0 &&
                   std::holds_alternative<int>(message.arguments[message.argument_count - 1]));
    MessageArgument& length = message.arguments[message.argument_count - 1];
    length = MessageText{std::get<int>(length), first};
  } else if constexpr (std::is_floating_point_v<First>) {
    message.Add(static_cast<double>(first));
  } else {
    static_assert(std::is_integral_v<First> || std::is_enum_v<First>, "a message argument is an int");
    message.Add(static_cast<int>(first));
  }
  CollectMessageArguments(message, rest...);
}

}  // namespace detail

// Builds message (group, number) from host-style arguments and hands it to
// the sink; without a sink the message is not wanted (a test that does not
// look at messages).
template <typename... Args>
void ReportMessage(const MessageSink& sink, int group, int number, Args... args) {
  if (!sink) return;
  ReportedMessage message;
  message.group = group;
  message.number = number;
  detail::CollectMessageArguments(message, args...);
  sink(message);
}

}  // namespace kestrel
