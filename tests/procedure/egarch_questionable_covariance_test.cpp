// An EGARCH(1,1) fit on 300 rows (tests/procedure/data/egarch_kink_300.csv,
// simulated with a few large shocks and rows of missing response) whose own
// optimiser run stops at a kink of the likelihood: a residual is 0 there, so
// the run ends "questionable" (no gradient test met) at log L -314.308860,
// a point that no nearby point improves (checked with a likelihood written
// from the definition in Python: coordinate steps and a random climb found
// nothing higher). The quasi-Newton factor the run leaves there is not an
// approximation of the Hessian: its standard errors came out equal for the
// two regression coefficients (1.604) and for the four variance parameters
// (2.153), some forty times those of the Hessian. A run that did not
// converge takes its standard errors from the Hessian at the point, as
// COVEST=HESSIAN and the default engine do.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace kestrel {
namespace {

class EgarchQuestionableCovariance : public testing_support::ProgramTest {
 protected:
  EgarchQuestionableCovariance() : ProgramTest("egarch_questionable_covariance") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/egarch_kink_300.csv",
        directory_ / "egarch_kink_300.csv");
  }

  struct Fit {
    std::vector<double> estimates;
    std::vector<double> standard_errors;
    std::string log;
  };

  Fit Estimate(const std::string& covest) {
    const nuvhost::StepRecord& step = Run(
        "proc kestrel data=egarch_kink_300 optimizer=nlp;\n model r = x / garch=(q=1,p=1,type=egarch)" +
        covest + ";\nrun;\n");
    Fit fit;
    for (const auto& entry : step.log) fit.log += entry.text + "\n";
    const nuvhost::OutputItem* table = nullptr;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) table = item;
    if (table == nullptr) {
      ADD_FAILURE() << "no estimates\n" << fit.log;
      return fit;
    }
    for (const auto& row : table->rows) {
      fit.estimates.push_back(row[Column(*table, "Estimate")].number);
      fit.standard_errors.push_back(row[Column(*table, "StdErr")].number);
    }
    return fit;
  }
};

TEST_F(EgarchQuestionableCovariance, AQuestionableEndTakesItsStandardErrorsFromTheHessian) {
  const Fit own = Estimate("");
  const Fit hessian = Estimate(" covest=hessian");
  ASSERT_EQ(own.estimates.size(), 6u);  // Intercept, x, EARCH0, EARCH1, EGARCH1, THETA
  ASSERT_EQ(hessian.estimates.size(), own.estimates.size());
  EXPECT_NE(own.log.find("questionable"), std::string::npos) << own.log;
  for (std::size_t i = 0; i < own.estimates.size(); ++i) {
    EXPECT_NEAR(own.estimates[i], hessian.estimates[i], 1e-12 * std::max(1.0, std::fabs(own.estimates[i])))
        << i;
    EXPECT_NEAR(own.standard_errors[i], hessian.standard_errors[i],
                1e-9 * std::max(1.0, std::fabs(hessian.standard_errors[i])))
        << i;
  }
  // The variance parameters' standard errors are those of a curvature, not
  // one value for all four.
  EXPECT_GT(std::fabs(own.standard_errors[3] - own.standard_errors[2]), 1e-3);
  EXPECT_LT(own.standard_errors[3], 0.5);
}

}  // namespace
}  // namespace kestrel
