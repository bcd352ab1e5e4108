// Two PGARCH ends the estimates table alone did not show for what they are
// (variance/power_term_checks.h).
//
// - On the edge of the power term: PGARCH(2,1) on examples/data/garch.csv,
//   started by INITIAL= near its higher maximum, ends at PARCHB2 = 0.99999
//   with DF 1 and a standard error of about 350, shown as an ordinary
//   estimate. The test's own likelihood (tests/variance/garch_oracle.h)
//   shows the edge: one step of 1e-3 beyond it the likelihood is not
//   defined. The log must say that the estimate is on that edge.
// - LAMBDA drifting: tests/procedure/data/pgarch_lambda_drift_300.csv (a
//   simulated PGARCH(1,1) series of tools/maxima_check, series 86) ends at
//   the call limit on the default path and at MAXITER= on the own
//   optimiser with LAMBDA near 0. The log must name the drift.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"

namespace power_term_ends_test {
namespace {

namespace gf = kestrel::garch_fit;

struct Fit {
  std::vector<double> estimates;
  std::string log;
  int completion = -1;
};

class PowerTermEnds : public testing_support::ProgramTest {
 protected:
  PowerTermEnds() : ProgramTest("power_term_ends") {}

  void Copy(const std::filesystem::path& from) {
    std::filesystem::copy_file(from, directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  Fit Estimate(const std::string& program) {
    const nuvhost::StepRecord& step = Run(program);
    Fit fit;
    for (const auto& entry : step.log) fit.log += entry.text + "\n";
    fit.completion = step.completion;
    for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
      fit.estimates.clear();
      for (const auto& row : table->rows) fit.estimates.push_back(row[Column(*table, "Estimate")].number);
    }
    return fit;
  }
};

constexpr const char* kEdgeWarning = "the edge |PARCHB| = 1 of the power term";
constexpr const char* kDriftWarning = "with LAMBDA drifting towards 0";

TEST_F(PowerTermEnds, AnEstimateOnTheEdgeOfThePowerTermIsToldOf) {
  Copy(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv");
  const Fit fit = Estimate(
      "proc kestrel data=series;\n"
      " model r = x / garch=(q=2,p=1,type=pgarch) initial=(0.05 0.4 0.05 0.1 0.05 0.1 0.99 0.8 1);\n"
      "run;\n");
  // Intercept, x, PARCHA0, PARCHA1, PARCHA2, PARCHB1, PARCHB2, PGARCH1, LAMBDA.
  ASSERT_EQ(fit.estimates.size(), 9U) << fit.log;
  const double parchb2 = fit.estimates[6];
  EXPECT_GE(parchb2, 0.999) << fit.log;
  gf::FitCase oracle;
  oracle.name = "Pgarch21";
  oracle.type = gf::VarianceModelType::kPgarch;
  oracle.arch = {1, 2};
  const gf::FitData d = gf::GarchExampleData();
  EXPECT_TRUE(std::isfinite(gf::OracleLogLikelihood(oracle, d, fit.estimates))) << fit.log;
  std::vector<double> beyond = fit.estimates;
  beyond[6] = 1.0 + 1e-3;
  EXPECT_FALSE(std::isfinite(gf::OracleLogLikelihood(oracle, d, beyond)));
  EXPECT_NE(fit.log.find(std::string("PARCHB2 ended at")), std::string::npos) << fit.log;
  EXPECT_NE(fit.log.find(kEdgeWarning), std::string::npos) << fit.log;
  EXPECT_EQ(fit.completion, 4) << fit.log;
}

TEST_F(PowerTermEnds, AnInteriorEndIsNotToldOfTheEdge) {
  Copy(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv");
  const Fit fit = Estimate("proc kestrel data=series;\n model r = x / garch=(q=1,p=1,type=pgarch);\nrun;\n");
  ASSERT_EQ(fit.estimates.size(), 7U) << fit.log;
  EXPECT_LT(std::fabs(fit.estimates[4]), 0.9) << fit.log;
  EXPECT_EQ(fit.log.find(kEdgeWarning), std::string::npos) << fit.log;
}

class PowerDrift : public PowerTermEnds, public testing::WithParamInterface<const char*> {};

TEST_P(PowerDrift, ALimitEndWithLambdaNearZeroNamesTheDrift) {
  Copy(std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pgarch_lambda_drift_300.csv");
  const Fit fit = Estimate(std::string("proc kestrel data=series") + GetParam() +
                           ";\n model y = / garch=(q=1,p=1,type=pgarch);\nrun;\n");
  // Intercept, PARCHA0, PARCHA1, PARCHB1, PGARCH1, LAMBDA.
  ASSERT_EQ(fit.estimates.size(), 6U) << fit.log;
  EXPECT_LT(fit.estimates[5], 0.05) << fit.log;
  EXPECT_NE(fit.log.find(kDriftWarning), std::string::npos) << fit.log;
  EXPECT_EQ(fit.completion, 4) << fit.log;
}

INSTANTIATE_TEST_SUITE_P(Paths, PowerDrift, testing::Values("", " optimizer=nlp"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(*i.param == '\0' ? "DefaultPath" : "OwnOptimiser");
                         });

}  // namespace
}  // namespace power_term_ends_test
