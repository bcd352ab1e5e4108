/*
 * Walks a printf-style format once from left to right, copying plain characters and parsing each
 * '%' into a description that decides which arguments are taken from the list. Texts and single
 * characters are padded here, while numbers go to the C library through a rebuilt format with the
 * widths and precisions filled in. The list carries no types, so every read must match what the
 * caller passed; one wrong read shifts all those after it.
 */
#include "host/core/host_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/core/shown_text.h"

namespace nuvhost {

namespace {

// For width and precision, -1 means not given, which differs from 0: "%.0f" prints no decimals,
// "%f" the default six.
struct Conversion {
  std::string flags;
  int width = -1;
  bool width_from_args = false;
  int precision = -1;
  bool precision_from_args = false;
  std::string length;  // "", "l", "ll", "h", "z"
  char conversion = 0;
};

// Parses one conversion starting after '%'; returns the position after it.
const char* ParseConversion(const char* p, Conversion& conv) {
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) conv.flags += *p++;
  // A '*' is only noted here; the parser has no argument list, so FormatHostText reads the value
  // later, width before precision.
  if (*p == '*') {
    conv.width_from_args = true;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    conv.width = 0;
    while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      conv.precision_from_args = true;
      ++p;
    } else {
      // A point without digits counts as precision 0, as in C.
      conv.precision = 0;
      while (*p >= '0' && *p <= '9') conv.precision = conv.precision * 10 + (*p++ - '0');
    }
  }
  while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'L') conv.length += *p++;
  conv.conversion = *p;
  // At the end of the format the position stays on the terminator, so the caller's loop stops
  // instead of running past it.
  return *p != '\0' ? p + 1 : p;
}

// Widths count bytes, and a longer text is never cut: "ab" in width 5 becomes three spaces and
// "ab", or "ab" and three spaces with the '-' flag.
std::string Pad(std::string text, const Conversion& conv, int width) {
  if (width < 0 || static_cast<int>(text.size()) >= width) return text;
  const std::size_t fill = static_cast<std::size_t>(width) - text.size();
  if (conv.flags.find('-') != std::string::npos) return text + std::string(fill, ' ');
  return std::string(fill, ' ') + text;
}

std::string PrintfOne(const char* c_format, ...) {
  char buffer[512];
  std::va_list args;
  va_start(args, c_format);
  const int n = std::vsnprintf(buffer, sizeof buffer, c_format, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // n leaves out the terminator, so results up to 511 characters fit the buffer and longer ones
  // are formatted again at their exact size. The list is restarted because the first pass used it
  // up.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, c_format);
  std::vsnprintf(big.data(), big.size(), c_format, args);
  va_end(args);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// Negative widths and precisions are left out. "%-*.2f" with the argument 8 becomes "%-8.2f".
std::string NumericFormat(const Conversion& conv, int width, int precision, const char* length,
                          char conversion) {
  std::string f = "%" + conv.flags;
  if (width >= 0) f += std::to_string(width);
  if (precision >= 0) f += "." + std::to_string(precision);
  f += length;
  f += conversion;
  return f;
}

}  // namespace

std::string FormatHostText(const char* format, std::va_list args_in, TextArguments texts) {
  std::va_list args;
  va_copy(args, args_in);
  std::string out;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    ++p;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    Conversion conv;
    p = ParseConversion(p, conv);
    int width = conv.width;
    int precision = conv.precision;
    switch (conv.conversion) {
      case 'n':
        out += '\n';
        break;
      case 's': {
        const char* text = nullptr;
        int text_length = -1;
        // With (3, "abcdef") this pair yields "abc", unpadded because the number was a length and
        // not a width. Once a precision is present, '*' is an ordinary width again.
        if (conv.width_from_args && !conv.precision_from_args && conv.precision < 0) {
          // The host's pair: "%*s" is a text given as (length, pointer).
          text_length = va_arg(args, int);
          text = va_arg(args, const char*);
          width = -1;
        } else {
          if (conv.width_from_args) width = va_arg(args, int);
          if (conv.precision_from_args) precision = va_arg(args, int);
          if (texts == TextArguments::LengthPointer) text_length = va_arg(args, int);
          text = va_arg(args, const char*);
        }
        std::string value;
        if (text != nullptr) {
          // A negative length means the text runs to its terminator; a null pointer gives an empty
          // value, which is still padded.
          value = text_length >= 0 ? std::string(text, static_cast<std::size_t>(text_length))
                                   : std::string(text);
        }
        if (precision >= 0 && static_cast<int>(value.size()) > precision) {
          value.resize(static_cast<std::size_t>(precision));
        }
        // Shortening comes after the precision cut and before padding, so the width applies to the
        // excerpt.
        if (texts == TextArguments::LengthPointer && value.size() > kLongestWholeMessageArgument) {
          value = Excerpt(value);
        }
        out += Pad(value, conv, width);
        break;
      }
      case 'c': {
        if (conv.width_from_args) width = va_arg(args, int);
        out += Pad(std::string(1, static_cast<char>(va_arg(args, int))), conv, width);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        if (conv.width_from_args) width = va_arg(args, int);
        if (conv.precision_from_args) precision = va_arg(args, int);
        const bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
        // One 64-bit read serves all three lengths, which relies on long and size_t being as wide
        // as long long. An "h" value arrives promoted to int and takes the other branch.
        if (conv.length == "ll" || conv.length == "l" || conv.length == "z") {
          const long long v = va_arg(args, long long);
          out += PrintfOne(NumericFormat(conv, width, precision, "ll", conv.conversion).c_str(), v);
        } else {
          const int v = va_arg(args, int);
          if (is_signed) {
            out += PrintfOne(NumericFormat(conv, width, precision, "", conv.conversion).c_str(), v);
          } else {
            out += PrintfOne(NumericFormat(conv, width, precision, "", conv.conversion).c_str(),
                             static_cast<unsigned>(v));
          }
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        if (conv.width_from_args) width = va_arg(args, int);
        if (conv.precision_from_args) precision = va_arg(args, int);
        const double v = va_arg(args, double);
        out += PrintfOne(NumericFormat(conv, width, precision, "", conv.conversion).c_str(), v);
        break;
      }
      case 'p': {
        out += PrintfOne("%p", va_arg(args, void*));
        break;
      }
      case 't':
        out += ' ';
        break;
      default:
        // An unknown conversion is shown as written rather than consuming an
        // argument of unknown type.
        out += '%';
        // The conversion is 0 when the format ends in a lone '%', and then just the percent sign
        // is written.
        if (conv.conversion != 0) out += conv.conversion;
        break;
    }
  }
  va_end(args);
  return out;
}

}  // namespace nuvhost
