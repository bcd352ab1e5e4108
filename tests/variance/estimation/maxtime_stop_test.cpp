// NLOPTIONS MAXTIME= on a likelihood fit, through the whole host: a run the
// engine stops at the time limit stopped where the user asked, as at
// MAXITER=, and is reported as a limit reached (its point stands, status
// "2 Iter limit", warning 328/559 on the covariance, completion code 4),
// never as a failed optimisation. It once read "The optimization failed"
// and, stopped before the first iteration, ended the step with 1012.
//
// The limit is the smallest positive double a program can write: the
// engine tests it after its start point (iteration 0), which always takes
// longer than that, so the run stops there on any machine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace maxtime_stop {
namespace {

constexpr int kRows = 200;
constexpr int kCovarianceNotAtMaximum = 559;
constexpr int kTimeLimitLog = 103;
constexpr int kNotEstimated = 104;
constexpr int kNloptionsIgnored = 8131;

struct TimeCase {
  const char* name;
  const char* model;  // the MODEL statement's options after "y = x /", and any statement after it
  bool printing;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

const TimeCase kCases[] = {
    {"Garch", "garch=(q=1,p=1);", true},
    {"Egarch", "garch=(q=1,p=1,type=egarch);", true},
    {"GarchNoprint", "garch=(q=1,p=1) noprint;", false},
    {"Hetero", "; hetero z / link=exp;", true},
};

class MaxtimeStop : public testing_support::ProgramTest, public ::testing::WithParamInterface<TimeCase> {
 protected:
  MaxtimeStop() : ProgramTest("maxtime_stop") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }

  static int Logged(const nuvhost::StepRecord& step, nuvhost::LogLevel level, int number) {
    int count = 0;
    for (const auto& entry : step.log) {
      if (entry.level == level && entry.group == 328 && entry.number == number) ++count;
    }
    return count;
  }

  static bool AnyError(const nuvhost::StepRecord& step) {
    for (const auto& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Error) return true;
    }
    return false;
  }

  std::vector<std::string> Lines(const std::string& member) const {
    std::ifstream in(directory_ / (member + ".csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_P(MaxtimeStop, EngineStopIsALimitReached) {
  const TimeCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(
      std::string("proc kestrel data=series outest=est; nloptions maxtime=") +
      testing_support::ExactNumber(5e-324) + "; model y = x / " + c.model + " run;");
  EXPECT_EQ(step.completion, 4);
  EXPECT_FALSE(AnyError(step));
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Error, kNotEstimated), 0);
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Warning, kCovarianceNotAtMaximum), 1);
  // The OUTEST row: the estimates stand, with the limit's status.
  const std::vector<std::string> outest = Lines("est");
  ASSERT_EQ(outest.size(), 2u);
  EXPECT_NE(outest[1].find("2 Iter limit"), std::string::npos) << outest[1];
  if (!c.printing) {
    // Without the listing the log says why the run stopped.
    EXPECT_EQ(Logged(step, nuvhost::LogLevel::Warning, kTimeLimitLog), 1);
    return;
  }
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Warning, kTimeLimitLog), 0);
  // The least-squares estimates, then the likelihood's.
  EXPECT_EQ(Named(step, "ParameterEstimates").size(), 2u);
  const auto status = Named(step, "ConvergenceStatus");
  ASSERT_EQ(status.size(), 1u);
  ASSERT_EQ(status[0]->rows.size(), 1u);
  const std::string reason = status[0]->rows[0][Column(*status[0], "Reason")].text;
  EXPECT_EQ(reason.rfind("The time limit MAXTIME=", 0), 0u) << reason;
  EXPECT_EQ(reason.find("failed"), std::string::npos) << reason;
  EXPECT_EQ(status[0]->rows[0][Column(*status[0], "Status")].integer, 2);
}

INSTANTIATE_TEST_SUITE_P(Models, MaxtimeStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimeCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

class MaxtimeOnOwnOptimiser : public MaxtimeStop {};

// OPTIMIZER=NLP: the NLOPTIONS statement is the engine's; the note says it
// changes nothing, and the procedure's own optimizer runs to convergence.
TEST_F(MaxtimeOnOwnOptimiser, NloptionsSaysItChangesNothing) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=series optimizer=nlp; nloptions maxtime=1e-300; model y = x / garch=(q=1,p=1); "
      "run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Note, kNloptionsIgnored), 1);
  const auto status = Named(step, "ConvergenceStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]->rows[0][Column(*status[0], "Status")].integer, 0);
}

}  // namespace
}  // namespace maxtime_stop
