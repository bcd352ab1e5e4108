// The reading of decimal numbers in data-set files: whichever path reads a
// text (the short fast path or the full conversion), the double is the one
// std::from_chars gives, bit for bit, and the texts that are not decimal
// numbers or that no double can hold are told apart the same way.
#include "host/datasets/decimal_scanner.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "host_datasets/decimal_field_texts.h"

namespace {

using nuvhost::DecimalScan;
using nuvhost::ScanDecimal;
namespace detail = nuvhost::decimal_detail;

struct Expected {
  DecimalScan scan = DecimalScan::NotDecimal;
  double value = 0;
};

// The oracle: the decimal form as a regular expression, the value from
// std::from_chars (correctly rounded), which takes no leading '+'.
Expected FromChars(const std::string& text) {
  static const std::regex decimal_form(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  if (!std::regex_match(text, decimal_form)) return {};
  const std::string number = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) return {DecimalScan::OutOfRange, 0};
  EXPECT_EQ(result.ec, std::errc()) << text;
  EXPECT_EQ(result.ptr, number.data() + number.size()) << text;
  return {DecimalScan::Number, value};
}

void ExpectSameAsFromChars(const std::string& text) {
  const Expected expected = FromChars(text);
  double value = -12345.0;
  const DecimalScan scan = ScanDecimal(text, &value);
  ASSERT_EQ(static_cast<int>(expected.scan), static_cast<int>(scan)) << "text '" << text << "'";
  if (scan == DecimalScan::Number) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(expected.value), std::bit_cast<std::uint64_t>(value))
        << "text '" << text << "': from_chars " << expected.value << ", scanned " << value;
  } else {
    EXPECT_EQ(value, -12345.0) << "the value is written only for a number";
  }
}

enum class Path { Fast, Full, NotDecimal };

struct ScanCase {
  const char* name;
  const char* text;
  Path path;  // which path must settle the text
};

void PrintTo(const ScanCase& scan_case, std::ostream* out) { *out << scan_case.name; }

class DecimalScannerCase : public ::testing::TestWithParam<ScanCase> {};

TEST_P(DecimalScannerCase, SameDoubleAsFromChars) { ExpectSameAsFromChars(GetParam().text); }

TEST_P(DecimalScannerCase, SettledByTheExpectedPath) {
  double value = 0;
  const detail::FastScan fast = detail::ScanFast(GetParam().text, &value);
  switch (GetParam().path) {
    case Path::Fast:
      EXPECT_EQ(fast, detail::FastScan::Number);
      break;
    case Path::Full:
      EXPECT_EQ(fast, detail::FastScan::Undecided);
      break;
    case Path::NotDecimal:
      EXPECT_NE(fast, detail::FastScan::Number);
      break;
  }
}

const ScanCase kScanCases[] = {
    {"Integer", "42", Path::Fast},
    {"Zero", "0", Path::Fast},
    {"NegativeZero", "-0", Path::Fast},
    {"NegativeZeroPointZero", "-0.0", Path::Fast},
    {"PlusSign", "+3.25", Path::Fast},
    {"MinusSign", "-3.25", Path::Fast},
    {"PointFirst", ".5", Path::Fast},
    {"NegativePointFirst", "-.5", Path::Fast},
    {"PointLast", "5.", Path::Fast},
    {"ExponentOnly", "1e5", Path::Fast},
    {"ExponentUpperCase", "1E5", Path::Fast},
    {"ExponentPlus", "2.5e+3", Path::Fast},
    {"ExponentMinus", "2.5e-3", Path::Fast},
    {"PointThenExponent", "5.e2", Path::Fast},
    {"LeadingZeros", "000123.4500", Path::Fast},
    {"LeadingZerosOfFraction", "0.000001234", Path::Fast},
    {"ManyLeadingZerosOfFraction", "0.0000000000000001234", Path::Fast},
    {"OneTenth", "0.1", Path::Fast},
    {"PrintedSixDigits", "-1.23457e-05", Path::Fast},
    {"FifteenDigits", "123456789012345", Path::Fast},
    {"FifteenDigitsFraction", "0.123456789012345", Path::Fast},
    {"FifteenDigitsNegativeExponent", "9.99999999999999e-8", Path::Fast},
    {"LargestExactPower", "1e22", Path::Fast},
    {"SmallestExactPower", "1e-22", Path::Fast},
    {"ZeroWithHugeExponent", "0e999999", Path::Fast},
    {"ZeroWithTinyExponent", "-0.0e-400", Path::Fast},
    {"SixteenDigits", "1234567890123456", Path::Full},
    {"ManyLeadingZeros", "0000000000000000000000000000000000000000000000000000000000000000001", Path::Full},
    {"ManyZerosOfFraction", "0.00000000000000000000000000000000000000000000000000000000000000001e60",
     Path::Full},
    {"SeventeenDigitsRoundTrip", "0.30000000000000004", Path::Full},
    {"SeventeenDigitsPi", "3.1415926535897931", Path::Full},
    {"TrailingZerosBeyondFifteenDigits", "1.0000000000000000", Path::Full},
    {"PowerNotExact", "1e23", Path::Full},
    {"LeadingZerosPastExactPower", "0.00000000000000000001234", Path::Full},
    {"NegativePowerNotExact", "1e-23", Path::Full},
    {"HalfwayBetweenDoubles", "9007199254740993", Path::Full},
    {"LargestDouble", "1.7976931348623157e308", Path::Full},
    {"SmallestNormal", "2.2250738585072014e-308", Path::Full},
    {"SmallestDenormal", "4.9406564584124654e-324", Path::Full},
    {"ShortDenormal", "5e-324", Path::Full},
    {"BelowHalfSmallestDenormal", "2e-324", Path::Full},
    {"Overflow", "1e309", Path::Full},
    {"NegativeOverflow", "-1.8e308", Path::Full},
    {"LongExponent", "1e0000001", Path::Full},
    {"LongExponentOverflow", "1e99999999", Path::Full},
    {"LongExponentUnderflow", "1e-99999999", Path::Full},
    {"ManyDigitsThenText", "12345678901234567x", Path::Full},
    {"Empty", "", Path::NotDecimal},
    {"SignOnly", "-", Path::NotDecimal},
    {"PointOnly", ".", Path::NotDecimal},
    {"SignAndPoint", "+.", Path::NotDecimal},
    {"ExponentWithoutDigits", "1e", Path::NotDecimal},
    {"ExponentSignWithoutDigits", "1e+", Path::NotDecimal},
    {"ExponentWithoutSignificand", "e5", Path::NotDecimal},
    {"TwoSigns", "+-1", Path::NotDecimal},
    {"TwoPoints", "1.2.3", Path::NotDecimal},
    {"TrailingText", "12abc", Path::NotDecimal},
    {"InnerBlank", "1 2", Path::NotDecimal},
    {"Infinity", "inf", Path::NotDecimal},
    {"NotANumber", "nan", Path::NotDecimal},
    {"Hexadecimal", "0x1p3", Path::NotDecimal},
    {"Comma", "1,5", Path::NotDecimal},
};

INSTANTIATE_TEST_SUITE_P(Texts, DecimalScannerCase, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& case_info) {
                           return case_info.param.name;
                         });

// Doubles of every magnitude a double can hold, printed as files hold them:
// the shortest round-trip text, 6, 15 and 17 significant digits, fixed
// notation, and with the exponent written out.
TEST(DecimalScannerRandom, PrintedDoublesReadAsFromCharsReadsThem) {
  std::mt19937_64 generator(20261215);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::normal_distribution<double> normal(0.0, 1000.0);
  const char* const formats[] = {"%.6g", "%.15g", "%.17g", "%.3f", "%.12e", "%.14e", "%.0f"};
  char buffer[512];
  int fast_settled = 0;
  for (int i = 0; i < 20000; ++i) {
    // Half of the values anywhere in the range of doubles, half as data look.
    double value = (i % 2 == 0) ? std::bit_cast<double>(bits(generator)) : normal(generator);
    if (!std::isfinite(value)) continue;
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value);
    ExpectSameAsFromChars(std::string(buffer, shortest.ptr));
    for (const char* format : formats) {
      if (std::fabs(value) > 1e30 && std::string(format).back() == 'f')
        continue;  // hundreds of digits: nothing new
      std::snprintf(buffer, sizeof buffer, format, value);
      ExpectSameAsFromChars(buffer);
      double ignored = 0;
      if (detail::ScanFast(buffer, &ignored) == detail::FastScan::Number) ++fast_settled;
    }
    if (::testing::Test::HasFailure()) return;
  }
  // The data-like values printed with few digits take the fast path.
  EXPECT_GT(fast_settled, 20000);
}

// A number read where a file holds it, followed by the rest of its line and
// of the file: the eight-at-a-time reading of the common short form must
// stop where the number ends and give strtod's double bit for bit, and a
// text it does not settle itself goes on to the character-at-a-time path
// (which gives Number, Undecided for the full conversion, or NotDecimal).
// Each text is followed by every kind of field end and by enough of a file
// after it for the eight-character reads, and also cut short (the last
// bytes of a chunk), where only the character path may read it.
TEST(DecimalScannerInContext, NumbersBeforeEveryFieldEndAreStrtodsDoubles) {
  std::vector<std::string> texts = decimal_field_texts::EdgeCaseTexts();
  for (std::string& text : decimal_field_texts::RandomTexts(20261216, 60000))
    texts.push_back(std::move(text));
  // [+-]digits[.digits] with at most seven digits on either side of the point: the short form.
  static const std::regex short_form(R"([+-]?([0-9]{0,7}\.?[0-9]{0,7}))");
  const std::string rest_of_file = "0.5,-1.25,3\n0.75,2,-4.5\n";
  int short_settled = 0;
  for (const std::string& text : texts) {
    // (strtod sets ERANGE for a subnormal value too: the value is what counts.)
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_TRUE(std::isfinite(expected)) << "the test's texts are numbers in range: '" << text << "'";
    const bool short_text = std::regex_match(text, short_form);
    for (const char* field_end : {",", "\n", "\r\n", " ", "x", "\t"}) {
      for (const bool padded : {true, false}) {
        const std::string file = text + field_end + (padded ? rest_of_file : "");
        const char* const begin = file.data();
        const char* stop = nullptr;
        double value = -12345.0;
        const detail::FastScan scan = detail::ScanShortPrefix(begin, begin + file.size(), &value, &stop);
        if (scan == detail::FastScan::Undecided) {
          EXPECT_FALSE(short_text) << "text '" << text << "'";
          EXPECT_EQ(value, -12345.0) << "text '" << text << "'";
          continue;
        }
        ASSERT_EQ(scan, detail::FastScan::Number) << "text '" << text << "'";
        EXPECT_EQ(stop, begin + text.size()) << "text '" << text << "'";
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(value))
            << "text '" << text << "' end '" << field_end << "': strtod " << expected << ", read " << value;
        if (short_text && padded) ++short_settled;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
  // The random data-like texts of six digits are short; the edge cases hold 20 more.
  EXPECT_GT(short_settled, 6 * 10000);
}

// What is not a number at the start of a field is not read as one, by
// either path.
TEST(DecimalScannerInContext, NoNumberIsFoundWhereNoneBegins) {
  const std::string rest_of_file = ",0.5,-1.25,3\n0.75,2,-4.5\n";
  for (const char* text : {"-", "+", ".", "-.", "+.", "e5", "-e5", "x1", "", "--1", ".e1", "1e", "1e+"}) {
    for (const bool padded : {true, false}) {
      const std::string file = std::string(text) + (padded ? rest_of_file : ",");
      const char* stop = nullptr;
      double value = -12345.0;
      EXPECT_EQ(detail::ScanShortPrefix(file.data(), file.data() + file.size(), &value, &stop),
                detail::FastScan::NotDecimal)
          << "text '" << text << "'";
      EXPECT_EQ(value, -12345.0);
    }
  }
}

}  // namespace
