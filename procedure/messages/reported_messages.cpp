#include "procedure/messages/reported_messages.h"

#include <cstddef>
#include <variant>

#include "module/host/messages.h"

namespace kestrel {

namespace {

// Turns the recorded arguments back into the host's argument list, one
// argument at a time (a text becomes its length and its pointer), and makes
// the call once all are in place.
template <typename... Done>
int Replay(const ReportedMessage& message, std::size_t next, Done... done) {
  if constexpr (sizeof...(Done) < 2 * kMostMessageArguments) {
    if (next < message.argument_count) {
      return std::visit(
          [&](const auto& argument) {
            using Argument = std::decay_t<decltype(argument)>;
            if constexpr (std::is_same_v<Argument, MessageText>) {
              return Replay(message, next + 1, done..., argument.length, argument.text);
            } else {
              return Replay(message, next + 1, done..., argument);
            }
          },
          message.arguments[next]);
    }
  }
  return HostMessage(message.group, message.number, done...);
}

}  // namespace

int WriteReportedMessage(const ReportedMessage& message) { return Replay(message, 0); }

void WriteModelStageNotAvailable(const char* stage) {
  if (stage == nullptr) return;
  HostLogPrintf("ERROR: the model cannot be finished; not available yet in this release: %s.", stage);
}

MessageSink LogMessageSink() {
  return [](const ReportedMessage& message) { WriteReportedMessage(message); };
}

}  // namespace kestrel
