// A whole program whose OUTPUT statement names the predicted values twice,
// as P= and as PREDICTED=: the log tells the user, with both places, and the
// data set holds the later name's variable only.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace repeated_option_run {

class RepeatedOptionRun : public testing_support::ProgramTest {
 protected:
  RepeatedOptionRun() : ProgramTest("repeated_option_run") {
    std::ofstream csv(directory_ / "d.csv");
    csv << "y,x\n";
    for (int t = 1; t <= 12; ++t) csv << 1 + 0.5 * t + (t % 3) * 0.25 << ',' << t << '\n';
  }
};

TEST_F(RepeatedOptionRun, PredictedGivenTwiceIsToldAndTheLaterNameIsWritten) {
  const auto& step = Run(
      "proc kestrel data=d;\n"
      "  model y = x / noprint;\n"
      "  output out=o p=a predicted=b;\n"
      "run;\n");
  std::vector<std::string> warnings;
  for (const auto& entry : step.log) {
    if (entry.level == nuvhost::LogLevel::Warning) warnings.push_back(entry.text);
  }
  ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "no warning" : warnings.front());
  EXPECT_EQ(
      warnings.front(),
      "Line 3, OUTPUT statement: P= (line 3, column 16) and PREDICTED= (line 3, column 20) give the same "
      "option; only the later value is used.");

  std::vector<std::string> header;
  const auto rows = testing_support::ReadCsvRows(testing_support::ReadLines(directory_ / "o.csv"), &header);
  EXPECT_EQ(rows.size(), 12u);
  EXPECT_NE(std::find(header.begin(), header.end(), "b"), header.end());
  EXPECT_EQ(std::find(header.begin(), header.end(), "a"), header.end());
}

// OUT= given twice: the earlier data set is not the step's. It must neither
// fail the step (an output data set opened and never given variables) nor
// replace a data set of that name.
TEST_F(RepeatedOptionRun, OutGivenTwiceWritesTheLaterDataSetAndLeavesTheEarlierAlone) {
  std::ofstream(directory_ / "o1.csv") << "kept\n1\n";
  const auto& step = Run("proc kestrel data=d; model y = x / noprint; output out=o1 out=o2 p=a; run;\n");
  int warnings = 0;
  for (const auto& entry : step.log) {
    EXPECT_NE(entry.level, nuvhost::LogLevel::Error) << entry.text;
    if (entry.level == nuvhost::LogLevel::Warning) {
      ++warnings;
      EXPECT_NE(entry.text.find("OUT= (line 1, column 52) and OUT= (line 1, column 59) give the same option"),
                std::string::npos)
          << entry.text;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(testing_support::ReadLines(directory_ / "o1.csv"), (std::vector<std::string>{"kept", "1"}));
  EXPECT_EQ(testing_support::ReadCsvRows(testing_support::ReadLines(directory_ / "o2.csv")).size(), 12u);
}

}  // namespace repeated_option_run
