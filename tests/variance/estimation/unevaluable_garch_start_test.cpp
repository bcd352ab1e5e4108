// A GARCH fit whose INITIAL= values leave the likelihood without a value at
// the start fails on either optimisation path. The log must say why (the
// conditional variance breaks, or a residual of the regression start values
// is too large, or the start fails the NELSONCAO or stationarity
// constraints) and at which observation,
// not only that the model could not be estimated; the step ends as a fit
// without estimates does (completion code 1012). A start outside the
// stationary region is no such start: both paths move it into the
// feasible region before they start.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace unevaluable_garch_start {

constexpr int kGroup = 328;
constexpr int kNotEstimated = 104;
constexpr int kWeightsViolated = 8181;
constexpr int kNotStationary = 8182;
constexpr int kResidualTooLarge = 8183;
constexpr int kVarianceOutOfRange = 8184;
constexpr int kNoEstimatesCompletion = 1012;

struct StartCase {
  std::string name;
  const char* optimizer;  // PROC option, "" for the default engine
  const char* garch;      // the GARCH option's contents
  const char* initial;    // intercept, x, then the variance parameters
  int cause;              // the note that names the cause
  const char* says;       // a piece of its text
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class UnevaluableGarchStart : public testing_support::ProgramTest,
                              public ::testing::WithParamInterface<StartCase> {
 protected:
  UnevaluableGarchStart() : ProgramTest("unevaluable_garch_start") {}
};

TEST_P(UnevaluableGarchStart, TheLogNamesTheCauseAndTheFitHasNoEstimates) {
  const StartCase& c = GetParam();
  testing_support::WriteChangingSpreadSeries(directory_ / "d.csv", 120);
  const auto& step = Run(std::string("proc kestrel data=d ") + c.optimizer + "; model y = x / garch=(" +
                         c.garch + ") initial=(" + c.initial + "); run;");

  EXPECT_EQ(step.completion, kNoEstimatesCompletion);
  int cause_at = -1;
  int not_estimated_at = -1;
  for (std::size_t i = 0; i < step.log.size(); ++i) {
    const nuvhost::LogEntry& entry = step.log[i];
    if (entry.group != kGroup) continue;
    if (entry.number == c.cause) {
      cause_at = static_cast<int>(i);
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Note);
      EXPECT_NE(entry.text.find(c.says), std::string::npos) << entry.text;
      EXPECT_NE(entry.text.find("INITIAL="), std::string::npos) << entry.text;
    }
    if (entry.number == kNotEstimated) not_estimated_at = static_cast<int>(i);
  }
  ASSERT_GE(cause_at, 0) << Log(step);
  // The cause comes with the failure it explains, before the log says the
  // model has no estimates.
  ASSERT_GE(not_estimated_at, 0) << Log(step);
  EXPECT_LT(cause_at, not_estimated_at);
}

// Each start on both paths: the default engine and the own optimiser.
std::vector<StartCase> OnBothPaths(const StartCase& start) {
  std::vector<StartCase> cases;
  for (const auto& [path, optimizer] :
       {std::pair<const char*, const char*>{"DefaultEngine", ""}, {"OwnOptimizer", "optimizer=nlp"}}) {
    StartCase c = start;
    c.name += path;
    c.optimizer = optimizer;
    cases.push_back(c);
  }
  return cases;
}

std::vector<StartCase> StartCases() {
  std::vector<StartCase> cases;
  for (const StartCase& start : {
           // GARCH1 = 1000: the variance recursion overflows at once.
           StartCase{"ExplodingVariance", "", "q=1,p=1", "0 1 1 0.5 1000", kVarianceOutOfRange,
                     "at observation 1 of the fit the conditional variance leaves the range"},
           // ARCH1 = 1e100: the first squared residual carries it out of range.
           StartCase{"HugeArch", "", "q=1,p=1", "0 1 1 1e100 0.5", kVarianceOutOfRange,
                     "start coefficients sum to 1e+100"},
           // An intercept of 1e7 leaves residuals of about -1e7, whose squares
           // are beyond the variance's range whatever the variance parameters.
           StartCase{"HugeIntercept", "", "q=1,p=1", "1e7 1 1 0.1 0.1", kResidualTooLarge,
                     "regression and autoregressive coefficients the residual of observation"},
           // GARCH(1,2) with GARCH1 = 0.9, GARCH2 = -0.5: the fourth
           // ARCH(infinity) weight is 0.9 * 0.031 - 0.5 * 0.09 < 0.
           StartCase{"NegativeWeight", "", "q=1,p=2", "0 1 1 0.1 0.9 -0.5", kWeightsViolated,
                     "fail the NELSONCAO constraints"},
       }) {
    for (const StartCase& c : OnBothPaths(start)) cases.push_back(c);
  }
  // Printing off: the cause goes with the log's own failure message.
  cases.push_back({"ExplodingVarianceNoprint", "noprint", "q=1,p=1", "0 1 1 0.5 1000", kVarianceOutOfRange,
                   "the conditional variance leaves the range"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Starts, UnevaluableGarchStart, ::testing::ValuesIn(StartCases()),
                         [](const ::testing::TestParamInfo<StartCase>& case_info) {
                           return case_info.param.name;
                         });

// TYPE=STATIONARY with ARCH1 + GARCH1 = 1.2 leaves the recursion no
// pre-sample variance at the start. Both paths move the start into the
// feasible region first (the engine's bridge as the own optimiser does);
// should the engine still fail there, the default path shows the own
// optimiser's end. Either way it ends at the maximum OPTIMIZER=NLP
// reaches, not as a fit without estimates (nor with the note that
// explains one).
TEST_F(UnevaluableGarchStart, NotStationaryStartConvergesOnTheDefaultPathToo) {
  testing_support::WriteChangingSpreadSeries(directory_ / "d.csv", 120);
  const std::string model = " model y = x / garch=(q=1,p=1,type=stationary) initial=(0 1 1 0.6 0.6); run;";
  const auto& own = Run("proc kestrel data=d optimizer=nlp;" + model);
  ASSERT_EQ(own.completion, 0) << Log(own);
  const double own_log_likelihood = LogLikelihood(own);
  ASSERT_TRUE(std::isfinite(own_log_likelihood));

  const auto& step = Run("proc kestrel data=d;" + model);
  EXPECT_EQ(step.completion, 0) << Log(step);
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.group != kGroup) continue;
    EXPECT_NE(entry.number, kNotEstimated) << entry.text;
    EXPECT_NE(entry.number, kNotStationary) << entry.text;
  }
  EXPECT_NEAR(LogLikelihood(step), own_log_likelihood, 1e-6 * std::fabs(own_log_likelihood));
}

}  // namespace unevaluable_garch_start
