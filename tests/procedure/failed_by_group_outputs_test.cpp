// A BY group that cannot be fitted does not cost the other groups their
// output rows: with a 3-row group between two good groups, the step fails
// (completion 1012), but the OUTPUT and OUTEST data sets are written with
// the rows of the good groups, which are the rows those groups give when
// each is run alone, and a WARNING names the group left out. The data sets
// are still put in place through their temporary files (none is left).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kGoodGroupRows = 40;
constexpr int kShortGroupRows = 3;

struct FailedGroupCase {
  const char* name;
  const char* proc_options;
};

void PrintTo(const FailedGroupCase& c, std::ostream* out) { *out << c.name; }

// Groups g=1 and g=3 of 40 rows around a 3-row group g=2 (all.csv), and the
// two good groups alone (first.csv, last.csv).
class ThreeGroupData : public testing_support::ProgramTest {
 protected:
  ThreeGroupData() : ProgramTest("failed_by_group_outputs") {
    std::ofstream all(directory_ / "all.csv");
    std::ofstream first(directory_ / "first.csv");
    std::ofstream last(directory_ / "last.csv");
    for (std::ofstream* out : {&all, &first, &last}) *out << "g,y,x\n";
    double e = 0;
    int t = 0;
    for (const int g : {1, 2, 3}) {
      const int rows = g == 2 ? kShortGroupRows : kGoodGroupRows;
      for (int i = 0; i < rows; ++i, ++t) {
        // A deterministic series with changing spread around 1 + 0.5 x.
        const double x = std::cos(0.37 * t) * 2 + 0.03 * t;
        e = 0.4 * e + std::sin(1.9 * t + 0.2) * (1.0 + 0.8 * std::abs(std::sin(0.11 * t)));
        const std::string line = std::to_string(g) + ',' + ExactNumber(1 + 0.5 * x + e) + ',' +
                                 ExactNumber(x);
        all << line << '\n';
        if (g == 1) first << line << '\n';
        if (g == 3) last << line << '\n';
      }
    }
  }
};

class FailedByGroupOutputs : public ThreeGroupData, public ::testing::WithParamInterface<FailedGroupCase> {
 protected:
  std::string Program(const std::string& data, const std::string& suffix) const {
    return "proc kestrel data=" + data + " " + GetParam().proc_options + " outest=est" + suffix +
           "; by g; model y = x / garch=(q=1,p=1); output out=out" + suffix + " p=p r=r cev=v; run;";
  }

  std::vector<std::string> Lines(const std::string& member) const {
    std::ifstream in(directory_ / (member + ".csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static bool LogHas(const nuvhost::StepRecord& step, nuvhost::LogLevel level, const std::string& text) {
    for (const auto& entry : step.log) {
      if (entry.level == level && entry.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_P(FailedByGroupOutputs, GoodGroupsKeepTheirRowsWhenAnotherGroupFails) {
  const nuvhost::StepRecord& whole = Run(Program("all", "_all"));
  // The middle group's 3 rows cannot support the GARCH model: it is refused
  // before its fit, and the step ends as a failed group does.
  ASSERT_EQ(whole.completion, 112);
  const nuvhost::StepRecord& first = Run(Program("first", "_first"));
  ASSERT_EQ(first.completion, 0);
  const nuvhost::StepRecord& last = Run(Program("last", "_last"));
  ASSERT_EQ(last.completion, 0);

  for (const std::string kind : {"est", "out"}) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(LogHas(whole, nuvhost::LogLevel::Warning,
                       "the data set WORK." + std::string(kind == "est" ? "EST_ALL" : "OUT_ALL") +
                           " is written with the rows of the groups that were fitted; the BY group g=2 is "
                           "left out"));
    const std::vector<std::string> together = Lines(kind + "_all");
    const std::vector<std::string> alone_first = Lines(kind + "_first");
    const std::vector<std::string> alone_last = Lines(kind + "_last");
    ASSERT_FALSE(alone_first.empty());
    ASSERT_FALSE(alone_last.empty());
    // The header, then the first group's rows, then the last group's.
    std::vector<std::string> expected = alone_first;
    ASSERT_EQ(alone_last.front(), alone_first.front());
    expected.insert(expected.end(), alone_last.begin() + 1, alone_last.end());
    EXPECT_EQ(together, expected);
  }
  // Nothing but the data sets: no temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    EXPECT_EQ(entry.path().extension(), ".csv") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FailedByGroupOutputs,
                         ::testing::Values(FailedGroupCase{"DefaultEngine", ""},
                                           FailedGroupCase{"OwnOptimizer", "optimizer=nlp"}),
                         [](const ::testing::TestParamInfo<FailedGroupCase>& param) {
                           return param.param.name;
                         });

// A step stopped in the middle of its BY groups (here at the first group:
// a RESTRICT statement naming no parameter ends the loop) writes no data set:
// it did not reach the groups after it.
TEST_F(ThreeGroupData, AStepStoppedBeforeItsLastGroupWritesNoDataSet) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=all outest=est_stop; by g; model y = x; restrict nosuch = 0; output out=out_stop "
      "p=p; "
      "run;");
  EXPECT_EQ(step.completion, 1012);
  EXPECT_FALSE(std::filesystem::exists(directory_ / "est_stop.csv"));
  EXPECT_FALSE(std::filesystem::exists(directory_ / "out_stop.csv"));
}

}  // namespace
