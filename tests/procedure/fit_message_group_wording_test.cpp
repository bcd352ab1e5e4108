// The messages about a model that has no estimates (328/217, 328/36,
// 328/8172) are written with and without BY variables. They must read
// right in both: a step without BY names no BY group, and a step with BY
// groups has the log name the group after the message.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace fit_message_group_wording {

constexpr int kGroup = 328;
constexpr int kHeteroNotEstimated = 217;
constexpr int kNoUsableEstimates = 36;
constexpr int kVarianceModelNotEstimated = 8172;

struct WordingCase {
  const char* name;
  const char* data;     // "spread": a series the fits can take; "exact": y = 1 + 2x
  const char* program;  // the statements after PROC KESTREL's DATA= and BY
  std::vector<int> messages;
};

void PrintTo(const WordingCase& c, std::ostream* out) { *out << c.name; }

class FitMessageGroupWording : public testing_support::ProgramTest,
                               public ::testing::WithParamInterface<WordingCase> {
 protected:
  FitMessageGroupWording() : ProgramTest("fit_message_group_wording") {}

  // Two BY groups of the case's data, g = 1 and g = 2.
  void WriteData(const std::string& kind) {
    std::ofstream csv(directory_ / "d.csv");
    csv << "g,y,x,z\n";
    if (kind == "exact") {
      for (int g = 1; g <= 2; ++g) {
        for (int t = 1; t <= 7; ++t) csv << g << ',' << 1 + 2 * t << ',' << t << ',' << (t * 3) % 5 << '\n';
      }
      return;
    }
    testing_support::WriteChangingSpreadSeries(directory_ / "s.csv", 120);
    std::ifstream series(directory_ / "s.csv");
    std::string line;
    std::getline(series, line);
    for (int t = 0; std::getline(series, line); ++t) csv << (t < 60 ? 1 : 2) << ',' << line << '\n';
  }

  // The entries of the case's messages, and whether each is followed by
  // the host's note naming a BY group.
  struct Seen {
    std::vector<std::string> texts;
    int named_groups = 0;
  };
  static Seen Find(const nuvhost::StepRecord& step, const std::vector<int>& numbers) {
    Seen seen;
    for (const nuvhost::LogEntry& entry : step.log) {
      if (entry.text.find("The message above is for the BY group") != std::string::npos) ++seen.named_groups;
      if (entry.group != kGroup) continue;
      for (const int number : numbers) {
        if (entry.number == number) seen.texts.push_back(entry.text);
      }
    }
    return seen;
  }
};

TEST_P(FitMessageGroupWording, WithoutByNamesNoGroup) {
  const WordingCase& c = GetParam();
  WriteData(c.data);
  const auto& step = Run(std::string("proc kestrel data=d; ") + c.program + " run;");
  const Seen seen = Find(step, c.messages);
  ASSERT_EQ(seen.texts.size(), c.messages.size()) << Log(step);
  for (const std::string& text : seen.texts) EXPECT_EQ(text.find("BY group"), std::string::npos) << text;
  EXPECT_EQ(seen.named_groups, 0);
}

TEST_P(FitMessageGroupWording, WithByTheLogNamesEachGroup) {
  const WordingCase& c = GetParam();
  WriteData(c.data);
  const auto& step = Run(std::string("proc kestrel data=d; by g; ") + c.program + " run;");
  const Seen seen = Find(step, c.messages);
  ASSERT_EQ(seen.texts.size(), 2 * c.messages.size()) << Log(step);
  for (const std::string& text : seen.texts) EXPECT_EQ(text.find("BY group"), std::string::npos) << text;
  EXPECT_EQ(seen.named_groups, 2) << Log(step);
}

INSTANTIATE_TEST_SUITE_P(Messages, FitMessageGroupWording,
                         ::testing::Values(
                             // HETERO LINK=SQUARE with NOCONST cannot start: no estimates, and the
                             // OUTPUT statement after it has none to use.
                             WordingCase{"HeteroNotEstimated",
                                         "spread",
                                         "model y = x; hetero z / link=square noconst; output out=o p=p;",
                                         {kHeteroNotEstimated, kNoUsableEstimates}},
                             // The least squares fit the response exactly: the GARCH part has
                             // nothing to estimate.
                             WordingCase{"GarchAfterExactFit",
                                         "exact",
                                         "model y = x / garch=(q=1); output out=o p=p cev=v;",
                                         {kVarianceModelNotEstimated}}),
                         [](const ::testing::TestParamInfo<WordingCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace fit_message_group_wording
