// An EGARCH(1,1) fit on 500 rows (tests/procedure/data/egarch_500.csv) whose
// likelihood has two maxima from one start: Ipopt's interior path converged
// at log L -236.87032 (gradient 6e-7, positive definite Hessian: a local
// maximum), the module's own optimiser, like a BFGS run of scipy from the
// same start, at -236.86500. The default path ends at the higher maximum:
// its active-set engine reaches it, and an engine end at the lower one is
// replaced by the own optimiser's, with a note that gives both values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace kestrel {
namespace {

class KinkedLikelihood : public testing_support::ProgramTest {
 protected:
  KinkedLikelihood() : ProgramTest("kinked_likelihood") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/egarch_500.csv",
        directory_ / "egarch_500.csv");
  }

  struct Fit {
    std::vector<double> estimates;
    std::string log;
    double log_likelihood = 0.0;
  };

  Fit Estimate(const std::string& proc_options) {
    const nuvhost::StepRecord& step = Run(
        "proc kestrel data=egarch_500" + proc_options +
        ";\n model r = / garch=(q=1,p=1,type=egarch) covest=hessian;\nrun;\n");
    Fit fit;
    for (const auto& entry : step.log) fit.log += entry.text + "\n";
    fit.log_likelihood = LogLikelihood(step);
    EXPECT_EQ(step.completion, 0) << fit.log;
    const nuvhost::OutputItem* table = nullptr;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) table = item;
    if (table == nullptr) {
      ADD_FAILURE() << "no estimates";
      return fit;
    }
    for (const auto& row : table->rows) fit.estimates.push_back(row[Column(*table, "Estimate")].number);
    return fit;
  }
};

TEST_F(KinkedLikelihood, TheDefaultPathEndsAtTheHigherOfTwoMaxima) {
  const Fit own = Estimate(" optimizer=nlp");
  const Fit fallback = Estimate("");
  ASSERT_EQ(own.estimates.size(), 5u);  // Intercept, EARCH0, EARCH1, EGARCH1, THETA
  ASSERT_EQ(fallback.estimates.size(), own.estimates.size());
  // The engine of problems with bounds alone (an active-set method) ends at
  // the higher maximum itself, where Ipopt's interior path ended at the
  // lower one: the default path's estimates are then its own, at the own
  // optimiser's maximum to the accuracy of the two runs' gradient tests
  // (log L -236.8649957 against -236.8649965). When the engine ends at the
  // lower maximum, the own optimiser's end replaces it, with the note that
  // gives both values.
  // The higher maximum is -236.86500: the lower one is 5.3e-3 below it, so a
  // default path short of the own optimiser's log L by more than the two
  // runs' gradient tests allow did not end at the higher maximum.
  EXPECT_NEAR(own.log_likelihood, -236.86500, 5e-6);
  EXPECT_GE(fallback.log_likelihood, own.log_likelihood - 1e-8 * std::fabs(own.log_likelihood));
  for (std::size_t i = 0; i < own.estimates.size(); ++i) {
    EXPECT_NEAR(fallback.estimates[i], own.estimates[i], 2e-4 * std::max(1.0, std::fabs(own.estimates[i])))
        << i;
  }
  const bool replaced = fallback.log.find(
                            "The optimization engine converged at a log-likelihood of -236.870") !=
                        std::string::npos;
  EXPECT_EQ(replaced, fallback.log.find("below the -236.86") != std::string::npos) << fallback.log;
  EXPECT_EQ(fallback.log.find("The optimization engine converged at a log-likelihood of -236.86"),
            std::string::npos)
      << "no note when the engine is at the higher maximum: " << fallback.log;
  EXPECT_EQ(own.log.find("The optimization engine"), std::string::npos) << own.log;
}

// A PGARCH(1,1) fit on 300 rows of ordinary data (tests/procedure/data/
// pgarch_cusp_ridge_300.csv) whose likelihood has a ridge of cusps: with
// LAMBDA near 0.02 a residual held at exactly 0 gives |e|^LAMBDA an
// infinite slope. Ipopt (NLOPTIONS TECH=TRUREG) crawls along it until its
// iteration limit. When no statement set that limit (the engine's default
// of 200), the stop is none the user asked for: the procedure's own
// optimiser runs from the same start, and its converged end, at a higher
// log-likelihood, is taken with the note that says so. With MAXITER=200
// written the same stop is the user's, and the engine's end stands.
class DefaultIterationLimitOnAKink : public testing_support::ProgramTest {
 protected:
  DefaultIterationLimitOnAKink() : ProgramTest("default_iteration_limit_kink") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pgarch_cusp_ridge_300.csv",
        directory_ / "pgarch_cusp_ridge_300.csv");
  }

  struct Fit {
    std::string log;
    double log_likelihood = 0.0;
    int completion = -1;
  };

  Fit Estimate(const std::string& nloptions) {
    const nuvhost::StepRecord& step = Run("proc kestrel data=pgarch_cusp_ridge_300;\n nloptions " +
                                          nloptions +
                                          ";\n model r = x / garch=(q=1,p=1,type=pgarch);\nrun;\n");
    Fit fit;
    for (const auto& entry : step.log) fit.log += entry.text + "\n";
    fit.log_likelihood = LogLikelihood(step);
    fit.completion = step.completion;
    return fit;
  }
};

constexpr const char* kOwnOptimiserUsed =
    "The optimization engine stopped short of a maximum of the likelihood; the estimates shown are those of "
    "the procedure's own optimizer";
constexpr const char* kNotShownMaximum = "not shown to be a maximum";

TEST_F(DefaultIterationLimitOnAKink, TheOwnOptimiserBettersTheDefaultLimitButNotOneTheStatementSet) {
  const Fit user_limit = Estimate("tech=trureg maxiter=200");
  const Fit default_limit = Estimate("tech=trureg");
  // The written limit is the user's stop: the engine's end, at its limit.
  EXPECT_EQ(user_limit.log.find(kOwnOptimiserUsed), std::string::npos) << user_limit.log;
  EXPECT_NE(user_limit.log.find(kNotShownMaximum), std::string::npos) << user_limit.log;
  // The default limit: the own optimiser's converged end, higher.
  EXPECT_NE(default_limit.log.find(kOwnOptimiserUsed), std::string::npos) << default_limit.log;
  EXPECT_EQ(default_limit.log.find(kNotShownMaximum), std::string::npos) << default_limit.log;
  EXPECT_EQ(default_limit.completion, 0) << default_limit.log;
  EXPECT_GT(default_limit.log_likelihood, user_limit.log_likelihood + 1.0);
}

}  // namespace
}  // namespace kestrel
