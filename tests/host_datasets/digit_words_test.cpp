// Runs of decimal digits found and converted eight characters at a time:
// the count of leading digits and their value are those a loop over the
// characters gives, for every count from 0 to 8 and whatever follows the
// digits (letters, signs, points, line ends, bytes 0x80 and above, whose
// additions carry into the next byte).
#include "host/datasets/digit_words.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace words = nuvhost::digit_words;

// The oracle, from the definitions: the digits counted and their value
// accumulated one character at a time.
int LeadingDigitsByLoop(const std::string& eight) {
  int count = 0;
  while (count < 8 && eight[count] >= '0' && eight[count] <= '9') ++count;
  return count;
}

std::uint64_t ValueByLoop(const std::string& eight, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + static_cast<std::uint64_t>(eight[i] - '0');
  return value;
}

void ExpectAsTheLoop(const std::string& eight) {
  ASSERT_EQ(eight.size(), 8U);
  const std::uint64_t word = words::LoadWord(eight.data());
  const int count = LeadingDigitsByLoop(eight);
  ASSERT_EQ(words::LeadingDigitCount(word), count) << "text '" << eight << "'";
  if (count > 0) {
    EXPECT_EQ(words::DigitsValue(word, count), ValueByLoop(eight, count)) << "text '" << eight << "'";
  }
}

struct WordCase {
  const char* name;
  std::string eight;
  int digits;           // counted by hand
  std::uint64_t value;  // read by hand (0 when there is no digit)
};

void PrintTo(const WordCase& word_case, std::ostream* out) { *out << word_case.name; }

class DigitWordCase : public ::testing::TestWithParam<WordCase> {};

TEST_P(DigitWordCase, CountAndValueAsReadByHand) {
  const WordCase& c = GetParam();
  const std::uint64_t word = words::LoadWord(c.eight.data());
  ASSERT_EQ(words::LeadingDigitCount(word), c.digits);
  if (c.digits > 0) {
    EXPECT_EQ(words::DigitsValue(word, c.digits), c.value);
  }
  ExpectAsTheLoop(c.eight);
}

const WordCase kWordCases[] = {
    {"EightDigits", "12345678", 8, 12345678},
    {"EightNines", "99999999", 8, 99999999},
    {"EightZeros", "00000000", 8, 0},
    {"SevenDigitsThenSeparator", "9876543,", 7, 9876543},
    {"OneDigitThenPoint", "1.656740", 1, 1},
    {"LeadingZerosKept", "0012,345", 4, 12},
    {"DigitsThenLineEnd", "61\n1.977", 2, 61},
    {"DigitsThenCarriageReturn", "42\r\n-0.6", 2, 42},
    {"NoDigitSign", "-0.67551", 0, 0},
    {"NoDigitPoint", ".5000000", 0, 0},
    {"DigitsThenExponent", "125e-05,", 3, 125},
    {"CharacterBeforeZero", "3/000000", 1, 3},  // '/' is '0' - 1
    {"CharacterAfterNine", "7:999999", 1, 7},   // ':' is '9' + 1
    {"HighByteAfterDigits", "55\xFF\xFF\xFF\xFF\xFF\xFF", 2, 55},
    {"ByteThatCarriesAfterDigits", "123\x8A\x8A\x8A\x8A\x8A", 3, 123},
    {"HighByteFirst",
     "\xB0"
     "1234567",
     0, 0},
    {"NulAfterDigits", std::string("9\0\0\0\0\0\0\0", 8), 1, 9},
};

INSTANTIATE_TEST_SUITE_P(Words, DigitWordCase, ::testing::ValuesIn(kWordCases),
                         [](const ::testing::TestParamInfo<WordCase>& case_info) {
                           return case_info.param.name;
                         });

// Random words: a run of 0-8 digits, then any bytes at all.
TEST(DigitWordsRandom, EveryRunOfDigitsAsTheLoopReadsIt) {
  std::mt19937_64 generator(20261216);
  std::uniform_int_distribution<int> digit('0', '9');
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> run(0, 8);
  for (int i = 0; i < 200000; ++i) {
    std::string eight(8, '\0');
    const int digits = run(generator);
    for (int k = 0; k < 8; ++k) {
      eight[k] = static_cast<char>(k < digits ? digit(generator) : any_byte(generator));
    }
    ExpectAsTheLoop(eight);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
