// A GARCH-family fit that has a point with a finite log-likelihood keeps it
// as its estimates, whatever stopped the run there: a failure of the
// optimiser or engine after it had moved from the start, or derivatives
// for the covariance that fail at the point. The estimates stand with a
// warning (and missing standard errors where the covariance could not be
// formed); only a fit with no usable point has no estimates. Each of these
// ends once lost the estimates of a model whose likelihood was known.
//
// The engine is the test's own (FixedAnswerEngine): it ends the run at a
// chosen point with a chosen end, as an optimiser would after iterating.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "fixed_answer_engine.h"
#include "garch_fit_cases.h"
#include "kernels/vector_kernels.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit::kept_point {
namespace {

using optimizer::Termination;

constexpr int kRows = 400;
constexpr unsigned kSeed = 8642;
// Message numbers of group 328.
constexpr int kNoEstimatesMessage = 102;      // could not be maximized; no estimates
constexpr int kFailedPointKeptMessage = 143;  // failed; the last point is kept
constexpr int kCovarianceMissingMessage = 557;

struct KeptFit : RecordedFit {
  explicit KeptFit(const FitCase& model) : RecordedFit(model, kRows, kSeed) {
    // After a failed engine run the procedure's own optimizer is run from
    // the start, and replaces the engine's end when it converges at least
    // as high. Two iterations stop it short of a maximum, so the engine's
    // end (one iteration, short of the limit) is what these cases see.
    request.max_iterations = 2;
  }
  bool Reported(int number) const { return RecordedFit::Reported(328, number); }
};

FitCase Model(const char* name, VarianceModelType type) {
  FitCase c;
  c.name = name;
  c.type = type;
  return c;
}

// A point inside the model's region, away from the maximum: the variance
// parameters at plain values, the mean at least squares.
std::vector<double> PlainPoint(const FitCase& c, const FitData& d) {
  if (c.type == VarianceModelType::kEgarch) {
    // ln h = c + alpha (theta z + |z| - E|z|) + beta ln h(t-1): ln h settles
    // near ln(mse).
    return {d.ols[0], d.ols[1], 0.5 * std::log(d.mse), 0.1, 0.5, -0.2};
  }
  return {d.ols[0], d.ols[1], 0.5 * d.mse, 0.1, 0.5};
}

struct RunEndCase {
  const char* name;
  VarianceModelType type;
  Termination termination;
};

void PrintTo(const RunEndCase& c, std::ostream* out) { *out << c.name; }

// The fit of a stand-in engine that moved (one iteration) to the plain
// point and ended there with the given termination, short of every limit.
struct EngineEnd {
  std::vector<double> stop;
  double ll = 0;
  variance::GarchEstimationResult result;
};

EngineEnd FitEndingAtThePlainPoint(KeptFit& f, Termination termination) {
  EngineEnd end;
  end.stop = PlainPoint(f.c, f.d);
  end.ll = OracleLogLikelihood(f.c, f.d, end.stop);
  variance_test::FixedAnswerEngine engine(end.stop, -end.ll, termination);
  f.request.engine = &engine;
  end.result = variance_test::EstimateGarchReporting(f.request);
  f.request.engine = nullptr;
  return end;
}

class FailedRunKeepsItsPoint : public ::testing::TestWithParam<RunEndCase> {};

TEST_P(FailedRunKeepsItsPoint, EstimatesStandWithTheWarning) {
  const RunEndCase& rc = GetParam();
  KeptFit f(Model(rc.name, rc.type));
  const EngineEnd end = FitEndingAtThePlainPoint(f, rc.termination);
  const std::vector<double>& stop = end.stop;
  const double ll = end.ll;
  ASSERT_TRUE(std::isfinite(ll));
  const variance::GarchEstimationResult& r = end.result;

  ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(r.estimates_stand);
  EXPECT_TRUE(r.ended_short);  // completion 4 for the step
  EXPECT_EQ(r.status_text, OutestStatus::kFailed);
  ASSERT_EQ(r.estimates.size(), stop.size());
  for (std::size_t i = 0; i < stop.size(); ++i)
    EXPECT_NEAR(r.estimates[i], stop[i], 1e-12 * (1 + std::fabs(stop[i]))) << i;
  EXPECT_NEAR(r.log_likelihood, ll, 1e-8 * std::fabs(ll));
  EXPECT_TRUE(r.covariance_computed);
  EXPECT_TRUE(f.Reported(kFailedPointKeptMessage));
  EXPECT_FALSE(f.Reported(kNoEstimatesMessage));
  // The covariance is taken at a point not shown to be a maximum.
  EXPECT_TRUE(f.Reported(559));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedRunKeepsItsPoint,
    ::testing::Values(
        RunEndCase{"GarchObjectiveFailedAtLastPoint", VarianceModelType::kGarch,
                   Termination::kObjectiveFailedAtSolution},
        RunEndCase{"GarchDerivativesFailedAtLastPoint", VarianceModelType::kGarch,
                   Termination::kDerivativesFailedAtSolution},
        RunEndCase{"GarchFlaggedEvaluation", VarianceModelType::kGarch, Termination::kFlaggedEvaluation},
        RunEndCase{"GarchLimitCodeShortOfTheLimits", VarianceModelType::kGarch,
                   Termination::kIterationOrCallLimit},
        RunEndCase{"EgarchObjectiveFailedAtLastPoint", VarianceModelType::kEgarch,
                   Termination::kObjectiveFailedAtSolution},
        RunEndCase{"EgarchDerivativesFailedAtLastPoint", VarianceModelType::kEgarch,
                   Termination::kDerivativesFailedAtSolution},
        RunEndCase{"EgarchFlaggedEvaluation", VarianceModelType::kEgarch, Termination::kFlaggedEvaluation},
        RunEndCase{"EgarchLimitCodeShortOfTheLimits", VarianceModelType::kEgarch,
                   Termination::kIterationOrCallLimit}),
    [](const ::testing::TestParamInfo<RunEndCase>& test_case) { return std::string(test_case.param.name); });

// The engine stopped at MAXTIME=: a limit the user set, as MAXITER= is. The
// point stands with the limit's status, never as a failed run (it once
// read as one, with the failed run's warning 328/143).
class TimeLimitKeepsItsPoint : public ::testing::TestWithParam<RunEndCase> {};

TEST_P(TimeLimitKeepsItsPoint, EstimatesStandAtTheLimit) {
  const RunEndCase& rc = GetParam();
  KeptFit f(Model(rc.name, rc.type));
  const EngineEnd end = FitEndingAtThePlainPoint(f, rc.termination);
  ASSERT_TRUE(std::isfinite(end.ll));
  const variance::GarchEstimationResult& r = end.result;

  ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(r.ended_short);  // completion 4 for the step
  EXPECT_TRUE(r.limit_reached);
  EXPECT_EQ(r.status_text, OutestStatus::kIterationLimit);
  EXPECT_EQ(r.convergence.reason, variance::RunEndReason::kTimeLimit);
  ASSERT_EQ(r.estimates.size(), end.stop.size());
  for (std::size_t i = 0; i < end.stop.size(); ++i)
    EXPECT_NEAR(r.estimates[i], end.stop[i], 1e-12 * (1 + std::fabs(end.stop[i]))) << i;
  EXPECT_NEAR(r.log_likelihood, end.ll, 1e-8 * std::fabs(end.ll));
  EXPECT_TRUE(r.covariance_computed);
  EXPECT_FALSE(f.Reported(kFailedPointKeptMessage));
  EXPECT_FALSE(f.Reported(kNoEstimatesMessage));
  EXPECT_TRUE(f.Reported(559));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TimeLimitKeepsItsPoint,
    ::testing::Values(RunEndCase{"GarchTimeLimit", VarianceModelType::kGarch, Termination::kTimeLimit},
                      RunEndCase{"EgarchTimeLimit", VarianceModelType::kEgarch, Termination::kTimeLimit}),
    [](const ::testing::TestParamInfo<RunEndCase>& test_case) { return std::string(test_case.param.name); });

// Ends that leave no point to keep: an infeasible one, or a point where
// the likelihood cannot be evaluated.
class FailedRunWithoutAPoint : public ::testing::TestWithParam<RunEndCase> {};

TEST_P(FailedRunWithoutAPoint, HasNoEstimates) {
  const RunEndCase& rc = GetParam();
  KeptFit f(Model(rc.name, rc.type));
  f.request.printing = false;  // the log has the reason
  const EngineEnd end = FitEndingAtThePlainPoint(f, rc.termination);
  ASSERT_TRUE(std::isfinite(end.ll));
  const variance::GarchEstimationResult& r = end.result;
  EXPECT_NE(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_FALSE(r.estimates_stand);
  EXPECT_EQ(r.status_text, OutestStatus::kFailed);
  EXPECT_TRUE(f.Reported(kNoEstimatesMessage));
  EXPECT_FALSE(f.Reported(kFailedPointKeptMessage));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedRunWithoutAPoint,
    ::testing::Values(RunEndCase{"GarchNotFeasible", VarianceModelType::kGarch, Termination::kNotFeasible},
                      RunEndCase{"GarchInfeasibleStart", VarianceModelType::kGarch,
                                 Termination::kInfeasibleStart},
                      RunEndCase{"EgarchNotFeasible", VarianceModelType::kEgarch, Termination::kNotFeasible}),
    [](const ::testing::TestParamInfo<RunEndCase>& test_case) { return std::string(test_case.param.name); });

TEST(FailedRunWithoutAPoint, WhereTheLikelihoodFailsHasNoEstimates) {
  // The run failed at a point where the variance is negative: the
  // likelihood is not finite there, and nothing can stand.
  KeptFit f(Model("Garch11", VarianceModelType::kGarch));
  const std::vector<double> stop = {f.d.ols[0], f.d.ols[1], -1.0, 0.0, 0.0};
  ASSERT_FALSE(std::isfinite(OracleLogLikelihood(f.c, f.d, stop)));
  variance_test::FixedAnswerEngine engine(stop, 1234.5, Termination::kObjectiveFailedAtSolution);
  f.request.engine = &engine;
  f.request.printing = false;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_FALSE(r.estimates_stand);
  EXPECT_TRUE(f.Reported(kNoEstimatesMessage));
}

// The covariance's derivatives fail at the estimates: they stand, with
// their likelihood, and only the standard errors are missing. (For GARCH,
// the covariance that cannot be formed is the one whose ARCH(infinity)
// weights cannot, below.)
struct DerivativeCase {
  const char* name;
  VarianceModelType type;
  std::int32_t covest;
  bool at_limit;  // the run stopped at MAXITER= (else converged)
};

void PrintTo(const DerivativeCase& c, std::ostream* out) { *out << c.name; }

// An EGARCH point where the likelihood is finite but a difference step of
// the Hessian fails on both sides: the ARCH coefficient is 0, so theta,
// which it multiplies, has no effect, and is huge; a step of the ARCH
// coefficient either way takes the variance out of its range.
std::vector<double> DerivativeFailurePoint(const FitData& d) {
  constexpr double kHuge = 1e200;
  return {d.ols[0], d.ols[1], 0.5 * std::log(d.mse), 0.0, 0.5, kHuge};
}

class CovarianceDerivativesFail : public ::testing::TestWithParam<DerivativeCase> {};

TEST_P(CovarianceDerivativesFail, EstimatesStandWithoutStandardErrors) {
  const DerivativeCase& dc = GetParam();
  KeptFit f(Model(dc.name, dc.type));
  f.request.covariance.covest_code = dc.covest;
  const std::vector<double> stop = DerivativeFailurePoint(f.d);
  const double ll = OracleLogLikelihood(f.c, f.d, stop);
  ASSERT_TRUE(std::isfinite(ll));
  variance_test::FixedAnswerEngine engine(
      stop, -ll, dc.at_limit ? Termination::kIterationOrCallLimit : Termination::kSuccess);
  if (dc.at_limit) f.request.max_iterations = 1;  // the engine's one iteration reaches it
  f.request.engine = &engine;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);

  ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(r.estimates_stand);
  EXPECT_FALSE(r.covariance_computed);
  EXPECT_TRUE(r.ended_short);
  ASSERT_FALSE(r.covariance.empty());
  for (const double v : r.covariance) EXPECT_TRUE(IsMissingValue(v));
  EXPECT_NEAR(r.log_likelihood, ll, 1e-8 * std::fabs(ll));
  EXPECT_EQ(r.df_parameters, static_cast<int>(stop.size()) - r.active_count);
  EXPECT_TRUE(std::isfinite(r.criteria.aic));
  EXPECT_TRUE(f.Reported(kCovarianceMissingMessage));
  EXPECT_EQ(r.status_text, dc.at_limit ? OutestStatus::kIterationLimit : OutestStatus::kConverged);
}

INSTANTIATE_TEST_SUITE_P(
    Fits, CovarianceDerivativesFail,
    ::testing::Values(DerivativeCase{"EgarchConverged", VarianceModelType::kEgarch, 1, false},
                      DerivativeCase{"EgarchAtMaxiter", VarianceModelType::kEgarch, 1, true},
                      DerivativeCase{"EgarchAtMaxiterCovestHessian", VarianceModelType::kEgarch, 2, true},
                      DerivativeCase{"EgarchAtMaxiterCovestQml", VarianceModelType::kEgarch, 3, true}),
    [](const ::testing::TestParamInfo<DerivativeCase>& test_case) {
      return std::string(test_case.param.name);
    });

TEST(CovarianceDerivativesFail, GarchWeightsNotFormedAtTheEstimatesKeepThem) {
  // GARCH(1,2) whose GARCH polynomial 1 - 0.2 z + 0.5 z^2 has complex
  // roots: the ARCH(infinity) weights cannot be formed there, so which
  // constraints bind (and the covariance) is unknown; the estimates, with
  // a finite likelihood, stand without standard errors.
  FitCase c = Model("Garch12", VarianceModelType::kGarch);
  c.garch = {1, 2};
  KeptFit f(c);
  const std::vector<double> stop = {f.d.ols[0], f.d.ols[1], 0.8 * f.d.mse, 0.1, 0.2, -0.5};
  const double ll = OracleLogLikelihood(f.c, f.d, stop);
  ASSERT_TRUE(std::isfinite(ll));
  variance_test::FixedAnswerEngine engine(stop, -ll);
  f.request.engine = &engine;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_FALSE(r.covariance_computed);
  EXPECT_TRUE(r.ended_short);
  for (const double v : r.covariance) EXPECT_TRUE(IsMissingValue(v));
  EXPECT_TRUE(f.Reported(kCovarianceMissingMessage));
}

}  // namespace
}  // namespace kestrel::garch_fit::kept_point
