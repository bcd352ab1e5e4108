// Outputs of a model whose variance model has no estimates: OUTEST writes
// the least-squares rows, and the log says so.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

// A GARCH model whose least-squares fit leaves nothing to estimate (no
// error degrees of freedom, or a response the regressors reproduce
// exactly) ends after its OUTEST rows: the least-squares estimates with
// MSE 0. It is no internal fault of the step, alone or in a BY group next
// to groups that are fitted.
namespace garch_not_estimated_outest {

constexpr int kFittedGroupRows = 60;

struct EarlyEndCase {
  const char* name;
  // The rows of the group whose GARCH model is not estimated: x, y.
  std::vector<std::pair<double, double>> rows;
};

void PrintTo(const EarlyEndCase& c, std::ostream* out) { *out << c.name; }

class GarchNotEstimatedOutest : public testing_support::ProgramTest,
                                public ::testing::WithParamInterface<EarlyEndCase> {
 protected:
  GarchNotEstimatedOutest() : ProgramTest("garch_not_estimated_outest") {}

  std::vector<std::vector<std::string>> Rows(const std::string& member) const {
    std::ifstream in(directory_ / (member + ".csv"));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
      rows.push_back(fields);
    }
    return rows;
  }
};

// Group 1 is an ordinary series; group 2 is the case.
TEST_P(GarchNotEstimatedOutest, WritesLeastSquaresRowsWithoutInternalError) {
  std::ofstream csv(directory_ / "d.csv");
  csv << "g,x,y\n";
  for (int t = 0; t < kFittedGroupRows; ++t) {
    const double x = t % 7;
    csv << 1 << ',' << x << ',' << 1 + 0.5 * x + ((t * 37) % 11 - 5) * 0.3 << '\n';
  }
  for (const auto& [x, y] : GetParam().rows) csv << 2 << ',' << x << ',' << y << '\n';
  csv.close();

  const auto& step = Run("proc kestrel data=d outest=est; by g; model y = x / garch=(q=1) noprint; run;");
  for (const auto& entry : step.log) {
    EXPECT_EQ(entry.text.find("Internal error"), std::string::npos) << entry.text;
  }
  EXPECT_NE(step.completion, 9999);

  const auto rows = Rows("est");
  ASSERT_FALSE(rows.empty());
  const auto& header = rows.front();
  std::size_t g_column = header.size(), mse_column = header.size(), type_column = header.size();
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (header[c] == "g") g_column = c;
    if (header[c] == "_MSE_") mse_column = c;
    if (header[c] == "_TYPE_") type_column = c;
  }
  ASSERT_LT(g_column, header.size());
  ASSERT_LT(mse_column, header.size());
  ASSERT_LT(type_column, header.size());
  int group_two_parm_rows = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r][g_column] != "2" || rows[r][type_column] != "\"PARM\"") continue;
    ++group_two_parm_rows;
    EXPECT_EQ(rows[r][mse_column], "0");
  }
  EXPECT_EQ(group_two_parm_rows, 1);
}

INSTANTIATE_TEST_SUITE_P(Groups, GarchNotEstimatedOutest,
                         ::testing::Values(EarlyEndCase{"NoErrorDegreesOfFreedom", {{1, 2}, {2, 3.5}}},
                                           EarlyEndCase{"ExactLinearResponse",
                                                        {{1, 3}, {2, 5}, {3, 7}, {4, 9}, {5, 11}, {6, 13}}}),
                         [](const ::testing::TestParamInfo<EarlyEndCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace garch_not_estimated_outest

// An OUTPUT statement after a GARCH or HETERO model whose least squares fit
// the response exactly: the variance model has nothing to estimate. The log
// says so, instead of calling the (finite, zero) error sum of squares
// missing.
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
