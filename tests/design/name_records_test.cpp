// Names and labels of the level-description tables, against strings
// written here by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/design_host.h"
#include "design/name_records.h"
#include "module/host/memory.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

using kestrel::NameEntry;
using kestrel::NameRecord;
using kestrel::NameRule;

// The fields are blank-padded without a terminator, so exactly the given width is read. Leading
// blanks stay, which the trimming test depends on. In an all-blank field the search gives npos,
// and adding 1 wraps to 0, so the result is empty.
std::string Field(const char* text, int width) {
  std::string s(text, static_cast<std::size_t>(width));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Text longer than the field is cut at its width, and no NUL is written.
void Put(char* field, int width, const std::string& text) {
  std::memset(field, ' ', static_cast<std::size_t>(width));
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(width)));
}

// Records and entries come from one pool that lives for a single test, so nothing is freed singly
// and no entry pointer may be used after the pool is destroyed.
class NameRecords : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    pool = kestrel::HostPoolCreate(0, 1024, 0);
  }
  void TearDown() override {
    kestrel::HostPoolDestroy(pool);
    DesignTest::TearDown();
  }

  // A CLASS variable's record with one entry per level (name part, label
  // and second name the level's text).
  NameRecord* ClassRecord(const std::string& name, const std::string& label_prefix,
                          const std::vector<std::string>& levels) {
    NameRecord* record = kestrel::NewNameRecords(1, pool);
    Put(record->name, kestrel::kNameWidth, name);
    Put(record->label_prefix, kestrel::kLabelWidth, label_prefix);
    record->class_variable = 1;
    // The tail is the address of the link to fill next, which keeps the entries in the order of
    // the levels and leaves the list as it was when there are none.
    NameEntry** tail = &record->entries;
    for (const std::string& level : levels) {
      auto* entry = kestrel::PoolArray<NameEntry>(pool, 1);
      // The blanks also overwrite the entry's pointers, so the link and the owning record must be
      // set after this, not before.
      std::memset(entry, ' ', sizeof *entry);
      entry->next = nullptr;
      entry->record = record;
      Put(entry->name_part, kestrel::kNameWidth, level);
      Put(entry->label, kestrel::kLabelWidth, level);
      Put(entry->second_name, kestrel::kNameWidth, level);
      *tail = entry;
      tail = &entry->next;
    }
    return record;
  }
  // These are the record's own entries, not copies: writing through them changes what the name
  // builder reads, and its results show up through them.
  static std::vector<NameEntry*> Entries(NameRecord* record) {
    std::vector<NameEntry*> out;
    for (NameEntry* e = record->entries; e != nullptr; e = e->next) out.push_back(e);
    return out;
  }

  nuv::HostPool* pool = nullptr;
};

TEST_F(NameRecords, NewRecordsAreBlankWithUndecidedLimits) {
  NameRecord* records = kestrel::NewNameRecords(3, pool);
  ASSERT_NE(records, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(records[i].name, 32), std::string(32, ' '));
    EXPECT_EQ(std::string(records[i].label, 256), std::string(256, ' '));
    EXPECT_EQ(std::string(records[i].label_prefix, 256), std::string(256, ' '));
    // -1 stands for a limit not yet set, which keeps it distinct from a real limit such as the 3
    // used in the prefix length test.
    EXPECT_EQ(records[i].prefix_limit, -1);
    EXPECT_EQ(records[i].label_prefix_limit, -1);
    EXPECT_EQ(records[i].entries, nullptr);
  }
  // A request for no records gives null rather than an empty array.
  EXPECT_EQ(kestrel::NewNameRecords(0, pool), nullptr);
}

TEST_F(NameRecords, EntriesGetThePrefixedLabelAndTheRecordNameBeforeTheirLevel) {
  NameRecord* record = ClassRecord("region", "Sales region", {"East", "-1.5", "E.5"});
  // The builder rewrites the entries in place: the label gains its prefix, and the name part
  // itself may change. In "-1.5" the minus becomes N and the point D, giving N1D5, while the label
  // keeps the original text.
  kestrel::BuildColumnNames(record, 1, NameRule::kStandard);
  const auto e = Entries(record);
  EXPECT_EQ(Field(e[0]->label, 256), "Sales region East");
  EXPECT_EQ(Field(e[0]->name, 32), "regionEast");
  // A numeric-looking level is spelt out; one beginning with E is not.
  EXPECT_EQ(Field(e[1]->name_part, 32), "N1D5");
  EXPECT_EQ(Field(e[1]->name, 32), "regionN1D5");
  EXPECT_EQ(Field(e[1]->label, 256), "Sales region -1.5");
  EXPECT_EQ(Field(e[2]->name_part, 32), "E.5");
}

TEST_F(NameRecords, UnderV6NamesKeepToEightCharacters) {
  NameRecord* record = ClassRecord("region", "", {"East"});
  kestrel::BuildColumnNames(record, 1, NameRule::kV6);
  // "region" takes six of the eight characters, so only the first two of "East" fit.
  EXPECT_EQ(Field(Entries(record)[0]->name, 32), "regionEa");
  // No prefix: no separator either.
  EXPECT_EQ(Field(Entries(record)[0]->label, 256), "East");
}

TEST_F(NameRecords, UnderAnyNumericLevelNamesKeepTheirCharacters) {
  NameRecord* record = ClassRecord("g", "", {"-1.5"});
  // Under the standard rule the same level would become N1D5.
  kestrel::BuildColumnNames(record, 1, NameRule::kAny);
  EXPECT_EQ(Field(Entries(record)[0]->name_part, 32), "-1.5");
}

TEST_F(NameRecords, PrefixLengthComesFromTheLimitsAndTheName) {
  // The name has 32 characters and fills its field, so the first four results below come from the
  // limits and not from the length of the name.
  NameRecord* record = ClassRecord("a_rather_long_variable_name_here", "", {"x"});
  // 32 - max(2, reserved 0) = 30 characters of the name.
  EXPECT_EQ(kestrel::NamePrefixLength(*record, NameRule::kStandard), 30);
  // The reserved length now exceeds the minimum of 2: 32 - max(2, 5) = 27.
  record->reserved_length = 5;
  EXPECT_EQ(kestrel::NamePrefixLength(*record, NameRule::kStandard), 27);
  const std::int32_t requested = 10;
  // The requested length replaces the 32, giving 10 - 5 = 5. The record holds only a pointer to
  // it, so the variable must live through the calls that follow.
  record->requested_name_length = &requested;
  EXPECT_EQ(kestrel::NamePrefixLength(*record, NameRule::kStandard), 5);
  // The reserved length is not taken off this limit: the result is 3 itself.
  record->prefix_limit = 3;
  EXPECT_EQ(kestrel::NamePrefixLength(*record, NameRule::kStandard), 3);
  // Never longer than the name itself.
  NameRecord* short_name = ClassRecord("ab", "", {"x"});
  EXPECT_EQ(kestrel::NamePrefixLength(*short_name, NameRule::kStandard), 2);
}

TEST_F(NameRecords, TrimSwitchRemovesTheCommonLeadingBlanks) {
  NameRecord* record = ClassRecord("v", "", {"x", "y"});
  const auto e = Entries(record);
  // The labels have three and two leading blanks, so two are removed from both. The one blank left
  // before 1.5 keeps the decimal points aligned.
  Put(e[0]->label, 256, "   1.5");
  Put(e[1]->label, 256, "  10.5");
  record->trim_labels = 1;
  kestrel::BuildColumnNames(record, 1, NameRule::kStandard);
  EXPECT_EQ(Field(e[0]->label, 256), " 1.5");
  EXPECT_EQ(Field(e[1]->label, 256), "10.5");
}

TEST_F(NameRecords, AnOverlongPrefixIsCutTo128AndTheLabelTo256) {
  NameRecord* record = ClassRecord("v", std::string(200, 'P'), {"x"});
  NameEntry* entry = Entries(record)[0];
  // The prefix is cut to 128 characters first, and one separating blank follows, so 256 - 128 - 1
  // = 127 of the 200 label characters remain.
  Put(entry->label, 256, std::string(200, 'L'));
  kestrel::BuildColumnNames(record, 1, NameRule::kStandard);
  EXPECT_EQ(Field(entry->label, 256), std::string(128, 'P') + " " + std::string(127, 'L'));
}

TEST_F(NameRecords, ColumnRecordsJoinTheirMembers) {
  NameRecord* a = ClassRecord("a", "a", {"1", "2"});
  NameRecord* b = ClassRecord("b", "b", {"x"});
  // The members' names must be built before the column's, because the column joins the finished
  // pieces: "a2" and "bx" give "a2bx".
  kestrel::BuildColumnNames(a, 1, NameRule::kStandard);
  kestrel::BuildColumnNames(b, 1, NameRule::kStandard);
  NameEntry* members[2] = {Entries(a)[1], Entries(b)[0]};
  // Zeroing the column leaves its join text null, and the labels are then joined with " * ".
  kestrel::ColumnRecord column{};
  column.member_count = 2;
  column.members = members;
  kestrel::BuildColumnRecordNames(&column, 1, NameRule::kStandard);
  EXPECT_EQ(Field(column.name, 32), "a2bx");
  EXPECT_EQ(Field(column.label, 256), "a 2 * b x");
  const char join[] = ":";
  column.join = join;
  column.join_length = 1;
  // Building again replaces the earlier label instead of adding to it. The join text is used
  // exactly as given, without blanks around it.
  kestrel::BuildColumnRecordNames(&column, 1, NameRule::kStandard);
  EXPECT_EQ(Field(column.label, 256), "a 2:b x");
}

}  // namespace
}  // namespace design_test
