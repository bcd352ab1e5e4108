// Calls the service cannot carry out return a negative status of the output
// facility, each with a text for the host's status message, and leave no
// half-made object behind.
#include <gtest/gtest.h>

#include "host/core/host_status.h"
#include "host/output/status_text.h"
#include "output_fixture.h"

namespace ozr_test {
namespace {

namespace status = nuvhost::ozr_status;
using MalformedCallsTest = OutputStepTest;

// Runs three refused creates and one accepted one, and checks both the status and what is left in
// the out slot.
TEST_F(MalformedCallsTest, CreateNeedsClassKindAndOutSlot) {
  struct Case {
    const char* object_class;
    const char* kind;
    bool out_slot;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"xyz", "data", true, status::kUnknownClass},
      {"ozr", "picture", true, status::kUnknownClass},
      {"ozr", "data", false, status::kMissingOutSlot},
      {"ozr", "factoid", true, 0},
  };
  for (const Case& c : cases) {
    // Without an out slot a plain integer attribute takes the third place, so the array keeps its
    // length and only the missing slot can cause the error.
    nuv::OutputAttribute attributes[] = {
        kestrel::TextAttribute(key::kClass, c.object_class), kestrel::TextAttribute(key::kKind, c.kind),
        c.out_slot ? kestrel::ObjectOutAttribute(key::kObjectOut) : kestrel::IntAttribute(1, 0)};
    EXPECT_EQ(Call(manager_, nuv::method::kCreateObject, attributes), c.expected)
        << c.object_class << " " << c.kind;
    // An object may appear only on success; after a refusal the third attribute must still read as
    // null.
    EXPECT_EQ(attributes[2].object != nullptr, c.expected == 0 && c.out_slot);
  }
}

// Separates two failures: kBadText for a text value whose pointer leads to no host text,
// kBadAttributes for an unusable array, a value of the wrong kind or a missing text.
TEST_F(MalformedCallsTest, AttributeArrayAndTextValuesAreChecked) {
  int not_a_text_value = 0;
  nuv::OutputAttribute bogus_text[] = {kestrel::IntAttribute(key::kNoteFlag, 1),
                                       kestrel::TextValueAttribute(key::kNoteText, &not_a_text_value)};
  EXPECT_EQ(Call(manager_, nuv::method::kNote, bogus_text), status::kBadText);
  // Called directly because Call takes the array without a separate count, and these two cases
  // need a negative count and a count of 2 with a null array.
  EXPECT_EQ(kestrel::CallObjectMethod(manager_, nullptr, nuv::method::kNote, -1, bogus_text),
            status::kBadAttributes);
  EXPECT_EQ(kestrel::CallObjectMethod(manager_, nullptr, nuv::method::kNote, 2, nullptr),
            status::kBadAttributes);
  // The key is right but the value is a double, so it counts as a bad attribute and not as a bad
  // text.
  nuv::OutputAttribute text_as_double[] = {kestrel::DoubleAttribute(key::kNoteText, 1.0)};
  EXPECT_EQ(Call(manager_, nuv::method::kNote, text_as_double), status::kBadAttributes);
  nuv::OutputAttribute no_text[] = {kestrel::IntAttribute(key::kNoteFlag, 1)};
  EXPECT_EQ(Call(manager_, nuv::method::kNote, no_text), status::kBadAttributes);
  // None of the refused notes may have been recorded.
  EXPECT_TRUE(Items().empty());
}

// Walks a table through its required order: define columns, end columns, then bind, add rows and
// publish. Each step is also tried too early, too late or with a wrong object, and the same table
// must still work afterwards.
TEST_F(MalformedCallsTest, ColumnsRowsAndBindingFollowTheirOrder) {
  void* table = CreateDataTable("T", 0, 74);
  double cell = 1.0;
  nuv::OutputAttribute unknown_type[] = {kestrel::IntAttribute(kColumnType, 42), CellAttribute(&cell)};
  EXPECT_EQ(Call(table, nuv::method::kDefineColumn, unknown_type), status::kBadColumn);
  // The same two attributes that suffice for type 5 below are refused for type 6, which needs a
  // length as well.
  nuv::OutputAttribute text_without_length[] = {kestrel::IntAttribute(kColumnType, 6), CellAttribute(&cell)};
  EXPECT_EQ(Call(table, nuv::method::kDefineColumn, text_without_length), status::kBadColumn);
  nuv::OutputAttribute good[] = {kestrel::IntAttribute(kColumnType, 5), CellAttribute(&cell)};
  ASSERT_EQ(Call(table, nuv::method::kDefineColumn, good), 0);
  EXPECT_EQ(Call(table, nuv::method::kNextRow), status::kOutOfOrder);  // before the end of columns
  // Binding, like adding a row, is refused until the columns are ended. The same call shape
  // succeeds later through Bind.
  nuv::OutputAttribute bind_early[] = {kestrel::ObjectOutAttribute(key::kPublishedObject),
                                       kestrel::ObjectAttribute(key::kPublishedObject, table)};
  EXPECT_EQ(Call(manager_, nuv::method::kTableFromTemplate, bind_early), status::kOutOfOrder);
  ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
  EXPECT_EQ(Call(table, nuv::method::kDefineColumn, good), status::kOutOfOrder);  // after it
  int not_an_object = 0;
  // The pointer is valid memory but no object of the service, so it must be told apart from the
  // real table and refused.
  nuv::OutputAttribute bind_other[] = {kestrel::ObjectOutAttribute(key::kPublishedObject),
                                       kestrel::ObjectAttribute(kBoundObject, &not_an_object)};
  EXPECT_EQ(Call(manager_, nuv::method::kTableFromTemplate, bind_other), status::kBadObject);
  nuv::OutputAttribute bind_no_slot[] = {kestrel::ObjectAttribute(kBoundObject, table)};
  EXPECT_EQ(Call(manager_, nuv::method::kTableFromTemplate, bind_no_slot), status::kMissingOutSlot);
  nuv::OutputAttribute publish_other[] = {kestrel::ObjectAttribute(key::kPublishedObject, &not_an_object)};
  EXPECT_EQ(Call(manager_, nuv::method::kPublish, publish_other), status::kBadObject);
  // This status comes from the method lookup, which finds no entry for 999, and not from a check
  // inside a method.
  EXPECT_EQ(Call(table, 999), nuv::kMethodNotFound);
  // The table takes its one column and works from here on.
  void* bound = Bind(table, "fyn.kestrel.DWTest");
  ASSERT_EQ(Call(table, nuv::method::kNextRow), 0);
  ASSERT_EQ(Publish(bound), 0);
  ASSERT_EQ(Items().size(), 1u);
  // Four definitions were tried, but only the good one made before the end of columns may count.
  EXPECT_EQ(Items()[0].columns.size(), 1u);
}

// Guards the link between the status codes, their texts and the module's test for statuses that
// merely report. A new status belongs in this list too.
TEST_F(MalformedCallsTest, EveryStatusHasItsTextAndOnlyNotShownLetsTheStepGoOn) {
  const std::int32_t statuses[] = {status::kBadAttributes, status::kBadObject,      status::kBadText,
                                   status::kUnknownClass,  status::kMissingOutSlot, status::kOutOfOrder,
                                   status::kReleased,      status::kBadColumn,      status::kBadMatrix,
                                   status::kNoSession,     status::kNotCreator,     status::kNotShown};
  for (const std::int32_t s : statuses) {
    EXPECT_LT(s, 0);
    // Fatal, so that a null text isn't compared on the next line.
    ASSERT_NE(nuvhost::DescribeOutputStatus(s), nullptr);
    EXPECT_EQ(nuvhost::HostStatusText(s), nuvhost::DescribeOutputStatus(s));
    // The module's rule: facility bits 0x1F800 and low bits 0x35 only report.
    const auto bits = static_cast<std::uint32_t>(s);
    // The two masks cover the low 22 bits and ignore the rest, including the sign. The rule holds
    // just when those bits are 0x1F800 + 0x35 = 0x1F835, and kNotShown must be the one status
    // listed here that matches.
    const bool only_reported = (bits & 0x3FF800u) == 0x1F800u && (bits & 0x7FFu) == 0x35u;
    EXPECT_EQ(only_reported, s == status::kNotShown);
  }
  // Success has no text, and neither has -5: being negative isn't enough to be a status of this
  // facility.
  EXPECT_EQ(nuvhost::DescribeOutputStatus(0), nullptr);
  EXPECT_EQ(nuvhost::DescribeOutputStatus(-5), nullptr);
}

}  // namespace
}  // namespace ozr_test
