#pragma once
// Texts of numeric fields as data-set files hold them, for the tests that
// compare what the readers make of them with the C library's strtod
// (correctly rounded: glibc converts exactly, with its own multiple-precision
// code): random doubles of every magnitude printed in several ways, and
// edge cases of the conversion (long significands, values halfway between
// two doubles, subnormal values, exponents, signs, runs of exactly seven and
// eight digits on either side of the point). Every text is a number in a
// double's range, so strtod reads it without overflow or underflow to zero.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace decimal_field_texts {

inline const std::vector<std::string>& EdgeCaseTexts() {
  static const std::vector<std::string> texts = {
      // Runs of seven and eight digits on each side of the point.
      "1234567.1234567", "-1234567.1234567", "9999999.9999999", "12345678.5", "0.12345678", "1234567.",
      ".1234567", "-.1234567", "12345678", "0.00000001", "99999999.99999999", "0000000.0000001",
      // Long significands, correctly rounded only by a full conversion.
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031251", "0.30000000000000004",
      "3.14159265358979323846264338327950288419716939937510", "123456789012345678901234567890",
      "0.1000000000000000055511151231257827021181583404541015625",
      // Halfway between two doubles (ties to even) and just beside.
      "9007199254740993", "9007199254740995", "9007199254740993.0000000001", "9007199254740992.9999999999",
      "2.0000000000000002220446049250313080847263336181640625",
      // Subnormal and the smallest normal values.
      "4.9406564584124654e-324", "2.2250738585072011e-308", "2.2250738585072014e-308", "1e-310", "-3.4e-320",
      // Exponents.
      "1e22", "1e23", "1e-22", "1e-23", "1.7976931348623157e308", "-1.7976931348623157E+308", "2.5e-3",
      "2.5E+3", "5.e2", ".5e-1", "0e999999", "-0.0e-400", "1e0000001", "123e-05",
      // Signs and zeros.
      "+1.5", "-1.5", "+0", "-0", "-0.0", "0.", ".0", "000123.4500", "+.5"};
  return texts;
}

// `count` random texts: doubles as data look (normal, printed with six,
// nine or seventeen digits, fixed with three decimals, the shortest
// round-trip text) and doubles of any bit pattern (shortest text and
// seventeen digits).
inline std::vector<std::string> RandomTexts(std::uint64_t seed, int count) {
  std::mt19937_64 generator(seed);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::normal_distribution<double> normal(0.0, 100.0);
  const char* const formats[] = {"%.6g", "%.9g", "%.17g", "%.3f", "%.12e"};
  std::vector<std::string> texts;
  char buffer[512];
  while (static_cast<int>(texts.size()) < count) {
    const bool any_bits = generator() % 4 == 0;
    const double value = any_bits ? std::bit_cast<double>(bits(generator)) : normal(generator);
    if (!std::isfinite(value) || (value != 0 && std::fabs(value) < 1e-300)) continue;
    const auto kind = generator() % 6;
    if (kind == 5 || (any_bits && kind % 2 == 0)) {
      const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value);
      texts.emplace_back(buffer, shortest.ptr);
    } else {
      const char* format = any_bits ? "%.17g" : formats[kind];
      std::snprintf(buffer, sizeof buffer, format, value);
      texts.emplace_back(buffer);
    }
  }
  return texts;
}

}  // namespace decimal_field_texts
