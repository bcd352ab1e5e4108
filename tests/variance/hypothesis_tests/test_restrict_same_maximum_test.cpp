// The LR statistic of a TEST after a GARCH fit compares the model's maximum
// with the maximum under the hypothesis. The model with the same equations
// written as RESTRICT reaches that restricted maximum itself, so
//   LR / 2 = log L (model) - log L (model with RESTRICT).
// Both restricted fits start the GARCH recursion from the same pre-sample
// variance: the mean squared error of the least-squares fit under the
// equations that name regression coefficients. Before, the fit under a TEST
// on a regression coefficient kept the unrestricted fit's mean squared
// error and reached another maximum (log L 1e-3 apart on examples/data's
// GARCH series). With AR errors the rule is the preliminary Yule-Walker
// fit's, formed again under the hypothesis as under RESTRICT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

namespace test_restrict_same_maximum {
namespace {

constexpr int kRows = 200;
// Both restricted fits converge to the default criterion: their maxima
// agree far closer than this.
constexpr double kSameMaximum = 1e-6;

struct EquationCase {
  const char* name;
  const char* equations;    // as TEST and RESTRICT write them
  const char* errors = "";  // MODEL options before GARCH=: NLAG= for AR errors
};

void PrintTo(const EquationCase& c, std::ostream* out) { *out << c.name; }

const EquationCase kCases[] = {
    {"RegressionCoefficient", "x = 0.4"},
    {"TwoRegressionCoefficients", "intercept = 1, x = 0.45"},
    {"VarianceParameters", "arch1 + garch1 = 0.9"},
    {"RegressionAndVariance", "x = 0.4, arch1 + garch1 = 0.9"},
    // With AR errors the pre-sample variance is the MSE of the preliminary
    // Yule-Walker fit, which the equations on regression coefficients
    // change at every step (least squares, AR estimates, transformed fit).
    {"ArErrorsRegressionCoefficient", "x = 0.4", "nlag=2 "},
    {"ArErrorsTwoRegressionCoefficients", "intercept = 1, x = 0.45", "nlag=1 "},
    {"ArErrorsRegressionAndVariance", "x = 0.4, arch1 + garch1 = 0.9", "nlag=3 "},
    {"ArErrorsVarianceParameters", "arch1 + garch1 = 0.9", "nlag=2 "},
};

class TestRestrictSameMaximum : public testing_support::ProgramTest,
                                public ::testing::WithParamInterface<EquationCase> {
 protected:
  TestRestrictSameMaximum() : ProgramTest("test_restrict_same_maximum") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }
};

TEST_P(TestRestrictSameMaximum, LikelihoodRatioFromTheRestrictModelsMaximum) {
  const EquationCase& c = GetParam();
  const std::string model = std::string("proc kestrel data=series; model y = x / ") + c.errors +
                            "garch=(q=1,p=1); ";
  const nuvhost::StepRecord& tested = Run(model + "test " + c.equations + " / lr; run;");
  const double full = LogLikelihood(tested);
  const double lr = FinalTestStatistics(tested).lr;
  ASSERT_TRUE(std::isfinite(full)) << Log(tested);
  ASSERT_TRUE(std::isfinite(lr)) << Log(tested);
  const nuvhost::StepRecord& restricted = Run(model + "restrict " + c.equations + "; run;");
  const double restricted_maximum = LogLikelihood(restricted);
  ASSERT_TRUE(std::isfinite(restricted_maximum)) << Log(restricted);
  EXPECT_NEAR(full - lr / 2, restricted_maximum, kSameMaximum) << "LR " << lr;
}

INSTANTIATE_TEST_SUITE_P(Equations, TestRestrictSameMaximum, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EquationCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace test_restrict_same_maximum
