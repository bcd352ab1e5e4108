// Levels of CLASS variables: every ORDER rule with and without DESCENDING,
// the reference level, missing and blank values, formatted values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "design/level_order.h"
#include "design/levelize_pass.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

using kestrel::DesignVariable;

std::vector<std::string> Levels(const DesignVariable& record) {
  std::vector<std::string> out;
  for (int i = 0; i < record.level_count; ++i) {
    std::string text(record.level_texts[i], static_cast<std::size_t>(record.formatted_width));
    text.erase(text.find_last_not_of(' ') + 1);
    out.push_back(text);
  }
  return out;
}

class ClassLevels : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    data.variables = {{"y"}, {"c", true, 4}, {"g"}, {"f", false, 8, "", 5, 1}};
    data.Build();
    // c: counts a 2, b 3, c 1, d 1; first appearances b, a, d, c.
    // g: numeric without a format, values whose text order differs from
    // their numeric order.
    const char* c_values[] = {"b", "a", "d", "b", "c", "b", "a"};
    const double g_values[] = {2, -1, 2, -10, -1, 2, -10};
    const double f_values[] = {1, 1.04, 2, 1.96, 3, 1, 2};
    for (int i = 0; i < 7; ++i) {
      data.rows.push_back(
          {Value{1.0 * i}, Value{std::string(c_values[i])}, Value{g_values[i]}, Value{f_values[i]}});
    }
  }
};

struct OrderCase {
  char order;
  int descending;
  std::vector<std::string> levels;
};

TEST_F(ClassLevels, EveryOrderRuleWithAndWithoutDescending) {
  // Orders worked out by hand from the counts and first appearances above;
  // F's ties (c and d, one each) come out as the Shell sort over the
  // ascending texts leaves them.
  const OrderCase cases[] = {
      {'M', 0, {"a", "b", "c", "d"}}, {'M', 1, {"d", "c", "b", "a"}}, {'D', 0, {"b", "a", "d", "c"}},
      {'D', 1, {"c", "d", "a", "b"}}, {'I', 0, {"a", "b", "c", "d"}}, {'I', 1, {"d", "c", "b", "a"}},
      {'F', 0, {"b", "a", "c", "d"}}, {'F', 1, {"c", "d", "a", "b"}}, {'X', 0, {"b", "a", "c", "d"}},
      {'X', 1, {"d", "c", "a", "b"}}, {'Y', 0, {"b", "a", "d", "c"}}, {'Y', 1, {"c", "d", "a", "b"}},
      {'Z', 0, {"b", "a", "c", "d"}}, {'Z', 1, {"d", "c", "a", "b"}}, {'U', 0, {"a", "b", "c", "d"}},
  };
  for (const OrderCase& test : cases) {
    SCOPED_TRACE(std::string(1, test.order) + (test.descending != 0 ? " DESCENDING" : ""));
    Model model;
    model.Resolve({"c"}, "c", "y");
    model.design.classes[0].order = test.order;
    model.design.classes[0].descending = test.descending;
    ASSERT_EQ(model.Levelize(), 0);
    EXPECT_EQ(Levels(model.design.classes[0]), test.levels);
    EXPECT_EQ(model.design.classes[0].reference, 3);
  }
}

TEST_F(ClassLevels, ReferenceLevelMovesLast) {
  struct ReferenceCase {
    std::int32_t reference;
    const char* text;
    std::vector<std::string> levels;
  };
  const ReferenceCase cases[] = {
      {kestrel::kReferenceFirst, nullptr, {"b", "c", "d", "a"}},
      {kestrel::kReferenceLast, nullptr, {"a", "b", "c", "d"}},
      {kestrel::kReferenceByText, "b", {"a", "c", "d", "b"}},
      {7, nullptr, {"a", "b", "c", "d"}},  // out of range: the last level
  };
  for (const ReferenceCase& test : cases) {
    Model model;
    model.Resolve({"c"}, "c", "y");
    model.design.classes[0].reference = test.reference;
    model.design.classes[0].reference_text = test.text;
    ASSERT_EQ(model.Levelize(), 0);
    EXPECT_EQ(Levels(model.design.classes[0]), test.levels);
    EXPECT_EQ(model.design.classes[0].reference, 3);
  }
}

TEST_F(ClassLevels, ReferenceTextNotAmongTheLevelsFailsTheLevelization) {
  Model model;
  model.Resolve({"c"}, "c", "y");
  model.design.classes[0].reference = kestrel::kReferenceByText;
  model.design.classes[0].reference_text = "zz";
  // The levelization writes nothing: it hands the finding (172/394, naming
  // the variable) back to its caller, who decides how it is written.
  EXPECT_EQ(model.Levelize(), kestrel::zlev_result::kReferenceNotFound);
  std::vector<std::string> reported;
  for (const kestrel::Finding& finding : model.levelize_findings.Items()) {
    ASSERT_EQ(finding.argument_count, 1u);
    reported.push_back(std::to_string(finding.group) + "/" + std::to_string(finding.number) + ":" +
                       std::get<std::string>(finding.arguments[0]));
  }
  EXPECT_EQ(reported, std::vector<std::string>{"172/394:c"});
  EXPECT_EQ(model.design.status, nuv::completion::kAllStatementsFailed);
}

TEST_F(ClassLevels, UnformattedNumericSortsByValue) {
  Model model;
  model.Resolve({"g"}, "g", "y");
  ASSERT_EQ(model.Levelize(), 0);
  const DesignVariable& g = model.design.classes[0];
  EXPECT_EQ(g.formatted_width, 12);  // numeric without a format
  // As right-aligned texts "2" sorts before "-1" and "-10".
  EXPECT_EQ(Levels(g), (std::vector<std::string>{"-10", "-1", "2"}));
  EXPECT_EQ(g.reordered, 1);
  EXPECT_EQ(g.level_values[0].number, -10);
}

TEST_F(ClassLevels, FormattedValuesDecideTheLevels) {
  // Format 5.1: 1 and 1.04 are both "1.0", 2 and 1.96 both "2.0"; a level's
  // raw value is the smallest raw value seen.
  Model model;
  model.Resolve({"f"}, "f", "y");
  ASSERT_EQ(model.Levelize(), 0);
  const DesignVariable& f = model.design.classes[0];
  EXPECT_EQ(f.formatted_width, 5);
  EXPECT_EQ(Levels(f), (std::vector<std::string>{"1.0", "2.0", "3.0"}));
  EXPECT_EQ(f.level_values[0].number, 1.0);
  EXPECT_EQ(f.level_values[1].number, 1.96);
}

TEST_F(ClassLevels, MissingAndBlankValuesGiveNoLevelAndUnusableRows) {
  data.rows.push_back({Value{7.0}, Value{std::string("   ")}, Value{nuv::kOrdinaryMissing}, Value{1.0}});
  Model model;
  model.Resolve({"c", "g"}, "c g", "y");
  ASSERT_EQ(model.Levelize(), 0);
  EXPECT_EQ(model.design.classes[0].level_count, 4);
  EXPECT_EQ(model.design.classes[1].level_count, 3);  // -10, -1, 2
  // The last row maps to no level of either variable.
  model.context.start_rows(&model.context);
  double y = 0;
  int usable = 0;
  while (model.context.next_row(&model.context) != 0) {
    const std::uint32_t flags = kestrel::MapObservationLevels(&model.context, &y, nullptr, nullptr);
    const bool last = data.current == static_cast<int>(data.rows.size()) - 1;
    EXPECT_EQ(flags & 0x0Au, last ? 0x0Au : 0u);
    if (last) {
      EXPECT_EQ(model.context.level_indexes[0], -1);
      EXPECT_EQ(model.context.level_indexes[1], -1);
    }
    usable += kestrel::ObservationUsable(&model.context, &y);
  }
  EXPECT_EQ(usable, 7);
}

TEST_F(ClassLevels, SortLevelRecordsTiesKeepTheSortsOwnOrder) {
  // Counts 2, 3, 1, 1 under "-L": the gap-2 pass swaps nothing, the gap-1
  // pass moves the 3 first; equal records are never swapped.
  std::int64_t records[] = {2, 3, 1, 1};
  std::int64_t positions[] = {0, 1, 2, 3};
  kestrel::SortLevelRecords(reinterpret_cast<std::uint8_t*>(records), 4, positions, "-L", " ", 8, 8);
  EXPECT_EQ(std::vector<std::int64_t>(positions, positions + 4), (std::vector<std::int64_t>{1, 0, 2, 3}));
}

TEST_F(ClassLevels, ThreadSwitchLeavesTheLevelizationOnOneThread) {
  session.SetOption("SYMBOL._testthreadzlev", "1");
  Model model;
  model.Resolve({"c"}, "c", "y");
  ASSERT_EQ(model.Levelize(), 0);
  EXPECT_EQ(model.context.thread_flag, 0);
  EXPECT_EQ(model.design.classes[0].level_count, 4);
}

// The level look-up against a table sorted by std::memcmp: every level is
// found, and texts that are not levels are not. The texts differ in their
// first byte, beyond the eighth and in the last, in bytes above 0x7F (UTF-8)
// as well, where a signed comparison would disagree with memcmp's order.
TEST(ClassLevelIndex, FindsEveryLevelOfAMemcmpOrderedTableAndNothingElse) {
  constexpr int kWidth = 13;
  const std::vector<std::string> levels = {"alpha",
                                           "alpha-beta-ga",
                                           "alpha-beta-gb",
                                           "alpha-beta-\xc3\xa9",
                                           "alpha-beta-\x7f",
                                           "\xc3\xa9t\xc3\xa9",
                                           "\xc3\xa9tat",
                                           "zulu",
                                           "Zulu",
                                           "0001",
                                           "00010",
                                           "1000000000000",
                                           "1000000000001",
                                           "\x7f",
                                           "\xe2\x82\xac"
                                           "100",
                                           "b",
                                           "ba",
                                           "bab"};
  std::vector<std::string> padded;
  for (const std::string& level : levels) padded.push_back(level + std::string(kWidth - level.size(), ' '));
  std::vector<std::string> sorted = padded;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return std::memcmp(a.data(), b.data(), kWidth) < 0;
  });
  std::vector<char*> sorted_texts;
  std::vector<std::int32_t> sorted_indexes;
  for (std::string& text : sorted) {
    sorted_texts.push_back(text.data());
    // The final index: the place in the list above.
    sorted_indexes.push_back(
        static_cast<std::int32_t>(std::find(padded.begin(), padded.end(), text) - padded.begin()));
  }
  DesignVariable record{};
  record.level_count = static_cast<std::int32_t>(sorted.size());
  record.sorted_texts = sorted_texts.data();
  record.sorted_indexes = sorted_indexes.data();
  record.formatted_width = kWidth;
  record.keep_leading_blanks = 1;
  for (std::size_t i = 0; i < padded.size(); ++i) {
    std::string text = padded[i];
    EXPECT_EQ(kestrel::ClassLevelIndex(record, text.data()), static_cast<int>(i)) << levels[i];
  }
  for (const std::string absent :
       {"alpha-beta-gc", "alph", "\xc3\xa9tas", "zulv", "1000000000002", "", "\xff"}) {
    std::string text = absent + std::string(kWidth - absent.size(), ' ');
    EXPECT_EQ(kestrel::ClassLevelIndex(record, text.data()), -1) << absent;
  }
}

}  // namespace
}  // namespace design_test
