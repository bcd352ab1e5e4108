/*
 * Reads the numbers that the inline fast path leaves undecided. The text's form is checked first
 * and std::from_chars converts it afterwards, so both paths accept the same texts.
 */
#include "host/datasets/decimal_scanner.h"

#include <charconv>
#include <system_error>

namespace nuvhost::decimal_detail {

namespace {

// True when the text has the form [+-]digits[.digits][e[+-]digits] (or
// [+-].digits...); from_chars alone would also take "inf", "nan" and
// hexadecimal forms.
bool HasDecimalForm(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // The count spans both sides of the point, so "5." and ".5" pass while "+" and "." fail.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

DecimalScan ScanSlow(std::string_view text, double* value) {
  // A text that passes has at least one digit, so front() below never meets an empty view.
  if (!HasDecimalForm(text)) return DecimalScan::NotDecimal;
  // from_chars does not take a leading '+'.
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  double parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // For example, "1e400" has the right form but exceeds a double's largest value, so *value stays
  // unwritten.
  if (result.ec == std::errc::result_out_of_range) return DecimalScan::OutOfRange;
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return DecimalScan::NotDecimal;
  *value = parsed;
  return DecimalScan::Number;
}

}  // namespace nuvhost::decimal_detail
