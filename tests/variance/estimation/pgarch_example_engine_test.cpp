// PGARCH(2,1) on the GARCH example data (examples/data/garch.csv,
// model r = x) at the defaults, as a user runs it: on the default path (the
// host's engine) and with OPTIMIZER=NLP. The engine stopped "questionable"
// at log L = -787.612, 1.17 below OPTIMIZER=NLP's -786.447, in a region of
// small power (LAMBDA 0.23) where |e|^(2 LAMBDA) has an unbounded slope at
// e = 0: on a cusp of the regression coefficients, with standard errors of
// 5e-9 and t values of 2.5e6 for Intercept and x. Both paths now go on to
// the higher maximum -786.30941 (the grid over a further lag held at 0),
// which lies on the edge |PARCHB2| = 1 of the power term: the default path
// ends there with warning 328/587 and completion code 4 (the own
// optimiser stops just short of the edge, warning 328/8387). The default path must end
// converged, not questionable, at a log-likelihood at least as high as
// OPTIMIZER=NLP's, which the test's own likelihood confirms at the printed
// estimates, where its projected gradient is of the order of the criterion
// and the multipliers of the bounds held have the right sign.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::garch_fit {
namespace {

constexpr int kLogLikelihoodLabel = 226;  // the fit summary's label (catalogue group 0)
constexpr double kDefaultConverge = 0.001;
constexpr double kGradientAllowance = 5 * kDefaultConverge;

struct PrintedFit {
  int completion = -1;
  std::string log;
  double log_likelihood = 0;
  std::vector<double> estimates;
  std::vector<double> std_errors;
};

class PgarchExampleFit : public testing_support::ProgramTest {
 protected:
  PgarchExampleFit() : ProgramTest("pgarch_example") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv",
                               directory_ / "garch.csv");
  }

  PrintedFit Fit(const std::string& proc_options) {
    const nuvhost::StepRecord& step = Run("proc kestrel data=garch " + proc_options +
                                          ";\n model r = x / garch=(q=2,p=1,type=pgarch);\nrun;\n");
    PrintedFit fit;
    fit.completion = step.completion;
    for (const auto& entry : step.log) fit.log += entry.text + "\n";
    const nuvhost::OutputItem* summary = nullptr;
    const nuvhost::OutputItem* table = nullptr;
    for (const nuvhost::OutputItem* item : Named(step, "FitSummary")) summary = item;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) table = item;
    if (summary == nullptr || table == nullptr) {
      ADD_FAILURE() << "no fit summary or estimates\n" << fit.log;
      return fit;
    }
    const nuvhost::FactoidEntry* printed = Entry(*summary, kLogLikelihoodLabel);
    if (printed == nullptr) {
      ADD_FAILURE() << "no log-likelihood";
      return fit;
    }
    fit.log_likelihood = printed->value.number;
    for (const auto& row : table->rows) {
      fit.estimates.push_back(row[Column(*table, "Estimate")].number);
      fit.std_errors.push_back(row[Column(*table, "StdErr")].number);
    }
    return fit;
  }
};

TEST_F(PgarchExampleFit, DefaultPathEndsConvergedAtLeastAsHighAsTheOwnOptimiser) {
  const PrintedFit own = Fit("optimizer=nlp");
  // The own optimiser stops 0.0011 short of the edge, on the slope towards
  // it (warning 328/8387, completion code 4).
  ASSERT_EQ(own.completion, 4) << own.log;
  EXPECT_NE(own.log.find("short of the edge |PARCHB| = 1"), std::string::npos) << own.log;
  const PrintedFit fit = Fit("");
  EXPECT_EQ(fit.completion, 4) << fit.log;
  EXPECT_NE(fit.log.find("PARCHB2 ended at 1.000000"), std::string::npos) << fit.log;
  EXPECT_EQ(fit.log.find("questionable"), std::string::npos) << fit.log;
  const double scale = std::fabs(own.log_likelihood);
  EXPECT_GE(fit.log_likelihood, own.log_likelihood - 1e-9 * scale);
  // Intercept, x, PARCHA0..2, PARCHB1..2, PGARCH1, LAMBDA.
  ASSERT_EQ(fit.estimates.size(), 9u);
  // Standard errors of the regression coefficients of a maximum, not of a
  // cusp (the stop on the cusp gave 4.7e-9 and 8.6e-9).
  EXPECT_GT(fit.std_errors[0], 1e-3);
  EXPECT_GT(fit.std_errors[1], 1e-3);

  // The test's own likelihood at the printed estimates.
  FitCase c;
  c.name = "PgarchExample";
  c.type = VarianceModelType::kPgarch;
  c.arch = {1, 2};
  const FitData d = GarchExampleData();
  EXPECT_NEAR(OracleLogLikelihood(c, d, fit.estimates), fit.log_likelihood, 1e-9 * scale);
  // Optimal there, with the bounds the estimates sit on held.
  const variance::GarchEstimationRequest request = RequestFor(c, d);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  std::vector<optimizer::ActiveConstraint> active;
  for (std::size_t i = 0; i < fit.estimates.size(); ++i) {
    if (i < set.lower.size() && fit.estimates[i] == set.lower[i]) {
      active.push_back({optimizer::ActiveConstraint::Kind::kLowerBound, static_cast<int>(i), 0.0});
    }
  }
  const Optimality opt = CheckOptimality(c, d, shape, set, active, fit.estimates);
  EXPECT_LT(opt.projected_gradient, kGradientAllowance);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
}

}  // namespace
}  // namespace kestrel::garch_fit
