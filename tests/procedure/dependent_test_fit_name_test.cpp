// The TEST statements of a model with autoregressive errors or a GARCH part
// are evaluated twice, on the least-squares estimates and on the final
// fit, and both tables are shown. A TEST whose equations are linearly
// dependent is warned of for each fit; each warning must say which fit it
// is for, by the heading of that fit's tables, or the log shows the same
// line twice.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace dependent_test_fit_name {

constexpr int kGroup = 328;
constexpr int kDependentTestEquations = 339;

struct FitCase {
  const char* name;
  const char* options;            // the MODEL options
  std::vector<std::string> fits;  // the headings the warnings name, in order
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class DependentTestFitName : public testing_support::ProgramTest,
                             public ::testing::WithParamInterface<FitCase> {
 protected:
  DependentTestFitName() : ProgramTest("dependent_test_fit_name") {}
};

TEST_P(DependentTestFitName, EachWarningNamesItsFit) {
  const FitCase& c = GetParam();
  testing_support::WriteChangingSpreadSeries(directory_ / "d.csv", 80);
  const auto& step = Run(std::string("proc kestrel data=d; model y = x z / ") + c.options +
                         "; test x = 0, 2*x = 0; run;");

  std::vector<std::string> warnings;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.group == kGroup && entry.number == kDependentTestEquations) warnings.push_back(entry.text);
  }
  ASSERT_EQ(warnings.size(), c.fits.size()) << Log(step);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_NE(warnings[i].find("TEST 1 are linearly dependent"), std::string::npos) << warnings[i];
    EXPECT_NE(warnings[i].find("for the " + c.fits[i] + "."), std::string::npos) << warnings[i];
  }
  // Each fit's TEST table is shown, so each warning has a table to go with.
  EXPECT_EQ(Named(step, "FTest").size(), c.fits.size());
}

INSTANTIATE_TEST_SUITE_P(
    Fits, DependentTestFitName,
    ::testing::Values(FitCase{"ArErrorsMaximumLikelihood",
                              "nlag=1 method=ml",
                              {"Ordinary Least Squares Estimates", "Maximum Likelihood Estimates"}},
                      FitCase{"ArErrorsUnconditionalLeastSquares",
                              "nlag=1 method=uls",
                              {"Ordinary Least Squares Estimates", "Unconditional Least Squares Estimates"}},
                      FitCase{"ArErrorsYuleWalker",
                              "nlag=1",
                              {"Ordinary Least Squares Estimates", "Yule-Walker Estimates"}},
                      FitCase{"Garch",
                              "garch=(q=1,p=1)",
                              {"Ordinary Least Squares Estimates", "Maximum Likelihood Estimates"}},
                      FitCase{"LeastSquaresOnly", "dw=1", {"Ordinary Least Squares Estimates"}}),
    [](const ::testing::TestParamInfo<FitCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace dependent_test_fit_name
