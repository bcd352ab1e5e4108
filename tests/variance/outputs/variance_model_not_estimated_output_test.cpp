// An OUTPUT statement after a GARCH or HETERO model whose least squares fit
// the response exactly: the variance model has nothing to estimate. The log
// says so, instead of calling the (finite, zero) error sum of squares
// missing.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/program_fixture.h"

namespace variance_model_not_estimated_output {

struct ExactFitCase {
  const char* name;
  const char* variance;  // the variance part of the program
};

void PrintTo(const ExactFitCase& c, std::ostream* out) { *out << c.name; }

class VarianceModelNotEstimatedOutput : public testing_support::ProgramTest,
                                        public ::testing::WithParamInterface<ExactFitCase> {
 protected:
  VarianceModelNotEstimatedOutput() : ProgramTest("variance_model_not_estimated_output") {}
};

TEST_P(VarianceModelNotEstimatedOutput, TheLogSaysTheVarianceModelHasNoEstimates) {
  std::ofstream csv(directory_ / "d.csv");
  csv << "x,z,y\n";
  for (int t = 1; t <= 7; ++t) csv << t << ',' << (t * 3) % 5 << ',' << 1 + 2 * t << '\n';
  csv.close();

  const auto& step = Run(std::string("proc kestrel data=d; model y = x / noprint ") + GetParam().variance +
                         " output out=o p=p cev=v; run;");
  bool said = false;
  for (const auto& entry : step.log) {
    EXPECT_EQ(entry.text.find("error sum of squares is missing or not finite"), std::string::npos)
        << entry.text;
    if (entry.text.find("The variance model (GARCH or HETERO) has no estimates") != std::string::npos)
      said = true;
  }
  EXPECT_TRUE(said);
}

INSTANTIATE_TEST_SUITE_P(Models, VarianceModelNotEstimatedOutput,
                         ::testing::Values(ExactFitCase{"Hetero", "; hetero z;"},
                                           ExactFitCase{"Garch", "garch=(q=1);"}),
                         [](const ::testing::TestParamInfo<ExactFitCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace variance_model_not_estimated_output
