#pragma once
// A catalogue message as a record: what a numerical or design routine has to
// say, handed to the caller instead of written to the log. Only the
// procedure layer writes messages (procedure/messages/reported_messages.h);
// a routine below it receives a MessageSink in its input record and reports
// a message by its generated identifier with the arguments its text reads
// (ReportMessage in module/host/catalogue_message.h).
//
// The sink is called at once, so a message keeps its place among the ones
// the caller's own hooks write in between. Texts are not copied: a sink that
// keeps a record beyond the call copies the texts it needs.
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <variant>

#include "module/host/debug_assert.h"

namespace kestrel {

// A text argument: `length` bytes at `text` (not NUL-terminated).
struct MessageText {
  int length = 0;
  const char* text = nullptr;
};

// A NUL-terminated text as a text argument (a null pointer as the empty text).
inline MessageText TextArgument(const char* text) {
  return text != nullptr ? MessageText{static_cast<int>(std::strlen(text)), text} : MessageText{};
}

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

}  // namespace kestrel
