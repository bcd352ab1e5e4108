#pragma once
// Reading a decimal number of a data-set file: [+-]digits[.digits][e[+-]digits]
// (or [+-].digits...), nothing before or after it. Most values of a file have
// few significant digits and a small exponent, and for those the value is
// found with one exact integer read and one floating-point operation
// (Clinger's fast path): the significand has at most 15 significant digits,
// so it is an exact double, and 10^k for |k| <= 22 is an exact double too, so
// the one product or quotient is correctly rounded, exactly as a full
// conversion would round it. The file reader's loop reads the commonest
// form of these (up to seven digits each side of the point, no exponent)
// eight characters at a time (digit_words.h). Every other value goes to
// std::from_chars, which is correctly rounded as well: the double read for a
// text is the same whichever path reads it.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/datasets/digit_words.h"

namespace nuvhost {

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the fast path needs double arithmetic evaluated in double precision"
#endif

enum class DecimalScan {
  Number,      // *value holds the number
  NotDecimal,  // the text is not of the form above (or is empty)
  OutOfRange,  // it is, but a double cannot hold it (its magnitude is too large or too small)
};

namespace decimal_detail {

inline constexpr int kMaxFastDigits = 15;  // 10^15 < 2^53: any such significand is an exact double
inline constexpr int kMaxExactPower = 22;  // 10^22 is the largest power of ten that is an exact double
// Digits of the significand, leading and trailing zeros included, beyond
// which the full conversion reads the number (and the counts stay small).
inline constexpr int kMaxFastLength = 64;
// Beyond this many exponent digits the value is surely out of a double's
// range or zero; the full conversion decides which.
inline constexpr int kMaxExponentDigits = 6;

inline constexpr double kExactPowers[kMaxExactPower + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The form checked again and the value read in full (from_chars).
DecimalScan ScanSlow(std::string_view text, double* value);

enum class FastScan { Number, NotDecimal, Undecided };

// The fast path on the number that begins at `at` (no blanks before it):
// reads as far as the number goes, leaves *stop on the first character after
// it, and gives Number with *value, NotDecimal when there is no number there
// (no digit, or an exponent without digits), or Undecided when the number
// needs the full conversion (more than 15 significant digits or more than
// 64 digits in all, a power of ten that is not exact, a long exponent),
// without writing *value.
inline FastScan ScanFastPrefix(const char* at, const char* end, double* value, const char** stop) {
  bool negative = false;
  if (at < end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  std::uint64_t significand = 0;
  int significant_digits = 0;  // digits counted from the first non-zero one
  int digits = 0;              // all digits of the significand
  int exponent = 0;            // the power of ten that scales the integer significand
  while (at < end && IsDigit(*at)) {
    if (significand != 0 || *at != '0') {
      significand = significand * 10 + static_cast<std::uint64_t>(*at - '0');
      ++significant_digits;
    }
    ++digits;
    ++at;
    if (significant_digits > kMaxFastDigits || digits > kMaxFastLength) return FastScan::Undecided;
  }
  if (at < end && *at == '.') {
    ++at;
    while (at < end && IsDigit(*at)) {
      if (significand != 0 || *at != '0') {
        significand = significand * 10 + static_cast<std::uint64_t>(*at - '0');
        ++significant_digits;
      }
      ++digits;
      --exponent;
      ++at;
      if (significant_digits > kMaxFastDigits || digits > kMaxFastLength) return FastScan::Undecided;
    }
  }
  if (digits == 0) return FastScan::NotDecimal;
  if (at < end && (*at == 'e' || *at == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < end && (*at == '+' || *at == '-')) {
      exponent_negative = *at == '-';
      ++at;
    }
    int written = 0;
    int exponent_digits = 0;
    while (at < end && IsDigit(*at)) {
      written = written * 10 + (*at - '0');
      ++exponent_digits;
      ++at;
      if (exponent_digits > kMaxExponentDigits) return FastScan::Undecided;
    }
    if (exponent_digits == 0) return FastScan::NotDecimal;
    exponent += exponent_negative ? -written : written;
  }
  double magnitude = static_cast<double>(significand);  // exact: below 10^15
  if (significand != 0) {
    if (exponent < -kMaxExactPower || exponent > kMaxExactPower) return FastScan::Undecided;
    magnitude = exponent < 0 ? magnitude / kExactPowers[-exponent] : magnitude * kExactPowers[exponent];
  }
  *value = negative ? -magnitude : magnitude;
  *stop = at;
  return FastScan::Number;
}

// Bytes that must be readable from the start of a number for
// ScanShortPrefix: a sign, eight characters of the integer part, the point
// and eight characters of the fraction.
inline constexpr std::ptrdiff_t kShortScanBytes = 1 + digit_words::kWordDigits + 1 + digit_words::kWordDigits;

inline constexpr std::uint64_t kIntegerPowers[digit_words::kWordDigits] = {1,     10,     100,     1000,
                                                                           10000, 100000, 1000000, 10000000};

// ScanFastPrefix for the form most files hold, [+-]digits[.digits] with at
// most seven digits on each side of the point and no exponent, read eight
// characters at a time; anything else (or fewer than kShortScanBytes bytes
// before `end`) is read by ScanFastPrefix. The significand has at most 14
// digits, an exact double, and the power of ten at most 7, so the value is
// the one ScanFastPrefix finds, by the same one division.
inline FastScan ScanShortPrefix(const char* start, const char* end, double* value, const char** stop) {
  if (end - start < kShortScanBytes) return ScanFastPrefix(start, end, value, stop);
  const char* at = start;
  const bool negative = *at == '-';
  if (negative || *at == '+') ++at;
  const std::uint64_t whole_word = digit_words::LoadWord(at);
  const int whole_digits = digit_words::LeadingDigitCount(whole_word);
  if (whole_digits == digit_words::kWordDigits) return ScanFastPrefix(start, end, value, stop);
  // One digit before the point is the commonest case: read it alone.
  std::uint64_t significand = 0;
  if (whole_digits == 1) {
    significand = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
  } else if (whole_digits > 1) {
    significand = digit_words::DigitsValue(whole_word, whole_digits);
  }
  at += whole_digits;
  int fraction_digits = 0;
  if (*at == '.') {
    ++at;
    const std::uint64_t fraction_word = digit_words::LoadWord(at);
    fraction_digits = digit_words::LeadingDigitCount(fraction_word);
    if (fraction_digits == digit_words::kWordDigits) return ScanFastPrefix(start, end, value, stop);
    if (fraction_digits > 0) {
      significand = significand * kIntegerPowers[fraction_digits] +
                    digit_words::DigitsValue(fraction_word, fraction_digits);
      at += fraction_digits;
    }
  }
  if (whole_digits + fraction_digits == 0 || *at == 'e' || *at == 'E') {
    return ScanFastPrefix(start, end, value, stop);
  }
  // Below 10^14: the signed conversion is exact and needs no sign test.
  const double magnitude = static_cast<double>(static_cast<std::int64_t>(significand)) /
                           kExactPowers[fraction_digits];
  *value = negative ? -magnitude : magnitude;
  *stop = at;
  return FastScan::Number;
}

// The fast path on the whole of `text`: Undecided when the text needs the
// full conversion, without writing *value.
inline FastScan ScanFast(std::string_view text, double* value) {
  const char* const end = text.data() + text.size();
  const char* stop = end;
  double read = 0;
  const FastScan scan = ScanFastPrefix(text.data(), end, &read, &stop);
  if (scan != FastScan::Number) return scan;
  if (stop != end) return FastScan::NotDecimal;
  *value = read;
  return FastScan::Number;
}

}  // namespace decimal_detail

// Reads all of `text` (no blanks around it). *value is written only for
// Number. Inline for the file reader's loop.
inline DecimalScan ScanDecimal(std::string_view text, double* value) {
  switch (decimal_detail::ScanFast(text, value)) {
    case decimal_detail::FastScan::Number:
      return DecimalScan::Number;
    case decimal_detail::FastScan::NotDecimal:
      return DecimalScan::NotDecimal;
    case decimal_detail::FastScan::Undecided:
      break;
  }
  return decimal_detail::ScanSlow(text, value);
}

}  // namespace nuvhost
