// A data table made through the exact call sequence of the result tables
// (create, columns bound to cells, end of columns, bind, rows, end of rows,
// publish), shown in the listing and written to JSON.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/catalogue.h"
#include "host/output/status_text.h"
#include "interface/missing_values.h"
#include "output_fixture.h"

namespace ozr_test {
namespace {

using TableSequenceTest = OutputStepTest;

// The cells of the ChowTest table, owned by the writer for the table's life.
struct ChowCells {
  // A fixed-width field with no terminator: a name of 15 or more characters fills it completely,
  // so the column has to be told the length, which WriteChowTable passes as 15.
  char test[15];
  std::int32_t break_point;
  double num_df, den_df, f_value, prob_f;

  // Refills the one set of cells in place before each row. The text is cut at the size of test:
  // "Predictive Chow and more" has 24 characters, so min(24, 15) copies only "Predictive Chow".
  // "Chow" copies 4 and leaves 11 of the blanks written by the memset, which also wipe whatever a
  // longer name left there.
  void Set(const char* name, std::int32_t point, double num, double den, double f, double p) {
    std::memset(test, ' ', sizeof test);  // blank-filled first, then the text
    std::memcpy(test, name, std::min(std::strlen(name), sizeof test));
    break_point = point;
    num_df = num;
    den_df = den;
    f_value = f;
    prob_f = p;
  }
};

// A special missing value, kept distinct from the ordinary one all the way through: the last row
// prints it as .A beside a plain dot, and the JSON carries it as an object with "missing", where
// the ordinary one becomes null.
const double kSpecialA = nuv::MissingValue('A');

// The tests on this fixture build the same three-row table and then look at one view of it: the
// listing, the kept item or the JSON. The cells are a member because the columns are given their
// addresses and must find them there at every row.
class ChowTable : public TableSequenceTest {
 protected:
  // Writes the table as the result-table writers do, inside group OLSEst.
  void WriteChowTable() {
    group_ = OpenGroup("OLSEst");
    void* table = CreateDataTable("ChowTest", 0, 311);
    ASSERT_NE(table, nullptr);
    nuv::OutputAttribute test[] = {kestrel::IntAttribute(kColumnType, 6),
                                   kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Test")),
                                   kestrel::IntAttribute(kTextLength, 15), CellAttribute(cells_.test)};
    nuv::OutputAttribute point[] = {
        kestrel::IntAttribute(kColumnType, 4),
        kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("BreakPoint")),
        kestrel::IntAttribute(key::kWidthB, 8), kestrel::IntAttribute(key::kDecimals, 0),
        CellAttribute(&cells_.break_point)};
    // Builds the attributes of a type 5 column. They are returned by value as a std::array and
    // kept in named locals, so they are still there when the columns are defined further down.
    auto number = [](const char* name, int width, int decimals, const double* cell) {
      return std::array<nuv::OutputAttribute, 5>{
          kestrel::IntAttribute(kColumnType, 5),
          kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText(name)),
          kestrel::IntAttribute(key::kWidthB, width), kestrel::IntAttribute(key::kDecimals, decimals),
          CellAttribute(cell)};
    };
    auto num = number("NumDF", 6, 0, &cells_.num_df);
    auto den = number("DenDF", 6, 0, &cells_.den_df);
    auto f = number("FValue", 10, 4, &cells_.f_value);
    // No width or decimals are passed for this column, so the listing shows how p-values print
    // without them: 0.0812345 as 0.0812 and 0.00001234 as <.0001.
    nuv::OutputAttribute prob[] = {kestrel::IntAttribute(kColumnType, 5),
                                   kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("ProbF")),
                                   CellAttribute(&cells_.prob_f)};
    ASSERT_EQ(Call(table, nuv::method::kDefineColumn, test), 0);
    ASSERT_EQ(Call(table, nuv::method::kDefineColumn, point), 0);
    // These three go through CallObjectMethod with an explicit count, being std::array objects;
    // the 5 must equal the array size fixed in the lambda above.
    for (auto* column : {&num, &den, &f}) {
      ASSERT_EQ(kestrel::CallObjectMethod(table, nullptr, nuv::method::kDefineColumn, 5, column->data()), 0);
    }
    ASSERT_EQ(Call(table, nuv::method::kDefineColumn, prob), 0);
    ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
    // Binding comes after the columns are closed and gives a second handle: rows still go to
    // table, while Publish takes bound.
    void* bound = Bind(table, "fyn.kestrel.ChowTest");
    ASSERT_NE(bound, nullptr);
    cells_.Set("Chow", 20, 3, 44, 2.3456789, 0.0812345);
    // A row takes the cell values as they are at this call. The next Set overwrites them, yet
    // DocumentKeepsRawValues still finds 2.3456789 in row 0.
    ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
    cells_.Set("Chow", 30, 3, 44, 15.5, 0.00001234);
    ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
    cells_.Set("Predictive Chow and more", 40, 10, 37, nuv::kOrdinaryMissing, kSpecialA);
    ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
    ASSERT_EQ(Call(table, nuv::method::kEndRows), 0);
    ASSERT_EQ(Publish(bound), 0);
    ASSERT_EQ(Release(group_), 0);
  }

  ChowCells cells_{};
  void* group_ = nullptr;
};

TEST_F(ChowTable, ListingShowsTitleHeadingsAndFormattedRows) {
  WriteChowTable();
  // Headings and the p-value format come from the host's template; the
  // other columns use the widths and decimals the writer passed.
  const std::string expected =
      "\n"
      "Structural Change Test\n"
      "\n"
      "Test             Break Point  Num DF  Den DF  F Value  Pr > F\n"
      "Chow                      20       3      44   2.3457  0.0812\n"
      "Chow                      30       3      44  15.5000  <.0001\n"
      "Predictive Chow           40      10      37        .      .A\n";
  // The Break Point column is 11 characters wide, the length of its heading, though the writer
  // passed 8. F Value rounds 2.3456789 to 2.3457 at the 4 decimals it was given.
  EXPECT_EQ(ListingText(), expected);
}

TEST_F(ChowTable, DocumentKeepsRawValues) {
  WriteChowTable();
  // The OLSEst group adds no item of its own; it shows only in the path of the table.
  ASSERT_EQ(Items().size(), 1u);
  const nuvhost::OutputItem& item = Items()[0];
  EXPECT_EQ(item.kind, nuvhost::OutputKind::Table);
  EXPECT_EQ(item.template_path, "fyn.kestrel.ChowTest");
  EXPECT_EQ(item.label.group, 0);
  EXPECT_EQ(item.label.number, 311);
  ASSERT_EQ(item.columns.size(), 6u);
  EXPECT_EQ(item.columns[1].width, 8);
  EXPECT_EQ(item.columns[4].decimals, 4);
  ASSERT_EQ(item.rows.size(), 3u);
  EXPECT_EQ(item.rows[0][4].number, 2.3456789);        // unrounded
  EXPECT_EQ(item.rows[2][0].text, "Predictive Chow");  // cut at the column's length
  EXPECT_TRUE(item.rows[2][4].IsOrdinaryMissing());
  EXPECT_EQ(item.rows[2][5].kind, nuvhost::CellKind::Missing);
}

TEST_F(ChowTable, JsonCarriesEveryFieldOfTheTable) {
  WriteChowTable();
  EndStep();
  const JsonValue json = Json();
  ASSERT_EQ(json["steps"].size(), 1u);
  const JsonValue& step = json["steps"][0];
  EXPECT_EQ(step["procedure"].string, "KESTREL");
  EXPECT_EQ(step["completion"].number_text, "0");
  ASSERT_EQ(step["objects"].size(), 1u);
  const JsonValue& table = step["objects"][0];
  EXPECT_EQ(table["kind"].string, "table");
  EXPECT_EQ(table["template"].string, "fyn.kestrel.ChowTest");
  EXPECT_EQ(table["name"].string, "ChowTest");
  EXPECT_EQ(table["label"].string, nuvhost::FormatMessageNoArgs(0, 311));
  ASSERT_EQ(table["path"].size(), 2u);
  EXPECT_EQ(table["path"][0].string, "OLSEst");
  EXPECT_EQ(table["path"][1].string, "ChowTest");
  // An empty object, not null, is what this table must carry for its BY values.
  EXPECT_EQ(table["by"].type, JsonValue::Type::Object);
  EXPECT_EQ(table["by"].size(), 0u);
  EXPECT_TRUE(table["published"].boolean);

  const char* names[] = {"Test", "BreakPoint", "NumDF", "DenDF", "FValue", "ProbF"};
  ASSERT_EQ(table["columns"].size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_EQ(table["columns"][c]["name"].string, names[c]);
    // The writer passed a name but no label for its columns, so this is null; headings such as Num
    // DF in the listing do not reach this field.
    EXPECT_TRUE(table["columns"][c]["label"].is_null());
  }
  const JsonValue& rows = table["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].string, "Chow");
  EXPECT_EQ(rows[0][1].number_text, "20");
  EXPECT_EQ(rows[0][2].number, 3.0);
  EXPECT_EQ(rows[0][4].number, 2.3456789);  // 17 significant digits read back exactly
  EXPECT_EQ(rows[0][5].number, 0.0812345);
  EXPECT_EQ(rows[1][5].number, 0.00001234);
  EXPECT_EQ(rows[2][0].string, "Predictive Chow");
  EXPECT_TRUE(rows[2][4].is_null());              // ordinary missing
  EXPECT_EQ(rows[2][5]["missing"].string, ".A");  // special missing
}

TEST_F(TableSequenceTest, RowsContinueAfterAPartialPublication) {
  // An iteration history published part by part: rows end with the
  // continuation flag, the table is bound again and rows go on.
  void* table = CreateDataTable("IterHist", 549, 550);
  // One variable is both the loop counter and the cell the column points to, so each kNextRow in
  // the loops below stores the current count.
  std::int32_t iter = 0;
  nuv::OutputAttribute column[] = {kestrel::IntAttribute(kColumnType, 3),
                                   kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Iter")),
                                   CellAttribute(&iter)};
  ASSERT_EQ(Call(table, nuv::method::kDefineColumn, column), 0);
  ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
  void* first = Bind(table, "Hubo.NLP.IterHist");
  for (iter = 1; iter <= 2; ++iter) ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  nuv::OutputAttribute more[] = {kestrel::IntAttribute(300, 1)};
  ASSERT_EQ(Call(table, nuv::method::kEndRows, more), 0);
  // After kEndRows the table refuses rows until it is bound again. iter is 3 here, and the refused
  // call must leave no trace: the first item keeps 2 rows and the second starts with its own 3.
  EXPECT_EQ(Call(table, nuv::method::kNextRow), nuvhost::ozr_status::kOutOfOrder);
  ASSERT_EQ(Publish(first), 0);
  EXPECT_EQ(Publish(first), nuvhost::ozr_status::kNotShown);  // published once only
  void* second = Bind(table, "Hubo.NLP.IterHist");
  for (iter = 3; iter <= 5; ++iter) ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  ASSERT_EQ(Call(table, nuv::method::kEndRows), 0);
  ASSERT_EQ(Publish(second), 0);
  ASSERT_EQ(Items().size(), 2u);
  ASSERT_EQ(Items()[0].rows.size(), 2u);
  ASSERT_EQ(Items()[1].rows.size(), 3u);
  EXPECT_EQ(Items()[0].rows[1][0].integer, 2);
  EXPECT_EQ(Items()[1].rows[0][0].integer, 3);
}

TEST_F(TableSequenceTest, TextCellsAndTemplateVariablesAreRead) {
  // The optimiser's text cells (length and pointer) and a title taken from
  // a template variable.
  void* table = CreateDataTable("ParameterEstimates", 549, 720);
  nuv::OutputAttribute variable[] = {
      kestrel::TextAttribute(kVariableName, "TitleText1"),
      kestrel::TextValueAttribute(kValue, kestrel::HostOutputText("Optimization Results"))};
  ASSERT_EQ(Call(table, nuv::method::kTemplateVariable, variable), 0);
  // The column reads a length and a pointer, not characters in place. The field order and the pad
  // matter: 2 + 2 + 4 bytes put the pointer at offset 8, where 8-byte alignment would place it
  // too.
  struct TextCell {
    std::uint16_t reserved;
    std::int16_t length;
    std::uint8_t pad[4];
    const char* text;
  } name_cell{0, 0, {}, nullptr};
  double estimate = 0;
  nuv::OutputAttribute name[] = {
      kestrel::IntAttribute(kColumnType, 20),
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Parameter")),
      kestrel::IntAttribute(kTextLength, 8), CellAttribute(&name_cell)};
  nuv::OutputAttribute value[] = {
      kestrel::IntAttribute(kColumnType, 5),
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Estimate")), CellAttribute(&estimate)};
  ASSERT_EQ(Call(table, nuv::method::kDefineColumn, name), 0);
  ASSERT_EQ(Call(table, nuv::method::kDefineColumn, value), 0);
  ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
  void* bound = Bind(table, "Hubo.NLP.ParameterEstimates");
  // Two names in 8-character fields with no terminator between them, so only the length in the
  // cell ends a name: 5 takes "ARCH0" without its blanks, 8 takes "ARCH1" with its three, and both
  // line up the same in the listing.
  const char* names = "ARCH0   ARCH1   ";
  name_cell = {0, 5, {}, names};
  estimate = 0.25;
  ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  name_cell = {0, 8, {}, names + 8};
  estimate = -1.5;
  ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  ASSERT_EQ(Call(table, nuv::method::kEndRows), 0);
  ASSERT_EQ(Publish(bound), 0);
  const std::string expected =
      "\n"
      "Optimization Results\n"
      "\n"
      "Parameter  Estimate\n"
      "ARCH0          0.25\n"
      "ARCH1          -1.5\n";
  EXPECT_EQ(ListingText(), expected);
}

TEST_F(TableSequenceTest, TableNeverPublishedIsKeptAsUnpublished) {
  void* table = CreateDataTable("CorrGraph", 0, 51);
  std::int32_t lag = 0;
  nuv::OutputAttribute column[] = {kestrel::IntAttribute(kColumnType, 3),
                                   kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Lag")),
                                   CellAttribute(&lag)};
  ASSERT_EQ(Call(table, nuv::method::kDefineColumn, column), 0);
  ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
  // Neither kEndRows nor Publish follows; ending the step must still keep the item, with its row
  // table marked as not published.
  Bind(table, "fyn.kestrel.CorrGraph");
  ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  EndStep();
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_FALSE(Items()[0].published);
  EXPECT_EQ(ListingText(), "");  // never shown
  EXPECT_FALSE(Json()["steps"][0]["objects"][0]["published"].boolean);
}

}  // namespace
}  // namespace ozr_test
