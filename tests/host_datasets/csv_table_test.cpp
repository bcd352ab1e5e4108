// Reading data-set files: types, quoting, missing values, and the clear
// errors for files that are not data sets.
#include <bit>
#include <string>

#include <gtest/gtest.h>

#include "host/datasets/table.h"
#include "interface/missing_values.h"

namespace {

using nuvhost::ParseTable;
using nuvhost::Table;

Table Parsed(const std::string& text) {
  Table table;
  const nuvhost::Outcome outcome = ParseTable(text, "in.csv", &table);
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
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x.numbers[2]), 0xFFFFD10000000000ull);
  // "7" is numeric text, but the column holds letters: character, text kept.
  const auto& name = table.columns[1];
  EXPECT_TRUE(name.is_character);
  EXPECT_EQ(name.texts[0], "abc");
  EXPECT_EQ(name.texts[1], " d ");
  EXPECT_EQ(name.texts[2], "7");
  EXPECT_EQ(name.length, 3);
  const auto& y = table.columns[2];
  EXPECT_FALSE(y.is_character);
  EXPECT_EQ(nuv::MissingCode(y.numbers[1]), 'B');
  EXPECT_EQ(y.numbers[2], 3.0);
  EXPECT_EQ(table.lines, (std::vector<std::int64_t>{2, 3, 4}));
}

TEST(CsvTable, QuotedFieldsHoldSeparatorsQuotesAndLineEnds) {
  const Table table = Parsed("a,b\r\n\"x,y\",\"say \"\"hi\"\"\"\r\n\"two\nlines\", \"1\" \r\nlast,\"\"");
  ASSERT_EQ(table.RowCount(), 3);
  const auto& a = table.columns[0];
  const auto& b = table.columns[1];
  EXPECT_EQ(a.texts[0], "x,y");
  EXPECT_EQ(b.texts[0], "say \"hi\"");
  EXPECT_EQ(a.texts[1], "two\nlines");
  // A quoted value is character data even when it looks like a number.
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
  EXPECT_EQ(table.columns[0].name, "v");
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_FALSE(table.columns[0].is_character);
}

TEST(CsvTable, SeventeenDigitsSurvive) {
  const Table table = Parsed("v\n0.30000000000000004\n0.1\n1.7976931348623157e308\n4.9e-324\n");
  EXPECT_EQ(table.columns[0].numbers[0], 0.1 + 0.2);
  EXPECT_EQ(table.columns[0].numbers[1], 0.1);
  EXPECT_EQ(table.columns[0].numbers[2], 1.7976931348623157e308);
  EXPECT_EQ(table.columns[0].numbers[3], 4.9e-324);
}

struct BadFile {
  const char* text;
  std::vector<std::string> pieces;  // each must appear in the message
};

// Test listings show the case by what it is about, not by its bytes.
void PrintTo(const BadFile& test_case, std::ostream* out) { *out << ::testing::PrintToString(std::string(test_case.text)); }

class CsvTableErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(CsvTableErrors, NameTheFileAndLine) {
  Table table;
  const nuvhost::Outcome outcome = ParseTable(GetParam().text, "in.csv", &table);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.status, nuvhost::ds_status::kMalformedFile);
  for (const std::string& piece : GetParam().pieces) {
    EXPECT_NE(outcome.message.find(piece), std::string::npos) << outcome.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CsvTableErrors,
    ::testing::Values(
        BadFile{"a,b\n1,2\n3\n", {"in.csv, line 3", "1 value", "2 variables"}},
        BadFile{"a,b\n1,2,3\n", {"in.csv, line 2", "3 values"}},
        BadFile{"a,b\n1,2\n\n", {"in.csv, line 3"}},  // a blank line is not dropped
        BadFile{"x,y,X\n1,2,3\n", {"line 1, column 3", "'X' appears twice"}},
        BadFile{"", {"in.csv", "empty header"}},
        BadFile{"\n1\n", {"in.csv", "empty header"}},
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
  EXPECT_EQ(table.columns[1].numbers, (std::vector<double>{2, 3, 4, 5}));
}

TEST(CsvTable, OutOfRangeTextInACharacterColumnIsJustText) {
  const Table table = Parsed("a\n1e999\nabc\n");
  EXPECT_TRUE(table.columns[0].is_character);
  EXPECT_EQ(table.columns[0].texts[0], "1e999");
}

TEST(CsvTable, NamesAreFoundWhateverTheirCase) {
  const Table table = Parsed("Alpha,beta\n1,2\n");
  EXPECT_EQ(table.FindColumn("ALPHA"), 0);
  EXPECT_EQ(table.FindColumn("Beta"), 1);
  EXPECT_EQ(table.FindColumn("gamma"), -1);
}

}  // namespace
