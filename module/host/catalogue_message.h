#pragma once
// A catalogue message as a typed identifier: its group, its number and the
// arguments its text reads (module/host/catalogue_messages.h is generated
// from the host's catalogue). Issuing one checks the arguments when it
// compiles: an int for each %d, a MessageText for each %s and a double for
// each %g, %f or %e, in that order and no others. The host receives them as
// its message service takes them (a text as length and pointer).
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "interface/service_slots.h"
#include "module/host/call_layer.h"
#include "module/host/catalogue_message_id.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/host/reported_message.h"

namespace kestrel {

namespace detail {

// The argument a kind takes, exactly: no conversion is applied, so an index
// of another width, a float or a bare pointer does not compile.
template <typename Kind, typename Given>
inline constexpr bool kArgumentFits = std::is_same_v<typename Kind::Type, std::remove_cvref_t<Given>>;

// One argument as the host's variadic services read it.
inline std::tuple<int> HostArgument(int value) { return {value}; }
inline std::tuple<double> HostArgument(double value) { return {value}; }
inline std::tuple<int, const char*> HostArgument(MessageText text) { return {text.length, text.text}; }

}  // namespace detail

// Issues the message to the log (the host's message service).
template <typename... Kinds, typename... Given>
requires(sizeof...(Kinds) == sizeof...(Given) &&
         (detail::kArgumentFits<Kinds, Given> && ...)) int IssueMessage(CatalogueMessage<Kinds...> message,
                                                                        Given... arguments) {
  return std::apply(
      [&](auto... flat) { return CallHost<nuv::svc::Message>(message.group, message.number, flat...); },
      std::tuple_cat(detail::HostArgument(arguments)...));
}

// Issues the message as the second line of the one before it.
template <typename... Kinds, typename... Given>
requires(sizeof...(Kinds) == sizeof...(Given) &&
         (detail::kArgumentFits<Kinds, Given> &&
          ...)) int IssueSecondaryMessage(CatalogueMessage<Kinds...> message, Given... arguments) {
  return std::apply(
      [&](auto... flat) {
        return CallHost<nuv::svc::MessageSecondary>(message.group, message.number, flat...);
      },
      std::tuple_cat(detail::HostArgument(arguments)...));
}

// Formats the message into `buffer` (at most `size` bytes); the length
// written.
template <typename... Kinds, typename... Given>
requires(sizeof...(Kinds) == sizeof...(Given) &&
         (detail::kArgumentFits<Kinds, Given> &&
          ...)) int FormatCatalogueMessage(char* buffer, int size, CatalogueMessage<Kinds...> message,
                                           Given... arguments) {
  return std::apply(
      [&](auto... flat) {
        return CallHost<nuv::svc::MessageToBuffer>(buffer, size, message.group, message.number, flat...);
      },
      std::tuple_cat(detail::HostArgument(arguments)...));
}

// Hands the message to a routine's sink (module/host/reported_message.h).
// A reported message holds at most kMostMessageArguments arguments: a
// message that takes more does not compile here (it would lose the rest).
template <typename... Kinds, typename... Given>
requires(sizeof...(Kinds) == sizeof...(Given) && sizeof...(Given) <= kMostMessageArguments &&
         (detail::kArgumentFits<Kinds, Given> && ...)) void ReportMessage(const MessageSink& sink,
                                                                          CatalogueMessage<Kinds...> message,
                                                                          Given... arguments) {
  if (!sink) return;
  ReportedMessage reported;
  reported.group = message.group;
  reported.number = message.number;
  (reported.Add(MessageArgument{arguments}), ...);
  sink(reported);
}

// The message's text as an output text value (a table label or title).
template <typename... Kinds, typename... Given>
requires(sizeof...(Kinds) == sizeof...(Given) &&
         (detail::kArgumentFits<Kinds, Given> &&
          ...)) void* CatalogueOutputText(CatalogueMessage<Kinds...> message, Given... arguments) {
  if constexpr (sizeof...(Kinds) == 0) {
    return HostOutputTextFromMessage(message.group, message.number);
  } else {
    return std::apply(
        [&](auto... flat) { return HostOutputTextFromMessageArgs(message.group, message.number, flat...); },
        std::tuple_cat(detail::HostArgument(arguments)...));
  }
}

// The message's unformatted text and its length.
template <typename... Kinds>
int CatalogueMessageText(CatalogueMessage<Kinds...> message, const char** text, int* length) {
  return HostMessageText(message.group, message.number, text, length);
}

// The text of a message without arguments (empty when the host has none).
inline std::string_view CatalogueTextView(CatalogueMessage<> message) {
  const char* text = nullptr;
  int length = 0;
  if (CatalogueMessageText(message, &text, &length) != 0 || text == nullptr || length <= 0) return {};
  return std::string_view(text, static_cast<std::size_t>(length));
}

}  // namespace kestrel
