// The LR and LM statistics of a TEST after a likelihood fit come from the
// model fitted again under the hypothesis. When that restricted fit stops
// short of its maximum (MAXITER=, NLOPTIONS MAXTIME=), its log L is below
// the restricted maximum by an unknown amount: LR from it overstates the
// statistic (11.56 against 0.49 for the GARCH case below), and the score
// there is not the multipliers'. Both are missing then, and warning 328/662
// says why, once per test, with the reason the run ended. The row used to
// show the overstated LR, or (under MAXTIME=, where LR came out negative) a
// missing LR and an LM with no message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace restricted_fit_short {
namespace {

constexpr int kRows = 200;
constexpr int kRestrictedFitNotConverged = 662;

struct ShortCase {
  const char* name;
  const char* statements;  // after "proc kestrel data=series;"
  const char* reason;      // what the message names; empty: the fit converges
  int tests;               // TEST statements
};

void PrintTo(const ShortCase& c, std::ostream* out) { *out << c.name; }

const ShortCase kCases[] = {
    {"GarchAtMaxiter", "model y = x / garch=(q=1,p=1) maxiter=2; test x = 0.4 / all;", "MAXITER=2", 1},
    {"GarchAtMaxtime",
     "nloptions maxtime=1e-300; model y = x / garch=(q=1,p=1); restrict arch1 + garch1 = 0.9; "
     "test _ah_1 = 0.1 / all;",
     "MAXTIME=1e-300", 1},
    // (A hypothesis fixing both regression coefficients starts from the
    // least-squares fit under it and converges at once; its shortfall is
    // the second start's, restricted_fit_second_start_test.cpp.)
    {"GarchTwoTestsAtMaxiter",
     "model y = x / garch=(q=1,p=1) maxiter=1; test x = 0.4 / all; test x = 0.45, arch0 = 0.5 / all;",
     "MAXITER=1", 2},
    {"HeteroAtMaxiter", "model y = x / maxiter=1; hetero z / link=exp; test x = 0.4 / all;", "MAXITER=1", 1},
    {"GarchConverged", "model y = x / garch=(q=1,p=1); test x = 0.4 / all;", "", 1},
};

class RestrictedFitShort : public testing_support::ProgramTest,
                           public ::testing::WithParamInterface<ShortCase> {
 protected:
  RestrictedFitShort() : ProgramTest("restricted_fit_short") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }

  // The statistic cells of one type (LR, LM, Wald) in the step's test
  // tables, in order: LR and LM rows belong to the likelihood fit alone.
  static std::vector<nuvhost::OutputCell> Statistics(const nuvhost::StepRecord& step,
                                                     const std::string& kind) {
    std::vector<nuvhost::OutputCell> found;
    for (const nuvhost::OutputItem* results : Named(step, "TestResults")) {
      const std::size_t type = Column(*results, "Type");
      const std::size_t statistic = Column(*results, "Statistic");
      for (const auto& row : results->rows) {
        if (row[type].text == kind) found.push_back(row[statistic]);
      }
    }
    return found;
  }
};

TEST_P(RestrictedFitShort, StatisticsMissingWithTheReason) {
  const ShortCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series; ") + c.statements + " run;");
  const std::vector<nuvhost::OutputCell> lr = Statistics(step, "LR");
  const std::vector<nuvhost::OutputCell> lm = Statistics(step, "LM");
  const std::vector<nuvhost::OutputCell> wald = Statistics(step, "Wald");
  ASSERT_EQ(lr.size(), static_cast<std::size_t>(c.tests));
  ASSERT_EQ(lm.size(), static_cast<std::size_t>(c.tests));
  ASSERT_FALSE(wald.empty());

  std::vector<std::string> messages;
  for (const auto& entry : step.log) {
    if (entry.group == 328 && entry.number == kRestrictedFitNotConverged) {
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Warning);
      messages.push_back(entry.text);
    }
  }
  // The unrestricted fit's own tests stand either way.
  for (const nuvhost::OutputCell& cell : wald) EXPECT_EQ(cell.kind, nuvhost::CellKind::Number);
  const bool converges = *c.reason == '\0';
  for (int t = 0; t < c.tests; ++t) {
    const auto i = static_cast<std::size_t>(t);
    SCOPED_TRACE(t + 1);
    EXPECT_EQ(lr[i].kind, converges ? nuvhost::CellKind::Number : nuvhost::CellKind::Missing) << lr[i].number;
    // (LM of a converged restricted fit may be missing for its own reason,
    // a covariance that cannot be inverted there: warning 328/656.)
    if (!converges) {
      EXPECT_EQ(lm[i].kind, nuvhost::CellKind::Missing) << lm[i].number;
    }
  }
  if (converges) {
    EXPECT_TRUE(messages.empty()) << Log(step);
    return;
  }
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(c.tests)) << Log(step);
  for (int t = 0; t < c.tests; ++t) {
    const std::string& text = messages[static_cast<std::size_t>(t)];
    EXPECT_NE(text.find("TEST " + std::to_string(t + 1) + " "), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, RestrictedFitShort, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShortCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace restricted_fit_short
