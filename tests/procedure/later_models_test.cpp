// Several MODEL statements in one step without BY variables, through the
// real host: every object each model shows (estimates, fit summary, tests,
// likelihood tables) must be what the same model shows alone in a step of
// its own. The later models once read their rows through the first model's
// read layout and so fitted the first model's response.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixed_sequence.h"
#include "tests/support/model_objects.h"
#include "tests/support/program_fixture.h"

namespace {

using nuvhost::OutputItem;
using nuvhost::StepRecord;
using testing_support::ExactNumber;
using testing_support::ExpectSameObjects;
using testing_support::ModelObjects;

struct StepCase {
  const char* name;
  const char* before_models;        // statements between PROC and the first MODEL (CLASS)
  std::vector<std::string> models;  // each MODEL statement with the statements that belong to it
};

void PrintTo(const StepCase& step_case, std::ostream* out) { *out << step_case.name; }

class LaterModels : public testing_support::ProgramTest, public testing::WithParamInterface<StepCase> {
 protected:
  LaterModels() : ProgramTest("later_models") {
    // 48 rows: a CLASS variable g of three levels, regressors x1 and x2,
    // responses y, z (missing in three rows where y is not) and s, all
    // from a fixed linear congruential sequence.
    std::ofstream csv(directory_ / "d.csv");
    csv << "t,g,x1,x2,y,z,s\n";
    testing_support::FixedSequence sequence(12345);
    const auto next = [&sequence] { return sequence.Next(); };
    for (int t = 1; t <= 48; ++t) {
      const char* g = t % 3 == 0 ? "a" : (t % 3 == 1 ? "b" : "c");
      const double x1 = 2.0 + 3.0 * next();
      const double x2 = 1.0 + 4.0 * next();
      const double y = 1.0 + 0.8 * x1 - 0.5 * x2 + next();
      const double z = 3.0 - 1.2 * x1 + (t % 3) + 2.0 * next();
      const double s = 0.5 * y + 0.3 * x2 + next();
      csv << t << ',' << g << ',' << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(y)
          << ',';
      if (t == 4 || t == 19 || t == 33) {
        csv << '.';
      } else {
        csv << ExactNumber(z);
      }
      csv << ',' << ExactNumber(s) << '\n';
    }
  }
};

TEST_P(LaterModels, EachModelShowsWhatItShowsAlone) {
  const StepCase& c = GetParam();
  std::string program = std::string("proc kestrel data=d; ") + c.before_models;
  for (const std::string& model : c.models) program += " " + model;
  const StepRecord& step = Run(program + " run;");
  EXPECT_EQ(step.completion, 0);
  std::vector<std::vector<const OutputItem*>> in_step;
  for (std::size_t k = 0; k < c.models.size(); ++k) {
    in_step.push_back(ModelObjects(step, "Model" + std::to_string(k + 1)));
  }
  for (std::size_t k = 0; k < c.models.size(); ++k) {
    SCOPED_TRACE(c.models[k]);
    const StepRecord& alone = Run(std::string("proc kestrel data=d; ") + c.before_models + " " + c.models[k] +
                                  " run;");
    EXPECT_EQ(alone.completion, 0);
    ExpectSameObjects(in_step[k], ModelObjects(alone, "Model1"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    OneStep, LaterModels,
    testing::Values(
        StepCase{"OtherResponseAndRegressors", "", {"model y = x1 x2;", "model z = x1;"}},
        StepCase{"ResponseAndRegressorSwapped", "", {"model y = s;", "model s = y;"}},
        StepCase{
            "SameRegressorsOtherResponse", "", {"model y = x1 x2;", "model s = x1 x2;", "model z = x1 x2;"}},
        StepCase{"MissingInTheLaterResponseOnly", "", {"model y = x1;", "model z = x1;"}},
        StepCase{"MissingInTheFirstResponseOnly", "", {"model z = x1;", "model y = x1;"}},
        StepCase{"ClassEffects", "class g;", {"model y = g x1;", "model z = x2 g;", "model s = g;"}},
        StepCase{"TestsAndStationarity",
                 "",
                 {"model y = x1 / dw=2 dwprob stationarity=(adf=1) archtest;",
                  "model z = x2 / dw=2 dwprob stationarity=(adf=1) archtest;"}},
        StepCase{"AutoregressiveErrors", "", {"model y = x1 / nlag=1;", "model s = x2 / nlag=2;"}},
        StepCase{"HeteroAndGarch",
                 "",
                 {"model y = x1; hetero x2;", "model s = x2 / garch=(q=1);", "model z = x1; hetero x1;"}}),
    [](const testing::TestParamInfo<StepCase>& case_info) { return std::string(case_info.param.name); });

// The published least-squares fit of z on x1 over the quickstart example
// (statsmodels OLS on examples/data/quickstart.csv: SSE 1149.3998416575),
// as the second model of a step whose first fits y.
class QuickstartModels : public testing_support::ProgramTest {
 protected:
  QuickstartModels() : ProgramTest("quickstart_models") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/quickstart.csv",
                               directory_ / "quickstart.csv");
  }
};

TEST_F(QuickstartModels, SecondModelFitsItsOwnResponse) {
  constexpr double kPublishedSse = 1149.3998416575;
  const StepRecord& step = Run("proc kestrel data=quickstart; model y = x1 x2; model z = x1; run;");
  EXPECT_EQ(step.completion, 0);
  const auto objects = ModelObjects(step, "Model2");
  const auto summary = std::find_if(objects.begin(), objects.end(),
                                    [](const OutputItem* item) { return item->name == "FitSummary"; });
  ASSERT_NE(summary, objects.end());
  const auto sse = std::find_if((*summary)->entries.begin(), (*summary)->entries.end(),
                                [](const nuvhost::FactoidEntry& entry) { return entry.label.text == "SSE"; });
  ASSERT_NE(sse, (*summary)->entries.end());
  ASSERT_EQ(sse->value.kind, nuvhost::CellKind::Number);
  EXPECT_NEAR(sse->value.number, kPublishedSse, 1e-9 * kPublishedSse);
}

}  // namespace
