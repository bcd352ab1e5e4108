/*
 * Turns one output cell into the text shown for it. Texts, integers and missing values are settled
 * by the cell's kind alone; a finite number tries its format name first, then the given decimals,
 * and last the automatic form for the width. An unknown name, or a plain one with neither width
 * nor decimals, falls through to those later steps. Parsing a name reports no failure: parts that
 * are absent keep their defaults.
 */
#include "host/output/value_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "host/datasets/missing_value_text.h"

namespace nuvhost::ozr {

namespace {

enum class FormatKind { None, Fixed, PValue, Best, Exponent };

struct ParsedFormat {
  FormatKind kind = FormatKind::None;
  int width = -1;
  int decimals = -1;
};

// "NAMEw.d", "NAMEw." or "w.d"; the name decides the kind.
ParsedFormat ParseFormatName(std::string_view text) {
  ParsedFormat parsed;
  std::size_t i = 0;
  std::string name;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
    ++i;
  }
  // Without a digit the target keeps its -1, which later means not given. The cap at 999 keeps a
  // long run of digits from overflowing the int.
  auto read_number = [&](int& into) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return;
    into = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      into = std::min(into * 10 + (text[i] - '0'), 999);
      ++i;
    }
  };
  read_number(parsed.width);
  if (i < text.size() && text[i] == '.') {
    ++i;
    read_number(parsed.decimals);
  }
  if (name.empty() || name == "F") {
    parsed.kind = FormatKind::Fixed;
  } else if (name == "PVALUE") {
    parsed.kind = FormatKind::PValue;
  } else if (name == "BEST" || name == "D") {
    parsed.kind = FormatKind::Best;
  } else if (name == "E") {
    parsed.kind = FormatKind::Exponent;
  }
  return parsed;
}

std::string Printf(const char* format, int precision, double value) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, precision, value);
  if (n < 0) return {};
  // When the text is too long snprintf returns the full length, so the copy stops at the 511
  // characters the buffer holds.
  return std::string(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

std::string Fixed(double value, int decimals) {
  return Printf("%.*f", std::clamp(decimals, 0, kMostFixedDecimals), value);
}

// "<.0001" below the smallest value the decimals show, else fixed decimals.
std::string PValue(double value, int width, int decimals) {
  // A width of 6 leaves 4 decimals, after the point and the "<" or "0" before it.
  if (decimals < 0) decimals = width > 2 ? width - 2 : 4;
  // At least one decimal is needed, since the string below is built from decimals - 1 zeros.
  decimals = std::clamp(decimals, 1, kMostFixedDecimals);
  if (value < std::pow(10.0, -decimals))
    return "<." + std::string(static_cast<std::size_t>(decimals - 1), '0') + "1";
  return Fixed(value, decimals);
}

}  // namespace

std::string FormatValue(const OutputCell& cell, const ValueFormat& format) {
  switch (cell.kind) {
    case CellKind::Empty:
      return {};
    case CellKind::Text:
      return cell.text;
    case CellKind::Missing:
      return MissingValueText(cell.missing_tag);
    case CellKind::Integer:
      return std::to_string(cell.integer);
    case CellKind::Number:
      break;
  }
  const double value = cell.number;
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (!format.format.empty()) {
    const ParsedFormat parsed = ParseFormatName(format.format);
    const int width = parsed.width > 0 ? parsed.width : format.width;
    switch (parsed.kind) {
      case FormatKind::PValue:
        return PValue(value, width, parsed.decimals);
      case FormatKind::Fixed:
        if (parsed.decimals >= 0) return Fixed(value, parsed.decimals);
        // "F10." means no decimals; a bare "F" goes on to the decimals in the ValueFormat.
        if (parsed.width > 0) return Fixed(value, 0);
        break;
      case FormatKind::Best:
        return BestNumber(value, width > 0 ? width : kDefaultNumberWidth);
      case FormatKind::Exponent:
        // Seven places go to the sign, the first digit, the point and a four-character exponent:
        // width 12 leaves 5 decimals, as in "-1.23457e+10".
        return Printf("%.*e", std::clamp((width > 0 ? width : kDefaultNumberWidth) - 7, 1, 16), value);
      case FormatKind::None:
        break;
    }
  }
  if (format.decimals >= 0 && format.decimals <= kMostFixedDecimals) return Fixed(value, format.decimals);
  return BestNumber(value, format.width > 0 ? format.width : kDefaultNumberWidth);
}

}  // namespace nuvhost::ozr
