// KESTREL's RESTRICT statement end to end through the real host: a
// restricted model is never fitted as if the restriction were not there.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kRows = 40;

class RestrictStatement : public testing_support::ProgramTest {
 protected:
  RestrictStatement() : ProgramTest("restrict_statement") {
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,y\n";
    for (int t = 0; t < kRows; ++t) {
      const double x1 = std::sin(0.7 * t) * 3 + 0.1 * t;
      const double x2 = std::cos(1.3 * t) + 0.05 * t * t / kRows;
      const double y = 1.5 + 0.8 * x1 - 1.2 * x2 + 0.4 * std::sin(2.9 * t + 1);
      csv << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(y) << '\n';
    }
  }

  // The estimate of x1 in the step's ParameterEstimates table, or NaN when
  // the step printed none.
  double X1Estimate(const nuvhost::StepRecord& step) {
    const auto tables = Named(step, "ParameterEstimates");
    if (tables.empty()) return std::nan("");
    const std::size_t variable = Column(*tables[0], "Variable");
    const std::size_t estimate = Column(*tables[0], "Estimate");
    for (const auto& row : tables[0]->rows) {
      if (row[variable].text == "x1") return row[estimate].number;
    }
    return std::nan("");
  }
};

// Both roads: a step that completes has imposed x1 = 1.5; one that cannot
// impose it must not complete as if it had.
class RestrictOnEachRoad : public RestrictStatement, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestrictOnEachRoad, RestrictionIsImposedOrTheStepFails) {
  const auto& step = Run(std::string("proc kestrel data=d ") + GetParam() +
                         "; model y = x1 x2; restrict x1 = 1.5; run;");
  const double x1 = X1Estimate(step);
  if (step.completion == 0) {
    EXPECT_NEAR(x1, 1.5, 1e-10);
  } else {
    EXPECT_TRUE(std::isnan(x1)) << "a failed step printed x1 = " << x1;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, RestrictOnEachRoad, ::testing::Values("optimizer=nlp", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Nlp" : "DefaultEngine");
                         });

}  // namespace
