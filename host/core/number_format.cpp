/*
 * Turns doubles into text, either for a field of limited width or as the shortest form that reads
 * back unchanged. FormatNumber settles missing and infinite values first, then tries the requested
 * decimals, the best fixed form, scientific notation and finally stars.
 */
#include "host/core/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nuvhost {

namespace {
constexpr int kBestDecimals = 99;
constexpr int kMaxDigits = 17;

bool IsMissingPattern(double value, char* tag) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Only NaNs whose top 16 bits are all set carry a tag; an ordinary NaN fails here and
  // FormatNumber shows it as a plain point.
  if ((bits >> 48) != 0xFFFF) return false;
  const auto t = static_cast<unsigned char>((bits >> 40) & 0xFF);
  *tag = t == 0xD1 ? '\0' : static_cast<char>(t);
  return true;
}

std::string Fixed(double value, int decimals) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}
}  // namespace

std::string RoundTripText(double value) {
  char buffer[64];
  for (int digits = 1; digits <= kMaxDigits; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) return buffer;
  }
  // Reached by NaN, which equals nothing, itself included.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string FormatNumber(double value, int width, int decimals) {
  char tag = 0;
  if (IsMissingPattern(value, &tag)) {
    if (tag >= 'A' && tag <= 'Z') return std::string(".") + tag;
    if (tag == '_') return "._";
    return ".";
  }
  if (std::isnan(value)) return ".";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (width <= 0) width = 12;
  if (decimals != kBestDecimals && decimals >= 0) {
    std::string text = Fixed(value, decimals);
    // Too wide falls through: 12345.678 with width 6 and 2 decimals becomes 12346.
    if (static_cast<int>(text.size()) <= width) return text;
  }
  // Best choice: as many decimals as fit, else scientific notation.
  for (int d = std::min(width - 2, 10); d >= 0; --d) {
    std::string text = Fixed(value, d);
    if (static_cast<int>(text.size()) <= width) {
      // Too few significant digits would show: 1e-10 in width 12 becomes 1.00000E-10 instead of
      // 0.0000000001.
      if (d > 0 && value != 0 && std::fabs(value) < std::pow(10.0, -d + 1) && width >= 8) break;
      return text;
    }
  }
  for (int d = std::max(width - 7, 0); d >= 0; --d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", d, value);
    if (static_cast<int>(std::strlen(buffer)) <= width) return buffer;
  }
  return std::string(static_cast<std::size_t>(width), '*');
}

}  // namespace nuvhost
