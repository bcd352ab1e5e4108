// Warning 328/657 (the LR and LM statistics of a TEST are not computed) is
// the model's: it is given once per TEST and model, however many stages
// (least squares, then the autoregressive-error, GARCH or HETERO fit) test
// the hypothesis. With OPTIMIZER=NLP, and for a model with autoregressive
// errors on either path, it was given by the least-squares stage and again
// by the later fit.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace likelihood_tests_message_once {
namespace {

constexpr int kRows = 200;
constexpr int kLikelihoodTestsNotComputed = 657;

struct MessageCase {
  const char* name;
  const char* program;  // after "proc kestrel data=series"
  int messages;         // the count of warning 328/657 in the step's log
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

const MessageCase kCases[] = {
    {"GarchOnOwnOptimiser", " optimizer=nlp; model y = x / garch=(q=1,p=1); test x = 0 / lr;", 1},
    {"GarchOnOwnOptimiserTwoTests",
     " optimizer=nlp; model y = x / garch=(q=1,p=1); test x = 0 / lr; test intercept = 1 / lm;", 2},
    {"HeteroOnOwnOptimiser", " optimizer=nlp; model y = x; hetero z / link=exp; test x = 0 / lm;", 1},
    {"ArErrorsOnEngine", "; model y = x / nlag=1; test x = 0 / lr;", 1},
    {"ArErrorsOnOwnOptimiser", " optimizer=nlp; model y = x / nlag=1; test x = 0 / lr;", 1},
    {"LeastSquaresOnly", "; model y = x; test x = 0 / lr;", 1},
    // The engine's GARCH fit computes LR: no message.
    {"GarchOnEngine", "; model y = x / garch=(q=1,p=1); test x = 0 / lr;", 0},
    {"WaldOnly", " optimizer=nlp; model y = x / garch=(q=1,p=1); test x = 0 / wald;", 0},
};

class LikelihoodTestsMessage : public testing_support::ProgramTest,
                               public ::testing::WithParamInterface<MessageCase> {
 protected:
  LikelihoodTestsMessage() : ProgramTest("likelihood_tests_message") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }
};

TEST_P(LikelihoodTestsMessage, IsGivenOncePerTest) {
  const MessageCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + c.program + " run;");
  int count = 0;
  for (const auto& entry : step.log) {
    if (entry.group == 328 && entry.number == kLikelihoodTestsNotComputed) {
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Warning);
      ++count;
    }
  }
  EXPECT_EQ(count, c.messages);
  EXPECT_LT(step.completion, 1000);
}

INSTANTIATE_TEST_SUITE_P(Models, LikelihoodTestsMessage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MessageCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace likelihood_tests_message_once
