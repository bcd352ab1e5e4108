// Held observations turned into CSV lines: the same bytes for every thread
// count, checked against lines built here value by value (shortest
// round-trip numbers by std::to_chars, "." and ".A" for missing values, an
// empty field for a non-number, character values quoted with their quotes
// doubled).
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/observation_block.h"
#include "interface/missing_values.h"

namespace nuvhost {
namespace {

struct ExampleRow {
  double first;
  std::string text;
  double second;
};

std::string ExpectedNumber(double value) {
  if (nuv::IsMissing(value)) {
    const char code = nuv::MissingCode(value);
    return code == '.' ? "." : std::string{'.', code};
  }
  if (!std::isfinite(value)) return "";
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string ExpectedText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ExpectedLines(const std::vector<ExampleRow>& rows) {
  std::string lines;
  for (const ExampleRow& row : rows) {
    lines += ExpectedNumber(row.first) + "," + ExpectedText(row.text) + "," + ExpectedNumber(row.second) +
             "\n";
  }
  return lines;
}

// Rows over several chunks, the last one partial, with every kind of value.
std::vector<ExampleRow> ManyRows() {
  std::vector<ExampleRow> rows;
  const std::size_t count = 3 * ObservationBlock::kRowsPerChunk + 17;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i);
    ExampleRow row{std::sin(x) * std::pow(10.0, static_cast<double>(i % 41) - 20), "row " + std::to_string(i),
                   -x / 7};
    switch (i % 9) {
      case 1:
        row.first = nuv::kOrdinaryMissing;
        break;
      case 2:
        row.second = nuv::MissingValue('A');
        break;
      case 3:
        row.text = "say \"hi\", twice";
        break;
      case 4:
        row.first = std::numeric_limits<double>::infinity();
        break;
      case 5:
        row.text.clear();
        break;
      case 6:
        row.second = std::numeric_limits<double>::denorm_min();
        break;
      case 7:
        row.first = -std::numeric_limits<double>::max();
        break;
      default:
        break;
    }
    rows.push_back(row);
  }
  return rows;
}

ObservationBlock BlockOf(const std::vector<ExampleRow>& rows) {
  ObservationBlock block({false, true, false});
  for (const ExampleRow& row : rows) {
    block.AddNumber(row.first);
    block.AddText(row.text);
    block.AddNumber(row.second);
    block.EndRow();
  }
  return block;
}

std::string Joined(std::span<const std::string_view> pieces) {
  std::string all;
  for (std::string_view piece : pieces) all += piece;
  return all;
}

TEST(ObservationBlock, LinesAreTheSameBytesForEveryThreadCount) {
  const std::vector<ExampleRow> rows = ManyRows();
  const std::string expected = ExpectedLines(rows);
  for (unsigned threads : {1u, 2u, 3u, 4u, 7u, 16u, 0u}) {
    ObservationBlock block = BlockOf(rows);
    EXPECT_EQ(block.RowCount(), rows.size());
    EXPECT_EQ(Joined(block.FormatLines(threads)), expected) << threads << " threads";
    EXPECT_EQ(block.RowCount(), 0u);
  }
}

TEST(ObservationBlock, APartialRowIsDroppedWithItsText) {
  std::vector<ExampleRow> rows = {{1.5, "kept", 2}, {3, "also \"kept\"", 4}};
  ObservationBlock block = BlockOf(rows);
  block.AddNumber(9);
  block.AddText("dropped");
  block.DropPartialRow();
  block.AddNumber(10);
  block.DropPartialRow();
  rows.push_back({5, "after", 6});
  block.AddNumber(5);
  block.AddText("after");
  block.AddNumber(6);
  block.EndRow();
  EXPECT_EQ(Joined(block.FormatLines(2)), ExpectedLines(rows));
}

TEST(ObservationBlock, AnEmptiedBlockTakesTheNextRows) {
  const std::vector<ExampleRow> first = ManyRows();
  const std::vector<ExampleRow> second = {{0.1, "next", -0.0}, {1e300, "", 1e-300}};
  ObservationBlock block = BlockOf(first);
  EXPECT_EQ(Joined(block.FormatLines(3)), ExpectedLines(first));
  for (const ExampleRow& row : second) {
    block.AddNumber(row.first);
    block.AddText(row.text);
    block.AddNumber(row.second);
    block.EndRow();
  }
  EXPECT_EQ(Joined(block.FormatLines(3)), ExpectedLines(second));
  EXPECT_TRUE(block.FormatLines(3).empty());
}

// Many small blocks, one after another, as a step with many OUTPUT data
// sets has them: the same numbers come back block after block (a copied
// input variable), among many that do not (more than a few thousand), with
// 0 and -0 and missing values whose bit patterns differ only a little. Each
// value keeps its own text.
TEST(ObservationBlock, SmallBlocksOneAfterAnotherKeepEachValuesOwnText) {
  constexpr int kBlocks = 300;
  constexpr int kRows = 64;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<ExampleRow> rows;
    for (int r = 0; r < kRows; ++r) {
      const double again = std::sin(static_cast<double>(r)) * 1e3;              // in every block
      const double once = std::cos(static_cast<double>(b * kRows + r)) * 1e-7;  // in this block only
      const double signed_zero = (r + b) % 2 == 0 ? 0.0 : -0.0;
      const double missing = nuv::MissingValue(static_cast<char>('A' + (r + b) % 26));
      const double first = r % 3 == 0 ? again : once;
      const double second = r % 5 == 0 ? signed_zero : (r % 5 == 1 ? missing : std::nextafter(again, 0.0));
      rows.push_back(ExampleRow{first, "b" + std::to_string(b), second});
    }
    ObservationBlock block = BlockOf(rows);
    ASSERT_EQ(Joined(block.FormatLines(1)), ExpectedLines(rows)) << "block " << b;
  }
}

}  // namespace
}  // namespace nuvhost
