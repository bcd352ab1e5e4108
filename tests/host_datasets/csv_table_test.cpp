// Reading data-set files: types, quoting, missing values, and the clear
// errors for files that are not data sets.
#include <bit>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/datasets/table.h"
#include "interface/missing_values.h"

namespace {

using nuvhost::ParseTable;
using nuvhost::Table;

// Feeds literal file contents to ParseTable and checks the resulting columns, or the error message
// when the text is no valid data set. The tests of good input go through this helper, which
// reports a failed parse and still hands back the table. Those of bad input call ParseTable
// directly from two parameterized suites, one looking for pieces of the message and one comparing
// it whole. Together they fix how a column's type follows from all its values, and how lines and
// columns are counted.
Table Parsed(const std::string& text) {
  Table table;
  const nuvhost::Outcome outcome = ParseTable(text, "in.csv", &table);
  // A fatal ASSERT cannot be used in a function that returns a value, so the test goes on after a
  // failure here.
  EXPECT_TRUE(outcome.ok()) << outcome.message;
  return table;
}

TEST(CsvTable, NumericAndCharacterColumns) {
  const Table table = Parsed("x,name,y\n1.5,abc,.\n-2e3, d ,.B\n,7,3\n");
  ASSERT_EQ(table.columns.size(), 3u);
  ASSERT_EQ(table.RowCount(), 3);
  const auto& x = table.columns[0];
  EXPECT_FALSE(x.is_character);
  EXPECT_EQ(x.numbers[0], 1.5);
  EXPECT_EQ(x.numbers[1], -2000.0);
  // The empty field becomes a missing value, which is a NaN. A NaN compares unequal even to
  // itself, so the bits are compared.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x.numbers[2]), 0xFFFFD10000000000ull);
  // "7" is numeric text, but the column holds letters: character, text kept.
  const auto& name = table.columns[1];
  EXPECT_TRUE(name.is_character);
  EXPECT_EQ(name.texts[0], "abc");
  // Blanks around an unquoted text value are part of it.
  EXPECT_EQ(name.texts[1], " d ");
  EXPECT_EQ(name.texts[2], "7");
  // The length is that of the longest value: "abc" and " d " both have three bytes.
  EXPECT_EQ(name.length, 3);
  const auto& y = table.columns[2];
  EXPECT_FALSE(y.is_character);
  EXPECT_EQ(nuv::MissingCode(y.numbers[1]), 'B');
  EXPECT_EQ(y.numbers[2], 3.0);
  EXPECT_EQ(table.lines, (std::vector<std::int64_t>{2, 3, 4}));
}

TEST(CsvTable, QuotedFieldsHoldSeparatorsQuotesAndLineEnds) {
  // A doubled quote inside quotes stands for one quote, blanks outside the quotes are dropped, and
  // the last row counts although no line end follows it.
  const Table table = Parsed("a,b\r\n\"x,y\",\"say \"\"hi\"\"\"\r\n\"two\nlines\", \"1\" \r\nlast,\"\"");
  ASSERT_EQ(table.RowCount(), 3);
  const auto& a = table.columns[0];
  const auto& b = table.columns[1];
  EXPECT_EQ(a.texts[0], "x,y");
  EXPECT_EQ(b.texts[0], "say \"hi\"");
  EXPECT_EQ(a.texts[1], "two\nlines");
  // The column holds text, so the quoted "1" stays text.
  EXPECT_TRUE(b.is_character);
  EXPECT_EQ(b.texts[1], "1");
  EXPECT_EQ(b.texts[2], "");
  // The third observation starts on line 5: the quoted line end counts.
  EXPECT_EQ(table.lines[2], 5);
  EXPECT_EQ(table.lines[1], 3);
}

TEST(CsvTable, ByteOrderMarkAndHeaderOnly) {
  const Table table = Parsed("\xEF\xBB\xBFv,w\n");
  ASSERT_EQ(table.columns.size(), 2u);
  // If the byte order mark were not removed, its three bytes would become part of the first name.
  EXPECT_EQ(table.columns[0].name, "v");
  EXPECT_EQ(table.RowCount(), 0);
  // A column without values has nothing that makes it character, so it stays numeric.
  EXPECT_FALSE(table.columns[0].is_character);
}

TEST(CsvTable, SeventeenDigitsSurvive) {
  // These values need correctly rounded conversion. The last is the smallest subnormal double and
  // must be accepted, unlike 1e999, which is out of range.
  const Table table = Parsed("v\n0.30000000000000004\n0.1\n1.7976931348623157e308\n4.9e-324\n");
  EXPECT_EQ(table.columns[0].numbers[0], 0.1 + 0.2);
  EXPECT_EQ(table.columns[0].numbers[1], 0.1);
  EXPECT_EQ(table.columns[0].numbers[2], 1.7976931348623157e308);
  EXPECT_EQ(table.columns[0].numbers[3], 4.9e-324);
}

// The text ends at its first zero byte, so a case with zero bytes inside belongs in EncodingCase,
// which carries a length.
struct BadFile {
  const char* text;
  std::vector<std::string> chunks;  // each must appear in the message
};

// Test listings show the case by what it is about, not by its bytes.
void PrintTo(const BadFile& test_case, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(test_case.text));
}

class CsvTableErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(CsvTableErrors, NameTheFileAndLine) {
  Table table;
  const nuvhost::Outcome outcome = ParseTable(GetParam().text, "in.csv", &table);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.status, nuvhost::ds_status::kMalformedFile);
  for (const std::string& chunk : GetParam().chunks) {
    EXPECT_NE(outcome.message.find(chunk), std::string::npos) << outcome.message;
  }
}

// Names clash regardless of case, so 'X' repeats x and is reported at its own column, 3. A file
// with just an empty first line has an empty header, which is a different error from an empty
// file. A number out of range is an error here because the column is otherwise numeric.
INSTANTIATE_TEST_SUITE_P(
    Files, CsvTableErrors,
    ::testing::Values(BadFile{"a,b\n1,2\n3\n", {"in.csv, line 3", "1 value", "2 variables"}},
                      BadFile{"a,b\n1,2,3\n", {"in.csv, line 2", "3 values"}},
                      BadFile{"a,b\n1,2\n\n3,4\n",
                              {"in.csv, line 3"}},  // a blank line inside the data is not dropped
                      BadFile{"x,y,X\n1,2,3\n", {"line 1, column 3", "'X' appears twice"}},
                      BadFile{"", {"in.csv is empty"}}, BadFile{"\n1\n", {"in.csv", "empty header"}},
                      BadFile{"a,,b\n", {"line 1, column 2", "empty"}},
                      BadFile{"a,my var\n", {"column 2", "'my var' is not a valid variable name"}},
                      BadFile{"a\n\"open\n", {"begins on line 2", "no closing quote"}},
                      BadFile{"a,b\n\"x\"y,2\n", {"line 2", "after the closing quote"}},
                      BadFile{"a\n1\n1e999\n", {"line 3", "1e999", "too large or too small"}}));

TEST(CsvTable, LateTextTurnsTheColumnCharacterKeepingEarlierTexts) {
  const Table table = Parsed("a,b\n1.50,2\n.,3\n\"x,y\",4\n-0,5\n");
  const auto& a = table.columns[0];
  ASSERT_TRUE(a.is_character);
  EXPECT_EQ(a.texts, (std::vector<std::string>{"1.50", ".", "x,y", "-0"}));
  EXPECT_EQ(a.length, 4);
  EXPECT_FALSE(table.columns[1].is_character);
  EXPECT_EQ(table.columns[1].numbers, (nuvhost::ColumnValues{2, 3, 4, 5}));
}

// The out-of-range value comes before the text that makes the column character, so the range error
// cannot be raised until the column's type is known.
TEST(CsvTable, OutOfRangeTextInACharacterColumnIsJustText) {
  const Table table = Parsed("a\n1e999\nabc\n");
  EXPECT_TRUE(table.columns[0].is_character);
  EXPECT_EQ(table.columns[0].texts[0], "1e999");
}

TEST(CsvTable, NamesAreFoundWhateverTheirCase) {
  const Table table = Parsed("Alpha,beta\n1,2\n");
  EXPECT_EQ(table.FindColumn("ALPHA"), 0);
  EXPECT_EQ(table.FindColumn("Beta"), 1);
  // An unknown name gives -1, so a caller has to check before using the result as an index.
  EXPECT_EQ(table.FindColumn("gamma"), -1);
}

// Files as spreadsheets, R and pandas write them.
TEST(CsvTable, QuotedNumbersAreNumbersAndForeignMissingSpellingsAreMissing) {
  // Quotes do not make a value text: " 1.5 " and "3e1" are read as 1.5 and 30. NA, NaN, nan, a
  // quoted dot and an empty quoted field all count as missing and leave their columns numeric.
  const Table table = Parsed("\"y\",\"x\",n\r\n\" 1.5 \",\"-2\",NA\r\n2,\"3e1\",NaN\r\n\"\",nan,\".\"\r\n");
  ASSERT_EQ(table.RowCount(), 3);
  for (const auto& column : table.columns) EXPECT_FALSE(column.is_character) << column.name;
  EXPECT_EQ(table.columns[0].name, "y");
  EXPECT_EQ(table.columns[0].numbers[0], 1.5);
  EXPECT_EQ(table.columns[0].numbers[1], 2.0);
  EXPECT_EQ(table.columns[1].numbers[0], -2.0);
  EXPECT_EQ(table.columns[1].numbers[1], 30.0);
  for (double v : {table.columns[0].numbers[2], table.columns[1].numbers[2], table.columns[2].numbers[0],
                   table.columns[2].numbers[1], table.columns[2].numbers[2]}) {
    // Comparing bits shows that the spelling NaN gives the ordinary missing value and not whatever
    // NaN a number parser would return.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(nuv::kOrdinaryMissing));
  }
  // CRLF line ends: the observations begin on lines 2, 3 and 4.
  EXPECT_EQ(table.lines, (std::vector<std::int64_t>{2, 3, 4}));
}

TEST(CsvTable, BlanksAroundNumbersByteOrderMarkAndTrailingEmptyLines) {
  // The literal is split after the byte order mark because 'a' is a hexadecimal digit and would
  // otherwise be taken into the \xBF escape. The three lines at the end, empty or blank, add no
  // observations, whereas an empty line between rows is an error.
  const Table table = Parsed(
      "\xEF\xBB\xBF"
      "a,b\n 1 ,\t2.5\t\n3,4\n\n\r\n  \n");
  ASSERT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.columns[0].name, "a");
  EXPECT_EQ(table.columns[0].numbers, (nuvhost::ColumnValues{1, 3}));
  EXPECT_EQ(table.columns[1].numbers, (nuvhost::ColumnValues{2.5, 4}));
}

TEST(CsvTable, ACharacterColumnKeepsItsFirstNonNumericValueAndLine) {
  const Table table = Parsed("y,x\n1,2\n2,NA\n3,inf\n4,\"1,5\"\n");
  const auto& x = table.columns[1];
  ASSERT_TRUE(x.is_character);
  EXPECT_EQ(x.first_text, "inf");
  EXPECT_EQ(x.first_text_line, 4);
  // Once the column is character, "NA" is kept as the text it was and is not turned into a missing
  // value.
  EXPECT_EQ(x.texts, (std::vector<std::string>{"2", "NA", "inf", "1,5"}));
  EXPECT_FALSE(table.columns[0].is_character);
}

TEST(CsvTable, ValidUtf8TextIsKept) {
  // The names hold UTF-8 sequences of two, three and four bytes.
  const Table table = Parsed("name,v\n\"Z\xC3\xBCrich\",1\n\xE2\x82\xAC,2\n\xF0\x9F\x98\x80,3\n");
  EXPECT_EQ(table.columns[0].texts[0], "Z\xC3\xBCrich");
  EXPECT_EQ(table.columns[0].texts[2], "\xF0\x9F\x98\x80");
}

// The view carries its length, so the text may hold zero bytes. The message is compared whole, so
// any change of its wording must be repeated in the cases.
struct EncodingCase {
  const char* name;
  std::string_view text;
  const char* expected;  // the whole message
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const EncodingCase& test_case, std::ostream* out) { *out << test_case.name; }

class CsvTableEncoding : public ::testing::TestWithParam<EncodingCase> {};

// Nothing of a file with a bad byte is read: the whole file fails.
TEST_P(CsvTableEncoding, FailsNamingFileLineAndColumn) {
  Table table;
  const nuvhost::Outcome outcome = ParseTable(GetParam().text, "in.csv", &table);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.status, nuvhost::ds_status::kMalformedFile);
  EXPECT_EQ(outcome.message, GetParam().expected);
  EXPECT_TRUE(table.columns.empty());
  EXPECT_EQ(table.RowCount(), 0);
}

// Byte positions count from 1 within the value, so 0xFC in "Z\xFCrich" is at 2. A broken sequence
// is reported at its lead byte: the truncated one after "ab" is at 3. For a row of the wrong
// length the column is the first one lacking or in excess: two values under three names give
// column 3, two under one name give column 2. The zero-byte case passes its length of 8, as the
// view would otherwise end after "y".
INSTANTIATE_TEST_SUITE_P(
    Files, CsvTableEncoding,
    ::testing::Values(
        EncodingCase{"Latin1Byte", "name,v\nok,1\nZ\xFCrich,2\n",
                     "in.csv, line 3, column 1: the value is not UTF-8 text (byte 0xFC at position 2 of the "
                     "value); save the file with UTF-8 encoding"},
        EncodingCase{"Utf16ByteOrderMark",
                     "\xFF\xFE"
                     "a\n",
                     "in.csv, line 1, column 1: the value is not UTF-8 text (byte 0xFF at position 1 of the "
                     "value); save the file with UTF-8 encoding"},
        EncodingCase{"Utf16WithoutByteOrderMark", std::string_view("y\0,\0x\0\n\0", 8),
                     "in.csv, line 1, column 1: the value is not UTF-8 text (byte 0x00 at position 2 of the "
                     "value); save the file with UTF-8 encoding"},
        EncodingCase{"TruncatedSequence", "v,w\n1,\"ab\xE2\x82\"\n",
                     "in.csv, line 2, column 2: the value is not UTF-8 text (byte 0xE2 at position 3 of the "
                     "value); save the file with UTF-8 encoding"},
        EncodingCase{"OverlongSlash", "v,w\n1,x\xC0\xAF\n",
                     "in.csv, line 2, column 2: the value is not UTF-8 text (byte 0xC0 at position 2 of the "
                     "value); save the file with UTF-8 encoding"},
        EncodingCase{"Surrogate", "v\n\xED\xA0\x80\n",
                     "in.csv, line 2, column 1: the value is not UTF-8 text (byte 0xED at position 1 of the "
                     "value); save the file with UTF-8 encoding"},
        EncodingCase{"RaggedShortRow", "a,b,c\n1,2,3\n4,5\n",
                     "in.csv, line 3, column 3: the row has 2 values but the header names 3 variables"},
        EncodingCase{"RaggedLongRow", "a\n1\n2,3\n",
                     "in.csv, line 3, column 2: the row has 2 values but the "
                     "header names 1 variable"},
        EncodingCase{
            "UnclosedQuote", "a,b\n1,\"open\n",
            "in.csv, line 2, column 2: the quoted value that begins on line 2 has no closing quote"}),
    [](const ::testing::TestParamInfo<EncodingCase>& case_info) {
      // GoogleTest builds the test's name from this, so case names must be unique and hold no
      // blanks or punctuation.
      return std::string(case_info.param.name);
    });

}  // namespace
