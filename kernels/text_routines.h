#pragma once
// Fixed-width texts and small number routines shared by the whole module.
//
// The host hands names and values over as blank-padded fields of a given
// length, mostly without a terminating NUL, so every text here comes with an
// explicit length and the blank (0x20) is the pad character. Bytes compare
// as unsigned values. Comparisons (all but CompareSortKeys) return 0 for
// texts equal after padding, else +/- the 1-based position of the first
// difference, negative when the first text sorts first.
//
// None of these routines allocates memory.
#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr char kPadBlank = ' ';
// IntToField's answer for a field too narrow for the number.
inline constexpr std::uint32_t kFieldTooNarrow = 0x8000200Du;

// ---- lengths and copies ----
std::int64_t StringLength(const char* text) noexcept;
std::int64_t WideLength(const char16_t* text) noexcept;
// len less the trailing blanks (only 0x20 counts).
std::int64_t TrimmedLength(const char* text, std::int64_t len) noexcept;
// Largest TrimmedLength among count fields of `width` bytes, `stride` apart.
int WidestTrimmedCell(const char* labels, int width, int stride, int count) noexcept;
// Copies min(len, w) bytes (overlap-safe) and returns that count. width >= 0:
// w = width, the rest of the field becomes blanks. width < 0: w = ~width and
// a NUL follows the copied bytes (dest needs w + 1 bytes).
int CopyPadded(const char* src, std::int64_t len, char* dest, int width) noexcept;
// Copies min(len, width) bytes and blank-fills the rest of the field.
int CopyBlankPadded(const char* src, std::int64_t len, char* dest, int width) noexcept;
// Moves the non-blank span of the field in place: 'L' to the start, 'R' to
// the end, 'C' centred (odd blank to the right); either case. Reports the
// span's length and new 0-based start (0 and 0 for an all-blank field).
void JustifyText(char* text, int len, char how, int* length = nullptr, int* start = nullptr) noexcept;
// 1-based column that centres `width` columns in the listing line when the
// listing asks for centring, else 1.
int CentringOffset(int width);

// ---- searching ----
int FindByte(const char* text, int n, char ch) noexcept;
int AllBytesEqual(char ch, const char* text, int n) noexcept;
int FindAnyOf(const char* text, int len, const char* set, int setlen) noexcept;
char FirstCharInSet(const char* text, int len, const char* set, int setlen, char fallback) noexcept;
// plen < 0: pattern is NUL-terminated.
int FindSubstring(const char* text, int len, const char* pattern, int plen) noexcept;

// A counted-string list as the host's statement parser hands it over: a
// chain of blocks, each with the next block at byte 8, the number of its
// last item at byte 20 and from byte 24 its items as (length byte, bytes).
struct CountedStringBlock {
  std::uint8_t reserved0[8];
  const CountedStringBlock* next;  // +8
  std::uint8_t reserved16[4];
  std::int32_t last_item;  // +20: items are numbered from 0 across the chain
  std::uint8_t items[1];   // +24
};
static_assert(offsetof(CountedStringBlock, next) == 8);
static_assert(offsetof(CountedStringBlock, last_item) == 20);
static_assert(offsetof(CountedStringBlock, items) == 24);
// 0 and the item's text and length; 1 (nothing touched) when i is beyond the
// last item.
int CountedStringItem(const CountedStringBlock* list, int i, const char** text, int* len) noexcept;

// ---- comparisons ----
int ComparePadded(const char* a, std::int64_t alen, const char* b, std::int64_t blen) noexcept;
int ComparePaddedWith(const char* a, int alen, const char* b, int blen, char pad) noexcept;
// Through the host's collation when the session has an active one; else the
// blank-padded comparison of the texts upper-cased by the host's table.
int CompareCollated(const char* a, int alen, const char* b, int blen, int flags);
// Compares keys at byte `offset` of two records: len > 0 bytes, len == 0
// int32, len < 0 doubles with missing values first (tag '-', then '.', then
// A..Z). Result 1, 0 or -1.
int CompareSortKeys(const void* a, const void* b, int len, int offset) noexcept;
int AlwaysFalse() noexcept;

// ---- numbers ----
inline int MaxInt(int a, int b) noexcept { return a > b ? a : b; }
inline int MinInt(int a, int b) noexcept { return a < b ? a : b; }
// Decimal text without terminator; returns its length (buf needs 11 bytes).
int IntToDecimal(int value, char* buf) noexcept;
// Right-aligned in a width-byte field; a number that does not fit gives a
// field of '*' and kFieldTooNarrow.
std::uint32_t IntToField(int value, char* buf, int width) noexcept;
// x 2^k by exponent arithmetic: overflow gives the square of the largest
// double (infinity), underflow +0.
double ScaleByPowerOfTwo(double x, int k) noexcept;

// Codes of PowerChecked.
enum PowerCode : int {
  kPowerOk = 0,
  kPowerOverflow = 1,
  kPowerNegativeBase = 2,
  kPowerZeroBase = 3,
};
// a^b; domain errors and overflow return the ordinary missing value and a
// nonzero code, underflow gives 0.
double PowerChecked(double a, double b, int* code);
// Forces a floating-point overflow (the sparse kernels' stop on an
// inconsistency) and returns the missing value if execution continues.
double RaiseOverflowTrap(void* unused) noexcept;
// 0 when the host's debugging-switch list lacks the name, 1 when it holds
// it, or the number written after '=' in the list.
int LookupOptionSwitch(const char* name);

}  // namespace kestrel
