// A result a model asks for and the step leaves out (or shows without its
// numbers) is explained in the log; a lag the user never gave draws no
// warning, and one the user gave out of range is named with its test, once;
// a message that explains another keeps its catalogue id.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kShortRows = 12;

// A record of the log the cases look for: a catalogue message by its id.
struct LoggedMessage {
  int group = 0;
  int number = 0;
};

int CountLogged(const nuvhost::StepRecord& step, LoggedMessage message) {
  int count = 0;
  for (const auto& entry : step.log) count += entry.group == message.group && entry.number == message.number;
  return count;
}

class LeftOutResultsProgram : public testing_support::ProgramTest {
 protected:
  LeftOutResultsProgram() : ProgramTest("left_out_results") {
    // Twelve rows of y = 1 + x1 - x3 + e with five regressors to choose from.
    std::mt19937_64 engine(34);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "s.csv");
    csv << "y,x1,x2,x3,x4,x5\n";
    for (int t = 0; t < kShortRows; ++t) {
      double x[5];
      for (double& v : x) v = normal(engine);
      const double y = 1 + x[0] - x[2] + normal(engine);
      csv << ExactNumber(y);
      for (double v : x) csv << ',' << ExactNumber(v);
      csv << '\n';
    }
  }
};

// ---- tables left out, each with its reason ----

struct LeftOutCase {
  const char* name;
  const char* model_options;  // of "model y = ... ;" over the twelve rows
  LoggedMessage reason;
  nuvhost::LogLevel level;
  std::vector<std::string> absent_tables;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const LeftOutCase& test_case, std::ostream* out) { *out << test_case.name; }

class LeftOutTables : public LeftOutResultsProgram, public ::testing::WithParamInterface<LeftOutCase> {};

TEST_P(LeftOutTables, SayWhyOnce) {
  const LeftOutCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=s; model y = ") + c.model_options + "; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(CountLogged(step, c.reason), 1);
  for (const auto& entry : step.log) {
    if (entry.group == c.reason.group && entry.number == c.reason.number) {
      EXPECT_EQ(entry.level, c.level);
    }
  }
  for (const std::string& table : c.absent_tables) EXPECT_TRUE(Named(step, table).empty()) << table;
  // The fit itself is shown.
  EXPECT_FALSE(Named(step, "FitSummary").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Models, LeftOutTables,
    ::testing::Values(
        // Twelve orders of ARCH tests need at least 13 rows.
        LeftOutCase{
            "ArchTestOnTwelveRows", "x1 / archtest", {328, 536}, nuvhost::LogLevel::Warning, {"ARCHTest"}},
        // Said once for the model, not again after its autoregressive fit.
        LeftOutCase{"ArchTestOfAnArModelOnTwelveRows",
                    "x1 / nlag=1 archtest=(all)",
                    {328, 536},
                    nuvhost::LogLevel::Warning,
                    {"ARCHTest", "ARCHTestAR"}}),
    [](const ::testing::TestParamInfo<LeftOutCase>& case_info) { return std::string(case_info.param.name); });

// ---- lags of the unit-root tests ----

struct LagCase {
  const char* name;
  const char* stationarity;  // the STATIONARITY= list
  int replaced_messages;     // how many 328/502 the step logs
  const char* text;          // the text of each, when there is one
};

void PrintTo(const LagCase& test_case, std::ostream* out) { *out << test_case.name; }

class UnitRootLags : public LeftOutResultsProgram, public ::testing::WithParamInterface<LagCase> {};

// n = 12: the ERS and Ng-Perron tests allow lags up to n/2 - 2 = 4, the
// Phillips-Perron test up to n/5 = 2 (its default lag is then 1).
TEST_P(UnitRootLags, WarnOnlyAboutAGivenLagAndNameTheTest) {
  const LagCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=s; model y = / stationarity=(") + c.stationarity +
                         "); run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(CountLogged(step, {328, 502}), c.replaced_messages);
  for (const auto& entry : step.log) {
    if (entry.group == 328 && entry.number == 502) {
      EXPECT_EQ(entry.text, c.text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, UnitRootLags,
    ::testing::Values(
        LagCase{"ErsAndNgPerronWithoutLag", "ers np", 0, ""},
        LagCase{"ErsLagTooLarge", "ers=10", 1,
                "A lag given for the ERS tests lies outside the range the test allows and is replaced by 4."},
        LagCase{"NgPerronLagTooLarge", "np=(9)", 1,
                "A lag given for the Ng-Perron tests lies outside the range the test allows and is replaced "
                "by 4."},
        LagCase{
            "PhillipsPerronLagTooLarge", "phillips=5", 1,
            "A lag given for the Phillips-Perron test lies outside the range the test allows and is replaced "
            "by 1."}),
    [](const ::testing::TestParamInfo<LagCase>& case_info) { return std::string(case_info.param.name); });

// Without ERS= and NP= the largest lag is 8 cut to what 12 rows allow,
// n/2 - 2 = 4: the ERS criterion chooses among the lags 3 and 4, and the
// Ng-Perron rows show the lag the test used.
TEST_F(LeftOutResultsProgram, DefaultLargestLagFitsTheShortSample) {
  const auto& step = Run("proc kestrel data=s; model y = / stationarity=(ers np); run;");
  for (const char* name : {"ERS", "NgPerron"}) {
    const auto tables = Named(step, name);
    ASSERT_EQ(tables.size(), 1u) << name;
    ASSERT_FALSE(tables[0]->rows.empty()) << name;
    for (const auto& row : tables[0]->rows) {
      const auto lag = row[Column(*tables[0], "Lags")].integer;
      EXPECT_GE(lag, std::string(name) == "ERS" ? 3 : 0) << name;
      EXPECT_LE(lag, 4) << name;
    }
  }
}

// ---- the break-point extension's reasons ----

// Six regressor columns (the intercept and x1 to x5) change at a break: a
// regime needs at least 7 rows, two regimes 14, and there are 12. The
// extension's reason is a catalogue note with its id, and the warning that
// follows points back to it.
TEST_F(LeftOutResultsProgram, BreakPointRefusalIsACatalogueNoteBeforeTheWarning) {
  const auto& step = Run("proc kestrel data=s; model y = x1 x2 x3 x4 x5 / bp=(m=1); run;");
  std::size_t reason = step.log.size(), warning = step.log.size();
  for (std::size_t i = 0; i < step.log.size(); ++i) {
    const auto& entry = step.log[i];
    if (entry.group == 328 && entry.number == 5634) reason = i;
    if (entry.group == 328 && entry.number == 563) warning = i;
  }
  ASSERT_LT(reason, step.log.size());
  ASSERT_LT(warning, step.log.size());
  EXPECT_EQ(reason + 1, warning);
  EXPECT_EQ(step.log[reason].level, nuvhost::LogLevel::Note);
  EXPECT_EQ(step.log[reason].text, "There are too few observations for two regimes of the trimmed length.");
  EXPECT_EQ(step.log[warning].level, nuvhost::LogLevel::Warning);
  EXPECT_NE(step.log[warning].text.find("see the note before"), std::string::npos);
  // No line of the log states the reason again without an id.
  for (const auto& entry : step.log) {
    if (entry.group < 0) {
      EXPECT_EQ(entry.text.find("regimes"), std::string::npos) << entry.text;
    }
  }
}

}  // namespace
