// Fits that end on or near a kink of the likelihood: the engine crawling to
// the own optimiser's maximum, EGARCH's kink maximum reached within the
// default limit, and the higher of two maxima across a kink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bridge_step.h"
#include "tests/support/no_better_point_nearby.h"
#include "tests/support/pattern_search.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/garch_oracle.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

// An EGARCH(1,1) fit on 500 rows (tests/procedure/data/egarch_engine_crawl_500.csv)
// whose maximum the default engine approaches without meeting its gradient
// test: it crawls to the iteration limit it chose itself, ending at log L
// -417.031409, while the module's own optimiser, run from the same start,
// converges at -417.031423, 3.4e-8 of log L below. The two ends are the same
// maximum to the accuracy of the convergence tests, so the fit is reported
// converged, with the own optimiser's estimates and a note that gives both
// values; it was reported as stopped at MAXITER, with a warning that the
// covariance is not taken at a maximum.
//
// Data: r = 0.1 + 0.5 x + sqrt(h) z, log h_t = -0.1 + 0.15 (|z_(t-1)| -
// sqrt(2/pi)) - 0.08 z_(t-1) + 0.9 log h_(t-1), x and z standard normal: the
// 17th of 400 such series of 500 rows drawn in turn from Python's
// random.Random(7) (x after z in each row), printed to 6 significant digits.
namespace engine_crawl_same_maximum_test {
namespace {

namespace oracle = kestrel::garch_oracle;

constexpr int kSameMaximumNote = 8191;
// The accuracy to which the note calls two ends the same maximum.
constexpr double kSameMaximumGap = 1e-6;

oracle::Data ReadData(const std::filesystem::path& file) {
  oracle::Data data;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // x,r
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double x = 0, r = 0;
    char comma = 0;
    fields >> x >> comma >> r;
    data.x.push_back({1.0, x});
    data.y.push_back(r);
    data.z.emplace_back();
  }
  return data;
}

// Parameters in the procedure's order: Intercept, x, EARCH0, EARCH1,
// EGARCH1, THETA; the pre-sample variance is the least-squares fit's mean
// squared error.
oracle::Model EgarchAt(const std::vector<double>& p, double s0) {
  oracle::Model m = oracle::OneLagOfEach(oracle::Kind::kEgarch, {p[0], p[1]}, p[2], p[3], p[4], s0);
  m.theta = p[5];
  return m;
}

class EngineCrawlSameMaximum : public testing_support::ProgramTest {
 protected:
  EngineCrawlSameMaximum() : ProgramTest("engine_crawl_same_maximum") {
    std::filesystem::copy_file(source_, directory_ / "crawl.csv");
  }

  const nuvhost::StepRecord& Fit(const std::string& proc_options) {
    return Run("proc kestrel data=crawl" + proc_options +
               ";\n model r = x / garch=(q=1,p=1,type=egarch);\nrun;\n");
  }

  const std::filesystem::path source_ = std::filesystem::path(KESTREL_SOURCE_DIR) /
                                        "tests/procedure/data/egarch_engine_crawl_500.csv";
};

TEST_F(EngineCrawlSameMaximum, IsReportedConvergedWithTheOwnOptimisersEnd) {
  const nuvhost::StepRecord& step = Fit("");
  const std::string log = Log(step);
  EXPECT_EQ(step.completion, 0) << log;
  const nuvhost::OutputItem* status = FinalItem(step, "ConvergenceStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->rows[0][Column(*status, "Status")].integer, 0) << log;
  for (const auto& entry : step.log) EXPECT_NE(entry.level, nuvhost::LogLevel::Warning) << entry.text;

  const auto note = std::find_if(step.log.begin(), step.log.end(), [](const nuvhost::LogEntry& e) {
    return e.group == 328 && e.number == kSameMaximumNote;
  });
  ASSERT_NE(note, step.log.end()) << log;
  // "... stopped without converging at a log-likelihood of A; ... converged
  // at B, the same maximum ...": the engine's point a little higher.
  double engine_end = 0, own_end = 0;
  ASSERT_EQ(std::sscanf(note->text.c_str(),
                        "The optimization engine stopped without converging at a log-likelihood of %lf; "
                        "the procedure's own optimizer (as with OPTIMIZER=NLP), run from the same start, "
                        "converged at %lf,",
                        &engine_end, &own_end),
            2)
      << note->text;
  EXPECT_GE(engine_end, own_end);
  EXPECT_LE(engine_end - own_end, kSameMaximumGap * std::fabs(own_end));

  // The estimates shown are a maximum of the likelihood written from its
  // definition, to the accuracy the note claims, and their log L is the
  // one printed.
  const std::vector<double> theta = FinalEstimates(step);
  ASSERT_EQ(theta.size(), 6u);
  const oracle::Data data = ReadData(source_);
  const double s0 = oracle::FitLine(data).mse;
  const auto log_likelihood = [&](const std::vector<double>& p, bool& feasible) {
    const oracle::Answer a = oracle::Evaluate(EgarchAt(p, s0), data);
    feasible = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  bool feasible = false;
  const double best = log_likelihood(theta, feasible);
  ASSERT_TRUE(feasible);
  EXPECT_NEAR(best, LogLikelihood(step), 1e-8 * std::fabs(best));
  EXPECT_NEAR(best, own_end, 1e-6);  // the note's value, printed to 6 decimals
  // No point nearby is higher by more than the gap (the helper's margin is
  // 1e-9 of its scale).
  testing_support::ExpectNoBetterPointNearby(log_likelihood, theta, best,
                                             kSameMaximumGap / 1e-9 * std::fabs(best), 20261217);
}

// The own optimiser alone converges at the same point: the default path
// shows that run's end.
TEST_F(EngineCrawlSameMaximum, ShowsWhatTheOwnOptimiserReaches) {
  const std::vector<double> shown = FinalEstimates(Fit(""));
  const std::vector<double> own = FinalEstimates(Fit(" optimizer=nlp"));
  ASSERT_EQ(shown.size(), 6u);
  ASSERT_EQ(own.size(), shown.size());
  for (std::size_t k = 0; k < own.size(); ++k)
    EXPECT_NEAR(shown[k], own[k], 1e-6 * std::max(1.0, std::fabs(own[k])));
}

}  // namespace
}  // namespace engine_crawl_same_maximum_test

// An EGARCH(1,1) fit with AR(1) errors (tests/variance/data/
// egarch_ar1_kink.csv, 300 rows of ordinary data) whose maximum lies on a
// kink of the likelihood: a residual is exactly 0 there, and the gradient
// in the mean parameters does not vanish. On the engine path the
// active-set engine stalled there, the problem went on to Ipopt from the
// start, and Ipopt crawled along the kink to its default 200 iterations: the
// fit ended "iteration limit" at log L -387.01204. The engine now ends at
// the kink, converged, well within the limit; the end is checked against
// the test's own likelihood (garch_oracle.h) and its own pattern search
// (tests/support/pattern_search.h), which finds nothing better nearby.
namespace kestrel::garch_fit {
namespace {

// The engine's iteration limit when the statement sets none.
constexpr int kDefaultIterations = 200;
constexpr double kNoBetterPoint = 1e-8;  // relative rise the pattern search may find

// The data's x and r; r is missing (empty) on 8 rows, as in the data the
// fit came from.
FitData KinkSeries() {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/egarch_ar1_kink.csv");
  EXPECT_TRUE(in.good());
  std::string line;
  std::getline(in, line);  // header: day,x,r
  std::vector<double> x;
  std::vector<double> response;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string cells[3];
    for (std::string& cell : cells) std::getline(fields, cell, ',');
    x.push_back(std::stod(cells[1]));
    response.push_back(cells[2].empty() ? std::numeric_limits<double>::quiet_NaN() : std::stod(cells[2]));
  }
  FitData d = FitDataOf(x, response);
  // The module reads a missing response as its missing value; the oracle
  // reads NaN.
  for (double& cell : d.rows) {
    if (std::isnan(cell)) cell = MissingValue();
  }
  return d;
}

// The start the procedure takes: least squares, and the AR(1) coefficient
// from the lag-1 autocorrelation of its residuals (Yule-Walker; the AR
// parameter carries the opposite sign).
std::vector<double> ProcedureStart(const FitData& d) {
  std::vector<double> residuals;
  for (std::size_t t = 0; t < d.data.y.size(); ++t) {
    residuals.push_back(d.data.y[t] - d.ols[0] - d.ols[1] * d.data.x[t][1]);
  }
  // Sums over the rows with a response (and, at lag 1, a response the row
  // before).
  double lag0 = 0;
  double lag1 = 0;
  for (std::size_t t = 0; t < residuals.size(); ++t) {
    if (std::isnan(residuals[t])) continue;
    lag0 += residuals[t] * residuals[t];
    if (t > 0 && !std::isnan(residuals[t - 1])) lag1 += residuals[t] * residuals[t - 1];
  }
  return {d.ols[0], d.ols[1], -lag1 / lag0};
}

TEST(EgarchKinkEngineEnd, TheEngineEndsAtTheKinkMaximumConvergedWithinItsDefaultLimit) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  FitCase c;
  c.name = "EgarchAr1";
  c.type = variance::VarianceModelType::kEgarch;
  c.ar = {1};
  const FitData d = KinkSeries();
  ASSERT_EQ(d.data.y.size(), 300u);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = ProcedureStart(d);
  request.start = start;
  request.converge = 1e-3;  // the procedure's default CONVERGE=
  request.max_iterations = kDefaultIterations;
  request.printing = false;
  variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  variance::EngineBridgeSolver solver(settings);
  request.engine = &solver;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(request);
  EXPECT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(r.status_text, OutestStatus::kConverged) << "iterations " << r.iterations;
  EXPECT_LT(r.iterations, kDefaultIterations);

  const double ll = OracleLogLikelihood(c, d, r.estimates);
  const double scale = std::max(std::fabs(ll), 1.0);
  EXPECT_NEAR(r.log_likelihood, ll, 1e-9 * scale);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const auto value = [&](const std::vector<double>& y) {
    if (!variance::InsideVarianceConstraintSet(shape, set, y, 0.0)) return -HUGE_VAL;
    const double there = OracleLogLikelihood(c, d, y);
    return std::isnan(there) ? -HUGE_VAL : there;
  };
  const double best = testing_support::PatternSearchMaximum(value, r.estimates);
  EXPECT_LE(best - ll, kNoBetterPoint * scale) << ll << " -> " << best;
}

}  // namespace
}  // namespace kestrel::garch_fit

// An EGARCH(1,1) fit on 500 rows (tests/procedure/data/egarch_500.csv) whose
// likelihood has two maxima from one start: Ipopt's interior path converged
// at log L -236.87032 (gradient 6e-7, positive definite Hessian: a local
// maximum), the module's own optimiser, like a BFGS run of scipy from the
// same start, at -236.86500. The default path ends at the higher maximum:
// its active-set engine reaches it, and an engine end at the lower one is
// replaced by the own optimiser's, with a note that gives both values.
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
