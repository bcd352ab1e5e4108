// The log names the BY group of its messages: after the first message of a
// group, one note names the group by its BY variables and values; a group
// without messages gets none, a group with several gets one, and a step
// without BY variables none at all. Whatever the messages are, their texts
// are those of the catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/listing.h"
#include "tests/support/program_fixture.h"

namespace {

constexpr int kProcedureGroup = 328;
constexpr int kNoObservationsInByGroup = 21;
constexpr int kNoObservations = 20;
constexpr const char* kNotePrefix = "The message above is for the BY group ";

struct ByNoteCase {
  const char* name;
  const char* statements;  // between the PROC statement and RUN
  // The groups the log names, in order ("c=a g=2").
  std::vector<std::string> named;
  int unusable_messages;  // 328/21 or 328/20 messages expected
};

void PrintTo(const ByNoteCase& test_case, std::ostream* out) { *out << test_case.name; }

// The group a BY note names; empty for any other log line.
std::string NamedGroup(const nuvhost::LogEntry& entry) {
  const std::string prefix = kNotePrefix;
  if (entry.level != nuvhost::LogLevel::Note || entry.text.rfind(prefix, 0) != 0) return {};
  const std::size_t end = entry.text.find(',', prefix.size());
  return entry.text.substr(prefix.size(), end - prefix.size());
}

bool IsUnusable(const nuvhost::LogEntry& entry) {
  return entry.group == kProcedureGroup &&
         (entry.number == kNoObservationsInByGroup || entry.number == kNoObservations);
}

class ByGroupLogNote : public testing_support::ProgramTest, public testing::WithParamInterface<ByNoteCase> {
 protected:
  // Three BY groups of 8 rows: in group g=2 the responses y and z are
  // missing, so every model of y or z has no usable row there; x and w are
  // complete everywhere. c is "a" for groups 1 and 2, "b" for group 3.
  ByGroupLogNote() : ProgramTest("by_group_log_note") {
    std::ofstream csv(directory_ / "groups.csv");
    csv << "c,g,x,w,y,z\n";
    for (int g = 1; g <= 3; ++g) {
      for (int t = 0; t < 8; ++t) {
        const double x = t + 0.25 * g;
        const double w = 2.0 + 0.5 * x + (t % 3) * 0.125;
        csv << (g < 3 ? "a" : "b") << ',' << g << ',' << x << ',' << w << ',';
        if (g == 2) {
          csv << ".,.\n";
        } else {
          csv << 1.0 + x + (t % 2) * 0.5 << ',' << 3.0 - x + (t % 4) * 0.25 << '\n';
        }
      }
    }
  }
};

TEST_P(ByGroupLogNote, NamesEachGroupOnceAfterItsFirstMessage) {
  const ByNoteCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=groups;\n") + c.statements + "run;\n");
  std::vector<std::string> named;
  int unusable = 0;
  for (std::size_t i = 0; i < step.log.size(); ++i) {
    const nuvhost::LogEntry& entry = step.log[i];
    if (IsUnusable(entry)) ++unusable;
    const std::string group = NamedGroup(entry);
    if (group.empty()) continue;
    named.push_back(group);
    // Right after the group's first message: a message of the module that
    // no earlier note of the same group covers.
    ASSERT_GT(i, 0u);
    EXPECT_TRUE(IsUnusable(step.log[i - 1])) << step.log[i - 1].text;
    EXPECT_EQ(entry.text, kNotePrefix + group + ", as are those after it until another BY group is named.");
  }
  EXPECT_EQ(named, c.named) << Log(step);
  EXPECT_EQ(unusable, c.unusable_messages) << Log(step);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ByGroupLogNote,
    testing::Values(
        ByNoteCase{"MessageInGroupTwoOnlyNamesIt", "by g; model y = x;\n", {"g=2"}, 1},
        ByNoteCase{"SeveralMessagesOfAGroupGiveOneNote", "by g; model y = x; model z = x;\n", {"g=2"}, 2},
        ByNoteCase{"GroupsWithoutMessagesGetNone", "by g; model w = x;\n", {}, 0},
        ByNoteCase{"TwoByVariablesOneOfThemCharacter", "by c g; model y = x;\n", {"c=a g=2"}, 1}),
    [](const testing::TestParamInfo<ByNoteCase>& note_case) { return note_case.param.name; });

// A step without BY variables whose only model has no usable row at all: its
// message stands alone.
TEST_F(ByGroupLogNote, MessageOfAStepWithoutByIsNotFollowedByANote) {
  {
    std::ofstream csv(directory_ / "empty.csv");
    csv << "x,y\n1,.\n2,.\n3,.\n";
  }
  const auto& step = Run("proc kestrel data=empty; model y = x; run;\n");
  int unusable = 0;
  for (const auto& entry : step.log) {
    unusable += IsUnusable(entry) ? 1 : 0;
    EXPECT_TRUE(NamedGroup(entry).empty()) << entry.text;
  }
  EXPECT_EQ(unusable, 1) << Log(step);
}

// A BY value with more digits than the listing shows: the log names the
// group as the listing's BY line does ("g=0.3333333333", ten significant
// digits in the listing's 12 columns; "g=1.234568e-07"), and so does the
// warning that names a group left out of an output data set, so that a
// group found in the log can be found in the listing.
TEST_F(ByGroupLogNote, NamesNumbersAsTheListingShowsThem) {
  {
    std::ofstream csv(directory_ / "fractions.csv");
    csv << "g,x,y\n";
    for (int t = 0; t < 8; ++t)
      csv << "1.23456789e-07," << t + 0.25 << ',' << 1.0 + t + (t % 2) * 0.5 << '\n';
    for (int t = 0; t < 8; ++t) csv << testing_support::ExactNumber(1.0 / 3.0) << ',' << t + 0.5 << ",.\n";
  }
  std::ostringstream listing;
  nuvhost::Listing().SetStream(&listing);
  const auto& step = Run("proc kestrel data=fractions; by g; model y = x; output out=o p=p; run;\n");
  nuvhost::Listing().Flush();
  nuvhost::Listing().SetStream(nullptr);
  std::vector<std::string> named;
  bool left_out_named = false;
  for (const auto& entry : step.log) {
    const std::string group = NamedGroup(entry);
    if (!group.empty()) named.push_back(group);
    if (entry.text.find("the BY group g=0.3333333333 is left out") != std::string::npos)
      left_out_named = true;
  }
  EXPECT_EQ(named, std::vector<std::string>{"g=0.3333333333"}) << Log(step);
  EXPECT_TRUE(left_out_named) << Log(step);
  // The listing's BY lines, which the log's names must match.
  EXPECT_NE(listing.str().find("---------- g=0.3333333333 ----------"), std::string::npos) << listing.str();
  EXPECT_NE(listing.str().find("---------- g=1.234568e-07 ----------"), std::string::npos) << listing.str();
}

}  // namespace
