#pragma once
// How the listing, the reports and the log name missing values. The shared definition
// (interface/missing_values.h) tags the special values .A to .Z and ._ with
// the character code itself; the result-table writers are also described
// with the complemented tags (.B = 0xFFFFBD..., .M, .I) and ._ as
// 0xFFFFD2.... The host reads both forms, which cannot be confused, so no
// special value written either way loses its letter.
#include <cstdint>
#include <string>

#include "interface/missing_values.h"

namespace nuvhost {

inline constexpr std::uint8_t kComplementedUnderscoreTag = 0xD2;

// The code of a missing value's tag: '.', 'A' to 'Z' or '_'; an unknown tag
// reads as the ordinary missing value.
inline char MissingCodeOfTag(std::uint8_t tag) {
  const auto as_char = static_cast<char>(tag);
  if (nuv::IsSpecialMissingCode(as_char)) return as_char;
  if (tag == kComplementedUnderscoreTag) return '_';
  const auto complement = static_cast<char>(static_cast<std::uint8_t>(~tag));
  if (complement >= 'A' && complement <= 'Z') return complement;
  return nuv::kOrdinaryMissingCode;
}

// "." for the ordinary missing value, ".A" to ".Z" or "._" for the others.
inline std::string MissingValueText(std::uint8_t tag) {
  const char code = MissingCodeOfTag(tag);
  if (code == nuv::kOrdinaryMissingCode) return ".";
  return std::string{'.', code};
}

}  // namespace nuvhost
