/*
 * Pins down the exact results and return codes of the text, number-formatting, power and sort-key
 * routines, including null, empty and overlapping input. The first tests call the routines
 * directly on literal data. The HostTextRoutines tests first change host state or replace host
 * entries with functions defined here, then call the routine. Those functions share globals with
 * the tests, which must be reset before the calls being counted.
 */
#include "kernels/text_routines.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/listing.h"
#include "interface/service_slots.h"
#include "kernels/vector_kernels.h"
#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

// The expected result is the signed, 1-based position of the first difference: "AB" against "AC"
// differs at position 2 with the first side lower, so -2. Zero means equal after padding.
struct CompareCase {
  std::string a;
  std::string b;
  int expected;
};

TEST(ComparePadded, FollowsTheBlankPaddingConvention) {
  const CompareCase cases[] = {
      {"AB", "AB  ", 0},  {"AB", "AC", -2}, {"ABC", "AB", 3},
      {"AB\t", "AB", -3},                                      // a control character sorts before the padding
      {"AB", "AB\t", 3},                                       // ... from either side
      {"AB", "ABa", -3},                                       // a letter after the padding
      {"", "", 0},        {"", "   ", 0},   {"\xE9", "e", 1},  // bytes compare unsigned
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(ComparePadded(c.a.data(), static_cast<std::int64_t>(c.a.size()), c.b.data(),
                            static_cast<std::int64_t>(c.b.size())),
              c.expected)
        << '"' << c.a << "\" vs \"" << c.b << '"';
  }
  // A null text compares as empty whatever length is passed, so it equals two blanks.
  EXPECT_EQ(ComparePadded(nullptr, 5, "  ", 2), 0);
  EXPECT_EQ(ComparePaddedWith("AB", 2, "AB**", 4, '*'), 0);
  EXPECT_EQ(ComparePaddedWith("AB", 2, "AB* ", 4, '*'), 4);  // the blank sorts before the pad
}

TEST(TextLengths, TrimAndMeasure) {
  EXPECT_EQ(TrimmedLength("        ", 8), 0);
  EXPECT_EQ(TrimmedLength("A               ", 16), 1);
  EXPECT_EQ(TrimmedLength("A\0", 2), 2);  // a trailing NUL is not trimmed
  EXPECT_EQ(TrimmedLength(nullptr, 4), 0);
  EXPECT_EQ(StringLength(nullptr), 0);
  EXPECT_EQ(StringLength("abc"), 3);
  EXPECT_EQ(WideLength(u"qzepdl"), 6);
  // The cells are "AB  ", "ABCD" and "A   ", with trimmed lengths 2, 4 and 1.
  EXPECT_EQ(WidestTrimmedCell("AB  ABCDA   ", 4, 4, 3), 4);
  EXPECT_EQ(WidestTrimmedCell("        ", 4, 4, 2), 0);
}

TEST(CopyPadded, CutsPadsAndTerminates) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(CopyPadded("ABCDEF", 6, field, 4), 4);
  EXPECT_EQ(std::string(field, 5), "ABCDx");
  std::memset(field, 'x', sizeof field);
  // The complement of a width asks for that many characters plus a NUL, so ~4 writes five bytes.
  // The result still counts the source bytes copied.
  EXPECT_EQ(CopyPadded("ABCDEF", 6, field, ~4), 4);
  EXPECT_EQ(std::string(field, 6), std::string("ABCD\0x", 6));
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(CopyPadded("AB", 2, field, 5), 2);
  EXPECT_EQ(std::string(field, 6), "AB   x");
  EXPECT_EQ(CopyPadded(nullptr, 2, field, 3), 0);
  EXPECT_EQ(std::string(field, 3), "   ");
  // Overlapping source and destination.
  char text[] = "..ABCD";
  // The four bytes have to move before the blanks are written: the padding lands on positions 4
  // and 5, where the source still holds C and D.
  EXPECT_EQ(CopyBlankPadded(text + 2, 4, text, 6), 4);
  EXPECT_EQ(std::string(text, 6), "ABCD  ");
}

// With 10 columns and a span of 3, centring puts 7 / 2 = 3 blanks in front and 4 behind. An
// unknown letter leaves the text alone but still reports where the span starts.
TEST(JustifyText, MovesTheNonBlankSpan) {
  struct Case {
    std::string text;
    char how;
    std::string expected;
    int start;
  };
  const Case cases[] = {
      {"ABC       ", 'C', "   ABC    ", 3}, {"   ABC    ", 'l', "ABC       ", 0},
      {" ABC      ", 'R', "       ABC", 7}, {" ABC      ", 'x', " ABC      ", 1},
      {"          ", 'C', "          ", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    int length = -1;
    int start = -1;
    JustifyText(text.data(), static_cast<int>(text.size()), c.how, &length, &start);
    EXPECT_EQ(text, c.expected) << c.how;
    EXPECT_EQ(start, c.start) << c.how;
  }
}

// Positions are 0-based, with -1 for a miss, but an empty set or empty substring gives 0.
// FirstCharInSet returns its last argument on a miss, and a length of -1 makes FindSubstring
// measure the pattern itself.
TEST(Searching, FindsBytesSetsAndSubstrings) {
  EXPECT_EQ(FindByte("abc", 3, 'c'), 2);
  EXPECT_EQ(FindByte("abc", 3, 'z'), -1);
  EXPECT_EQ(FindByte(nullptr, 3, 'a'), -1);
  EXPECT_EQ(AllBytesEqual(' ', "   ", 3), 1);
  EXPECT_EQ(AllBytesEqual(' ', " a ", 3), 0);
  EXPECT_EQ(AllBytesEqual(' ', "", 0), 1);
  EXPECT_EQ(FindAnyOf("hello", 5, "ol", 2), 2);
  EXPECT_EQ(FindAnyOf("hello", 5, "", 0), 0);
  EXPECT_EQ(FindAnyOf("", 0, "a", 1), -1);
  EXPECT_EQ(FirstCharInSet("rsc", 3, "qbecpf", 6, 'f'), 'c');
  EXPECT_EQ(FirstCharInSet("rs", 2, "qbecpf", 6, 'f'), 'f');
  EXPECT_EQ(FindSubstring("", 0, "x", 0), 0);
  EXPECT_EQ(FindSubstring("abcabc", 6, "ca", -1), 2);
  EXPECT_EQ(FindSubstring("abc", 3, "zz", 2), -1);
  EXPECT_EQ(FindSubstring("", 0, "a", 1), -1);
}

TEST(CountedStringItem, WalksTheChainOfBlocks) {
  // Two blocks: items 0 and 1 in the first, item 2 in the second.
  alignas(8) unsigned char first[48] = {};
  alignas(8) unsigned char second[48] = {};
  auto* a = reinterpret_cast<CountedStringBlock*>(first);
  auto* b = reinterpret_cast<CountedStringBlock*>(second);
  a->next = b;
  // The highest item number in the block, not a count. Numbering runs on through the chain, so the
  // second block has 2.
  a->last_item = 1;
  const unsigned char items_a[] = {2, 'A', 'B', 3, 'C', 'D', 'E'};
  // Items start at byte 24, each a length byte followed by its characters without a NUL. Item 1 is
  // reached by skipping 1 + 2 bytes.
  std::memcpy(first + 24, items_a, sizeof items_a);
  b->next = nullptr;
  b->last_item = 2;
  const unsigned char items_b[] = {1, 'F'};
  std::memcpy(second + 24, items_b, sizeof items_b);
  const std::pair<int, std::string> expected[] = {{0, "AB"}, {1, "CDE"}, {2, "F"}};
  for (const auto& [i, text] : expected) {
    const char* p = nullptr;
    int len = 0;
    ASSERT_EQ(CountedStringItem(a, i, &p, &len), 0);
    EXPECT_EQ(std::string(p, static_cast<std::size_t>(len)), text);
  }
  const char* untouched = "keep";
  int len = 99;
  // Past the last item the call returns 1 and leaves the length as it was.
  EXPECT_EQ(CountedStringItem(a, 3, &untouched, &len), 1);
  EXPECT_EQ(len, 99);
}

// -123 needs four characters, so a width of 3 is filled with stars and reported. The smallest int
// is written as -2147483647 - 1 because 2147483648 does not fit an int.
TEST(IntToField, RightAlignsOrFillsWithStars) {
  struct Case {
    int value;
    int width;
    std::string field;
    std::uint32_t code;
  };
  const Case cases[] = {
      {-12, 3, "-12", 0},  {-123, 3, "***", kFieldTooNarrow},       {7, 1, "7", 0},
      {42, 5, "   42", 0}, {-2147483647 - 1, 11, "-2147483648", 0},
  };
  for (const Case& c : cases) {
    std::string field(static_cast<std::size_t>(c.width), '?');
    EXPECT_EQ(IntToField(c.value, field.data(), c.width), c.code) << c.value;
    EXPECT_EQ(field, c.field) << c.value;
  }
  char digits[12];
  EXPECT_EQ(IntToDecimal(-905, digits), 4);
  EXPECT_EQ(std::string(digits, 4), "-905");
}

TEST(ScaleByPowerOfTwo, ExponentArithmetic) {
  EXPECT_EQ(ScaleByPowerOfTwo(3.0, -1), 1.5);
  EXPECT_EQ(ScaleByPowerOfTwo(0.0, 5), 0.0);
  EXPECT_EQ(ScaleByPowerOfTwo(-3.0, 2), -12.0);
  // 2^-2000 lies below the smallest subnormal, 2^-1074, and 2^2000 above the largest double.
  EXPECT_EQ(ScaleByPowerOfTwo(1.0, -2000), 0.0);
  EXPECT_TRUE(std::isinf(ScaleByPowerOfTwo(1.0, 2000)));
}

TEST(PowerChecked, ResultsAndCodes) {
  struct Case {
    double a;
    double b;
    double expected;  // NaN stands for the missing value
    int code;
  };
  const double missing = std::nan("");
  // Underflow is not an error: 2^-2000 gives 0 with kPowerOk, while 2^2000 gives the missing
  // value. A zero base is refused for exponents 0 and -1 but accepted for 2.
  const Case cases[] = {
      {-8, 1.0 / 3.0, missing, kPowerNegativeBase},
      {-2, 3, -8, kPowerOk},
      {0, 0, missing, kPowerZeroBase},
      {0, -1, missing, kPowerZeroBase},
      {0, 2, 0, kPowerOk},
      {2, 2000, missing, kPowerOverflow},
      {2, -2000, 0, kPowerOk},
      {-1, 1e300, missing, kPowerNegativeBase},  // never an integer at that size
      {1, 1e300, 1, kPowerOk},
      {-1, 3, -1, kPowerOk},
      {5, 1, 5, kPowerOk},
      {5, 0, 1, kPowerOk},
      {2, -3, 0.125, kPowerOk},
      {-3, -2, 1.0 / 9.0, kPowerOk},
      {10, 1e200, missing, kPowerOverflow},
      {0.5, 1e200, 0, kPowerOk},
  };
  for (const Case& c : cases) {
    int code = -1;
    const double r = PowerChecked(c.a, c.b, &code);
    EXPECT_EQ(code, c.code) << c.a << "^" << c.b;
    if (std::isnan(c.expected)) {
      // A NaN never equals itself, so the bits are compared, which also checks for the exact
      // missing-value pattern.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(r), kMissingValueBits) << c.a << "^" << c.b;
    } else {
      EXPECT_DOUBLE_EQ(r, c.expected) << c.a << "^" << c.b;
    }
  }
  int code = -1;
  EXPECT_NEAR(PowerChecked(2.0, 0.5, &code), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(code, kPowerOk);
}

TEST(RaiseOverflowTrap, ReturnsTheMissingValueWithTrapsMasked) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(RaiseOverflowTrap(nullptr)), kMissingValueBits);
}

// A double whose tag character (the complement of bits 40..47) is c.
double Tagged(char c) {
  // The outer cast keeps the tag to 8 bits, since ~ works in int. For '.', 0x2E becomes 0xD1 and
  // the result is 0xFFFFD10000000000, a NaN.
  const std::uint64_t tag = static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c));
  return std::bit_cast<double>(0xFFFF000000000000ull | (tag << 40));
}

// The third argument selects the key: -1 for a double, 0 for a 32-bit integer, a positive value
// for that many unsigned bytes. The fourth is the key's byte offset, 4 for the field behind the
// pad.
TEST(CompareSortKeys, MissingValuesFirstInTheirOwnOrder) {
  // Ascending order: '-', '.', 'A' .. 'Z', then numbers.
  const std::vector<double> ordered = {Tagged('-'), Tagged('.'), Tagged('A'), Tagged('B'), Tagged('Z'),
                                       -1e300,      -1,          0,           2.5,         1e300};
  ASSERT_EQ(std::bit_cast<std::uint64_t>(Tagged('.')), kMissingValueBits);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(CompareSortKeys(&ordered[i], &ordered[j], -1, 0), expected) << i << " vs " << j;
    }
  }
  struct Record {
    char pad[4];
    std::int32_t key;
  };
  const Record x{{}, -5};
  const Record y{{}, 3};
  EXPECT_EQ(CompareSortKeys(&x, &y, 0, 4), -1);
  EXPECT_EQ(CompareSortKeys("ab\xff", "ab\x01", 3, 0), 1);
  EXPECT_EQ(AlwaysFalse(), 0);
}

// ---- routines that read host state ----

class HostTextRoutines : public ::testing::Test {
 protected:
  test::KernelHost host;
};

TEST_F(HostTextRoutines, CompareCollatedFoldsCaseWithoutACollation) {
  EXPECT_EQ(CompareCollated("abc", 3, "ABC", 3, 0), 0);
  EXPECT_EQ(CompareCollated("abd", 3, "ABC  ", 5, 0), 3);
  EXPECT_EQ(CompareCollated("ab", 2, "ABC", 3, 0), -3);
}

int g_collated_calls = 0;
// The module's own comparison gives 0 for the strings used below, so -7 shows that the call
// reached this function.
int CountingCollation(const char*, int, const char*, int, int) {
  ++g_collated_calls;
  return -7;
}

TEST_F(HostTextRoutines, CompareCollatedGoesToTheHostWhenTheCollationIsActive) {
  alignas(8) unsigned char collation[80] = {};
  // Byte 72 acts as the active flag; while it is 0 the collation is ignored although the pointer
  // is set.
  collation[72] = 1;
  host.object()->national_language->collation = collation;
  host.Replace(4, 65, &CountingCollation);
  g_collated_calls = 0;
  EXPECT_EQ(CompareCollated("abc", 3, "ABC", 3, 0), -7);
  EXPECT_EQ(g_collated_calls, 1);
  collation[72] = 0;  // present but not active: the module's own comparison
  EXPECT_EQ(CompareCollated("abc", 3, "ABC", 3, 0), 0);
  EXPECT_EQ(g_collated_calls, 1);
  // The array lives on this test's stack, so the host must not keep a pointer to it.
  host.object()->national_language->collation = nullptr;
}

TEST_F(HostTextRoutines, CentringOffsetFollowsTheListingState) {
  auto& state = nuvhost::Listing().state();
  // A copy, put back at the end so that these settings do not leak into later tests.
  const auto saved = state;
  state.line_size = 100;
  state.centring = 1;
  // (100 - 40) / 2 + 1 = 31, a 1-based column. Text wider than the line, or centring switched off,
  // gives 1.
  EXPECT_EQ(CentringOffset(40), 31);
  EXPECT_EQ(CentringOffset(101), 1);
  state.centring = 0;
  EXPECT_EQ(CentringOffset(40), 1);
  state = saved;
}

std::string g_switch_list;
int g_switch_reports = 0;
// Answers a single query, a null name with number 4163, and returns 1 for others or for an empty
// list. *length is the room in out on entry and the bytes copied on return; no NUL is added.
int SwitchListOption(const char* name, std::int64_t number, int, int, int, char* out, int* length, int,
                     nuv::Handle) {
  if (name != nullptr || number != 4163 || g_switch_list.empty()) return 1;
  const int n = std::min(*length, static_cast<int>(g_switch_list.size()));
  std::memcpy(out, g_switch_list.data(), static_cast<std::size_t>(n));
  *length = n;
  return 0;
}
int CountReport(void*, int a, int b) {
  if (a == 28 && b == 1) ++g_switch_reports;
  return 0;
}

// Words match regardless of case, with or without the leading dash, and a trailing * matches the
// rest of the name. The wildcard word carries no number and yields 1.
TEST_F(HostTextRoutines, LookupOptionSwitchReadsTheHostsSwitchList) {
  host.Replace(30, 56, &SwitchListOption);
  host.Replace(30, 138, &CountReport);
  struct Case {
    std::string list;
    std::string name;
    int expected;
  };
  const Case cases[] = {
      {"-trace NLPITERMSG=3", "-nlpitermsg", 3},
      {"nlpi*", "-nlpitermsg", 1},
      {"NLPITERMSG=0", "-nlpitermsg", 0},  // 0 after '=' reads as absent
      {"nlpitermsgs", "-nlpitermsg", 0},   // longer word: no match
      {"nlpitermsg_x", "-nlpitermsg", 0},
      {"nlpiter", "-nlpitermsg", 0},  // shorter word: no match
      {"A=2 B A=5", "A", 5},          // a later word overrides
      {"", "-nlpitermsg", 0},
  };
  for (const Case& c : cases) {
    g_switch_list = c.list;
    g_switch_reports = 0;
    EXPECT_EQ(LookupOptionSwitch(c.name.c_str()), c.expected) << '"' << c.list << '"';
    // One report per successful lookup, however many words match: "A=2 B A=5" yields 5 and a
    // single report.
    EXPECT_EQ(g_switch_reports, c.expected != 0 ? 1 : 0) << '"' << c.list << '"';
  }
}

}  // namespace
}  // namespace kestrel
