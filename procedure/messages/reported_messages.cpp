#include "procedure/messages/reported_messages.h"

#include <cstddef>
#include <variant>

#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Turns the recorded arguments back into the host's argument list, one
// argument at a time (a text becomes its length and its pointer), and makes
// the call once all are in place. The host's message service takes its
// arguments as a C variable argument list, so each mix of kinds needs a call
// of its own: the recursion is bounded by the argument position, which keeps
// the mixes to 1 + 3 + 9 + 27 + 81 (three kinds, at most four arguments).
template <std::size_t kNext, typename... Done>
int Replay(const ReportedMessage& message, Done... done) {
  if constexpr (kNext < kMostMessageArguments) {
    if (kNext < message.argument_count) {
      const MessageArgument& argument = message.arguments[kNext];
      if (const auto* text = std::get_if<MessageText>(&argument)) {
        return Replay<kNext + 1>(message, done..., text->length, text->text);
      }
      if (const auto* real = std::get_if<double>(&argument)) {
        return Replay<kNext + 1>(message, done..., *real);
      }
      return Replay<kNext + 1>(message, done..., *std::get_if<int>(&argument));
    }
  }
  return HostMessage(message.group, message.number, done...);
}

}  // namespace

int WriteReportedMessage(const ReportedMessage& message) { return Replay<0>(message); }

void IssueFindings(const Findings& findings) {
  for (const Finding& finding : findings.Items()) {
    if (finding.IsHostStatus()) {
      HostStatusMessage(finding.host_status);
    } else {
      WriteReportedMessage(finding.AsReported());
    }
  }
}

void IssuePendingFindings(Findings& findings) {
  IssueFindings(findings);
  findings.Clear();
}

void WriteMissingStageError(const char* stage) {
  if (stage == nullptr) return;
  IssueMessage(messages::kEstimationStageMissing, TextArgument(stage));
}

FindingsReceiver IssuingReceiver() {
  return [](const Findings& found) { IssueFindings(found); };
}

MessageSink LogMessageSink() {
  return [](const ReportedMessage& message) { WriteReportedMessage(message); };
}

}  // namespace kestrel
