#pragma once
// Missing values as the host and the module exchange them: NaN bit patterns
// whose top 16 bits are all ones. The byte at bits 40 to 47 (the tag) tells
// the ordinary missing value (tag 0xD1, the complement of '.') from the
// special ones: .A to .Z carry the complement of the letter's code (.B is
// 0xBD, .I 0xB6, .M 0xB2) and ._ carries 0xD2, just above the ordinary
// value, the patterns the result tables store. Every such pattern is a quiet NaN, so arithmetic never traps
// on it, and no finite value or ordinary NaN produced by arithmetic
// (0x7FF8..., 0xFFF8...) carries it.
#include <bit>
#include <cstdint>

namespace nuv {

inline constexpr std::uint64_t kMissingMarkMask = 0xFFFF000000000000ull;
inline constexpr std::uint64_t kOrdinaryMissingBits = 0xFFFFD10000000000ull;
inline constexpr int kMissingTagShift = 40;
inline constexpr std::uint8_t kOrdinaryMissingTag = 0xD1;
inline constexpr char kOrdinaryMissingCode = '.';
inline constexpr std::uint8_t kUnderscoreMissingTag = 0xD2;

// True for every missing value, ordinary or special.
constexpr bool IsMissing(double value) {
  return (std::bit_cast<std::uint64_t>(value) & kMissingMarkMask) == kMissingMarkMask;
}

// The tag byte of a missing value (meaningless for other values).
constexpr std::uint8_t MissingTag(double value) {
  return static_cast<std::uint8_t>(std::bit_cast<std::uint64_t>(value) >> kMissingTagShift);
}

// Codes of the special missing values: 'A' to 'Z' and '_'.
constexpr bool IsSpecialMissingCode(char code) { return (code >= 'A' && code <= 'Z') || code == '_'; }

inline constexpr double kOrdinaryMissing = std::bit_cast<double>(kOrdinaryMissingBits);

// The missing value with code '.' (ordinary) or 'A'..'Z', '_' (special).
// Any other code gives the ordinary missing value.
constexpr double MissingValue(char code) {
  if (!IsSpecialMissingCode(code)) return kOrdinaryMissing;
  const std::uint64_t tag = code == '_' ? kUnderscoreMissingTag
                                        : static_cast<std::uint8_t>(~static_cast<std::uint8_t>(code));
  return std::bit_cast<double>(kMissingMarkMask | (tag << kMissingTagShift));
}

// '.', 'A'..'Z' or '_' for a missing value; 0 for any other value. A missing
// pattern with an unknown tag reads as the ordinary missing value.
constexpr char MissingCode(double value) {
  if (!IsMissing(value)) return 0;
  const std::uint8_t tag = MissingTag(value);
  if (tag == kUnderscoreMissingTag) return '_';
  const auto letter = static_cast<char>(static_cast<std::uint8_t>(~tag));
  return letter >= 'A' && letter <= 'Z' ? letter : kOrdinaryMissingCode;
}

constexpr bool IsSpecialMissing(double value) {
  return IsMissing(value) && MissingCode(value) != kOrdinaryMissingCode;
}

static_assert(std::bit_cast<std::uint64_t>(MissingValue('B')) == 0xFFFFBD0000000000ull);
static_assert(std::bit_cast<std::uint64_t>(MissingValue('I')) == 0xFFFFB60000000000ull);
static_assert(std::bit_cast<std::uint64_t>(MissingValue('M')) == 0xFFFFB20000000000ull);
static_assert(std::bit_cast<std::uint64_t>(MissingValue('_')) == 0xFFFFD20000000000ull);
static_assert(MissingCode(kOrdinaryMissing) == '.');
static_assert(MissingCode(MissingValue('Z')) == 'Z');

}  // namespace nuv
