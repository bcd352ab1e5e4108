// GARCH models on the default OPTIMIZER= (the host's engine through the
// bridge), through the whole host: the same estimates and log-likelihood
// as OPTIMIZER=NLP at the same criterion; TEST / ALL gives Wald, LR and LM,
// with LR = 2 (log L - log L restricted) where the restricted log L comes
// from a separate OPTIMIZER=NLP run of the model under RESTRICT (an
// independent road to the restricted fit); NLOPTIONS is read (a bad value
// ends the model with an error naming it, a technique the engine has not
// is replaced with note 688/30, PALL prints the engine's tables in
// OptimizationDetail).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace {

constexpr int kDefaultPathRows = 400;

class GarchDefaultPath : public testing_support::ProgramTest {
 protected:
  GarchDefaultPath() : ProgramTest("garch_default_path") {
    // A GARCH(1,1) process around 0.5 + 0.3 x, normal innovations.
    std::mt19937_64 engine(20261216);
    const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; };
    const auto normal = [&uniform] {
      return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
    };
    std::ofstream out(directory_ / "d.csv");
    out << "r,x\n";
    double h = 1, e = 0;
    for (int t = 0; t < kDefaultPathRows; ++t) {
      h = 0.2 + 0.12 * e * e + 0.8 * h;
      e = std::sqrt(h) * normal();
      const double x = normal();
      out << testing_support::ExactNumber(0.5 + 0.3 * x + e) << "," << testing_support::ExactNumber(x)
          << "\n";
    }
  }
};

TEST_F(GarchDefaultPath, EstimatesAgreeWithTheOwnOptimiser) {
  const std::string model = "model r = x / garch=(q=1,p=1) converge=1e-8 maxiter=200;\nrun;\n";
  const nuvhost::StepRecord& engine = Run("proc kestrel data=d;\n" + model);
  ASSERT_EQ(engine.completion, 0) << Log(engine);
  const std::vector<double> by_engine = FinalEstimates(engine);
  const double ll_engine = LogLikelihood(engine);
  const nuvhost::StepRecord& own = Run("proc kestrel data=d optimizer=nlp;\n" + model);
  ASSERT_EQ(own.completion, 0) << Log(own);
  const std::vector<double> by_own = FinalEstimates(own);
  ASSERT_EQ(by_engine.size(), 5u);
  ASSERT_EQ(by_own.size(), 5u);
  for (std::size_t i = 0; i < by_own.size(); ++i) {
    EXPECT_NEAR(by_engine[i], by_own[i], 1e-5 * std::max(1.0, std::fabs(by_own[i]))) << i;
  }
  EXPECT_NEAR(ll_engine, LogLikelihood(own), 1e-8 * std::fabs(LogLikelihood(own)));
}

TEST_F(GarchDefaultPath, TestAllGivesWaldLrAndLm) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d;\nmodel r = x / garch=(q=1,p=1) converge=1e-8 maxiter=200;\ntest x = 0.2 / "
      "all;\nrun;\n");
  ASSERT_EQ(step.completion, 0) << Log(step);
  EXPECT_EQ(Log(step).find("need a GARCH model"), std::string::npos) << Log(step);
  const double ll = LogLikelihood(step);
  ASSERT_NE(FinalItem(step, "TestResults"), nullptr);
  const auto [lr, lm, wald] = FinalTestStatistics(step);
  ASSERT_FALSE(std::isnan(lr));
  ASSERT_FALSE(std::isnan(lm));
  ASSERT_FALSE(std::isnan(wald));

  // The restricted fit on another road: the own optimiser under RESTRICT.
  const nuvhost::StepRecord& restricted = Run(
      "proc kestrel data=d optimizer=nlp;\nmodel r = x / garch=(q=1,p=1) converge=1e-8 maxiter=200;\n"
      "restrict x = 0.2;\nrun;\n");
  ASSERT_EQ(restricted.completion, 0) << Log(restricted);
  const double ll_restricted = LogLikelihood(restricted);
  // That run's pre-sample variance is its restricted least-squares MSE, not
  // the unrestricted one the hypothesis fit keeps: the two restricted
  // likelihoods differ by that start alone, here by about 2e-4 (the exact
  // check, with one pre-sample, is tests/variance/hypothesis_tests/likelihood_test_statistics_test.cpp).
  EXPECT_NEAR(lr, 2 * (ll - ll_restricted), 1e-3 * std::max(1.0, lr));
  // The three tests of one hypothesis are of one size (asymptotically equal).
  EXPECT_GT(lm, 0.5 * lr);
  EXPECT_LT(lm, 2 * lr);
}

TEST_F(GarchDefaultPath, ABadNloptionsValueEndsTheModelWithAnErrorNamingIt) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d;\nmodel r = x / garch=(q=1,p=1);\nnloptions maxiter=-3;\nrun;\n");
  EXPECT_NE(step.completion, 0);
  EXPECT_NE(Log(step).find("NLOPTIONS MAXITER=-3"), std::string::npos) << Log(step);
  EXPECT_EQ(FinalItem(step, "ParameterEstimates"), nullptr);
}

TEST_F(GarchDefaultPath, ATechniqueTheEngineHasNotIsReplacedWithANote) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d;\nmodel r = x / garch=(q=1,p=1);\nnloptions tech=newrap;\nrun;\n");
  ASSERT_EQ(step.completion, 0) << Log(step);
  bool noted = false;
  for (const auto& entry : step.log) noted = noted || (entry.group == 688 && entry.number == 30);
  EXPECT_TRUE(noted) << Log(step);
  EXPECT_NE(FinalItem(step, "ParameterEstimates"), nullptr);
}

TEST_F(GarchDefaultPath, PallPrintsTheEnginesTablesInOptimizationDetail) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d;\nmodel r = x / garch=(q=1,p=1);\nnloptions pall;\nrun;\n");
  ASSERT_EQ(step.completion, 0) << Log(step);
  for (const char* name :
       {"InputOptions", "ProblemDescription", "IterHist", "IterStop", "ParameterEstimatesResults"}) {
    const std::vector<const nuvhost::OutputItem*> items = Named(step, name);
    ASSERT_FALSE(items.empty()) << name;
    EXPECT_NE(std::find(items[0]->path.begin(), items[0]->path.end(), "OptimizationDetail"),
              items[0]->path.end())
        << name;
  }
  // The engine's estimates are the procedure's, in the model's units.
  const nuvhost::OutputItem& engine = *Named(step, "ParameterEstimatesResults")[0];
  const std::vector<double> estimates = FinalEstimates(step);
  const std::size_t column = Column(engine, "Estimate");
  ASSERT_EQ(engine.rows.size(), estimates.size());
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    EXPECT_NEAR(engine.rows[i][column].number, estimates[i], 1e-9 * std::max(1.0, std::fabs(estimates[i])))
        << i;
  }
}

// NLOPTIONS sets the default engine's options: with OPTIMIZER=NLP the step
// says it changes nothing, and with the default engine it says no such thing.
TEST_F(GarchDefaultPath, NloptionsWithTheOwnOptimiserIsNoted) {
  const auto noted = [](const nuvhost::StepRecord& step) {
    int count = 0;
    for (const auto& entry : step.log) {
      if (entry.group == 328 && entry.number == 8131 && entry.level == nuvhost::LogLevel::Note) ++count;
    }
    return count;
  };
  const std::string rest = "model r = x / garch=(q=1,p=1);\nnloptions tech=trureg maxiter=7;\nrun;\n";
  const nuvhost::StepRecord& own = Run("proc kestrel data=d optimizer=nlp;\n" + rest);
  ASSERT_EQ(own.completion, 0) << Log(own);
  EXPECT_EQ(noted(own), 1) << Log(own);
  EXPECT_NE(Log(own).find("NLOPTIONS"), std::string::npos);
  const nuvhost::StepRecord& engine = Run("proc kestrel data=d;\n" + rest);
  EXPECT_EQ(noted(engine), 0) << Log(engine);
}

// IGNORE_NONLIN$ hands the engine the GARCH(2,1) problem without its one
// nonlinear constraint on the ARCH(infinity) weights, and says so in
// warning 328/138. Dropping a constraint can only raise the maximum: the
// relaxed fit's log-likelihood is at least the constrained one.
TEST_F(GarchDefaultPath, IgnoreNonlinDropsTheNonlinearConstraintWithAWarning) {
  const auto nonlinear_rows = [](const nuvhost::StepRecord& step) {
    const std::vector<const nuvhost::OutputItem*> tables = Named(step, "ProblemDescription");
    if (tables.size() != 1u || tables[0]->rows.empty() || tables[0]->rows[0].size() < 2)
      return std::string("?");
    for (const auto& row : tables[0]->rows) {
      if (row[0].text == "Nonlinear inequality constraints") return row[1].text;
    }
    return std::string("?");
  };
  const auto warned = [](const nuvhost::StepRecord& step) {
    int count = 0;
    for (const auto& entry : step.log) {
      if (entry.group == 328 && entry.number == 138 && entry.level == nuvhost::LogLevel::Warning) ++count;
    }
    return count;
  };
  const std::string model = "model r = x / garch=(q=2,p=1) itprint converge=1e-8 maxiter=300;\nrun;\n";
  const nuvhost::StepRecord& kept = Run("proc kestrel data=d;\n" + model);
  ASSERT_EQ(kept.completion, 0) << Log(kept);
  EXPECT_EQ(nonlinear_rows(kept), "1");
  EXPECT_EQ(warned(kept), 0) << Log(kept);
  const double ll_kept = LogLikelihood(kept);

  const nuvhost::StepRecord& ignored = Run("proc kestrel data=d ignore_nonlin$;\n" + model);
  ASSERT_LE(ignored.completion, 4) << Log(ignored);
  EXPECT_EQ(nonlinear_rows(ignored), "0");
  EXPECT_EQ(warned(ignored), 1) << Log(ignored);
  EXPECT_NE(Log(ignored).find("IGNORE_NONLIN$"), std::string::npos) << Log(ignored);
  ASSERT_FALSE(std::isnan(LogLikelihood(ignored)));
  EXPECT_GE(LogLikelihood(ignored), ll_kept - 1e-6 * std::fabs(ll_kept));
}

TEST_F(GarchDefaultPath, WithoutPrintRequestOrItprintNoEngineTable) {
  const nuvhost::StepRecord& step = Run("proc kestrel data=d;\nmodel r = x / garch=(q=1,p=1);\nrun;\n");
  ASSERT_EQ(step.completion, 0) << Log(step);
  EXPECT_TRUE(Named(step, "IterHist").empty());
  EXPECT_TRUE(Named(step, "OptimizationDetail").empty());
  EXPECT_NE(FinalItem(step, "ParameterEstimates"), nullptr);
}

}  // namespace

namespace {

class GarchDefaultPathHistory : public GarchDefaultPath {};

// ITPRINT on the default engine: the engine's history and its other named
// tables in OptimizationDetail, in place of the own optimiser's IterHistory.
TEST_F(GarchDefaultPathHistory, ItprintShowsTheEnginesHistory) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d;\nmodel r = x / garch=(q=1,p=1) itprint;\nrun;\n");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const std::vector<const nuvhost::OutputItem*> history = Named(step, "IterHist");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_NE(std::find(history[0]->path.begin(), history[0]->path.end(), "OptimizationDetail"),
            history[0]->path.end());
  EXPECT_GT(history[0]->rows.size(), 2u);
  EXPECT_TRUE(Named(step, "IterHistory").empty());
  EXPECT_FALSE(Named(step, "ProblemDescription").empty());
}

}  // namespace
