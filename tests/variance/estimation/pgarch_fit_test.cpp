// Power GARCH fits: small and vanishing powers, the example data on both
// optimisation paths, a nested model reaching the smaller model's maximum,
// and the ends on the edge of the power term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pattern_search.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

// A PGARCH(1,1) whose LAMBDA tends to 0, through the host on both paths:
// the second half of the GARCH example data (examples/data/garch.csv, rows
// 301 to 600) with the response missing on every 37th row from row 302
// (tests/procedure/data/pgarch_vanishing_power.csv). The likelihood has
// cusps wherever a residual is 0 and sharpens them as LAMBDA falls; both
// paths creep along one to the iteration limit or a questionable end.
//
// On the engine, with ARCH0 measured in its unit c^(2 LAMBDA), the run's
// last steps were of 1e-25 until Ipopt's watchdog took a full step on trial
// to an intercept of 8e5, and MAXITER=200 ended the run at that trial point:
// the listing showed it with log L 0, R-square 1 and 0 observations. Each
// path must now show sane estimates, over the 291 rows with a response,
// whose log L is the test's own likelihood there (tests/variance/
// garch_fit_cases.h, written from the model's definition), close to the best
// the test's own maximiser (tests/support/pattern_search.h) finds from them,
// and at least as high as the engine's end when it measured ARCH0 in c^2
// (-357.60821).
namespace pgarch_vanishing_power_test {
namespace {

namespace gf = kestrel::garch_fit;

constexpr int kObservationsLabel = 123;  // the fit summary's labels (catalogue group 0)
constexpr int kLogLikelihoodLabel = 226;
constexpr std::int64_t kRowsWithResponse = 291;
// log L where the engine ended with ARCH0 in the fixed unit c^2.
constexpr double kEngineEndInSquaredUnit = -357.60821;
// The test's own maximiser may find this much more from the estimates: the
// runs end on a cusp, short of its tip (by 7e-4 on the engine, 2e-4 on the
// own optimiser).
constexpr double kNearTheMaximum = 5e-3;

std::filesystem::path Fixture() {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pgarch_vanishing_power.csv";
}

// The series as the oracle reads it (NaN for a missing response), with the
// least-squares fit over the rows with a response.
gf::FitData OracleSeries() { return gf::FitDataFromDayXrFile(Fixture().string()); }

gf::FitCase PgarchOneOne() {
  gf::FitCase c;
  c.name = "PgarchVanishingPower";
  c.type = kestrel::variance::VarianceModelType::kPgarch;
  return c;
}

struct PathCase {
  const char* name;
  const char* proc_options;
  const char* model_options;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PgarchVanishingPower : public testing_support::ProgramTest,
                             public ::testing::WithParamInterface<PathCase> {
 protected:
  PgarchVanishingPower() : ProgramTest("pgarch_vanishing_power") {
    std::filesystem::copy_file(Fixture(), directory_ / "g2.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_P(PgarchVanishingPower, ShowsSaneEstimatesNearTheMaximum) {
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=g2 ") + GetParam().proc_options +
                                        ";\n model r = x / garch=(q=1,p=1,type=pgarch)" +
                                        GetParam().model_options + ";\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  // Ended short (the limit, or questionable), with its estimates.
  EXPECT_EQ(step.completion, 4) << log;

  const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
  ASSERT_NE(summary, nullptr) << log;
  const nuvhost::FactoidEntry* observations = Entry(*summary, kObservationsLabel);
  const nuvhost::FactoidEntry* shown_ll = Entry(*summary, kLogLikelihoodLabel);
  ASSERT_NE(observations, nullptr);
  ASSERT_NE(shown_ll, nullptr);
  EXPECT_EQ(observations->value.integer, kRowsWithResponse);

  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 7u);
  std::vector<double> theta;
  for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
  // Intercept, x, ARCH0, ARCH1, the asymmetry, GARCH1, LAMBDA.
  const gf::FitData d = OracleSeries();
  EXPECT_NEAR(theta[0], d.ols[0], 0.2);
  EXPECT_NEAR(theta[1], d.ols[1], 0.2);
  for (std::size_t j = 2; j < theta.size(); ++j) EXPECT_LT(std::fabs(theta[j]), 10.0) << "parameter " << j;
  EXPECT_GT(theta[2], 0.0);  // ARCH0
  EXPECT_GT(theta[6], 0.0);  // LAMBDA

  const gf::FitCase c = PgarchOneOne();
  const double ll = gf::OracleLogLikelihood(c, d, theta);
  ASSERT_TRUE(std::isfinite(ll));
  EXPECT_NEAR(shown_ll->value.number, ll, 1e-9 * std::fabs(ll));
  EXPECT_GE(ll, kEngineEndInSquaredUnit);

  const kestrel::variance::GarchEstimationRequest request = gf::RequestFor(c, d);
  const kestrel::variance::VarianceModelShape shape = kestrel::variance::ShapeOfSettings(
      request.settings, request.hetero_coefficients, false);
  const kestrel::variance::VarianceConstraintSet set = kestrel::variance::BuildVarianceConstraintSet(shape,
                                                                                                     {});
  const auto value = [&](const std::vector<double>& y) {
    if (!kestrel::variance::InsideVarianceConstraintSet(shape, set, y, 0.0)) return -HUGE_VAL;
    const double v = gf::OracleLogLikelihood(c, d, y);
    return std::isnan(v) ? -HUGE_VAL : v;
  };
  const double best = testing_support::PatternSearchMaximum(value, theta);
  EXPECT_LE(best - ll, kNearTheMaximum) << ll << " -> " << best;
}

INSTANTIATE_TEST_SUITE_P(Paths, PgarchVanishingPower,
                         // The own optimiser ends questionable after 88 iterations, past the
                         // default MAXITER=50 (where it now stops).
                         ::testing::Values(PathCase{"Engine", "", ""},
                                           PathCase{"OwnOptimiser", "optimizer=nlp", " maxiter=100"}),
                         [](const ::testing::TestParamInfo<PathCase>& path) {
                           return std::string(path.param.name);
                         });

}  // namespace
}  // namespace pgarch_vanishing_power_test

// A power GARCH fit whose LAMBDA falls near 0.09 on the common simulated
// series with HETERO terms. There (|e| - psi e)^(2 LAMBDA) has an unbounded
// slope at e = 0, so the log-likelihood has cusps in the regression
// coefficients and the quasi-Newton model of it is poor near the maximum.
// The run must either reach a point the oracle finds optimal (projected
// gradient, multiplier signs, no better point nearby) and say "converged",
// or say that it did not converge; never "converged" at a point the oracle
// can improve. The trust region stopped "converged" on GCONV, its predicted
// reduction made tiny by a difference Hessian taken across the cusps, with
// a relative projected gradient of 7e-4 and a better point 2e-7 (relative)
// away.
namespace kestrel::garch_fit {
namespace {

constexpr int kPgarchRows = 600;
constexpr unsigned kCommonSeed = 20261215;  // the series of GarchFitOptimality's other cases

struct SmallPowerCase {
  std::string name;
  variance::GarchTechnique technique;
};

void PrintTo(const SmallPowerCase& c, std::ostream* os) { *os << c.name; }

class PgarchSmallPower : public ::testing::TestWithParam<SmallPowerCase> {};

TEST_P(PgarchSmallPower, ConvergedOnlyAtAnOptimum) {
  FitCase c;
  c.name = GetParam().name;
  c.hetero = true;
  c.type = VarianceModelType::kPgarch;
  c.technique = GetParam().technique;
  const FitData d = FitDataFor(c, kPgarchRows, kCommonSeed);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_TRUE(result.estimates_stand) << "status " << static_cast<int>(result.status);

  const variance::VarianceModelShape shape = variance::ShapeOfSettings(
      request.settings, request.hetero_coefficients, c.technique == variance::GarchTechnique::kTrustRegion);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const std::vector<double>& x = result.estimates;
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, x);
  const bool optimal = opt.projected_gradient < 1e-5 && opt.worst_multiplier >= -1e-7 &&
                       opt.best_gain <= 1e-9;
  const bool converged = result.status_text == OutestStatus::kConverged;
  EXPECT_TRUE(optimal || !converged) << "reported converged where the oracle finds projected gradient "
                                     << opt.projected_gradient << ", multiplier " << opt.worst_multiplier
                                     << " and a gain of " << opt.best_gain << " nearby";
  // A run that does not converge says why: questionable, or the limit.
  if (!converged) {
    EXPECT_TRUE(result.status_text == OutestStatus::kWarning ||
                result.status_text == OutestStatus::kIterationLimit)
        << static_cast<int>(result.status_text.value_or(OutestStatus::kFailed));
    EXPECT_NE(result.convergence.reason, variance::RunEndReason::kConverged);
  }
  // The reported log-likelihood is the oracle's at the estimates either way.
  const double ll = OracleLogLikelihood(c, d, x);
  EXPECT_NEAR(result.log_likelihood, ll, 1e-9 * std::fabs(ll));
}

INSTANTIATE_TEST_SUITE_P(
    Techniques, PgarchSmallPower,
    ::testing::Values(SmallPowerCase{"QuasiNewton", variance::GarchTechnique::kQuasiNewton},
                      SmallPowerCase{"TrustRegion", variance::GarchTechnique::kTrustRegion}),
    [](const ::testing::TestParamInfo<SmallPowerCase>& i) { return i.param.name; });

}  // namespace
}  // namespace kestrel::garch_fit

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
