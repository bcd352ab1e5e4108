// A CLASS level that occurs only in rows with a missing response has no
// estimable effect (the fit shows it with DF 0): OUTPUT leaves P, PM and
// the four limits missing on its rows, with a NOTE naming the variable and
// level and how many rows it cost. Forecast rows of a fitted level keep
// their predictions, which are those of the fit: x'b (plus the AR
// prediction) with its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

constexpr int kClassLevelNote = 8186;

struct LevelCase {
  std::string name;
  std::string model_options;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class UnestimableClassLevel : public testing_support::ProgramTest,
                              public ::testing::WithParamInterface<LevelCase> {
 protected:
  UnestimableClassLevel() : ProgramTest("unestimable_class_level") {
    std::ofstream csv(directory_ / "cls.csv");
    csv << "y,x,c\n";
    for (int t = 0; t < 24; ++t) {
      const bool b = t % 2 == 0;
      const double x = 0.1 * t + (t % 3) * 0.4;
      const double y = 1 + 0.5 * x + (b ? 0.7 : 0.0) + 0.3 * std::sin(2.1 * t);
      csv << y << ',' << x << ',' << (b ? "b" : "a") << '\n';
    }
    // Forecast rows: two of a level no fitted row has, one of a fitted level.
    csv << ",1.5,z\n,2.0,z\n,1.0,a\n";
  }

  std::vector<std::map<std::string, std::string>> Rows(const std::string& member) const {
    return testing_support::ReadCsvRows(testing_support::ReadLines(directory_ / (member + ".csv")));
  }
};

TEST_P(UnestimableClassLevel, PredictionsMissingWithANote) {
  const auto& step = Run("proc kestrel data=cls; class c; model y = x c" + GetParam().model_options +
                         "; output out=o p=p pm=pm lcl=lcl ucl=ucl lclm=lclm uclm=uclm; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const auto rows = Rows("o");
  ASSERT_EQ(rows.size(), 27u);
  const char* predictions[] = {"p", "pm", "lcl", "ucl", "lclm", "uclm"};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    const bool unestimable = rows[r].at("c") == "z";
    for (const char* name : predictions) {
      if (unestimable) {
        EXPECT_EQ(rows[r].at(name), ".") << name;
      } else {
        EXPECT_NE(rows[r].at(name), ".") << name;
      }
    }
  }
  int notes = 0;
  for (const auto& entry : step.log) {
    if (entry.group != 328 || entry.number != kClassLevelNote) continue;
    ++notes;
    EXPECT_NE(entry.text.find("c=z"), std::string::npos) << entry.text;
    EXPECT_NE(entry.text.find(" 2 "), std::string::npos) << entry.text;
  }
  EXPECT_EQ(notes, 1) << Log(step);
}

INSTANTIATE_TEST_SUITE_P(Models, UnestimableClassLevel,
                         ::testing::Values(LevelCase{"LeastSquares", ""}, LevelCase{"ArErrors", " / nlag=1"}),
                         [](const ::testing::TestParamInfo<LevelCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
