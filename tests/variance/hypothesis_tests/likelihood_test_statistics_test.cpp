// Likelihood-ratio and Lagrange-multiplier statistics of a TEST after a
// GARCH or HETERO fit: the substituted fit and the score formula, and the
// statistics left missing when the restricted fit cannot be trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/bridge_step.h"
#include "tests/variance/both_paths.h"
#include "tests/variance/fixed_answer_engine.h"
#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/hetero_oracle.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_hypothesis_statistics.h"
#include "variance/hetero_estimation.h"
#include "variance/hetero_hypothesis_statistics.h"

extern "C" {
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, int* info);
}

namespace kestrel::likelihood_test_oracles {
namespace {

// The p-value of a statistic: Boost.Math's chi-square distribution.
double ChiSquareTail(double x, int df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}

// LM = s' J^-1 s with J (n x n, full storage) solved by LAPACK dposv; NaN
// where J is not positive definite.
double ScoreStatistic(const std::vector<double>& s, std::vector<double> j) {
  const int n = static_cast<int>(s.size());
  std::vector<double> solved = s;
  int one = 1, info = 0;
  dposv_("L", &n, &one, j.data(), &n, solved.data(), &n, &info);
  if (info != 0) return std::numeric_limits<double>::quiet_NaN();
  double lm = 0;
  for (std::size_t i = 0; i < s.size(); ++i) lm += s[i] * solved[i];
  return lm;
}

// The TEST of parameter 1 = `value`: the restricted fit stands with the
// equation held, on one degree of freedom, the parameter at the value.
void ExpectHeld(const variance::LikelihoodTests& tests, double value) {
  ASSERT_EQ(tests.status, variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(tests.equations_held);
  EXPECT_EQ(tests.df, 1);
  EXPECT_NEAR(tests.restricted_estimates[1], value, 1e-12);
}

// The restricted estimates are the substituted fit's with the value put
// back at parameter 1; returns them.
std::vector<double> ExpectRestrictedEstimates(const variance::LikelihoodTests& tests, std::vector<double> x,
                                              double value) {
  x.insert(x.begin() + 1, value);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(tests.restricted_estimates[i], x[i], 1e-4) << i;
  return x;
}

// LM = s' J^-1 s from the oracle's scores, and its chi-square(1) p-value.
void ExpectScoreStatistic(const variance::LikelihoodTests& tests, const std::vector<double>& s,
                          std::vector<double> j) {
  const double lm = ScoreStatistic(s, std::move(j));
  ASSERT_FALSE(std::isnan(lm)) << "J is not positive definite";
  EXPECT_NEAR(tests.lm, lm, 1e-3 * std::max(1.0, lm));
  EXPECT_NEAR(tests.lm_p, ChiSquareTail(tests.lm, 1), 1e-10);
}

// Each case on both paths: the default path (true: the host's engine
// through the bridge) and the module's own optimiser (false).
class BothPathsTest : public variance_test::BridgeStepTest<bool> {
 protected:
  variance::EngineBridgeSettings BridgeSettings() { return variance_test::BridgeSettings(step_, 1e-8); }
};

std::string PathName(const ::testing::TestParamInfo<bool>& path_info) {
  return path_info.param ? std::string("DefaultPath") : std::string("OwnOptimizer");
}

}  // namespace
}  // namespace kestrel::likelihood_test_oracles

// The LR and LM tests of a TEST hypothesis after a GARCH(1,1) fit, on the
// default path (the host's engine through the bridge) and on the module's
// own optimiser. Oracles written here:
//  - LR: the restricted model fitted independently, with the restriction
//    substituted (b_x = c: y - c x regressed on the intercept alone), gives
//    log L_r; LR = 2 (log L_u - log L_r).
//  - LM: the score and the outer product of the per-row scores of the
//    test's own likelihood (garch_fit_cases.h, central differences) at the
//    restricted estimates: LM = s' J^-1 s (LAPACK dposv).
//  - p-values: Boost.Math's chi-square distribution.
namespace kestrel::garch_fit {
namespace {

constexpr int kTestRows = 600;
constexpr unsigned kTestSeed = 20261215;

// The restricted model b_x = c fitted on its own: y - c x on the intercept.
struct SubstitutedFit {
  std::vector<double> rows;  // intercept, y - c x per row
  variance::GarchEstimationResult result;
};

SubstitutedFit FitSubstituted(const FitCase& c, const FitData& d, double value) {
  SubstitutedFit fit;
  const std::size_t T = d.data.y.size();
  double mean = 0;
  for (std::size_t t = 0; t < T; ++t) mean += d.data.y[t] - value * d.data.x[t][1];
  mean /= static_cast<double>(T);
  for (std::size_t t = 0; t < T; ++t) {
    fit.rows.push_back(1.0);
    fit.rows.push_back(d.data.y[t] - value * d.data.x[t][1]);
  }
  variance::GarchEstimationRequest r = RequestFor(c, d);
  r.settings.regression_count = 1;
  r.rows = {fit.rows.data(), static_cast<std::int64_t>(T), 2};
  // The pre-sample variance is the full model's preliminary MSE, as in the
  // restricted fit of the full model: the same likelihood, reparameterised.
  r.start_mse = d.mse;
  r.settings.startup_variance = d.mse;
  const std::vector<double> start = {mean};
  r.start = start;
  fit.result = variance::EstimateGarch(r);
  return fit;
}

class GarchLikelihoodTestStatistics : public likelihood_test_oracles::BothPathsTest {};

// Hypotheses b_x = 0 (false: the data have 0.5) and b_x = 0.45 (near the truth).
TEST_P(GarchLikelihoodTestStatistics, MatchTheSubstitutedFitAndTheScoreFormula) {
  const bool default_path = GetParam();
  FitCase c;
  c.name = "NelsonCaoDefault";
  const FitData d = SimulateFitData(kTestRows, false, kTestSeed);
  const std::vector<double> start = PreliminaryFor(c, d);
  variance::EngineBridgeSolver solver(BridgeSettings());
  variance::GarchEstimationRequest request = RequestFor(c, d);
  request.start = start;
  if (default_path) request.engine = &solver;
  const variance::GarchEstimationResult unrestricted = variance::EstimateGarch(request);
  ASSERT_EQ(unrestricted.status, kestrel::variance::DriverStatus::kEstimatesStand);

  for (const double value : {0.0, 0.45}) {
    SCOPED_TRACE(value);
    std::vector<double> coefficients(unrestricted.estimates.size(), 0.0);
    coefficients[1] = 1.0;  // the x coefficient
    const variance::RestrictionRelation equation{coefficients, variance::RelationKind::kEqual, value};
    const variance::GarchLikelihoodTests tests = variance::ComputeGarchLikelihoodTests(
        request, unrestricted.log_likelihood, {&equation, 1});
    ASSERT_NO_FATAL_FAILURE(likelihood_test_oracles::ExpectHeld(tests, value));

    const SubstitutedFit substituted = FitSubstituted(c, d, value);
    ASSERT_EQ(substituted.result.status, kestrel::variance::DriverStatus::kEstimatesStand);
    const double lr = 2 * (unrestricted.log_likelihood - substituted.result.log_likelihood);
    EXPECT_NEAR(tests.lr, lr, 1e-5 * std::max(1.0, lr));
    EXPECT_NEAR(tests.lr_p, likelihood_test_oracles::ChiSquareTail(tests.lr, 1), 1e-10);

    const std::vector<double> x = likelihood_test_oracles::ExpectRestrictedEstimates(
        tests, substituted.result.estimates, value);
    // LM at the substituted fit's estimates.
    ASSERT_NO_FATAL_FAILURE(likelihood_test_oracles::ExpectScoreStatistic(tests, OracleGradient(c, d, x),
                                                                          OracleOuterProduct(c, d, x)));
    // The false hypothesis is rejected by both; LR and LM are of one size.
    if (value == 0.0) {
      EXPECT_LT(tests.lr_p, 1e-6);
      EXPECT_LT(tests.lm_p, 1e-6);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, GarchLikelihoodTestStatistics, ::testing::Values(true, false),
                         likelihood_test_oracles::PathName);

FitCase DefaultModel() {
  FitCase c;
  c.name = "NelsonCaoDefault";
  return c;
}

// The default GARCH(1,1) model on the test rows, fitted unrestricted, and
// a hypothesis that one parameter equals a value.
class GarchLikelihoodTestStatisticsEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    unrestricted_ = variance::EstimateGarch(request_);
    ASSERT_EQ(unrestricted_.status, kestrel::variance::DriverStatus::kEstimatesStand);
  }
  variance::RestrictionRelation Holding(std::size_t parameter, double value) {
    coefficients_.assign(unrestricted_.estimates.size(), 0.0);
    coefficients_[parameter] = 1.0;
    return {coefficients_, variance::RelationKind::kEqual, value};
  }
  const RecordedFit fit_{DefaultModel(), kTestRows, kTestSeed};
  variance::GarchEstimationRequest request_ = fit_.request;
  variance::GarchEstimationResult unrestricted_;
  std::vector<double> coefficients_;
};

TEST_F(GarchLikelihoodTestStatisticsEdges, AnUnreachableHypothesisLeavesTheStatisticsMissing) {
  // ARCH1 = -1 contradicts its bound ARCH1 >= 0: no restricted fit.
  const variance::RestrictionRelation equation = Holding(3, -1.0);
  const variance::GarchLikelihoodTests tests = variance::ComputeGarchLikelihoodTests(
      request_, unrestricted_.log_likelihood, {&equation, 1});
  EXPECT_TRUE(tests.status != kestrel::variance::DriverStatus::kEstimatesStand || !tests.equations_held);
  EXPECT_TRUE(IsMissingValue(tests.lr));
  EXPECT_TRUE(IsMissingValue(tests.lm));
}

TEST_F(GarchLikelihoodTestStatisticsEdges, ARestrictedFitStoppedAtItsLimitLeavesTheStatisticsMissing) {
  // The restricted fit stops at MAXITER=1, short of its maximum: log L there
  // is below the restricted maximum, so LR from it would be too large.
  const variance::RestrictionRelation equation = Holding(1, 0.0);
  request_.max_iterations = 1;
  const variance::GarchLikelihoodTests tests = variance::ComputeGarchLikelihoodTests(
      request_, unrestricted_.log_likelihood, {&equation, 1});
  ASSERT_EQ(tests.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_FALSE(tests.restricted_converged);
  EXPECT_EQ(tests.restricted_end.reason, variance::RunEndReason::kIterationLimit);
  EXPECT_EQ(tests.restricted_iteration_limit, 1);
  EXPECT_TRUE(IsMissingValue(tests.lr));
  EXPECT_TRUE(IsMissingValue(tests.lr_p));
  EXPECT_TRUE(IsMissingValue(tests.lm));
  EXPECT_TRUE(IsMissingValue(tests.lm_p));

  // With room to converge, the same restricted fit gives both.
  request_.max_iterations = fit_.request.max_iterations;
  const variance::GarchLikelihoodTests converged = variance::ComputeGarchLikelihoodTests(
      request_, unrestricted_.log_likelihood, {&equation, 1});
  EXPECT_TRUE(converged.restricted_converged);
  EXPECT_FALSE(IsMissingValue(converged.lr));
  EXPECT_GT(converged.lr, 0.0);
}

TEST_F(GarchLikelihoodTestStatisticsEdges, ARestrictedFitTheEngineStopsShortTakesTheOwnOptimizersEnd) {
  // The engine ends the restricted fit questionable at a point that holds
  // the hypothesis b_x = 0 but is far from its maximum; the own optimiser,
  // run from the same start, converges higher, and its end is the one the
  // likelihood ratio is formed with (the rule of the model's own fit).
  const FitCase& c = fit_.c;
  const FitData& d = fit_.d;
  const std::vector<double> stop = {d.ols[0], 0.0, 0.5 * d.mse, 0.1, 0.5};
  const double objective = -OracleLogLikelihood(c, d, stop);
  ASSERT_TRUE(std::isfinite(objective));
  variance_test::FixedAnswerEngine questionable(stop, objective, optimizer::Termination::kNoProgress);
  request_.engine = &questionable;
  const variance::RestrictionRelation equation = Holding(1, 0.0);
  const variance::GarchLikelihoodTests tests = variance::ComputeGarchLikelihoodTests(
      request_, unrestricted_.log_likelihood, {&equation, 1});
  ASSERT_EQ(tests.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(tests.equations_held);

  const SubstitutedFit substituted = FitSubstituted(c, d, 0.0);
  ASSERT_EQ(substituted.result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_GT(substituted.result.log_likelihood, -objective + 1.0);
  EXPECT_NEAR(tests.restricted_log_likelihood, substituted.result.log_likelihood,
              1e-6 * std::fabs(substituted.result.log_likelihood));
  const double lr = 2 * (unrestricted_.log_likelihood - substituted.result.log_likelihood);
  EXPECT_NEAR(tests.lr, lr, 1e-5 * std::max(1.0, lr));
  EXPECT_NE(tests.restricted_estimates, stop);
}

}  // namespace
}  // namespace kestrel::garch_fit

// The LR and LM tests of a TEST hypothesis on a regression coefficient
// after a HETERO fit (LINK=EXP), on the default path (the host's engine
// through the bridge) and on the module's own optimiser. Oracles written
// here:
//  - LR: the restricted model fitted on its own with the restriction
//    substituted (b_1 = c: y - c x_1 regressed on the other columns, the
//    same variance model) gives log L_r; LR = 2 (log L_u - log L_r).
//  - LM: the score and the outer product of the per-row scores of the
//    test's own likelihood (hetero_oracle.h, central differences) at the
//    restricted estimates: LM = s' J^-1 s (LAPACK dposv).
//  - p-values: Boost.Math's chi-square distribution.
namespace kestrel::hetero_hypothesis_statistics_test {
namespace {

namespace ho = hetero_oracle;

constexpr std::int64_t kHeteroTestRows = 800;
constexpr std::uint32_t kHeteroTestSeed = 3939;

double HeteroTestClock() { return 0.0; }

// A HETERO fit's request over the data (the rows and the least-squares
// start kept here).
struct HeteroProblem {
  ho::Data data;
  std::vector<double> module_rows;
  estimation_test::LeastSquaresAnswer ols;
  variance::HeteroEstimationRequest request;
};

void PrepareProblem(HeteroProblem& p) {
  p.module_rows = p.data.values;
  for (double& v : p.module_rows)
    if (std::isnan(v)) v = MissingValue();
  estimation_test::Design d;
  d.columns = p.data.k;
  for (std::int64_t t = 0; t < p.data.Count(); ++t) {
    if (!ho::RowComplete(p.data, t)) continue;
    const double* row = p.data.Row(t);
    d.x.insert(d.x.end(), row, row + p.data.k);
    d.y.push_back(row[p.data.k]);
    ++d.rows;
  }
  p.ols = estimation_test::SolveLeastSquares(d);
  variance::HeteroEstimationRequest& r = p.request;
  r.settings.regression_count = p.data.k;
  r.settings.hetero_count = p.data.m;
  r.settings.link = variance::HeteroLink::kExp;
  r.rows = {p.module_rows.data(), p.data.Count(), p.data.k + 1 + p.data.m};
  r.start = p.ols.b;
  r.ols_sse = p.ols.sse;
  r.ols_used = d.rows;
  r.converge = 1e-10;
  r.max_iterations = 500;
  r.missing = MissingValue();
  r.printing = false;
  r.clock = &HeteroTestClock;
}

// The data with b_1 = c substituted: rows (1, x2, y - c x1, z1, z2).
ho::Data Substituted(const ho::Data& full, double c) {
  ho::Data out;
  out.k = full.k - 1;
  out.m = full.m;
  for (std::int64_t t = 0; t < full.Count(); ++t) {
    const double* row = full.Row(t);
    out.values.insert(out.values.end(), {row[0], row[2], row[3] - c * row[1], row[4], row[5]});
  }
  return out;
}

class HeteroLikelihoodTestStatistics : public likelihood_test_oracles::BothPathsTest {};

// Hypotheses b_x1 = 0 (false: the data have 0.5) and b_x1 = 0.5.
TEST_P(HeteroLikelihoodTestStatistics, MatchTheSubstitutedFitAndTheScoreFormula) {
  const bool default_path = GetParam();
  HeteroProblem problem;
  problem.data = ho::HeteroscedasticData(kHeteroTestRows, 1.2, 0.0, kHeteroTestSeed, 97);
  PrepareProblem(problem);
  variance::EngineBridgeSolver solver(BridgeSettings());
  if (default_path) problem.request.engine = &solver;
  const variance::HeteroEstimationResult unrestricted = variance::EstimateHetero(problem.request);
  ASSERT_EQ(unrestricted.status, kestrel::variance::DriverStatus::kEstimatesStand);
  const ho::Model model{ho::Link::kExp, false, false, 0};

  for (const double value : {0.0, 0.5}) {
    SCOPED_TRACE(value);
    std::vector<double> coefficients(unrestricted.estimates.size(), 0.0);
    coefficients[1] = 1.0;  // x1
    const variance::RestrictionRelation equation{coefficients, variance::RelationKind::kEqual, value};
    const variance::LikelihoodTests tests = variance::ComputeHeteroLikelihoodTests(
        problem.request, unrestricted.log_likelihood, {&equation, 1});
    ASSERT_NO_FATAL_FAILURE(likelihood_test_oracles::ExpectHeld(tests, value));

    HeteroProblem substituted;
    substituted.data = Substituted(problem.data, value);
    PrepareProblem(substituted);
    if (default_path) substituted.request.engine = &solver;
    const variance::HeteroEstimationResult fit = variance::EstimateHetero(substituted.request);
    ASSERT_EQ(fit.status, kestrel::variance::DriverStatus::kEstimatesStand);
    const double lr = 2 * (unrestricted.log_likelihood - fit.log_likelihood);
    EXPECT_NEAR(tests.lr, lr, 1e-6 * std::max(1.0, lr));
    EXPECT_NEAR(tests.lr_p, likelihood_test_oracles::ChiSquareTail(tests.lr, 1), 1e-10);

    likelihood_test_oracles::ExpectRestrictedEstimates(tests, fit.estimates, value);

    // LM at the restricted estimates.
    const std::vector<double> s = ho::CentralGradient(model, problem.data, tests.restricted_estimates);
    const std::vector<double> packed = ho::OuterProduct(model, problem.data, tests.restricted_estimates);
    const int n = static_cast<int>(s.size());
    std::vector<double> j(static_cast<std::size_t>(n * n));
    std::size_t at = 0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c)
        j[static_cast<std::size_t>(r * n + c)] = j[static_cast<std::size_t>(c * n + r)] = packed[at++];
    ASSERT_NO_FATAL_FAILURE(likelihood_test_oracles::ExpectScoreStatistic(tests, s, j));
    if (value == 0.0) {
      EXPECT_LT(tests.lr_p, 1e-6);
      EXPECT_LT(tests.lm_p, 1e-6);
    } else {
      EXPECT_GT(tests.lr_p, 1e-3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, HeteroLikelihoodTestStatistics, ::testing::Values(true, false),
                         likelihood_test_oracles::PathName);

}  // namespace
}  // namespace kestrel::hetero_hypothesis_statistics_test
