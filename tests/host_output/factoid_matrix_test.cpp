// Factoids (label/value entries), matrices, equations, notes and BY values.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "host/core/catalogue.h"
#include "host/output/status_text.h"
#include "interface/missing_values.h"
#include "output_fixture.h"

namespace ozr_test {
namespace {

using ContentTest = OutputStepTest;

// The result tables' own form of the special missing value .B.
const double kComplementedB = std::bit_cast<double>(0xFFFFBD0000000000ull);

// A test calls Create for the handle, sends entries to it through Entry or EntryWithFormat, and
// then sends kEndRows itself, which is what delivers the factoid. The helpers check each call's
// status, so a refused attribute shows up at the step that sent it and not only in the final
// output.
class FitSummary : public ContentTest {
 protected:
  // The fit summary as the fit-summary writer makes it: create with
  // template, heading, label and name, entries by method 164, then 299.
  void* Create(void* label_text) {
    // The order of this array matters here: the object-out attribute sits at index 2, and the new
    // handle is read back from that slot after the call. An attribute inserted before it would
    // make Create return the wrong field.
    nuv::OutputAttribute create[] = {
        kestrel::TextAttribute(key::kClass, "ozr"),
        kestrel::TextAttribute(key::kKind, "factoid"),
        kestrel::ObjectOutAttribute(key::kObjectOut),
        kestrel::TextValueAttribute(key::kTemplatePath, kestrel::HostOutputText("fyn.kestrel.FitSummary")),
        kestrel::IntAttribute(kCreateFlag, -1),
        kestrel::TextValueAttribute(kHeading, kestrel::HostOutputText("Ordinary Least Squares Estimates")),
        kestrel::TextValueAttribute(key::kLabel, label_text),
        kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("FitSummary"))};
    // EXPECT and not ASSERT, because googletest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(Call(manager_, nuv::method::kCreateObject, create), 0);
    return create[2].object;
  }
  // Column 1 puts the entry in the left half of the listing and column 2 in the right half. The
  // value comes as a ready attribute, so the caller decides whether it travels as a double or an
  // integer.
  void Entry(void* factoid, int column, void* label, nuv::OutputAttribute value, int width, int decimals) {
    nuv::OutputAttribute entry[] = {
        kestrel::IntAttribute(kEntryColumn, column), kestrel::TextValueAttribute(key::kLabel, label), value,
        kestrel::IntAttribute(key::kWidthB, width), kestrel::IntAttribute(key::kDecimals, decimals)};
    EXPECT_EQ(Call(factoid, nuv::method::kLabelValue, entry), 0);
  }
  // Sends a format name in place of the width and decimals that Entry passes, so the format alone
  // decides how the number is shown.
  void EntryWithFormat(void* factoid, int column, void* label, double value, const char* format) {
    nuv::OutputAttribute entry[] = {kestrel::IntAttribute(kEntryColumn, column),
                                    kestrel::TextValueAttribute(key::kLabel, label),
                                    kestrel::DoubleAttribute(kValue, value),
                                    kestrel::TextValueAttribute(kFormat, kestrel::HostOutputText(format))};
    EXPECT_EQ(Call(factoid, nuv::method::kLabelValue, entry), 0);
  }
};

// In the document each factoid row is a triple: the label's message id as "group/number" or null,
// the label's text, and the value. The four entries cover a double, an integer, an ordinary
// missing value and a special one, and the rows are expected in the order sent.
TEST_F(FitSummary, LabelIdsNameCatalogueTexts) {
  void* factoid = Create(kestrel::HostOutputTextFromMessage(328, 607));
  Entry(factoid, 1, kestrel::HostOutputTextFromMessage(0, 46), kestrel::DoubleAttribute(kValue, 1234.5678),
        10, 99);
  Entry(factoid, 2, kestrel::HostOutputTextFromMessage(0, 47), IntValueAttribute(kValue, 17), 10, 0);
  Entry(factoid, 1, kestrel::HostOutputText("Custom"),
        kestrel::DoubleAttribute(kValue, nuv::kOrdinaryMissing), 10, 4);
  // This label is a message filled with an argument, 0.05. Its id must still reach the document as
  // "328/8070", so the id has to survive the formatting of the text.
  Entry(factoid, 2, kestrel::HostOutputTextFromMessageArgs(328, 8070, 0.05),
        kestrel::DoubleAttribute(kValue, kComplementedB), 10, 4);
  ASSERT_EQ(Call(factoid, nuv::method::kEndRows), 0);
  EndStep();
  const JsonValue json = Json();
  const JsonValue& object = json["steps"][0]["objects"][0];
  EXPECT_EQ(object["kind"].string, "factoid");
  EXPECT_EQ(object["template"].string, "fyn.kestrel.FitSummary");
  EXPECT_EQ(object["heading"].string, "Ordinary Least Squares Estimates");
  EXPECT_EQ(object["label"].string, nuvhost::FormatMessageNoArgs(328, 607));
  const JsonValue& rows = object["rows"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].string, "0/46");
  EXPECT_EQ(rows[0][1].string, nuvhost::FormatMessageNoArgs(0, 46));
  EXPECT_EQ(rows[0][2].number, 1234.5678);
  EXPECT_EQ(rows[1][0].string, "0/47");
  // Compares the number as written and not as parsed, so an integer entry that came out as "17.0"
  // would fail here although it equals 17.
  EXPECT_EQ(rows[1][2].number_text, "17");
  EXPECT_TRUE(rows[2][0].is_null());  // not a catalogue text
  EXPECT_EQ(rows[2][1].string, "Custom");
  EXPECT_TRUE(rows[2][2].is_null());  // ordinary missing
  EXPECT_EQ(rows[3][0].string, "328/8070");
  // A special missing value becomes an object holding its letter, which keeps it apart from the
  // ordinary missing value, written as plain null.
  EXPECT_EQ(rows[3][2]["missing"].string, ".B");
}

// Left and right entries are paired by their order within their own column: the first left (SSE)
// with the first right (DFE), the second (MSE) with the second (Root MSE). The third and fourth
// right entries have no left partner.
TEST_F(FitSummary, ListingPairsLeftAndRightEntries) {
  void* factoid = Create(kestrel::HostOutputText("Fit"));
  Entry(factoid, 1, kestrel::HostOutputText("SSE"), kestrel::DoubleAttribute(kValue, 1234.5678), 10, 99);
  Entry(factoid, 2, kestrel::HostOutputText("DFE"), IntValueAttribute(kValue, 17), 10, 0);
  // With a width of 10, two digits and the point leave room for seven decimals, so 72.62163529 is
  // rounded to 72.6216353.
  Entry(factoid, 1, kestrel::HostOutputText("MSE"), kestrel::DoubleAttribute(kValue, 72.62163529), 10, 98);
  Entry(factoid, 2, kestrel::HostOutputText("Root MSE"), kestrel::DoubleAttribute(kValue, 8.5218), 10, 98);
  Entry(factoid, 2, kestrel::HostOutputText("Total R-Square"), kestrel::DoubleAttribute(kValue, 0.91234), 10,
        4);
  // 0.000001 is below the smallest value PVALUE6. prints as a number, hence "<.0001" in the
  // expected text.
  EntryWithFormat(factoid, 2, kestrel::HostOutputText("Pr > ChiSq"), 0.000001, "PVALUE6.");
  ASSERT_EQ(Call(factoid, nuv::method::kEndRows), 0);
  // The heading the writer passed heads the factoid; decimals 98 and 99 show
  // the most digits that fit the width of 10; a right entry with no left
  // partner takes a line of its own.
  const std::string expected =
      "\n"
      "Ordinary Least Squares Estimates\n"
      "\n"
      "SSE   1234.5678    DFE                 17\n"
      "MSE  72.6216353    Root MSE        8.5218\n"
      "                   Total R-Square  0.9123\n"
      "                   Pr > ChiSq      <.0001\n";
  EXPECT_EQ(ListingText(), expected);
}

// Once delivered, a factoid's record leaves the live object (a step with
// many BY groups held every group's until it ended); the delivered copy is
// whole.
TEST_F(FitSummary, DeliveredRecordLeavesTheLiveObject) {
  void* factoid = Create(kestrel::HostOutputText("Fit"));
  Entry(factoid, 1, kestrel::HostOutputText("SSE"), kestrel::DoubleAttribute(kValue, 1234.5678), 10, 99);
  Entry(factoid, 2, kestrel::HostOutputText("DFE"), IntValueAttribute(kValue, 17), 10, 0);
  ASSERT_EQ(Call(factoid, nuv::method::kEndRows), 0);
  // The handle must still resolve after delivery, since the test goes on to look inside the live
  // object; only the contents of its record have moved out.
  const nuvhost::ozr::LiveObject* live = nuvhost::ozr::OutputServices::Get().Resolve(factoid);
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->item.entries.empty());
  EXPECT_TRUE(live->item.name.empty());
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].name, "FitSummary");
  EXPECT_EQ(Items()[0].entries.size(), 2u);
}

// Without a report to make, the steps keep no output records: the listing
// shows every item as before, the step's document holds none.
class WithoutReports : public FitSummary {
 protected:
  // The switch is set before the base SetUp runs, so whatever that set-up starts already finds
  // record keeping off.
  void SetUp() override {
    session_.SetKeepOutputRecords(false);
    FitSummary::SetUp();
  }
};

TEST_F(WithoutReports, ListingShowsItemsTheDocumentKeepsNone) {
  void* factoid = Create(kestrel::HostOutputText("Fit"));
  Entry(factoid, 1, kestrel::HostOutputText("SSE"), kestrel::DoubleAttribute(kValue, 1234.5678), 10, 99);
  ASSERT_EQ(Call(factoid, nuv::method::kEndRows), 0);
  const std::string listing = ListingText();
  EXPECT_NE(listing.find("Ordinary Least Squares Estimates"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1234.5678"), std::string::npos) << listing;
  EXPECT_TRUE(Items().empty());
}

// The packed values hold the lower triangle row by row, so element (i, j) with j <= i is at
// i(i+1)/2 + j: (1,0) is packed[1] = -0.5 and (1,1) is packed[2] = 0.25. The element above the
// diagonal, (0,1), has no value of its own and must be read from (1,0).
TEST_F(ContentTest, SymmetricMatrixKeepsItsNamesAndMirrorsThePackedTriangle) {
  // The layout must match what the matrix call reads through the raw pointer: two 16-bit counts,
  // then padding that brings the text pointer to offset 8 where pointers are 8 bytes wide.
  struct NameBuffer {
    std::int16_t capacity;
    std::int16_t length;
    std::uint8_t pad[4];
    const char* text;
  };
  // The length and not the capacity must bound the reading. The first text has trailing blanks
  // beyond its 9 characters, which must not reach the name, and the second literal is far shorter
  // than its stated capacity of 16.
  const NameBuffer names[] = {{16, 9, {}, "Intercept       "}, {16, 2, {}, "x1"}};
  const double packed[] = {4.0, -0.5, 0.25};  // (0,0), (1,0), (1,1)
  // One array of names serves both the rows and the columns, as a symmetric matrix needs. The call
  // goes to the manager and carries the whole matrix at once, with no create or end step.
  nuv::OutputAttribute matrix[] = {
      kestrel::TextValueAttribute(key::kTemplatePath, kestrel::HostOutputText("fyn.kestrel.CovB")),
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("CovB")),
      PointerAttribute(389, 11, packed),
      kestrel::IntAt12Attribute(421, 1),
      kestrel::IntAttribute(390, 2),
      kestrel::IntAttribute(391, 2),
      kestrel::TextAttribute(105, "sb"),
      kestrel::IntAttribute(278, 9),
      PointerAttribute(408, 7, names),
      PointerAttribute(398, 7, names),
      kestrel::IntAttribute(key::kNoteFlag, 2),
      kestrel::TextValueAttribute(kHeading, kestrel::HostOutputText("Covariance of Parameter Estimates")),
      kestrel::IntAttribute(280, 1),
      kestrel::IntAttribute(366, 1)};
  ASSERT_EQ(Call(manager_, nuv::method::kMatrixBlock, matrix), 0);
  const std::string expected =
      "\n"
      "Covariance of Parameter Estimates\n"
      "\n"
      "           Intercept    x1\n"
      "Intercept          4  -0.5\n"
      "x1              -0.5  0.25\n";
  EXPECT_EQ(ListingText(), expected);
  EndStep();
  const JsonValue json = Json();
  const JsonValue& object = json["steps"][0]["objects"][0];
  EXPECT_EQ(object["kind"].string, "matrix");
  EXPECT_EQ(object["shape"].string, "sb");
  EXPECT_EQ(object["row_names"][0].string, "Intercept");
  EXPECT_EQ(object["column_names"][1].string, "x1");
  EXPECT_EQ(object["rows"][0][1].number, -0.5);
  EXPECT_EQ(object["rows"][1][0].number, -0.5);
  EXPECT_EQ(object["rows"][1][1].number, 0.25);
}

// The element at row r and column c is data[c * 2 + r]. So rows[1][0] is data[1] = 0.8 and
// rows[0][1] is data[2] = -0.002; reading row by row would swap these two.
TEST_F(ContentTest, OptimiserMatrixGivesColumnsFirstAndNameRecords) {
  // Parameters and gradient of the optimiser: two columns, one after the
  // other, rows labelled by 34-byte name records.
  char records[2 * 34] = {};
  // Writes one record: a 2-byte length, then 32 bytes of text padded with blanks. The text may
  // have at most 32 characters, or it would run into the next record. memcpy stores the length
  // without relying on the alignment of the char buffer.
  const auto put = [&](int i, const char* text) {
    const std::int16_t length = static_cast<std::int16_t>(std::strlen(text));
    std::memcpy(records + i * 34, &length, 2);
    std::memset(records + i * 34 + 2, ' ', 32);
    std::memcpy(records + i * 34 + 2, text, static_cast<std::size_t>(length));
  };
  put(0, "ARCH0");
  put(1, "GARCH1");
  char column_records[2 * 34] = {};
  // Copies the 2 length bytes, low byte first, and the 5 letters, without the literal's closing
  // null. The rest of the record stays zero, not blank as in the row records, so both kinds of
  // filling after the name are covered.
  std::memcpy(column_records,
              "\x05\x00"
              "Parms",
              7);
  std::memcpy(column_records + 34,
              "\x04\x00"
              "Grad",
              6);
  const double data[] = {0.1, 0.8, -0.002, 0.003};  // Parms, then Grad
  std::int32_t out_int = 0;
  // The template path is built with a width taken from the arguments: 4 for the four letters of
  // "Grad", so no padding enters the path.
  nuv::OutputAttribute matrix[] = {
      kestrel::TextValueAttribute(key::kTemplatePath,
                                  kestrel::HostOutputTextPrintf("Hubo.NLP.%*s", 4, "Grad")),
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Grad")),
      PointerAttribute(389, 11, data),
      kestrel::IntAttribute(390, 2),  // columns
      kestrel::IntAttribute(391, 2),  // rows
      PointerAttribute(402, 7, records),
      PointerAttribute(412, 7, column_records),
      kestrel::TextAttribute(105, "rb"),
      PointerAttribute(393, 9, &out_int)};
  ASSERT_EQ(Call(manager_, nuv::method::kMatrixBlock, matrix), 0);
  ASSERT_EQ(Items().size(), 1u);
  const nuvhost::OutputItem& item = Items()[0];
  EXPECT_EQ(item.template_path, "Hubo.NLP.Grad");
  EXPECT_EQ(item.row_names, (std::vector<std::string>{"ARCH0", "GARCH1"}));
  EXPECT_EQ(item.column_names, (std::vector<std::string>{"Parms", "Grad"}));
  EXPECT_EQ(item.rows[1][0].number, 0.8);
  EXPECT_EQ(item.rows[0][1].number, -0.002);
}

// Two ways to be malformed: the shape "sb", used above for a packed symmetric matrix, with unequal
// dimensions 2 and 3, and a matrix with dimensions but no values. A refused call must also leave
// no item behind.
TEST_F(ContentTest, MalformedMatrixIsRefused) {
  const double packed[] = {1.0, 2.0, 3.0};
  nuv::OutputAttribute matrix[] = {PointerAttribute(389, 11, packed), kestrel::IntAttribute(390, 2),
                                   kestrel::IntAttribute(391, 3), kestrel::TextAttribute(105, "sb")};
  EXPECT_EQ(Call(manager_, nuv::method::kMatrixBlock, matrix), nuvhost::ozr_status::kBadMatrix);
  nuv::OutputAttribute no_values[] = {kestrel::IntAttribute(390, 2), kestrel::IntAttribute(391, 2)};
  EXPECT_EQ(Call(manager_, nuv::method::kMatrixBlock, no_values), nuvhost::ozr_status::kBadMatrix);
  EXPECT_TRUE(Items().empty());
}

// The equation is built up over several calls: create, the left side by kTableExtra, then one
// kLabelValue per term. Nothing is delivered until the object is released, which the check of
// Items just before the release pins down.
TEST_F(ContentTest, DependenceEquationsAreWrittenOnRelease) {
  nuv::OutputAttribute create[] = {
      kestrel::TextAttribute(key::kClass, "ozr"),
      kestrel::TextAttribute(key::kKind, "equation"),
      kestrel::ObjectOutAttribute(key::kObjectOut),
      kestrel::IntAttribute(kCreateFlag, -1),
      kestrel::TextValueAttribute(key::kLabel, kestrel::HostOutputTextFromMessage(328, 615)),
      kestrel::TextValueAttribute(key::kTemplatePath,
                                  kestrel::HostOutputText("fyn.kestrel.DependenceEquations", 31)),
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("DependenceEquations", 19))};
  ASSERT_EQ(Call(manager_, nuv::method::kCreateObject, create), 0);
  void* equation = create[2].object;
  nuv::OutputAttribute left[] = {kestrel::TextValueAttribute(363, kestrel::HostOutputText("x2")),
                                 kestrel::DoubleAttribute(364, 0.0)};
  ASSERT_EQ(Call(equation, nuv::method::kTableExtra, left), 0);
  const double c1 = 2.0, c2 = -0.5;
  void* intercept = kestrel::HostOutputText("Intercept");
  void* x1 = kestrel::HostOutputText("x1");
  // The coefficient and the name are passed by address, the name as the address of the variable
  // holding its handle, so c1, c2, x1 and intercept must outlive the calls. Terms keep the order
  // sent, so x1 comes before the intercept.
  nuv::OutputAttribute term1[] = {kestrel::IntAttribute(211, 1), PointerAttribute(365, 11, &c1),
                                  PointerAttribute(299, 67, &x1)};
  nuv::OutputAttribute term2[] = {kestrel::IntAttribute(211, 1), PointerAttribute(365, 11, &c2),
                                  PointerAttribute(299, 67, &intercept)};
  ASSERT_EQ(Call(equation, nuv::method::kLabelValue, term1), 0);
  ASSERT_EQ(Call(equation, nuv::method::kLabelValue, term2), 0);
  EXPECT_TRUE(Items().empty());
  ASSERT_EQ(Release(equation), 0);
  // The second coefficient, -0.5, is written as a subtraction, "- 0.5 * Intercept", and not as "+
  // -0.5"; the document keeps the signed number.
  EXPECT_EQ(ListingText(), "\nLinear Dependence Equations\n\nx2 = 2 * x1 - 0.5 * Intercept\n");
  EndStep();
  const JsonValue json = Json();
  const JsonValue& object = json["steps"][0]["objects"][0];
  EXPECT_EQ(object["kind"].string, "equation");
  EXPECT_EQ(object["equations"][0]["left"].string, "x2");
  EXPECT_EQ(object["equations"][0]["terms"][1]["name"].string, "Intercept");
  EXPECT_EQ(object["equations"][0]["terms"][1]["coefficient"].number, -0.5);
}

TEST_F(ContentTest, ObjectsCarryTheByValuesOfTheirGroup) {
  // The BY values must be in place before the table is created, because that is the moment the
  // table takes them.
  session_.current_step()->current_by = {{"region", true, 0, "East"}, {"year", false, 2001, ""}};
  void* table = CreateDataTable("T", 0, 74);
  // The BY group changes before the table is published: the table keeps
  // the values of the group it was made for.
  session_.current_step()->current_by = {{"region", true, 0, "West"}, {"year", false, 2002, ""}};
  double value = 1.5;
  nuv::OutputAttribute column[] = {kestrel::IntAttribute(kColumnType, 5),
                                   kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("DW")),
                                   kestrel::IntAttribute(key::kWidthB, 6),
                                   kestrel::IntAttribute(key::kDecimals, 2), CellAttribute(&value)};
  ASSERT_EQ(Call(table, nuv::method::kDefineColumn, column), 0);
  ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
  // The template name is one that need not exist: the table must still be listed and recorded with
  // its BY values.
  void* bound = Bind(table, "no.such.Template");
  ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  ASSERT_EQ(Publish(bound), 0);
  nuv::OutputAttribute note[] = {
      kestrel::IntAttribute(key::kNoteFlag, 1),
      kestrel::TextValueAttribute(key::kNoteText, kestrel::HostOutputText("done"))};
  // The note is sent after the change of group, so it belongs to West 2002, while the table
  // published just before it still shows East 2001. The listing therefore needs a BY line for each
  // of the two.
  ASSERT_EQ(Call(manager_, nuv::method::kNote, note), 0);
  const std::string listing = ListingText();
  EXPECT_NE(listing.find("---------- region=East year=2001 ----------"), std::string::npos);
  EXPECT_NE(listing.find("---------- region=West year=2002 ----------"), std::string::npos);
  EndStep();
  const JsonValue json = Json();
  const JsonValue& objects = json["steps"][0]["objects"];
  EXPECT_EQ(objects[0]["by"]["region"].string, "East");
  // A numeric BY value is written to the document as a number, a character one as a string.
  EXPECT_EQ(objects[0]["by"]["year"].number, 2001.0);
  EXPECT_EQ(objects[1]["kind"].string, "note");
  EXPECT_EQ(objects[1]["text"].string, "done");
  EXPECT_EQ(objects[1]["by"]["region"].string, "West");
}

}  // namespace
}  // namespace ozr_test
