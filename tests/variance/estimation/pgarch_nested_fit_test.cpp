// A larger model holds the smaller: PGARCH(2,1) with its second ARCH term
// and its asymmetry at 0 is the PGARCH(1,1) model, so its fit must reach at
// least the log-likelihood of the PGARCH(1,1) fit, evaluated by the test's
// own likelihood (tests/variance/garch_fit_cases.h, written from the
// model's definition) at the PGARCH(1,1) estimates. The data (the second
// half of examples/data/garch.csv's kind of series, 300 rows,
// tests/procedure/data/pgarch_cusp_ridge_300.csv) put both fits on ridges
// of cusps, where a residual is held at 0 and the slope next to it has no
// bound: a stall there looked like a minimum to steps along the parameter
// axes, and the default engine ended PGARCH(2,1) "converged" at log L
// -362.578, below the PGARCH(1,1) fit's -360.932.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"

namespace pgarch_nested_fit_test {
namespace {

namespace gf = kestrel::garch_fit;

std::filesystem::path Fixture() {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pgarch_cusp_ridge_300.csv";
}

// The series as the test's likelihood reads it.
gf::FitData OracleSeries() { return gf::FitDataFromDayXrFile(Fixture().string()); }

class PgarchNestedFit : public testing_support::ProgramTest {
 protected:
  PgarchNestedFit() : ProgramTest("pgarch_nested_fit") {
    std::filesystem::copy_file(Fixture(), directory_ / "ridge.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(PgarchNestedFit, TheLargerModelReachesTheSmallerModelsFit) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=ridge;\n"
      " model r = x / garch=(q=1,p=1,type=pgarch);\n"
      " model r = x / garch=(q=2,p=1,type=pgarch);\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  std::vector<std::vector<double>> fits;
  for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
    std::vector<double> theta;
    for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
    // The least-squares tables have two rows; the likelihood fits more.
    if (theta.size() > 2) fits.push_back(theta);
  }
  ASSERT_EQ(fits.size(), 2u) << log;
  const std::vector<double>& small = fits[0];  // Intercept, x, A0, A1, B1, GARCH1, LAMBDA
  const std::vector<double>& large = fits[1];  // Intercept, x, A0, A1, A2, B1, B2, GARCH1, LAMBDA
  ASSERT_EQ(small.size(), 7u);
  ASSERT_EQ(large.size(), 9u);
  const std::vector<double> nested = {small[0], small[1], small[2], small[3], 0.0,
                                      small[4], 0.0,      small[5], small[6]};

  gf::FitCase two_one;
  two_one.name = "Pgarch21";
  two_one.type = kestrel::variance::VarianceModelType::kPgarch;
  two_one.arch = {1, 2};
  const gf::FitData d = OracleSeries();
  const double at_nested = gf::OracleLogLikelihood(two_one, d, nested);
  const double at_fit = gf::OracleLogLikelihood(two_one, d, large);
  ASSERT_TRUE(std::isfinite(at_nested));
  ASSERT_TRUE(std::isfinite(at_fit));
  EXPECT_GE(at_fit, at_nested - 1e-6 * std::fabs(at_nested)) << log;
}

}  // namespace
}  // namespace pgarch_nested_fit_test
