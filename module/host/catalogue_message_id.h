#pragma once
// A catalogue message's identifier on its own: the type a record names a
// message by, checked against the catalogue when the code compiles, without
// the services that issue one (module/host/catalogue_message.h). A record
// that only holds a message for its caller to issue includes this.
#include <string_view>

#include "module/host/reported_message.h"

namespace kestrel {

// The kinds of argument a catalogue text reads.
namespace message_argument {
struct Int {
  using Type = int;
  static constexpr char kLetter = 'd';
};
struct Text {
  using Type = MessageText;
  static constexpr char kLetter = 's';
};
struct Double {
  using Type = double;
  static constexpr char kLetter = 'g';
};
}  // namespace message_argument

namespace detail {

// The tag of the generated identifiers, which the generator has read from
// the catalogue itself.
struct FromCatalogue {};
inline constexpr FromCatalogue kFromCatalogue{};

// True when the catalogue holds message (group, number) whose text reads
// arguments of the given kinds, one letter each ('d' an int, 's' a text,
// 'g' a double). Defined in the generated module/host/catalogue_messages.h.
consteval bool IsCatalogued(int group, int number, std::string_view kinds);

// Not constexpr: a message named by numbers the catalogue does not hold (or
// holds with other arguments) calls it while the build evaluates the name,
// and the build stops there.
void MessageIsNotInTheCatalogueWithTheseArguments();

template <typename... Kinds>
inline constexpr char kKindLetters[] = {Kinds::kLetter..., '\0'};

}  // namespace detail

template <typename... Kinds>
struct CatalogueMessage {
  int group = 0;
  int number = 0;

  // No message (what a record holds when it names none).
  constexpr CatalogueMessage() = default;
  // A message named by its numbers: checked against the catalogue when the
  // code compiles.
  consteval CatalogueMessage(int catalogue_group, int catalogue_number)
      : group(catalogue_group), number(catalogue_number) {
    if (!detail::IsCatalogued(group, number, detail::kKindLetters<Kinds...>)) {
      detail::MessageIsNotInTheCatalogueWithTheseArguments();
    }
  }
  constexpr CatalogueMessage(detail::FromCatalogue, int catalogue_group, int catalogue_number)
      : group(catalogue_group), number(catalogue_number) {}
};

}  // namespace kestrel
