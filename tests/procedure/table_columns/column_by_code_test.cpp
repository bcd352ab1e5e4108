// Columns defined by one-letter type codes: the exact attribute lists the
// module passes, and the columns the host's output service makes of them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/output/output_document.h"
#include "interface/output_delivery.h"
#include "module/host/output.h"
#include "procedure/table_columns/column_by_code.h"
#include "support/test_host.h"

namespace {

// The first two are compared with an attribute's key, the three kType values with its type. They
// are written as literals, so the expected lists do not follow a change in the module's headers.
constexpr std::uint16_t kKind = 103;
constexpr std::uint16_t kFormat = 340;
constexpr std::uint16_t kTypeInt = 3;
constexpr std::uint16_t kTypePointer = 17;
constexpr std::uint16_t kTypeTextValue = 66;

// What one method call passed: key, type and the int value (ints) or the
// object (pointers and text values).
struct SeenAttribute {
  std::uint16_t key;
  std::uint16_t type;
  // Stays 0 unless the type is kTypeInt, so a check of it says something about integer attributes
  // alone.
  std::int64_t value;
  void* object;
};

// A table object whose method 338 records its attributes and answers with
// a chosen status.
struct RecordingTable {
  // Static, so that its plain address fits the handler record; the table comes back as the first
  // argument instead of a this pointer.
  static std::int32_t Define(void* object, void*, std::int64_t, std::int64_t count,
                             nuv::OutputAttribute* attributes) {
    auto* self = static_cast<RecordingTable*>(object);
    // Dropping the previous call's list lets a test define several columns in a row and index each
    // list from 0.
    self->seen.clear();
    for (std::int64_t i = 0; i < count; ++i) {
      const nuv::OutputAttribute& a = attributes[i];
      self->seen.push_back({a.key, a.type, a.type == kTypeInt ? a.int_value : 0, a.object});
    }
    return self->answer;
  }

  // Only the address of table is taken here, which is allowed before that later member is
  // initialised. The object holds pointers into itself, so it must not be copied or moved: a copy
  // would still point at the first one's members.
  nuv::OutputObjectHeader header{&table};  // first word: the method table
  std::vector<SeenAttribute> seen;
  std::int32_t answer = 0;
  // The lookup runs from the header to the method table, its bucket array, the one entry and this
  // handler, which names Define.
  nuv::MethodHandlerRecord handler{&Define, {}, 0, 0};
  nuv::ObjectMethodEntry entry{nullptr, nullptr, &handler, nuv::method::kDefineColumn, 0};
  std::array<nuv::ObjectMethodEntry*, 1> buckets{&entry};
  nuv::ObjectMethodTable table{};
  RecordingTable() {
    table.buckets = buckets.data();
    // Anything masked with 0 gives 0, so a lookup ends in the only bucket there is.
    table.bucket_mask = 0;
  }
};
// The module receives the table as a bare pointer and reaches the method table through its first
// word, so no member may be placed before header.
static_assert(offsetof(RecordingTable, header) == 0);

class ColumnByCode : public ::testing::Test {
 protected:
  testing_support::TestHost host_;
  RecordingTable table_;
  // An arbitrary non-null value: the recording table stores the pointer and the tests compare it,
  // but neither reads through it.
  void* label_ = reinterpret_cast<void*>(0x1234);
  double cell_ = 0;
};

TEST_F(ColumnByCode, NumericCodesPassWidthDecimalsAndKind) {
  // Each row gives the values expected in attributes 0, 1 and 5 of the list: code s must pass
  // width 5, decimals 2 and kind 5. Case matters: L is a column of kind 4 here, while l in the
  // next test is a character column.
  const struct {
    const char* code;
    std::int64_t width, decimals, kind;
  } cases[] = {{"s", 5, 2, 5}, {"n", 8, 89, 5}, {"g", 12, 89, 5},   {"i", 6, 0, 3},
               {"d", 3, 0, 3}, {"L", 6, 0, 4},  {"n8.3", 8, 89, 5},  // only the first character counts
               {"x", 8, 89, 5}};                                     // unknown codes: a numeric column like n
  for (const auto& c : cases) {
    ASSERT_EQ(kestrel::DefineColumnByCode(&table_, label_, "Estimate", c.code, &cell_), 0);
    // A reference to the recorder's own vector, which the next call refills; copy it if two lists
    // are ever to be compared.
    const auto& s = table_.seen;
    // Stops the test before the fixed indexes below could run past a shorter list. The checks go
    // by position, so a change of order fails as well as a change of value.
    ASSERT_EQ(s.size(), 6u) << c.code;
    EXPECT_EQ(s[0].key, nuv::key::kWidthB);
    EXPECT_EQ(s[0].value, c.width) << c.code;
    EXPECT_EQ(s[1].key, nuv::key::kDecimals);
    EXPECT_EQ(s[1].value, c.decimals) << c.code;
    EXPECT_EQ(s[2].key, nuv::key::kName);
    EXPECT_EQ(s[2].type, kTypeTextValue);
    EXPECT_EQ(s[3].key, nuv::key::kLabel);
    EXPECT_EQ(s[3].object, label_);
    EXPECT_EQ(s[4].key, nuv::key::kValue);
    EXPECT_EQ(s[4].type, kTypePointer);
    EXPECT_EQ(s[4].object, &cell_);
    EXPECT_EQ(s[5].key, kKind);
    EXPECT_EQ(s[5].value, c.kind) << c.code;
  }
}

// The TestResults table's columns: Test (c), Type (t), Statistic (s),
// ProbChiSq (p) and Label (l), the Label column with the -256 length.
TEST_F(ColumnByCode, TestResultsColumnsGetTheirAttributeLists) {
  char text[256] = {};
  ASSERT_EQ(kestrel::DefineColumnByCode(&table_, label_, "Test", "c", text), 0);
  ASSERT_EQ(table_.seen.size(), 5u);
  // A character column has five attributes and no decimals; its length follows the value and its
  // kind, 6, comes last.
  const std::uint16_t keys[] = {nuv::key::kName, nuv::key::kLabel, nuv::key::kValue, nuv::key::kWidthA,
                                kKind};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table_.seen[static_cast<std::size_t>(i)].key, keys[i]);
  EXPECT_EQ(table_.seen[2].object, text);
  // Lengths are passed as negative numbers: -32 for codes c and t, -256 for l.
  EXPECT_EQ(table_.seen[3].value, -32);
  EXPECT_EQ(table_.seen[4].value, 6);

  ASSERT_EQ(kestrel::DefineColumnByCode(&table_, label_, "Type", "t", text), 0);
  EXPECT_EQ(table_.seen[3].value, -32);
  ASSERT_EQ(kestrel::DefineColumnByCode(&table_, label_, "Label", "l", text), 0);
  EXPECT_EQ(table_.seen[3].value, -256);
  EXPECT_EQ(table_.seen[4].value, 6);

  // The format goes in front, so the name, label, value, length and kind each sit one place later
  // than in a character column. The kind is the numeric 5, yet the length is -32 as for code c.
  ASSERT_EQ(kestrel::DefineColumnByCode(&table_, label_, "ProbChiSq", "p", &cell_), 0);
  const auto& p = table_.seen;
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0].key, kFormat);
  EXPECT_EQ(p[0].type, kTypeTextValue);
  EXPECT_EQ(p[1].key, nuv::key::kName);
  EXPECT_EQ(p[2].key, nuv::key::kLabel);
  EXPECT_EQ(p[3].key, nuv::key::kValue);
  EXPECT_EQ(p[3].object, &cell_);
  EXPECT_EQ(p[4].key, nuv::key::kWidthA);
  EXPECT_EQ(p[4].value, -32);
  EXPECT_EQ(p[5].key, kKind);
  EXPECT_EQ(p[5].value, 5);
}

TEST_F(ColumnByCode, FailedCallIsReportedAndGivesOne) {
  // The top bit is set, so the cast yields a negative status.
  table_.answer = static_cast<std::int32_t>(0x8001F836u);
  // Counted beforehand, because the step's log may already hold lines.
  const std::size_t before = host_.session.current_step()->log.size();
  // The caller gets a plain 1, not the status the table answered with.
  EXPECT_EQ(kestrel::DefineColumnByCode(&table_, label_, "Estimate", "n", &cell_), 1);
  EXPECT_GT(host_.session.current_step()->log.size(), before);  // the status's text
}

// Through the host's output service: a data table whose numeric and
// p-value columns are made by code, then bound to its template and filled.
TEST_F(ColumnByCode, HostMakesTheColumnsOfTheCodes) {
  // Objects are made from the outside in: the session creates the manager, and the manager creates
  // the table.
  void* session = nullptr;
  ASSERT_EQ(kestrel::HostOutputOpen(&session, nullptr, nullptr), 0);
  nuv::OutputAttribute manager_attributes[] = {
      kestrel::TextAttribute(nuv::key::kClass, "ozr"), kestrel::TextAttribute(nuv::key::kKind, "manager"),
      kestrel::ObjectOutAttribute(nuv::key::kObjectOut), kestrel::IntAttribute(nuv::key::kMessageGroup, 328)};
  ASSERT_EQ(kestrel::CallObjectMethod(session, nullptr, nuv::method::kCreateObject, 4, manager_attributes),
            0);
  // The call leaves the new object in the kObjectOut attribute, which is at index 2; moving the
  // attributes means changing this index too.
  void* manager = manager_attributes[2].object;
  nuv::OutputAttribute table_attributes[] = {
      kestrel::TextAttribute(nuv::key::kClass, "ozr"), kestrel::TextAttribute(nuv::key::kKind, "data"),
      kestrel::ObjectOutAttribute(nuv::key::kObjectOut), kestrel::IntAttribute(nuv::key::kManagerParent, -1),
      kestrel::TextValueAttribute(nuv::key::kName, kestrel::HostOutputText("Stats"))};
  ASSERT_EQ(kestrel::CallObjectMethod(manager, nullptr, nuv::method::kCreateObject, 5, table_attributes), 0);
  void* table = table_attributes[2].object;

  // The columns are given the addresses of these variables, so they must stay alive until the row
  // has been written. Their types must suit the codes: df is a 32-bit integer for code i.
  double statistic = 3.14159;
  double probability = 0.0123;
  std::int32_t df = 4;
  void* label = kestrel::HostOutputText("Chi-Square");
  ASSERT_EQ(kestrel::DefineColumnByCode(table, label, "Statistic", "s", &statistic), 0);
  ASSERT_EQ(kestrel::DefineColumnByCode(table, label, "DF", "i", &df), 0);
  ASSERT_EQ(kestrel::DefineColumnByCode(table, label, "ProbChiSq", "p", &probability), 0);
  // Character columns: a text of at most 32 (c) or 256 (l) characters.
  char test_name[33] = "Wald";
  // Longer than the 256 characters of code l, so that the cut can be seen in the finished row.
  std::string long_label(300, 'x');
  ASSERT_EQ(kestrel::DefineColumnByCode(table, label, "Test", "c", test_name), 0);
  ASSERT_EQ(kestrel::DefineColumnByCode(table, label, "Label", "l", long_label.data()), 0);
  // The columns are closed before the table is bound to its template, and rows come after that.
  ASSERT_EQ(kestrel::CallObjectMethod(table, nullptr, nuv::method::kEndColumns, 0, nullptr), 0);
  // The same key appears twice: the first attribute receives the bound object, the second hands in
  // the table. It is bind[0].object, not the table itself, that is published below.
  nuv::OutputAttribute bind[] = {
      kestrel::ObjectOutAttribute(nuv::key::kPublishedObject),
      kestrel::ObjectAttribute(nuv::key::kPublishedObject, table),
      kestrel::TextValueAttribute(nuv::key::kTemplatePath,
                                  kestrel::HostOutputText("fyn.kestrel.TestResults"))};
  ASSERT_EQ(kestrel::CallObjectMethod(manager, nullptr, nuv::method::kTableFromTemplate, 3, bind), 0);
  ASSERT_EQ(kestrel::CallObjectMethod(table, nullptr, nuv::method::kNextRow, 0, nullptr), 0);
  ASSERT_EQ(kestrel::CallObjectMethod(table, nullptr, nuv::method::kEndRows, 0, nullptr), 0);
  nuv::OutputAttribute publish[] = {kestrel::ObjectAttribute(nuv::key::kPublishedObject, bind[0].object)};
  ASSERT_EQ(kestrel::CallObjectMethod(manager, nullptr, nuv::method::kPublish, 1, publish), 0);

  const auto& items = host_.session.current_step()->output->items();
  ASSERT_EQ(items.size(), 1u);
  const nuvhost::OutputItem& item = items[0];
  ASSERT_EQ(item.columns.size(), 5u);
  EXPECT_EQ(item.columns[0].name, "Statistic");
  // The type is the kind passed for the code: 5 for s and 3 for i.
  EXPECT_EQ(item.columns[0].type, 5);
  EXPECT_EQ(item.columns[0].width, 5);
  EXPECT_EQ(item.columns[0].decimals, 2);
  EXPECT_EQ(item.columns[0].label.text, "Chi-Square");
  EXPECT_EQ(item.columns[1].type, 3);
  EXPECT_EQ(item.columns[1].width, 6);
  EXPECT_EQ(item.columns[2].format, "PVALUE");
  EXPECT_EQ(item.columns[2].length, -32);
  ASSERT_EQ(item.rows.size(), 1u);
  // The cell keeps the full value although the column has 2 decimals, so exact equality holds.
  EXPECT_EQ(item.rows[0][0].number, 3.14159);
  EXPECT_EQ(item.rows[0][1].integer, 4);
  EXPECT_EQ(item.rows[0][2].number, 0.0123);
  EXPECT_EQ(item.rows[0][3].text, "Wald");
  EXPECT_EQ(item.rows[0][4].text, std::string(256, 'x'));  // cut at its length
}

}  // namespace
