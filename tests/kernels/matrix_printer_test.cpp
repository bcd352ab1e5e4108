/*
 * Prints small matrices through PrintMatrix, PrintPackedMatrix and FormatPValueCell and checks the
 * text that results. The printers write to the process-wide listing, so the fixture points that
 * listing at a string stream and puts its state back afterwards. Tests set the line size, print,
 * and then read the text back as lines, words or numbers. Most comparisons go by words, so exact
 * column positions matter only where a test takes substrings or line lengths. Cells with an
 * unknown shape are passed to a receiver supplied by the caller, which the shape tests use to
 * collect them.
 */
#include "kernels/matrix_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/core/listing.h"
#include "kernels/vector_kernels.h"
#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

// Captures the listing for the test's lifetime and restores its state.
class MatrixPrinter : public ::testing::Test {
 protected:
  // The state is saved before anything changes it. The flush comes before the stream is switched,
  // so that text still pending from earlier does not land in this test's capture.
  MatrixPrinter() : saved_(nuvhost::Listing().state()) {
    nuvhost::Listing().Flush();
    nuvhost::Listing().SetStream(&captured_);
    auto& state = nuvhost::Listing().state();
    state.lines_left = 1000;  // no page breaks unless a test asks for them
    state.indentation = 1;
    state.centring = 0;
  }
  // The pending text is flushed while captured_ still exists, and the listing is detached before
  // that member is destroyed. The state is restored last, so the flush cannot alter it afterwards.
  ~MatrixPrinter() override {
    nuvhost::Listing().Flush();
    nuvhost::Listing().SetStream(nullptr);
    nuvhost::Listing().state() = saved_;
  }
  // Returns everything captured since the stream was last cleared, not just what is new. A test
  // that prints several cases therefore empties captured_ before each one.
  std::vector<std::string> Lines() {
    nuvhost::Listing().Flush();
    std::vector<std::string> lines;
    std::istringstream in(captured_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Splits at any run of white space, so a blank line gives an empty vector; the tests use that to
  // skip or detect blank lines.
  static std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  // std::stod throws on a word that does not start with a number, so this suits only lines holding
  // nothing but values.
  static std::vector<double> Numbers(const std::string& line) {
    std::vector<double> numbers;
    for (const std::string& w : Words(line)) numbers.push_back(std::stod(w));
    return numbers;
  }

  test::KernelHost host;
  nuv::ListingStateRecord saved_;
  std::ostringstream captured_;
};

// Column labels "C1", "C2", ... in 8-byte fields.
std::string ColumnLabels(int cols) {
  std::string labels;
  for (int c = 0; c < cols; ++c) {
    std::string field = "C" + std::to_string(c + 1);
    // Fields follow one another without terminators, so each label must fill exactly 8 bytes for
    // the next to start in the right place.
    field.resize(8, ' ');
    labels += field;
  }
  return labels;
}

// Columns are spread evenly over the panels instead of leaving a short last one. With room for 10
// columns, 45 need 5 panels, and each then takes 9 rather than four taking 10 and the last 5.
TEST_F(MatrixPrinter, PanelsOfBalancedWidth) {
  struct Case {
    int line_size;
    int cols;
    int panels;
    int per_panel;
  };
  const Case cases[] = {
      {132, 40, 4, 10},  // the default line size
      {100, 40, 4, 10},  // w = 8, K = 10, n = 10
      {100, 45, 5, 9},
      {100, 5, 1, 5},
  };
  for (const Case& c : cases) {
    captured_.str("");
    nuvhost::Listing().state().line_size = c.line_size;
    const int rows = 2;
    std::vector<double> values(static_cast<std::size_t>(rows * c.cols));
    // Each value equals its own row-major index, so a misplaced cell reveals where it came from.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    const std::string labels = ColumnLabels(c.cols);
    PrintMatrix(values.data(), rows, c.cols, 0, "r", 0, nullptr, nullptr, 0, 0, labels.data(), 8, 0, nullptr,
                nullptr, nullptr, 0, 0, FindingsReceiver{});
    std::vector<std::vector<std::string>> headings;
    std::vector<std::vector<double>> rows_seen;
    for (const std::string& line : Lines()) {
      // Only the headings contain a C: there are no row labels, and the values are plain numbers.
      if (line.find('C') != std::string::npos) {
        headings.push_back(Words(line));
      } else if (!Words(line).empty()) {
        rows_seen.push_back(Numbers(line));
        EXPECT_LE(static_cast<int>(line.size()), c.line_size);
      }
    }
    ASSERT_EQ(static_cast<int>(headings.size()), c.panels) << c.cols << " in " << c.line_size;
    ASSERT_EQ(static_cast<int>(rows_seen.size()), c.panels * rows);
    for (int p = 0; p < c.panels; ++p) {
      ASSERT_EQ(static_cast<int>(headings[p].size()), c.per_panel);
      EXPECT_EQ(headings[p][0], "C" + std::to_string(p * c.per_panel + 1));
      for (int r = 0; r < rows; ++r) {
        // Panels follow one another and each repeats all rows, so row r of panel p is value line p
        // * rows + r.
        const auto& numbers = rows_seen[static_cast<std::size_t>(p * rows + r)];
        ASSERT_EQ(static_cast<int>(numbers.size()), c.per_panel);
        for (int k = 0; k < c.per_panel; ++k) {
          // For 45 columns, the first cell of row 1 in panel 1 is 1 * 45 + 1 * 9 = 54.
          EXPECT_EQ(numbers[k], values[static_cast<std::size_t>(r * c.cols + p * c.per_panel + k)]);
        }
      }
    }
  }
}

TEST_F(MatrixPrinter, RowVectorWithACentredTitle) {
  auto& state = nuvhost::Listing().state();
  state.line_size = 80;
  state.centring = 1;
  const double x[] = {1.5, -2.25, 3};
  // Labels are null here, so the only text besides the values is the title.
  PrintMatrix(x, 1, 3, 0, "r", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, "XOPT", nullptr, 0, 0,
              FindingsReceiver{});
  std::vector<std::string> text;
  for (const std::string& line : Lines()) {
    if (!Words(line).empty()) text.push_back(line);
  }
  ASSERT_EQ(text.size(), 2u);                         // the title and one detail line, no heading
  EXPECT_EQ(text[0], std::string(38, ' ') + "XOPT");  // (80 - 4) / 2 + 1 = column 39
  const std::vector<double> numbers = Numbers(text[1]);
  EXPECT_EQ(numbers, (std::vector<double>{1.5, -2.25, 3}));
  // Automatic width: A / 3 - 2 clamped to 12, cells of 12 + 2 + at most 4.
  const std::size_t last = text[1].find_last_not_of(' ');
  // Three cells of at least 12 + 2 columns take 42, and the line must still fit in 80.
  EXPECT_GE(last + 1, 3u * 14u);
  EXPECT_LE(last + 1, 80u);
}

TEST_F(MatrixPrinter, ShapesOfPackedMatrices) {
  nuvhost::Listing().state().line_size = 100;
  // The lower triangle is stored by rows, with element (i, j), j <= i, at i * (i + 1) / 2 + j.
  // Element (2, 1) is at 3 + 1 = 4, which holds 5.
  const double packed[] = {1, 2, 3, 4, 5, 6};  // [[1,2,4],[2,3,5],[4,5,6]]
  struct Case {
    // The first letter picks the shape: s mirrors the triangle, l and u put zeros in the other
    // half, and an unknown letter such as x prints zeros and reports the cells. For u, element (0,
    // 2) is read from the slot of (2, 0), which gives 4.
    const char* format;
    std::vector<std::vector<double>> rows;
    bool reported;
  };
  const Case cases[] = {
      {"sc", {{1, 2, 4}, {2, 3, 5}, {4, 5, 6}}, false},
      {"lc", {{1, 0, 0}, {2, 3, 0}, {4, 5, 6}}, false},
      {"u", {{1, 2, 4}, {0, 3, 5}, {0, 0, 6}}, false},
      {"xq", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, true},
  };
  for (const Case& c : cases) {
    captured_.str("");
    std::vector<std::string> found;
    // Each finding becomes "group/number argument". std::get throws if the first argument is not a
    // string, so a change of its type also fails the test.
    const FindingsReceiver receiver = [&found](const Findings& handed) {
      for (const Finding& finding : handed.Items()) {
        found.push_back(std::to_string(finding.group) + "/" + std::to_string(finding.number) + " " +
                        std::get<std::string>(finding.arguments[0]));
      }
    };
    PrintMatrix(packed, 3, 3, 0, c.format, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr,
                nullptr, 0, 0, receiver);
    std::vector<std::vector<double>> seen;
    for (const std::string& line : Lines()) {
      if (!Words(line).empty()) seen.push_back(Numbers(line));
    }
    EXPECT_EQ(seen, c.rows) << c.format;
    EXPECT_EQ(!found.empty(), c.reported) << c.format;
    for (const std::string& text : found) EXPECT_EQ(text, "328/8157 x") << c.format;
    // Nothing is written to the log: the caller's receiver decides.
    EXPECT_FALSE(host.LogContains("zpmval: invalid shape=x")) << c.format;
  }
}

// A cell the printer cannot read is handed over the moment the printer
// meets it, while it writes the matrix's rows, not once the matrix is
// printed: the listing grows between the hand-overs, so each message can
// stand among the rows where its cell is.
TEST_F(MatrixPrinter, UnreadableCellsAreHandedOverAmongTheRows) {
  nuvhost::Listing().state().line_size = 100;
  const double packed[] = {1, 2, 3, 4, 5, 6};
  std::vector<std::size_t> listing_sizes;
  const FindingsReceiver receiver = [&](const Findings& handed) {
    EXPECT_EQ(handed.Size(), 1u);
    // Without the flush, rows still held by the listing would be missing from the size, and the
    // growth between hand-overs would not show.
    nuvhost::Listing().Flush();
    listing_sizes.push_back(captured_.str().size());
  };
  PrintMatrix(packed, 3, 3, 0, "x", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0,
              receiver);
  nuvhost::Listing().Flush();
  const std::size_t printed = captured_.str().size();
  ASSERT_FALSE(listing_sizes.empty());
  EXPECT_LT(listing_sizes.back(), printed);                // the last row's values follow its last hand-over
  EXPECT_LT(listing_sizes.front(), listing_sizes.back());  // rows were written between hand-overs
}

TEST_F(MatrixPrinter, RowLabelsCornerAndSideTexts) {
  nuvhost::Listing().state().line_size = 100;
  const double values[] = {1, 2, 3, 4};
  // Labels are fixed fields of 8 bytes, one per row. The side texts below use fields of 20 in the
  // same way, so blanks inside a text are kept.
  const char row_labels[] = "alpha   beta    ";
  const char side[] = "first side text     second              ";
  const std::string columns = ColumnLabels(2);
  PrintMatrix(values, 2, 2, 0, "rc", 0, nullptr, row_labels, 8, 0, columns.data(), 8, 0, "Corner text",
              nullptr, side, 20, 0, FindingsReceiver{});
  std::vector<std::string> text;
  for (const std::string& line : Lines()) {
    if (!Words(line).empty()) text.push_back(line);
  }
  ASSERT_EQ(text.size(), 3u);
  // rfind with start position 0 can match only at the beginning, so this tests that the line
  // starts with the corner text.
  EXPECT_EQ(text[0].rfind("Corner text", 0), 0u);
  EXPECT_EQ(Words(text[0]), (std::vector<std::string>{"Corner", "text", "C1", "C2"}));
  const std::vector<std::string> first = Words(text[1]);
  // The six words are the label, two values and the three words of the side text.
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0], "alpha");
  EXPECT_EQ(std::stod(first[1]), 1.0);
  EXPECT_EQ(std::stod(first[2]), 2.0);
  // The substring runs to the end of the line, so this also shows that the side field's padding is
  // not printed.
  EXPECT_EQ(text[1].substr(text[1].find("first")), "first side text");
  const std::vector<std::string> second = Words(text[2]);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0], "beta");
  EXPECT_EQ(std::stod(second[1]), 3.0);
  EXPECT_EQ(std::stod(second[2]), 4.0);
  EXPECT_EQ(second[3], "second");
  // The label column is as wide as the corner text.
  EXPECT_EQ(text[1].substr(0, 11), "alpha      ");
}

TEST_F(MatrixPrinter, UnderlinedHeadingsAndBlankLinesBetweenRows) {
  nuvhost::Listing().state().line_size = 100;
  const double values[] = {1, 2, 3, 4, 5, 6};
  const std::string columns = ColumnLabels(2);
  // The letters after r ask for the rule under the headings and the blank lines between rows. The
  // letter u means something else in first position, where it selects the upper triangle.
  PrintMatrix(values, 3, 2, 0, "rud", 0, nullptr, nullptr, 0, 0, columns.data(), 8, 0, nullptr, nullptr,
              nullptr, 0, 0, FindingsReceiver{});
  // Blank lines before the heading and after the last row are removed, so the count below covers
  // only those between rows.
  std::vector<std::string> lines = Lines();
  while (!lines.empty() && Words(lines.front()).empty()) lines.erase(lines.begin());
  while (!lines.empty() && Words(lines.back()).empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), 7u);  // heading, rule, row, blank, row, blank, row
  EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"C1", "C2"}));
  // The rule spans the whole heading line, including any blanks at its start.
  EXPECT_EQ(lines[1], std::string(lines[0].size(), '-'));
  EXPECT_EQ(Numbers(lines[2]), (std::vector<double>{1, 2}));
  EXPECT_TRUE(Words(lines[3]).empty());
  EXPECT_EQ(Numbers(lines[4]), (std::vector<double>{3, 4}));
  EXPECT_TRUE(Words(lines[5]).empty());
  EXPECT_EQ(Numbers(lines[6]), (std::vector<double>{5, 6}));
}

TEST_F(MatrixPrinter, SmallValuesInExponentForm) {
  nuvhost::Listing().state().line_size = 100;
  // With 2 decimals the second value would print as 0.00 and lose all its digits, which is why it
  // has to change to exponent form.
  const double values[] = {1234.5, 0.000012};
  const int decimals[] = {2};
  PrintMatrix(values, 1, 2, 0, "rs", 12, decimals, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0,
              0, FindingsReceiver{});
  std::vector<std::string> words;
  for (const std::string& line : Lines()) {
    for (const std::string& w : Words(line)) words.push_back(w);
  }
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], "1234.50");
  EXPECT_NE(words[1].find('E'), std::string::npos);  // below 10^(min(8, w-7) - 2)
  EXPECT_NEAR(std::stod(words[1]), 0.000012, 1e-9);
}

TEST_F(MatrixPrinter, PageBreakRepeatsTitleAndHeadings) {
  auto& state = nuvhost::Listing().state();
  state.line_size = 100;
  // The fixture allows 1000 lines to keep page breaks away; this test needs a page of normal
  // length.
  state.lines_left = nuvhost::kDefaultPageLines;
  const int rows = 70;
  const int cols = 5;
  std::vector<double> values(static_cast<std::size_t>(rows * cols));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  const std::string columns = ColumnLabels(cols);
  PrintMatrix(values.data(), rows, cols, 0, "r", 0, nullptr, nullptr, 0, 0, columns.data(), 8, 0, nullptr,
              "Long matrix", nullptr, 0, 0, FindingsReceiver{});
  int titles = 0;
  int headings = 0;
  int next_row = 0;
  for (const std::string& line : Lines()) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    if (words[0] == "Long") {
      ++titles;
    } else if (words[0] == "C1") {
      ++headings;
    } else {
      // Row r starts with r * 5, so row 3 must start with 15. A row lost or repeated at the page
      // break fails here at once.
      ASSERT_EQ(Numbers(line)[0], values[static_cast<std::size_t>(next_row * cols)]);
      ++next_row;
    }
  }
  EXPECT_EQ(next_row, rows);  // every row once, in order
  EXPECT_EQ(titles, 2);       // 70 rows do not fit on one 60-line page
  EXPECT_EQ(headings, 2);
}

// A p-value below what the decimals can show prints as "<.0001", and zero and negative values are
// treated alike. A missing value is a right-aligned point. The result is 1 when the field is too
// narrow, which is then filled with asterisks.
TEST_F(MatrixPrinter, PValueCells) {
  struct Case {
    double x;
    int width;
    int decimals;
    // With width 6, a decimals count of 0 or 9 falls back to 6 - 2 = 4, hence "0.5000".
    std::string field;
    int result;
  };
  const Case cases[] = {
      {0.00001, 6, 4, "<.0001", 0},
      {0.0, 6, 4, "<.0001", 0},
      {-0.2, 6, 4, "<.0001", 0},
      {0.5, 6, 4, "0.5000", 0},
      {0.5, 6, 0, "0.5000", 0},  // decimals 0 means width - 2
      {0.5, 6, 9, "0.5000", 0},  // as does a count that does not fit
      {MissingValue(), 6, 4, "     .", 0},
      {0.5, 2, 4, "**", 1},
      {0.5, 1, 4, "*", 1},
  };
  for (const Case& c : cases) {
    char field[40];
    // Only the first characters, as many as the expected field has, are compared, so the result
    // does not depend on a terminator.
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(FormatPValueCell(c.x, c.width, c.decimals, field), c.result) << c.x;
    EXPECT_EQ(std::string(field, c.field.size()), c.field) << c.x << " width " << c.width;
  }
}

TEST_F(MatrixPrinter, PValueStyleColumns) {
  nuvhost::Listing().state().line_size = 80;
  const double p[] = {0.5, 0.00001};
  // The p after the shape letter prints the cells as p-values, and with no width or decimals given
  // they still come out with 4 decimals.
  PrintMatrix(p, 1, 2, 0, "rp", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0,
              FindingsReceiver{});
  std::vector<std::string> words;
  for (const std::string& line : Lines()) {
    for (const std::string& w : Words(line)) words.push_back(w);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"0.5000", "<.0001"}));
}

TEST_F(MatrixPrinter, PackedMatrixWithLongLabelsUsesColumnsOfFourteen) {
  nuvhost::Listing().state().line_size = 132;
  const double packed[] = {1, 2, 3};
  const char* labels[] = {"A_VERY_LONG_NAME_001", "A_VERY_LONG_NAME_002"};  // 20 characters
  // The labels have 20 characters, more than the 8 passed as the width, so the columns are widened
  // to 14.
  PrintPackedMatrix(packed, 2, labels, 8, 3, nullptr, "Inverse", nullptr);
  std::vector<std::string> text;
  for (const std::string& line : Lines()) {
    if (!Words(line).empty()) text.push_back(line);
  }
  ASSERT_EQ(text.size(), 4u);  // title, heading, two rows
  EXPECT_EQ(Words(text[0]), (std::vector<std::string>{"Inverse"}));
  // Label column 20, then gap 2 and 14 columns per matrix column.
  EXPECT_EQ(text[2].substr(0, 20), "A_VERY_LONG_NAME_001");
  EXPECT_EQ(text[2].size(), 20u + 2u * 16u);
  // A cell takes 2 + 14 = 16 columns, and "1.000" needs 5 of them, which leaves 11 blanks in
  // front.
  EXPECT_EQ(text[2].substr(20, 16), std::string(11, ' ') + "1.000");
  // The second matrix column starts at 20 + 16 = 36.
  EXPECT_EQ(text[3].substr(36, 16), std::string(11, ' ') + "3.000");
  EXPECT_EQ(Words(text[3]), (std::vector<std::string>{"A_VERY_LONG_NAME_002", "2.000", "3.000"}));
  EXPECT_EQ(text[1].size(), 20u + 2u * 16u);  // headings cut to the 14 columns
}

// With no rows, or order 0, even the title is left out. Null labels are acceptable in that case.
TEST_F(MatrixPrinter, NothingForAnEmptyMatrix) {
  const double x[] = {1};
  PrintMatrix(x, 0, 3, 0, "r", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, "T", nullptr, 0, 0,
              FindingsReceiver{});
  PrintPackedMatrix(x, 0, nullptr, 8, 2, nullptr, "T", nullptr);
  for (const std::string& line : Lines()) EXPECT_TRUE(Words(line).empty());
}

}  // namespace
}  // namespace kestrel
