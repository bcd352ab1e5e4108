// An AR model with no more observations than parameters has no final
// estimates (the listing says so). Its OUTEST rows keep their layout but
// claim no fit: _STATUS_ "3 Failed", and the missing value for every
// estimate, covariance and statistic (the response's column keeps its -1
// mark), whatever the method; it never shows the start values as a
// converged fit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

struct MethodCase {
  std::string name;
  std::string options;
  int cov_rows;  // as an estimated fit lays them out: with the AR rows under ULS and ML
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class ArNoFinalEstimatesOutest : public testing_support::ProgramTest,
                                 public ::testing::WithParamInterface<MethodCase> {
 protected:
  ArNoFinalEstimatesOutest() : ProgramTest("ar_no_final_estimates_outest") {
    std::ofstream csv(directory_ / "five.csv");
    csv << "y,x1,x2\n1.2,0.5,1.1\n2.3,1.4,0.2\n1.9,2.2,1.7\n3.8,3.1,0.9\n4.1,4.3,2.5\n";
  }

  // The rows of a CSV data set of the WORK library, each as name -> text.
  std::vector<std::map<std::string, std::string>> Rows(const std::string& member) const {
    return testing_support::ReadCsvRows(testing_support::ReadLines(directory_ / (member + ".csv")));
  }
};

TEST_P(ArNoFinalEstimatesOutest, RowSaysFailedWithMissingValues) {
  const auto& step = Run("proc kestrel data=five outest=est covout; model y = x1 x2 / nlag=2 " +
                         GetParam().options + "; output out=o p=p; run;");
  ASSERT_NE(step.completion, 9999) << Log(step);
  const auto rows = Rows("est");
  ASSERT_FALSE(rows.empty());
  int parm_rows = 0, cov_rows = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("_TYPE_") + " " + row.at("_NAME_"));
    EXPECT_EQ(row.at("_STATUS_"), "3 Failed");
    for (const char* statistic : {"_MSE_", "_SSE_"}) EXPECT_EQ(row.at(statistic), ".") << statistic;
    if (row.count("_LIKLHD_") != 0) {
      EXPECT_EQ(row.at("_LIKLHD_"), ".");
    }
    for (const char* parameter : {"Intercept", "x1", "x2", "_A_1", "_A_2"})
      EXPECT_EQ(row.at(parameter), ".") << parameter;
    if (row.at("_TYPE_") == "PARM") {
      ++parm_rows;
      EXPECT_EQ(row.at("y"), "-1");
    } else if (row.at("_TYPE_") == "COV") {
      ++cov_rows;
    }
  }
  EXPECT_EQ(parm_rows, 1);
  EXPECT_EQ(cov_rows, GetParam().cov_rows);  // the layout's COV rows stay, without values
}

INSTANTIATE_TEST_SUITE_P(Methods, ArNoFinalEstimatesOutest,
                         ::testing::Values(MethodCase{"MaximumLikelihood", "method=ml", 5},
                                           MethodCase{"UnconditionalLeastSquares", "method=uls", 5},
                                           MethodCase{"IteratedYuleWalker", "method=ityw", 3},
                                           MethodCase{"YuleWalker", "method=yw", 3}),
                         [](const ::testing::TestParamInfo<MethodCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
