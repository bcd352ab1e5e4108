/*
 * Keeps host-owned texts behind opaque handles and formats printf-like messages that can print
 * them. A handle is the address of a stored value, and the store looks it up among its live
 * addresses before it gives the value back. The formatter walks the format string once, parses
 * each conversion into a small record and takes the arguments in order from a single list shared
 * by its helpers. Numbers go on to snprintf with a rebuilt pattern, while texts and handles are
 * copied directly.
 */
#include "host/output/text_values.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace nuvhost::ozr {

namespace {

// The slashes keep the two numbers apart: group 1 with number 23 gives "1/23/", group 12 with
// number 3 gives "12/3/". The text comes last, so slashes inside it cause no clash.
std::string TextKey(const OutputText& text) {
  std::string key = std::to_string(text.group);
  key += '/';
  key += std::to_string(text.number);
  key += '/';
  key += text.text;
  return key;
}

}  // namespace

void* TextValueStore::Make(OutputText text) {
  // The key is built first because the text is moved into the new value below.
  std::string key = TextKey(text);
  if (auto found = by_text_.find(key); found != by_text_.end()) {
    return const_cast<TextValue*>(found->second);
  }
  // Each value has its own allocation, so its address, which is the handle, stays the same when
  // the vector grows.
  values_.push_back(std::make_unique<TextValue>(TextValue{std::move(text)}));
  TextValue* value = values_.back().get();
  live_.insert(value);
  by_text_.emplace(std::move(key), value);
  return value;
}

// The handle is compared as a bare address and not read through, so a pointer from elsewhere gives
// null.
const TextValue* TextValueStore::Find(const void* handle) const {
  if (handle == nullptr || !live_.contains(handle)) return nullptr;
  return static_cast<const TextValue*>(handle);
}

void TextValueStore::Clear() {
  // The two indexes hold plain pointers, so they go before the values that own the memory. Handles
  // given out earlier must not be used after this.
  by_text_.clear();
  live_.clear();
  values_.clear();
}

namespace {

enum class LengthModifier { None, Short, Long, LongLong, Size };

struct Conversion {
  std::string flags;
  int width = -1;  // -1: none
  bool width_from_argument = false;
  int precision = -1;  // -1: none
  LengthModifier length = LengthModifier::None;
  char specifier = 0;
};

// Reads "%[flags][width][.precision][length]conversion" starting after the '%';
// returns the position after the specifier, or null when the text ends first.
const char* ParseConversion(const char* p, Conversion& c, std::va_list* args) {
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) c.flags.push_back(*p++);
  if (*p == '*') {
    c.width_from_argument = true;
    c.width = va_arg(*args, int);
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    c.width = 0;
    while (*p >= '0' && *p <= '9') c.width = c.width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      c.precision = va_arg(*args, int);
      ++p;
    } else {
      // A point without digits means precision 0, as in printf: "%.f" prints no decimals.
      c.precision = 0;
      while (*p >= '0' && *p <= '9') c.precision = c.precision * 10 + (*p++ - '0');
    }
  }
  if (*p == 'h') {
    c.length = LengthModifier::Short;
    ++p;
    if (*p == 'h') ++p;
  } else if (*p == 'l') {
    c.length = LengthModifier::Long;
    ++p;
    if (*p == 'l') {
      c.length = LengthModifier::LongLong;
      ++p;
    }
  } else if (*p == 'z') {
    c.length = LengthModifier::Size;
    ++p;
  }
  if (*p == '\0') return nullptr;
  c.specifier = *p;
  return p + 1;
}

// Star widths and precisions are already numbers here, so the pattern asks snprintf for one
// argument: "%*.2f" with width 8 becomes "%8.2f". A negative width or precision is left out.
std::string NumberPattern(const Conversion& c, const char* length_text) {
  std::string pattern = "%" + c.flags;
  if (c.width >= 0) pattern += std::to_string(c.width);
  if (c.precision >= 0) pattern += "." + std::to_string(c.precision);
  pattern += length_text;
  pattern.push_back(c.specifier);
  return pattern;
}

template <typename T>
std::string FormatOne(const std::string& pattern, T value) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, pattern.c_str(), value);
  if (n < 0) return {};
  // snprintf returns the length without the terminator, so 511 characters still fit the buffer and
  // 512 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string FormatSignedInteger(const Conversion& c, std::va_list* args) {
  switch (c.length) {
    case LengthModifier::Long:
      return FormatOne(NumberPattern(c, "l"), va_arg(*args, long));
    case LengthModifier::LongLong:
      return FormatOne(NumberPattern(c, "ll"), va_arg(*args, long long));
    case LengthModifier::Size:
      return FormatOne(NumberPattern(c, "z"), va_arg(*args, std::size_t));
    default:
      return FormatOne(NumberPattern(c, ""), va_arg(*args, int));
  }
}

std::string FormatUnsignedInteger(const Conversion& c, std::va_list* args) {
  switch (c.length) {
    case LengthModifier::Long:
      return FormatOne(NumberPattern(c, "l"), va_arg(*args, unsigned long));
    case LengthModifier::LongLong:
      return FormatOne(NumberPattern(c, "ll"), va_arg(*args, unsigned long long));
    case LengthModifier::Size:
      return FormatOne(NumberPattern(c, "z"), va_arg(*args, std::size_t));
    default:
      return FormatOne(NumberPattern(c, ""), va_arg(*args, unsigned int));
  }
}

std::string FormatText(const Conversion& c, std::va_list* args) {
  const char* text = va_arg(*args, const char*);
  // The argument has been taken by now, so the next conversion stays in step even though this one
  // prints nothing.
  if (text == nullptr) return {};
  // "%*s" and "%Ns" name the exact length of a text that need not end in a
  // terminator; a negative length means a terminated text.
  if (c.width >= 0) return std::string(text, static_cast<std::size_t>(c.width));
  std::size_t length = std::strlen(text);
  if (c.precision >= 0 && static_cast<std::size_t>(c.precision) < length) {
    length = static_cast<std::size_t>(c.precision);
  }
  return std::string(text, length);
}

}  // namespace

std::string FormatHostText(const char* format, std::va_list args, const TextValueStore& store) {
  std::string out;
  if (format == nullptr) return out;
  // The helpers advance one list through a pointer; a copy of the caller's
  // list makes that portable whatever type va_list is.
  std::va_list list;
  va_copy(list, args);
  std::va_list* const arguments = &list;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    Conversion c;
    const char* next = ParseConversion(p, c, arguments);
    if (next == nullptr) {
      // An unfinished conversion at the end is copied from its percent sign on: "50%" stays "50%".
      out.append(start);
      break;
    }
    p = next;
    switch (c.specifier) {
      case 'd':
      case 'i':
        out += FormatSignedInteger(c, arguments);
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        out += FormatUnsignedInteger(c, arguments);
        break;
      case 'c':
        out += FormatOne(NumberPattern(c, ""), va_arg(*arguments, int));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        out += FormatOne(NumberPattern(c, ""), va_arg(*arguments, double));
        break;
      case 's':
        out += FormatText(c, arguments);
        break;
      case 'k': {
        const TextValue* value = store.Find(va_arg(*arguments, void*));
        if (value != nullptr) out += value->value.text;
        break;
      }
      default:
        out.append(start, p);
        break;
    }
  }
  // This must pair with the va_copy above. An unfinished conversion leaves the loop by break, not
  // by return, so the list is still ended.
  va_end(list);
  return out;
}

}  // namespace nuvhost::ozr
