#pragma once
// What a routine below the procedure layer found worth telling the user: a
// list of catalogue messages, each its identifier and the arguments its
// text reads (or a host call that failed, with its status), kept in the
// order they were found. The routines below the procedure write nothing to
// the log; they append to a list their caller hands them, or hand each
// finding to a receiver the moment it is found where it belongs among lines
// the host writes meanwhile, and the procedure layer issues them
// (IssueFindings in procedure/messages/reported_messages.h) at the point in
// the log where the messages belong.
//
// Unlike a ReportedMessage, which a sink reads during the call, a finding
// outlives the routine that made it: its texts are copies.
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "module/host/catalogue_message_id.h"
#include "module/host/reported_message.h"

namespace kestrel {

using FindingArgument = std::variant<int, double, std::string>;

struct Finding {
  int group = 0;
  int number = 0;
  std::array<FindingArgument, kMostMessageArguments> arguments{};
  std::size_t argument_count = 0;
  // Below zero: not a catalogue message but a host call that failed with
  // this status, written as the host's own ERROR text of the status (its
  // status message); group and number are then 0.
  int host_status = 0;

  [[nodiscard]] bool IsHostStatus() const { return host_status < 0; }

  // The finding as a reported message; its texts point into this finding.
  [[nodiscard]] ReportedMessage AsReported() const {
    ReportedMessage reported;
    reported.group = group;
    reported.number = number;
    for (std::size_t i = 0; i < argument_count; ++i) {
      if (const auto* text = std::get_if<std::string>(&arguments[i])) {
        reported.Add(MessageText{static_cast<int>(text->size()), text->data()});
      } else if (const auto* real = std::get_if<double>(&arguments[i])) {
        reported.Add(*real);
      } else {
        reported.Add(std::get<int>(arguments[i]));
      }
    }
    return reported;
  }
};

namespace detail {

template <typename Kind, typename Given>
inline constexpr bool kFindingArgumentFits = std::is_same_v<typename Kind::Type, std::remove_cvref_t<Given>>;

inline FindingArgument OwnedArgument(int value) { return value; }
inline FindingArgument OwnedArgument(double value) { return value; }
inline FindingArgument OwnedArgument(MessageText text) {
  return text.text != nullptr && text.length > 0
             ? std::string(text.text, static_cast<std::size_t>(text.length))
             : std::string();
}

}  // namespace detail

class Findings {
 public:
  // Adds the message, its arguments checked when it compiles as
  // IssueMessage checks them (an int for each %d, a MessageText for each %s,
  // a double for each %g, %f or %e).
  template <typename... Kinds, typename... Given>
  requires(sizeof...(Kinds) == sizeof...(Given) && sizeof...(Given) <= kMostMessageArguments &&
           (detail::kFindingArgumentFits<Kinds, Given> && ...)) void Add(CatalogueMessage<Kinds...> message,
                                                                         Given... arguments) {
    Finding& finding = items_.emplace_back();
    finding.group = message.group;
    finding.number = message.number;
    ((finding.arguments[finding.argument_count++] = detail::OwnedArgument(arguments)), ...);
  }

  // Adds a finding made elsewhere (a message a routine chose at run time).
  void Add(Finding finding) { items_.push_back(std::move(finding)); }

  // Adds a host call that failed with `status` (below zero).
  void AddHostStatus(int status) { items_.emplace_back().host_status = status; }

  // Moves the other list's findings to the end of this one.
  void Append(Findings&& other) {
    for (Finding& finding : other.items_) items_.push_back(std::move(finding));
    other.items_.clear();
  }

  [[nodiscard]] std::span<const Finding> Items() const { return items_; }
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  [[nodiscard]] std::size_t Size() const { return items_.size(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<Finding> items_;
};

// The procedure's side of work below it that prints as it goes (the
// optimiser's preparation before its run, the engine's set-up before the
// engine prints, and its run's end before a second run may follow within
// the same fit). Such work collects what a phase found and, at the end of
// the phase, hands the list to this receiver; the procedure issues it
// there, so the messages keep their place before whatever the next phase
// writes. Work that prints nothing of its own returns its findings instead.
// An empty receiver drops them (a caller that wants no messages).
using FindingsReceiver = std::function<void(const Findings& found)>;

// Hands a finished phase's findings to the receiver (none: dropped).
inline void HandOver(const FindingsReceiver& receiver, const Findings& found) {
  if (receiver && !found.Empty()) receiver(found);
}

// Hands one finding to the receiver the moment it is found, for work whose
// messages belong among the lines the host writes while that work runs
// (the design's row reads): collected to the end of the phase they would
// come after those lines. The arguments are checked as Findings::Add checks
// them.
template <typename... Kinds, typename... Given>
void HandOverAtOnce(const FindingsReceiver& receiver, CatalogueMessage<Kinds...> message,
                    Given... arguments) {
  if (!receiver) return;
  Findings found;
  found.Add(message, arguments...);
  receiver(found);
}

// Hands a host call that failed with `status` to the receiver at once, so
// the host's text of it stands right after whatever the call wrote.
inline void HandOverHostStatusAtOnce(const FindingsReceiver& receiver, int status) {
  if (!receiver) return;
  Findings found;
  found.AddHostStatus(status);
  receiver(found);
}

}  // namespace kestrel
