#pragma once
// The generated option-name enums (kestrel_options.h, merlin_options.h) mark
// themselves here, so that the statement accessors of
// procedure/settings/option_access.h take a bit name or a slot name, never a
// bare number.
#include <type_traits>

namespace kestrel {

template <typename E>
inline constexpr bool kIsOptionBitName = false;
template <typename E>
inline constexpr bool kIsOptionSlotName = false;

template <typename E>
concept OptionBitName = std::is_enum_v<E> && kIsOptionBitName<E>;
template <typename E>
concept OptionSlotName = std::is_enum_v<E> && kIsOptionSlotName<E>;

// The number of a named bit or slot.
template <typename E>
  requires(OptionBitName<E> || OptionSlotName<E>)
constexpr int OptionNumber(E name) {
  return static_cast<int>(name);
}

}  // namespace kestrel
