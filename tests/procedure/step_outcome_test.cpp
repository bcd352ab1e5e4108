// How a step's end is reported: the completion code, the level of the line
// that tells it, and the exit code of the run, for steps that warn and for
// steps whose log holds an ERROR line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

class StepOutcome : public testing_support::ProgramTest {
 protected:
  StepOutcome() : ProgramTest("step_outcome") {
    std::ofstream csv(directory_ / "d.csv");
    csv << "x,y\n";
    double e = 0;
    for (int t = 0; t < 60; ++t) {
      e = 0.7 * e + std::sin(1.7 * t + 0.3);
      const double x = std::cos(0.45 * t) * 2 + 0.05 * t;
      csv << ExactNumber(x) << ',' << ExactNumber(1 + 0.5 * x + e) << '\n';
    }
  }

  nuvhost::RunOutcome RunForOutcome(const std::string& program) {
    return nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
  }
  const nuvhost::StepRecord& Last() const { return *host_.session.steps().back(); }
  static const nuvhost::LogEntry& EndLine(const nuvhost::StepRecord& step) { return step.log.back(); }
};

// MAXITER= reached: completion 4, told on a WARNING line; the run exits with 1.
TEST_F(StepOutcome, MaxiterReachedIsAWarning) {
  const auto outcome = RunForOutcome("proc merlin data=d; model y = x / nlag=2 method=ml maxiter=1; run;");
  const auto& step = Last();
  EXPECT_EQ(step.completion, 4);
  EXPECT_EQ(EndLine(step).level, nuvhost::LogLevel::Warning);
  EXPECT_NE(EndLine(step).text.find("completion code 4"), std::string::npos);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 1);
}

TEST_F(StepOutcome, CleanStepIsANote) {
  const auto outcome = RunForOutcome("proc merlin data=d; model y = x; run;");
  EXPECT_EQ(Last().completion, 0);
  EXPECT_EQ(EndLine(Last()).level, nuvhost::LogLevel::Note);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 0);
}

// A directory stands where the OUTEST= data set's file goes: the host cannot
// put the data set in place and says so with a free-text ERROR line; the step
// cannot then end as a success.
TEST_F(StepOutcome, StepWithAnErrorLineIsNotASuccess) {
  std::filesystem::create_directory(directory_ / "a.csv");
  const auto outcome = RunForOutcome("proc kestrel data=d optimizer=nlp outest=a; model y = x; run;");
  const auto& step = Last();
  bool error_line = false;
  for (std::size_t i = 0; i + 1 < step.log.size(); ++i)
    error_line = error_line || step.log[i].level == nuvhost::LogLevel::Error;
  ASSERT_TRUE(error_line);
  EXPECT_GT(step.completion, 4);
  EXPECT_EQ(EndLine(step).level, nuvhost::LogLevel::Error);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 2);
}

// The data sets still open at the end of a step are closed in the order they
// were opened, so the log tells about WORK.A (opened first) before WORK.B on
// every build, whatever addresses the two records happen to get.
TEST_F(StepOutcome, DataSetsAreClosedInTheOrderTheyWereOpened) {
  RunForOutcome("proc kestrel data=d optimizer=nlp outest=a; model y = x; output out=b p=p; run;");
  std::size_t about_a = std::string::npos;
  std::size_t about_b = std::string::npos;
  const auto& log = Last().log;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (about_a == std::string::npos && log[i].text.find("WORK.A") != std::string::npos) about_a = i;
    if (about_b == std::string::npos && log[i].text.find("WORK.B") != std::string::npos) about_b = i;
  }
  ASSERT_NE(about_a, std::string::npos);
  ASSERT_NE(about_b, std::string::npos);
  EXPECT_LT(about_a, about_b);
}

// The procedure's own completion code stands: an AR fit stopped by MAXITER=
// ends with 4, logged as a warning, not as an error.
TEST_F(StepOutcome, ProcedureMessageKeepsItsCompletionCode) {
  const auto outcome = RunForOutcome("proc kestrel data=d; model y = x / nlag=2 method=ml maxiter=1; run;");
  const auto& step = Last();
  EXPECT_EQ(step.completion, 4);
  EXPECT_EQ(EndLine(step).level, nuvhost::LogLevel::Warning);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 1);
}

// Of two models, the second has no usable row (its regressor is missing on
// every row): the step still ends, but not as one in which every model was
// fitted.
TEST_F(StepOutcome, ModelWithoutUsableRowsIsNotASuccess) {
  {
    std::ofstream csv(directory_ / "gap.csv");
    csv << "x,y,z\n";
    for (int t = 0; t < 10; ++t) csv << t << ',' << 1 + 0.5 * t + (t % 3) << ",\n";
  }
  const auto outcome = RunForOutcome("proc kestrel data=gap; model y = x; model y = z; run;");
  const auto& step = Last();
  EXPECT_EQ(step.completion, 4);
  EXPECT_EQ(EndLine(step).level, nuvhost::LogLevel::Warning);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 1);
}

// A data set without observations: neither procedure can fit its model, and
// both end the step alike, with the warning that says so and completion 112
// (every MODEL statement of the group failed), not as a success.
struct UnfittableCase {
  const char* name;
  const char* program;
};

void PrintTo(const UnfittableCase& c, std::ostream* out) { *out << c.name; }

class UnfittableModel : public StepOutcome, public ::testing::WithParamInterface<UnfittableCase> {
 protected:
  UnfittableModel() {
    std::ofstream(directory_ / "empty.csv") << "x,y\n";
    // Rows that are there but unusable: the response is missing on every
    // row of group b, and z is missing everywhere.
    std::ofstream holes(directory_ / "holes.csv");
    holes << "g,x,y,z\n";
    for (int t = 0; t < 12; ++t) {
      const char* group = t < 6 ? "a" : "b";
      holes << group << ',' << t << ',' << (t < 6 ? std::to_string(1 + 0.5 * t + (t % 3)) : "") << ",\n";
    }
  }
};

TEST_P(UnfittableModel, EndsWithCompletionCode112) {
  const auto outcome = RunForOutcome(GetParam().program);
  const auto& step = Last();
  bool warned = false;
  for (const auto& entry : step.log) {
    warned = warned || entry.text.find("No observations are usable for the model") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(step.completion, 112);
  EXPECT_EQ(EndLine(step).level, nuvhost::LogLevel::Error);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 2);
}

INSTANTIATE_TEST_SUITE_P(
    EmptyData, UnfittableModel,
    ::testing::Values(
        UnfittableCase{"Kestrel", "proc kestrel data=empty; model y = x; run;"},
        UnfittableCase{"Merlin", "proc merlin data=empty; model y = x(2,1); run;"},
        UnfittableCase{"MerlinTwoModels",
                       "proc merlin data=empty; model y = x(2,1); model y = x(3,1) / nlag=1; run;"},
        UnfittableCase{"KestrelRegressorMissingOnEveryRow", "proc kestrel data=holes; model y = z; run;"},
        UnfittableCase{"KestrelByGroupWithoutAResponse", "proc kestrel data=holes; by g; model y = x; run;"},
        UnfittableCase{"KestrelByGroupWithoutAResponseArErrors",
                       "proc kestrel data=holes; by g; model y = x / nlag=1 method=ml; run;"}),
    [](const ::testing::TestParamInfo<UnfittableCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
