/*
 * Reads numeric fields into doubles, writes doubles as text, orders values for sorting and fills
 * fixed-width fields. The writers and CompareNumbers ask nuv::IsMissing before anything else, so
 * the finite test and the < comparisons see only values that carry no missing code.
 * WriteNumberText makes the full-precision text; AppendNumberText, NumberText and
 * FormatNumberInWidth are layered on it. No state is kept between calls, and the fixed-width
 * functions write no terminating null.
 */
#include "host/datasets/value_text.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/datasets/decimal_scanner.h"
#include "interface/missing_values.h"

namespace nuvhost {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Rank of a missing value in the sort order: ._ < . < .A < ... < .Z.
int MissingRank(double value) {
  const char code = nuv::MissingCode(value);
  if (code == '_') return 0;
  if (code == nuv::kOrdinaryMissingCode) return 1;
  // 'A' ranks 2 and 'Z' ranks 27, so the letters follow "._" (0) and "." (1).
  return 2 + (code - 'A');
}

}  // namespace

// Strips spaces only; a trailing tab stays, unlike in TrimBlanks.
std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (UpperAscii(left[i]) != UpperAscii(right[i])) return false;
  }
  return true;
}

std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& ch : key) ch = UpperAscii(ch);
  return key;
}

bool IsForeignMissingSpelling(std::string_view text) {
  return text == "NA" || text == "NaN" || text == "nan";
}

bool ParseNumericField(std::string_view field, double* value, bool* out_of_range) {
  *out_of_range = false;
  const std::string_view text = TrimBlanks(field);
  if (text.empty() || text == "." || IsForeignMissingSpelling(text)) {
    *value = nuv::kOrdinaryMissing;
    return true;
  }
  // The letter is raised to upper case first, so ".a" and ".A" store the same value.
  if (text.size() == 2 && text[0] == '.' && nuv::IsSpecialMissingCode(UpperAscii(text[1]))) {
    *value = nuv::MissingValue(UpperAscii(text[1]));
    return true;
  }
  // Both failures return false; only *out_of_range, cleared on entry, tells a number too large or
  // small from text that is no number.
  switch (ScanDecimal(text, value)) {
    case DecimalScan::Number:
      return true;
    case DecimalScan::OutOfRange:
      *out_of_range = true;
      return false;
    case DecimalScan::NotDecimal:
      break;
  }
  return false;
}

std::string NumberText(double value) {
  std::string text;
  AppendNumberText(text, value);
  return text;
}

char* WriteNumberText(double value, char* out) {
  if (nuv::IsMissing(value)) {
    const char code = nuv::MissingCode(value);
    *out++ = '.';
    if (code != nuv::kOrdinaryMissingCode) *out++ = code;
    return out;
  }
  if (!std::isfinite(value)) return nullptr;
  // Without a precision argument, to_chars gives the shortest text that reads back as the same
  // double, whatever the locale. That takes at most 24 characters, so the buffer suffices.
  const std::to_chars_result written = std::to_chars(out, out + kMaxNumberTextBytes, value);
  assert(written.ec == std::errc{});
  return written.ptr;
}

bool AppendNumberText(std::string& text, double value) {
  std::array<char, kMaxNumberTextBytes> buffer;
  char* end = WriteNumberText(value, buffer.data());
  if (end == nullptr) return false;
  text.append(buffer.data(), end);
  return true;
}

void FormatNumberInWidth(double value, int width, char* out) {
  if (width <= 0) return;
  const auto field = static_cast<std::size_t>(width);
  std::string text;
  if (nuv::IsMissing(value)) {
    const char code = nuv::MissingCode(value);
    // One character without the dot, unlike WriteNumberText: .A shows as "A".
    text.assign(1, code);
  } else if (!std::isfinite(value)) {
    text = ".";
  } else {
    if (value == 0) value = 0;  // no "-0" among formatted values
    text = NumberText(value);
    if (text.size() > field) {
      text.clear();
      std::array<char, 40> buffer{};
      // The shortest text did not fit, so precision drops until one does. With 1234.5678 in width
      // 6, seven digits give "1234.568" (8 characters), six "1234.57" (7) and five "1234.6", which
      // fits.
      for (int digits = 16; digits >= 1; --digits) {
        const int length = std::snprintf(buffer.data(), buffer.size(), "%.*g", digits, value);
        if (length > 0 && static_cast<std::size_t>(length) <= field) {
          text.assign(buffer.data(), static_cast<std::size_t>(length));
          break;
        }
      }
    }
  }
  // Text is still empty when no precision fitted: 1234.5678 in width 2 fails even as "1e+03" and
  // becomes "**".
  if (text.empty() || text.size() > field) {
    std::memset(out, '*', field);
    return;
  }
  const std::size_t pad = field - text.size();
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text.data(), text.size());
}

void CopyPadded(std::string_view text, std::size_t width, char* out) {
  const std::size_t used = std::min(text.size(), width);
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (used > 0) std::memcpy(out, text.data(), used);
  std::memset(out + used, ' ', width - used);
}

int CompareNumbers(double left, double right) {
  const bool left_missing = nuv::IsMissing(left);
  const bool right_missing = nuv::IsMissing(right);
  if (left_missing || right_missing) {
    // Exactly one side is missing here or on the next line, and it sorts below every number.
    if (!right_missing) return -1;
    if (!left_missing) return 1;
    return MissingRank(left) - MissingRank(right);
  }
  if (left < right) return -1;
  if (right < left) return 1;
  return 0;
}

int CompareTexts(std::string_view left, std::string_view right) {
  left = TrimTrailingBlanks(left);
  right = TrimTrailingBlanks(right);
  const std::size_t shared = std::min(left.size(), right.size());
  if (shared > 0) {
    const int common = std::memcmp(left.data(), right.data(), shared);
    if (common != 0) return common;
  }
  // The shared bytes are equal, so the shorter text sorts first. No blank padding is imagined: "a"
  // comes before "a" plus a tab, though a tab is less than a space.
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace nuvhost
