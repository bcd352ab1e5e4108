#pragma once
// Eight characters of a text read as one 64-bit word, so that a run of up to
// eight decimal digits is found and converted with a few word operations
// instead of a loop over its characters. The word holds the characters in
// text order from its lowest byte (a little-endian load), so the first
// digit, the most significant one, is the lowest byte; carries of an
// addition move from a byte to the byte of the next character.
#include <bit>
#include <cstdint>
#include <cstring>

namespace nuvhost::digit_words {

static_assert(std::endian::native == std::endian::little, "digit words are read as little-endian words");

inline constexpr int kWordDigits = 8;
inline constexpr std::uint64_t kEveryByte = 0x0101010101010101;
inline constexpr std::uint64_t kZeroCharacters = 0x30 * kEveryByte;  // '0' in every byte
inline constexpr std::uint64_t kTopBits = 0x80 * kEveryByte;

// The eight characters that begin at `at` (all eight must be readable).
inline std::uint64_t LoadWord(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// How many of the word's characters, from the first, are digits '0'-'9'
// (0 to 8). Each byte less '0' (an exclusive or: a digit becomes 0-9, any
// other character something else) gets its top bit set when it is above 9:
// either it was 0x80 or above already, or adding 0x76 carries it there. An
// addition that leaves a byte can only start at a byte that is not a digit,
// so it changes bytes after the first non-digit only, which are not looked
// at.
inline int LeadingDigitCount(std::uint64_t word) {
  const std::uint64_t values = word ^ kZeroCharacters;
  const std::uint64_t above_nine = (values | (values + 0x76 * kEveryByte)) & kTopBits;
  return above_nine == 0 ? kWordDigits : std::countr_zero(above_nine) / 8;
}

// The value of the first `count` (1-8) characters of the word, all digits.
// They are moved to the top of the word (the bytes below become leading
// zeros, the characters after them fall off), then pairs of digits are
// joined into bytes of 0-99, pairs of those into 0-9999, and the two halves
// into the value, with no carry between the parts at any stage.
inline std::uint64_t DigitsValue(std::uint64_t word, int count) {
  std::uint64_t digits = (word ^ kZeroCharacters) << (8 * (kWordDigits - count));
  // Byte 2k becomes 10 * digit(2k) + digit(2k + 1).
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;                          // bytes 0 and 4
  constexpr std::uint64_t kHighWeights = 100 + (std::uint64_t{1000000} << 32);  // for bytes 0 and 4
  constexpr std::uint64_t kLowWeights = 1 + (std::uint64_t{10000} << 32);       // for bytes 2 and 6
  return ((digits & kPairs) * kHighWeights + ((digits >> 16) & kPairs) * kLowWeights) >> 32;
}

}  // namespace nuvhost::digit_words
