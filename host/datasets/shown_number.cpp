/*
 * Writes a number as text: ShownNumber sorts out missing and non-finite values, and BestNumber
 * fits the rest to a width.
 */
#include "host/datasets/shown_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/datasets/missing_value_text.h"

namespace nuvhost {

namespace {

constexpr int kMostWidth = 40;
constexpr int kMostSignificantDigits = 17;

std::string PrintDigits(const char* format, int precision, double value) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, precision, value);
  if (n < 0) return {};
  return std::string(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

}  // namespace

std::string BestNumber(double value, int width) {
  width = std::clamp(width, 1, kMostWidth);
  if (value == 0) return "0";
  // Drops one digit at a time until the text fits: at width 12, 1/3 takes 14 characters with 12
  // digits and fits with 10.
  for (int digits = std::min(width, kMostSignificantDigits); digits >= 1; --digits) {
    std::string text = PrintDigits("%.*g", digits, value);
    if (static_cast<int>(text.size()) <= width) return text;
  }
  // Here the width may be exceeded: 1000000 at width 3 still gives 1e+06.
  return PrintDigits("%.*e", 0, value);
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Inf" : "Inf";
}

std::string ShownNumber(double value) {
  // Missing values are NaNs too, so they must be picked out before the finite test.
  if (nuv::IsMissing(value)) return MissingValueText(nuv::MissingTag(value));
  if (!std::isfinite(value)) return NonFiniteText(value);
  return BestNumber(value, kShownNumberWidth);
}

}  // namespace nuvhost
