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

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/estimates_table.h"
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

  // The cells point into the step's record, which the fixture keeps.
  struct Fit : testing_support::EstimatesTable {
    std::string log;
    int negative_variance_warnings = 0;
  };

  Fit Estimate(const std::string& covest, const std::string& optimizer = " optimizer=nlp") {
    const nuvhost::StepRecord& step = Run("proc kestrel data=egarch_kink_300" + optimizer +
                                          ";\n model r = x / garch=(q=1,p=1,type=egarch)" + covest +
                                          ";\nrun;\n");
    Fit fit;
    for (const auto& entry : step.log) {
      fit.log += entry.text + "\n";
      if (entry.level == nuvhost::LogLevel::Warning && entry.group == 328 && entry.number == 564)
        ++fit.negative_variance_warnings;
    }
    const nuvhost::OutputItem* table = nullptr;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) table = item;
    if (table == nullptr) {
      ADD_FAILURE() << "no estimates\n" << fit.log;
      return fit;
    }
    static_cast<testing_support::EstimatesTable&>(fit) = testing_support::ReadEstimatesTable(*table);
    return fit;
  }
};

// The own optimiser's run and the engine's (which stops at MAXITER=200)
// both end at the kink: the row of the data whose residual is 0 at the
// estimates (to rounding) shows it. There the difference Hessian of the
// two regression coefficients grows without bound as its step shrinks, and
// its inverse gives them negative variances: no standard error, t value or
// p-value exists for them (they showed a standard error of 0 with
// p < .0001), and warning 328/564 says why. The variance parameters keep
// theirs, and every parameter keeps DF 1.
TEST_F(EgarchQuestionableCovariance, AKinkLeavesTheRegressionStandardErrorsMissing) {
  for (const std::string optimizer : {" optimizer=nlp", ""}) {
    SCOPED_TRACE(optimizer.empty() ? "default engine" : "OPTIMIZER=NLP");
    const Fit fit = Estimate("", optimizer);
    ASSERT_EQ(fit.estimates.size(), 6u);
    // The kink: a row whose residual is 0 at the estimates.
    std::ifstream data(std::filesystem::path(KESTREL_SOURCE_DIR) /
                       "tests/procedure/data/egarch_kink_300.csv");
    std::string line;
    std::getline(data, line);
    double smallest = std::numeric_limits<double>::infinity();
    while (std::getline(data, line)) {
      std::istringstream fields(line);
      std::string t, x, r;  // the columns t, x, r
      if (!std::getline(fields, t, ',') || !std::getline(fields, x, ',')) continue;
      std::getline(fields, r);
      if (r.empty() || x.empty() || r == "." || x == ".") continue;
      smallest = std::min(smallest,
                          std::fabs(std::stod(r) - fit.estimates[0] - fit.estimates[1] * std::stod(x)));
    }
    EXPECT_LT(smallest, 1e-6);
    EXPECT_EQ(fit.negative_variance_warnings, 1) << fit.log;
    for (std::size_t i = 0; i < fit.estimates.size(); ++i) {
      EXPECT_EQ(fit.df[i]->kind == nuvhost::CellKind::Integer ? static_cast<double>(fit.df[i]->integer)
                                                              : fit.df[i]->number,
                1.0)
          << i;
      if (i < 2) {
        EXPECT_TRUE(fit.std_err[i]->IsOrdinaryMissing()) << i;
        EXPECT_TRUE(fit.t_value[i]->IsOrdinaryMissing()) << i;
        EXPECT_TRUE(fit.p_value[i]->IsOrdinaryMissing()) << i;
      } else {
        EXPECT_GT(fit.standard_errors[i], 1e-3) << i;
      }
    }
  }
}

// OUTEST=  COVOUT says the same: the _STDERR_ of the two coefficients
// without a variance is missing (it read 0, an exact estimate), the
// variance parameters keep theirs.
TEST_F(EgarchQuestionableCovariance, CovoutLeavesTheMissingStandardErrorsMissing) {
  Run("proc kestrel data=egarch_kink_300 optimizer=nlp outest=est covout;\n"
      " model r = x / garch=(q=1,p=1,type=egarch);\nrun;\n");
  std::ifstream rows(directory_ / "est.csv");
  std::string line;
  ASSERT_TRUE(std::getline(rows, line));
  std::vector<std::string> header;
  for (std::istringstream fields(line); std::getline(fields, header.emplace_back(), ',');) {
  }
  header.pop_back();
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t type = column("_TYPE_"), name = column("_NAME_"), stderr_at = column("_STDERR_");
  ASSERT_LT(stderr_at, header.size());
  int cov_rows = 0;
  while (std::getline(rows, line)) {
    std::vector<std::string> cells;
    for (std::istringstream fields(line); std::getline(fields, cells.emplace_back(), ',');) {
    }
    cells.pop_back();
    ASSERT_GT(cells.size(), stderr_at);
    if (cells[type] != "\"COV\"") continue;
    ++cov_rows;
    const std::string& parameter = cells[name];
    if (parameter == "\"Intercept\"" || parameter == "\"x\"") {
      EXPECT_EQ(cells[stderr_at], ".") << parameter;
    } else {
      EXPECT_GT(std::stod(cells[stderr_at]), 1e-3) << parameter;
    }
  }
  EXPECT_EQ(cov_rows, 6);
}

// A TEST of a coefficient without a variance has no statistic: it is
// shown missing, without a note of an overflow (the quadratic form read the
// missing variance and once reported one).
TEST_F(EgarchQuestionableCovariance, ATestOfACoefficientWithoutAVarianceIsMissing) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=egarch_kink_300 optimizer=nlp;\n model r = x / garch=(q=1,p=1,type=egarch);\n"
      " test x = 0;\n test x = 0 / wald;\nrun;\n");
  for (const auto& entry : step.log) {
    EXPECT_FALSE(entry.group == 328 && entry.text.find("overflow") != std::string::npos) << entry.text;
  }
  const std::vector<const nuvhost::OutputItem*> f_tests = Named(step, "FTest");
  ASSERT_EQ(f_tests.size(), 2u);  // least squares, then the likelihood fit
  const nuvhost::OutputItem& last = *f_tests.back();
  EXPECT_TRUE(last.rows[0][Column(last, "FValue")].IsOrdinaryMissing());
  const std::vector<const nuvhost::OutputItem*> wald = Named(step, "WaldTest");
  ASSERT_FALSE(wald.empty());
  const nuvhost::OutputItem& last_wald = *wald.back();
  EXPECT_TRUE(last_wald.rows[0][Column(last_wald, "WaldStat")].IsOrdinaryMissing());
}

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
