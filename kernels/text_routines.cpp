/*
 * Handles counted, blank-padded text and a few numeric conversions for the rest of the module. The
 * padded comparisons share one template that takes a byte mapping, so plain and upper-cased
 * comparison differ only in that mapping. Text routines work on the caller's buffers and mostly
 * treat a null pointer as empty text. Collation, option lists and listing state come from the
 * host, so the routines that need them depend on its current session state.
 */
#include "kernels/text_routines.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "distributions/safe_exp_pow.h"
#include "interface/listing.h"
#include "kernels/vector_kernels.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

// Sign of the comparison at 0-based position k.
inline int Difference(bool first_sorts_first, std::int64_t k) noexcept {
  // Counting from 1 keeps a difference at the first byte apart from the 0 that means equal: "AB"
  // against "AC" differs at k = 1 and gives -2.
  return static_cast<int>(first_sorts_first ? -(k + 1) : (k + 1));
}

// The shared blank-padded comparison; `map` turns each byte into the value
// that is compared (identity or the host's upper-case table).
template <typename Map>
int ComparePaddedMapped(const unsigned char* a, std::int64_t alen, const unsigned char* b, std::int64_t blen,
                        unsigned char pad, Map map) noexcept {
  const std::int64_t common = alen < blen ? alen : blen;
  for (std::int64_t k = 0; k < common; ++k) {
    const unsigned char x = map(a[k]);
    const unsigned char y = map(b[k]);
    if (x != y) return Difference(x < y, k);
  }
  if (alen == blen) return 0;
  // The side that has run out counts as the pad.
  const bool a_longer = alen > blen;
  // Only the longer text still has bytes, so each is compared with the pad. For "AB" against "AB"
  // plus a tab, the tab (0x09) is below the blank, so the longer second text sorts first and the
  // result is +3.
  const unsigned char* rest = a_longer ? a : b;
  const std::int64_t end = a_longer ? alen : blen;
  // The pad goes through the same mapping as the text, otherwise a mapping that changes it would
  // make padded texts unequal.
  const unsigned char padded = map(pad);
  for (std::int64_t k = common; k < end; ++k) {
    const unsigned char x = map(rest[k]);
    if (x != padded) {
      const bool longer_sorts_first = x < padded;
      return Difference(a_longer ? longer_sorts_first : !longer_sorts_first, k);
    }
  }
  return 0;
}

constexpr auto kIdentity = [](unsigned char c) noexcept { return c; };

// Offsets in the host's collation object that the comparison reads.
constexpr std::size_t kCollationActiveFlag = 72;

// Missing values ordered by c = NOT(tag byte): '-' first, then '.', then the
// lettered ones. The tag that stands for ">" is compared as a number.
constexpr std::uint8_t kNumericTagChar = '>';
// Subtracting 62 puts 'A' (65) at rank 3, directly after '.', and 'Z' (90) at rank 28.
int MissingRank(std::uint8_t c) noexcept {
  if (c == '-') return 1;
  if (c == '.') return 2;
  return static_cast<int>(c) - 62;
}
inline std::uint8_t TagChar(double x) noexcept {
  // The tag is stored complemented in bits 40 to 47 of the double: a byte of 0xD1 there becomes
  // 0x2E, which is '.'.
  return static_cast<std::uint8_t>(~static_cast<std::uint8_t>(std::bit_cast<std::uint64_t>(x) >> 40));
}

constexpr double kHugePowerExponent = machine::kRootLargestFourteenDigits;
constexpr double kLogLargestDouble = machine::kLogLargest;
constexpr double kLogUnderflow = -708.3964185;
// Being slightly above 1, this factor pushes the estimated logarithm outward, so borderline powers
// count as overflow or underflow instead of being computed.
constexpr double kPowerLogScale = 1.0000000000000007;
// 104 ln 2: below it repeated squaring stays exact enough and cannot overflow.
constexpr double kRepeatedSquaringLimit = 72.0873067782343;
constexpr double kIntegerExponentLimit = 2147483647.0;

constexpr int kSwitchListOption = 4163;
constexpr int kSwitchListSize = 1024;
constexpr std::uint8_t kNameCharClass = 0x07;

}  // namespace

// ---- lengths and copies ----

std::int64_t StringLength(const char* text) noexcept {
  return text == nullptr ? 0 : static_cast<std::int64_t>(std::strlen(text));
}

// Counts 16-bit units, so a surrogate pair counts as two.
std::int64_t WideLength(const char16_t* text) noexcept {
  if (text == nullptr) return 0;
  std::int64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::int64_t TrimmedLength(const char* text, std::int64_t len) noexcept {
  if (text == nullptr || len <= 0) return 0;
  while (len > 0 && text[len - 1] == kPadBlank) --len;
  return len;
}

int WidestTrimmedCell(const char* labels, int width, int stride, int count) noexcept {
  if (labels == nullptr || width <= 0) return 0;
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    // Widening the index before multiplying keeps the offset from overflowing int in a large
    // table.
    const auto len = static_cast<int>(TrimmedLength(labels + static_cast<std::int64_t>(i) * stride, width));
    if (len > widest) widest = len;
  }
  return widest;
}

int CopyPadded(const char* src, std::int64_t len, char* dest, int width) noexcept {
  const bool terminated = width < 0;
  // The complement lets a terminated buffer with no room for text be expressed: -1 means w = 0 and
  // -9 means w = 8.
  const int w = terminated ? ~width : width;
  if (src == nullptr) {
    if (terminated) {
      dest[0] = '\0';
    } else {
      std::memset(dest, kPadBlank, static_cast<std::size_t>(w));
    }
    return 0;
  }
  // A negative length copies nothing, and the clamp happens before the narrowing to int.
  const int n = static_cast<int>(len < w ? (len < 0 ? 0 : len) : w);
  std::memmove(dest, src, static_cast<std::size_t>(n));
  if (terminated) {
    dest[n] = '\0';
  } else if (n < w) {
    // Filling comes after the move, because with overlapping buffers the blanks could otherwise
    // destroy source bytes not yet read.
    std::memset(dest + n, kPadBlank, static_cast<std::size_t>(w - n));
  }
  return n;
}

int CopyBlankPadded(const char* src, std::int64_t len, char* dest, int width) noexcept {
  // Unlike in CopyPadded, a negative width has no special meaning here and nothing is written.
  if (width <= 0) return 0;
  const int n = src == nullptr ? 0 : static_cast<int>(len < width ? (len < 0 ? 0 : len) : width);
  if (n > 0) std::memmove(dest, src, static_cast<std::size_t>(n));
  std::memset(dest + n, kPadBlank, static_cast<std::size_t>(width - n));
  return n;
}

void JustifyText(char* text, int len, char how, int* length, int* start) noexcept {
  int first = 0;
  while (first < len && text[first] == kPadBlank) ++first;
  if (first == len) {
    if (length != nullptr) *length = 0;
    if (start != nullptr) *start = 0;
    return;
  }
  int end = len;
  while (end > first && text[end - 1] == kPadBlank) --end;
  const int span = end - first;
  int target = first;
  switch (how) {
    case 'L':
    case 'l':
      target = 0;
      break;
    case 'R':
    case 'r':
      target = len - span;
      break;
    case 'C':
    case 'c':
      // Four characters in a field of seven start at (7 - 4) / 2 = 1, leaving one blank on the
      // left and two on the right.
      target = (len - span) / 2;
      break;
    // Any other letter leaves the text where it is but still reports its length and start.
    default:
      break;
  }
  if (target != first) {
    std::memmove(text + target, text + first, static_cast<std::size_t>(span));
    // The move leaves remnants of the old text behind, so everything outside the new span is
    // blanked, and only after the move.
    for (int i = 0; i < len; ++i) {
      if (i < target || i >= target + span) text[i] = kPadBlank;
    }
  }
  if (length != nullptr) *length = span;
  if (start != nullptr) *start = target;
}

int CentringOffset(int width) {
  const auto* state = static_cast<const nuv::ListingStateRecord*>(HostListingState());
  // A line of 80 and a width of 60 give column 20 / 2 + 1 = 11. Text wider than the line starts at
  // column 1.
  if (state != nullptr && state->centring != 0 && state->line_size >= width) {
    return (state->line_size - width) / 2 + 1;
  }
  return 1;
}

// ---- searching ----

int FindByte(const char* text, int n, char ch) noexcept {
  if (text == nullptr) return -1;
  for (int i = 0; i < n; ++i) {
    if (text[i] == ch) return i;
  }
  return -1;
}

int AllBytesEqual(char ch, const char* text, int n) noexcept {
  // With n of 0 or less there is no byte to differ, so the answer is 1 and text is not read.
  for (int i = 0; i < n; ++i) {
    if (text[i] != ch) return 0;
  }
  return 1;
}

int FindAnyOf(const char* text, int len, const char* set, int setlen) noexcept {
  // An empty set counts as found at position 0, even when the text is null or empty, so this test
  // must come before the next one.
  if (setlen == 0) return 0;
  if (text == nullptr || set == nullptr || len <= 0) return -1;
  for (int i = 0; i < len; ++i) {
    if (FindByte(set, setlen, text[i]) >= 0) return i;
  }
  return -1;
}

char FirstCharInSet(const char* text, int len, const char* set, int setlen, char fallback) noexcept {
  if (text == nullptr || set == nullptr) return fallback;
  for (int i = 0; i < len; ++i) {
    if (FindByte(set, setlen, text[i]) >= 0) return text[i];
  }
  return fallback;
}

int FindSubstring(const char* text, int len, const char* pattern, int plen) noexcept {
  // An empty pattern matches at 0 whatever the text is. A null pattern with negative plen is
  // caught here, before strlen would read it.
  if (plen == 0 || (pattern == nullptr && plen < 0)) return 0;
  if (plen < 0) plen = static_cast<int>(std::strlen(pattern));
  if (plen == 0) return 0;
  if (text == nullptr || pattern == nullptr || len <= 0) return -1;
  for (int i = 0; i + plen <= len; ++i) {
    if (std::memcmp(text + i, pattern, static_cast<std::size_t>(plen)) == 0) return i;
  }
  return -1;
}

int CountedStringItem(const CountedStringBlock* list, int i, const char** text, int* len) noexcept {
  int number = 0;  // number of the first item of the current block
  for (const CountedStringBlock* block = list; block != nullptr; block = block->next) {
    // Items have variable length, so whole blocks are skipped by their last number before walking.
    // If the first block ends at item 2, item 4 is found in the next block by starting at number 3
    // and stepping over one item.
    if (i <= block->last_item) {
      const std::uint8_t* item = block->items;
      for (int k = number; k < i; ++k) item += 1 + item[0];
      *text = reinterpret_cast<const char*>(item + 1);
      *len = item[0];
      return 0;
    }
    number = block->last_item + 1;
  }
  return 1;
}

// ---- comparisons ----

int ComparePadded(const char* a, std::int64_t alen, const char* b, std::int64_t blen) noexcept {
  // A zero length keeps the null pointer from being read and makes it equal to any all-blank text.
  if (a == nullptr) alen = 0;
  if (b == nullptr) blen = 0;
  return ComparePaddedMapped(reinterpret_cast<const unsigned char*>(a), alen,
                             reinterpret_cast<const unsigned char*>(b), blen,
                             static_cast<unsigned char>(kPadBlank), kIdentity);
}

int ComparePaddedWith(const char* a, int alen, const char* b, int blen, char pad) noexcept {
  if (a == nullptr) alen = 0;
  if (b == nullptr) blen = 0;
  return ComparePaddedMapped(reinterpret_cast<const unsigned char*>(a), alen,
                             reinterpret_cast<const unsigned char*>(b), blen, static_cast<unsigned char>(pad),
                             kIdentity);
}

int CompareCollated(const char* a, int alen, const char* b, int blen, int flags) {
  const nuv::HostObject* host = Host();
  const auto* collation = static_cast<const std::uint8_t*>(
      host->national_language != nullptr ? host->national_language->collation : nullptr);
  if (collation != nullptr && collation[kCollationActiveFlag] != 0) {
    // The host receives the pointers and lengths unchanged; null texts are turned into empty ones
    // only on the path below.
    return HostCompareCollated(a, alen, b, blen, flags);
  }
  const std::uint8_t* upcase = host->upcase_table;
  if (a == nullptr) alen = 0;
  if (b == nullptr) blen = 0;
  return ComparePaddedMapped(
      reinterpret_cast<const unsigned char*>(a), alen, reinterpret_cast<const unsigned char*>(b), blen,
      static_cast<unsigned char>(kPadBlank), [upcase](unsigned char c) { return upcase[c]; });
}

int CompareSortKeys(const void* a, const void* b, int len, int offset) noexcept {
  const auto* pa = static_cast<const unsigned char*>(a) + offset;
  const auto* pb = static_cast<const unsigned char*>(b) + offset;
  if (len > 0) {
    const int c = std::memcmp(pa, pb, static_cast<std::size_t>(len));
    // memcmp promises only a sign, so its result is reduced to 1, 0 or -1.
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
  }
  if (len == 0) {
    // Copying into locals allows keys at any byte offset, aligned or not.
    std::int32_t x;
    std::int32_t y;
    std::memcpy(&x, pa, sizeof x);
    std::memcpy(&y, pb, sizeof y);
    return x > y ? 1 : (x < y ? -1 : 0);
  }
  double x;
  double y;
  std::memcpy(&x, pa, sizeof x);
  std::memcpy(&y, pb, sizeof y);
  const bool x_special = IsNonFinite(x);
  const bool y_special = IsNonFinite(y);
  if (x_special && TagChar(x) != kNumericTagChar) {
    if (!y_special || TagChar(y) == kNumericTagChar) return -1;
    // Two missing values are ordered by rank: '.' (2) against 'A' (3) gives -1.
    const int rx = MissingRank(TagChar(x));
    const int ry = MissingRank(TagChar(y));
    return rx > ry ? 1 : (rx < ry ? -1 : 0);
  }
  if (y_special) return 1;
  // x carries the '>' tag or is an ordinary number: compared as a number.
  return x > y ? 1 : (x < y ? -1 : 0);
}

int AlwaysFalse() noexcept { return 0; }

// ---- numbers ----

int IntToDecimal(int value, char* buf) noexcept {
  char digits[12];
  int n = 0;
  // Work on the negative magnitude so that INT_MIN needs no special case.
  int v = value < 0 ? value : -value;
  do {
    // The remainder of a negative number is zero or negative, so subtracting it yields the digit:
    // -42 % 10 is -2, giving '2'. Digits come out lowest first and are reversed below; the loop
    // runs at least once, so 0 prints as "0".
    digits[n++] = static_cast<char>('0' - v % 10);
    v /= 10;
  } while (v != 0);
  int length = 0;
  if (value < 0) buf[length++] = '-';
  while (n > 0) buf[length++] = digits[--n];
  return length;
}

std::uint32_t IntToField(int value, char* buf, int width) noexcept {
  char text[12];
  const int length = IntToDecimal(value, text);
  // The sign counts toward the length: -42 fills a field of 5 as two blanks and "-42", but a field
  // of 2 becomes "**". The width must not be negative, since it is converted to an unsigned size.
  if (length > width) {
    std::memset(buf, '*', static_cast<std::size_t>(width));
    return kFieldTooNarrow;
  }
  std::memset(buf, kPadBlank, static_cast<std::size_t>(width - length));
  std::memcpy(buf + (width - length), text, static_cast<std::size_t>(length));
  return 0;
}

double ScaleByPowerOfTwo(double x, int k) noexcept {
  constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ull;
  constexpr int kExponentShift = 52;
  constexpr int kExponentLimit = 2047;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  if (bits == 0) return x;  // +0: k is ignored
  // Adds k to the biased exponent field in 64 bits, so an extreme k cannot overflow. For 3.0 and k
  // = 4 the field goes from 1024 to 1028, which gives 48.
  const std::int64_t e = static_cast<std::int64_t>(k) +
                         static_cast<std::int64_t>((bits & kExponentBits) >> kExponentShift);
  if (e >= kExponentLimit) {
    // The volatile read makes the overflowing product happen at run time instead of being folded
    // into a constant.
    volatile double largest = machine::kLargest;
    return largest * largest;
  }
  if (e < 0) return 0.0;
  return std::bit_cast<double>((bits & ~kExponentBits) | (static_cast<std::uint64_t>(e) << kExponentShift));
}

double PowerChecked(double a, double b, int* code) {
  const double missing = MissingValue();
  *code = kPowerOk;
  // Zero bases are settled before the exponent shortcuts, so 0 to the power 0 reports
  // kPowerZeroBase rather than giving 1.
  if (a == 0.0) {
    if (b > 0.0) return 0.0;
    *code = kPowerZeroBase;
    return missing;
  }
  if (b == 1.0) return a;
  if (b == 0.0) return 1.0;
  const bool negative = a < 0.0;
  const double magnitude = std::fabs(a);
  const double c = std::fabs(b);
  bool integer = false;
  std::int32_t n = 0;
  // The range is checked before the cast, which would be undefined for larger values. Whole
  // exponents beyond it count as non-integers, so a negative base with one ends in
  // kPowerNegativeBase.
  if (c < kIntegerExponentLimit) {
    n = static_cast<std::int32_t>(c);
    integer = static_cast<double>(n) == c;
  }
  const bool odd = integer && (n & 1) != 0;
  if (negative && !integer) {
    *code = kPowerNegativeBase;
    return missing;
  }
  if (magnitude == 1.0) return negative && odd ? -1.0 : 1.0;
  if (c >= kHugePowerExponent) {
    // The result grows without bound when both tests agree: a base above 1 with a positive
    // exponent, or a base below 1 with a negative one. Otherwise it shrinks to 0.
    if ((magnitude > 1.0) == (b > 0.0)) {
      *code = kPowerOverflow;
      return missing;
    }
    return 0.0;
  }
  // Estimates the logarithm of the result, so overflow and underflow are decided before any power
  // is computed.
  const double f = kPowerLogScale * b * std::log(magnitude);
  if (f >= kLogLargestDouble) {
    *code = kPowerOverflow;
    return missing;
  }
  if (f <= kLogUnderflow) return 0.0;
  double r;
  if (integer && std::fabs(f) < kRepeatedSquaringLimit) {
    r = 1.0;
    double power = magnitude;
    // Multiplies in the squares that match the set bits of n: for 2 to the power 10 (binary 1010)
    // they are 4 and 256, giving 1024. The limit on f also leaves room for the one unused squaring
    // after the top bit.
    for (std::uint32_t bitsleft = static_cast<std::uint32_t>(n); bitsleft != 0; bitsleft >>= 1) {
      if ((bitsleft & 1u) != 0) r *= power;
      power *= power;
    }
    // n holds the absolute exponent, so a negative one is handled by a single reciprocal at the
    // end.
    if (b < 0.0) r = 1.0 / r;
  } else {
    r = SafePow(magnitude, b);
  }
  return negative && odd ? -r : r;
}

double RaiseOverflowTrap(void* /*unused*/) noexcept {
  // x is just above 2^512, so x * 0.1 * x stays finite at about 1.8e307 and the next product
  // overflows. The volatile variables keep these steps from being evaluated ahead of time.
  volatile double x = std::bit_cast<double>(std::uint64_t{0x5FF0000000000087ull});
  volatile double y = x * 0.1 * x;
  x = x * y;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return MissingValue();
}

int LookupOptionSwitch(const char* name) {
  char list[kSwitchListSize];
  int length = kSwitchListSize;
  if (HostOptionValueEx(nullptr, kSwitchListOption, list, &length, CurrentSession()) != 0 || length <= 0) {
    return 0;
  }
  // The reported length bounds every read of the list below, so it must not exceed the buffer.
  if (length > kSwitchListSize) length = kSwitchListSize;
  const nuv::HostObject* host = Host();
  const std::uint8_t* upcase = host->upcase_table;
  const std::uint8_t* char_class = host->char_class_table;
  auto upper = [upcase](char c) { return upcase[static_cast<unsigned char>(c)]; };
  auto is_blank = [char_class](char c) {
    return (char_class[static_cast<unsigned char>(c)] & nuv::kCharClassBlank) != 0;
  };

  const char* key = name;
  // The name may be written with a leading '-' and blanks after it; neither takes part in the
  // comparison. The name must not be null.
  if (*key == '-') {
    ++key;
    while (*key == kPadBlank) ++key;
  }
  int result = 0;
  int pos = 0;
  while (pos < length) {
    while (pos < length && is_blank(list[pos])) ++pos;
    if (pos >= length) break;
    // Compare the name with the word while they agree.
    const char* k = key;
    // On a mismatch pos stays inside the word, and the loop at the bottom moves it on to the next
    // blank.
    while (*k != '\0' && pos < length && upper(*k) == upper(list[pos])) {
      ++k;
      ++pos;
    }
    bool name_ended = *k == '\0' || upper(*k) == '\0' || *k == kPadBlank;
    if (pos < length && list[pos] == '*') {
      ++pos;  // '*' matches any rest of the name
      name_ended = true;
    }
    // The character after the agreeing part decides whether the word really ends there: the name
    // DEBUG does not match the word DEBUG_X.
    const char next = pos < length ? list[pos] : '\0';
    const bool matched = name_ended && next != '_' &&
                         (char_class[static_cast<unsigned char>(next)] & kNameCharClass) == 0;
    // Later matches replace earlier ones, so "DEBUG=5 DEBUG" ends as 1 for the name DEBUG.
    if (matched) result = 1;
    while (pos < length && !is_blank(list[pos])) {
      if (matched && list[pos] == '=') {
        ++pos;
        int used = 0;
        double value = 0;
        if (HostParseNumber(list + pos, length - pos, &used, &value) == 0) {
          // The fraction is dropped, and a number that cannot be parsed leaves the result at 1.
          result = static_cast<int>(value);
        }
        // The '=' has already been passed, so the scan advances even when the parser consumed
        // nothing.
        pos += used > 0 ? used : 0;
        continue;
      }
      ++pos;
    }
  }
  if (result != 0) {
    // The mode is changed only around the report and is then set to 0, not to whatever it was
    // before. A switch given as "=0" skips the report.
    HostPutSetMode(-1);
    CallHost<nuv::svc::ReportSwitch>(nullptr, 28, 1);
    HostPutSetMode(0);
  }
  return result;
}

}  // namespace kestrel
