// Text from data as it is shown: control characters escaped, offending
// values quoted as a short excerpt.
#include "host/core/shown_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Checks how text is made showable: control characters become \xNN escapes, and long values are
// cut to a quoted excerpt. One table of cases feeds a parameterized test that runs each text
// through both escaping functions, and separate tests cover the length limit, the cut and the
// escaping inside an excerpt.
struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
  std::string shown_in_lines;
};

void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }

class ShownText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownText, ControlsAreEscaped) {
  // The two results differ just for a line feed: "a\nb\r\n" keeps both line feeds in the second
  // form, while the carriage return is escaped in both.
  EXPECT_EQ(nuvhost::ShowControls(GetParam().text), GetParam().shown);
  EXPECT_EQ(nuvhost::ShowControlsKeepingLines(GetParam().text), GetParam().shown_in_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownText,
    ::testing::Values(ShownCase{"Plain", "abc 1.5", "abc 1.5", "abc 1.5"},
                      ShownCase{"ClassLevel", "x\x01y\x1b[31m", "x\\x01y\\x1b[31m", "x\\x01y\\x1b[31m"},
                      ShownCase{"LineEnd", "a\nb\r\n", "a\\x0ab\\x0d\\x0a", "a\nb\\x0d\n"},
                      ShownCase{"TabAndDelete", "a\tb\x7f", "a\\x09b\\x7f", "a\\x09b\\x7f"},
                      ShownCase{"Nul", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
                      ShownCase{"Utf8StaysAsItIs", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
                      ShownCase{"BackslashStays", "a\\x01", "a\\x01", "a\\x01"}),
    [](const ::testing::TestParamInfo<ShownCase>& case_info) { return std::string(case_info.param.name); });

TEST(Excerpt, AShortValueIsQuotedWhole) {
  EXPECT_EQ(nuvhost::Excerpt("1e9999"), "1e9999");
  const std::string sixty(nuvhost::kExcerptLength, 'a');
  EXPECT_EQ(nuvhost::Excerpt(sixty), sixty);
}

TEST(Excerpt, ALongValueIsCutWithItsLengthSaid) {
  const std::string field = "1e" + std::string(5 * 1024 * 1024, '9');
  const std::string excerpt = nuvhost::Excerpt(field);
  // The "1e" takes two of the kept bytes. The count is that of the whole value: 5 * 1024 * 1024 +
  // 2 = 5242882.
  EXPECT_EQ(excerpt, "1e" + std::string(nuvhost::kExcerptLength - 2, '9') + "... (5242882 bytes)");
}

TEST(Excerpt, TheCutDoesNotSplitACharacter) {
  // 59 ASCII bytes then a two-byte character across the 60-byte mark.
  const std::string value = std::string(59, 'a') + "\xc3\xa9" + std::string(10, 'b');
  // The character is dropped whole, leaving 59 bytes, and the stated length is 59 + 2 + 10 = 71.
  EXPECT_EQ(nuvhost::Excerpt(value), std::string(59, 'a') + "... (71 bytes)");
}

TEST(Excerpt, ControlsInTheExcerptAreEscaped) {
  const std::string value = "\x1b[31m" + std::string(100, 'r');
  const std::string excerpt = nuvhost::Excerpt(value);
  // Escape turns into four characters, "[31m" adds four, and the first 'r' is the ninth.
  EXPECT_EQ(excerpt.substr(0, 9), "\\x1b[31mr");
  EXPECT_EQ(excerpt.find('\x1b'), std::string::npos);
}

}  // namespace
