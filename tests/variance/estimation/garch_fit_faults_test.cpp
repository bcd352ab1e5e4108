// EstimateGarch where a literal reading of the estimation steps goes wrong,
// each with the fixture that shows it: PGARCH's power kept above 0, a
// failing covariance that leaves only missing values, one restriction row
// per relation, an EGARCH run stopped at its limit whose covariance is the
// inverse of the difference Hessian; and the iteration history, the call
// limits of MAXITER= and the weight constraints of the published models.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "tests/host_extensions/robust_covariance_oracle.h"
#include "tests/variance/fixed_answer_engine.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

constexpr int kFaultRows = 500;
constexpr unsigned kFaultSeed = 1357;

struct FaultFit : RecordedFit {
  explicit FaultFit(const FitCase& model) : RecordedFit(model, kFaultRows, kFaultSeed) {}
};

FitCase Model(const char* name, VarianceModelType type = VarianceModelType::kGarch) {
  FitCase c;
  c.name = name;
  c.type = type;
  return c;
}

TEST(GarchFitFaults, PowerGarchKeepsItsPowerAboveZero) {
  // A start at lambda = 0 (h = S^(1/lambda) is not defined there) is moved
  // to the bound 1.05e-8 before the first evaluation, with note 549/10.
  FaultFit f(Model("Pgarch", VarianceModelType::kPgarch));
  const double c0 = f.d.mse;
  const std::vector<double> initial = {f.d.ols[0], f.d.ols[1], c0, 0.1, 0.0, 0.5, 0.0};
  f.request.initial = initial;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  const int lambda = 6;
  EXPECT_GE(r.estimates[lambda], variance::kPositiveMargin);
  EXPECT_TRUE(f.Reported(549, 10));
  EXPECT_TRUE(std::isfinite(r.log_likelihood));
}

// An estimator that refuses every request.
int RefuseCompute(CovarianceEstimator* /*self*/, CovarianceRequestRecord* /*request*/) { return 1; }

TEST(GarchFitFaults, AFailingCovarianceLeavesOnlyMissingValues) {
  FaultFit f(Model("Garch11"));
  const variance::GarchEstimationResult good = variance_test::EstimateGarchReporting(f.request);
  ASSERT_TRUE(good.covariance_computed);
  EXPECT_FALSE(good.ended_short);
  CovarianceEstimator estimator{};
  estimator.compute = &RefuseCompute;
  CovarianceRequestRecord record{};
  f.request.covariance.covest_code = kCovestExtensionFirst;
  f.request.covariance_estimator = &estimator;
  f.request.covariance_request = &record;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);  // the estimates stand
  EXPECT_FALSE(r.covariance_computed);
  // Estimates without standard errors end the step with its warning status.
  EXPECT_TRUE(r.ended_short);
  ASSERT_EQ(r.covariance.size(), good.covariance.size());
  for (double v : r.covariance) EXPECT_TRUE(IsMissingValue(v));
  EXPECT_TRUE(f.Reported(328, kCovarianceUnavailableMessage));
  EXPECT_TRUE(f.Reported(328, 557));
  // Without the extension loaded the same.
  f.messages.clear();
  f.request.covariance_estimator = nullptr;
  const variance::GarchEstimationResult none = variance_test::EstimateGarchReporting(f.request);
  EXPECT_FALSE(none.covariance_computed);
  for (double v : none.covariance) EXPECT_TRUE(IsMissingValue(v));
  EXPECT_TRUE(f.Reported(328, kCovarianceUnavailableMessage));
}

TEST(GarchFitFaults, EveryRestrictionRelationIsARow) {
  // Two relations (as one RESTRICT statement with two equations would give):
  // b0 + b1 = 1.5 and b0 - b1 = 0.3, both held at the estimates.
  FaultFit f(Model("Garch11"));
  const std::vector<double> first = {1.0, 1.0, 0.0, 0.0, 0.0};
  const std::vector<double> second = {1.0, -1.0, 0.0, 0.0, 0.0};
  const std::vector<variance::RestrictionRelation> relations = {
      {first, variance::RelationKind::kEqual, 1.5}, {second, variance::RelationKind::kEqual, 0.3}};
  f.request.restrictions = relations;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_NEAR(r.estimates[0], 0.9, 1e-10);
  EXPECT_NEAR(r.estimates[1], 0.6, 1e-10);
  EXPECT_EQ(r.active_count, 2);
  EXPECT_EQ(r.df_parameters, 3);
}

// The covariance (packed) is the inverse of the oracle's difference Hessian
// at the estimates, each element within 3e-3 of sqrt(v_ii v_jj).
void ExpectInverseOfTheHessian(const FaultFit& f, const variance::GarchEstimationResult& r) {
  const int n = static_cast<int>(r.estimates.size());
  covariance_oracle::Dense h(n, n);
  h.v = OracleHessian(f.c, f.d, r.estimates);
  const covariance_oracle::Dense want = covariance_oracle::Inverse(h);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double scale = std::sqrt(std::fabs(want(i, i) * want(j, j)));
      EXPECT_NEAR(r.covariance[Z(i) * Z(i + 1) / 2 + Z(j)], want(i, j), 3e-3 * scale) << i << "," << j;
    }
}

TEST(GarchFitFaults, EgarchStoppedAtItsLimitTakesTheInverseOfTheHessian) {
  FaultFit f(Model("Egarch", VarianceModelType::kEgarch));
  f.request.max_iterations = 3;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(r.limit_reached);
  ASSERT_TRUE(r.covariance_computed);
  ExpectInverseOfTheHessian(f, r);
}

TEST(GarchFitFaults, EgarchConvergedUnderQuasiNewtonTakesTheHessian) {
  FaultFit f(Model("Egarch", VarianceModelType::kEgarch));
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_FALSE(r.limit_reached);
  ASSERT_TRUE(r.covariance_computed);
  // The inverse difference Hessian, as every other EGARCH case takes it,
  // not the quasi-Newton approximation the run left (once within a factor
  // 2 of it only: an update is built to find the maximum, not to measure
  // the curvature there).
  ExpectInverseOfTheHessian(f, r);
  // Nothing stood in for the Hessian.
  EXPECT_FALSE(f.Reported(messages::kWeakApproximation.group, messages::kWeakApproximation.number));
}

// Records the iteration history.
struct HistoryRecorder final : variance::GarchIterationSink {
  struct Entry {
    int iteration;
    double log_likelihood;
    std::vector<double> parameters;
  };
  std::vector<Entry> rows;
  std::vector<std::array<double, 2>> startup;
  void Row(const variance::LikelihoodIterationRow& row) override {
    rows.push_back({row.iteration, row.log_likelihood, {row.parameters.begin(), row.parameters.end()}});
    startup.push_back(row.startup_values);
  }
};

TEST(GarchFitFaults, TheIterationHistoryShowsTheStartAndEveryIteration) {
  FaultFit f(Model("Garch11"));
  HistoryRecorder history;
  f.request.history = &history;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_GE(history.rows.size(), 2u);
  EXPECT_EQ(history.rows.front().iteration, 0);
  EXPECT_EQ(history.rows.front().parameters[2], f.d.mse);  // the start: omega = MSE
  EXPECT_EQ(static_cast<int>(history.rows.size()), r.iterations + 1);
  for (std::size_t i = 0; i < history.rows.size(); ++i) {
    const HistoryRecorder::Entry& row = history.rows[i];
    EXPECT_EQ(row.iteration, static_cast<int>(i));
    const double oracle = OracleLogLikelihood(f.c, f.d, row.parameters);
    EXPECT_NEAR(row.log_likelihood, oracle, 1e-9 * std::fabs(oracle)) << i;
    if (i > 0) {
      EXPECT_GE(row.log_likelihood, history.rows[i - 1].log_likelihood - 1e-9 * std::fabs(oracle));
    }
  }
  EXPECT_NEAR(history.rows.back().log_likelihood, r.log_likelihood, 1e-9 * std::fabs(r.log_likelihood));
  // Each row's start-up values at its parameters (NELSONCAO: s0 = MSE and
  // (omega + s0 alpha) / (1 - beta)).
  for (std::size_t i = 0; i < history.rows.size(); ++i) {
    const std::vector<double>& x = history.rows[i].parameters;
    EXPECT_EQ(history.startup[i][0], f.d.mse) << i;
    const double h0 = (x[2] + f.d.mse * x[3]) / (1 - x[4]);
    EXPECT_NEAR(history.startup[i][1], h0, 1e-12 * h0) << i;
  }
}

TEST(GarchFitFaults, MaxiterSetsTheCallLimitOfTheRun) {
  FaultFit f(Model("Garch11"));
  for (const auto& [maxiter, calls] : {std::pair{24, 2500.0}, {25, 2500.0}, {70, 7000.0}, {71, 7000.0}}) {
    f.request.max_iterations = maxiter;
    EXPECT_EQ(variance_test::EstimateGarchReporting(f.request).call_limit, calls) << maxiter;
  }
}

TEST(GarchFitFaults, ArchLagsOneToThreeWithOneGarchLagHoldTwoWeightsNonnegative) {
  // The estimates keep the weights psi_1 and psi_2 >= 0 (the two nonlinear
  // constraints of the run) and beta in [0, 1 - eps].
  FitCase c = Model("Arch3Garch1");
  c.arch = {1, 2, 3};
  FaultFit f(c);
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  const std::vector<double> psi = ArchWeights(f.c, r.estimates, 2);
  EXPECT_GE(psi[1], -1e-8);
  EXPECT_GE(psi[2], -1e-8);
  EXPECT_GE(r.estimates[6], 0.0);
  EXPECT_LE(r.estimates[6], variance::kBelowOne);
}

TEST(GarchFitFaults, AFailedFinalEvaluationLeavesMinusTheObjectiveAsTheLogLikelihood) {
  // A run that ends where the variance is negative: the final evaluation
  // fails there, and the log-likelihood is minus the run's objective (the
  // optimiser minimises -log L), never the objective itself.
  FaultFit f(Model("Garch11"));
  const std::vector<double> stop = {f.d.ols[0], f.d.ols[1], -1.0, 0.0, 0.0};
  ASSERT_FALSE(std::isfinite(OracleLogLikelihood(f.c, f.d, stop)));
  constexpr double kObjective = 1234.5;
  variance_test::FixedAnswerEngine engine(stop, kObjective);
  f.request.engine = &engine;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_TRUE(r.estimates_stand);
  EXPECT_EQ(r.log_likelihood, -kObjective);
  // An objective the run could not form leaves the log-likelihood missing.
  variance_test::FixedAnswerEngine lost(stop, MissingValue());
  f.request.engine = &lost;
  EXPECT_TRUE(IsMissingValue(variance_test::EstimateGarchReporting(f.request).log_likelihood));
}

// A run stopped by a limit where the likelihood cannot be formed: the
// estimates stood there, and the tables showed the statistics of no row
// (log L 0 or minus an objective the run never had there, R-square 1, 0
// observations). The model now has no estimates, the status text says it
// failed, and warning 328/147 says why (printing on or off); the
// convergence table names the limit's point (328/7147).
struct LimitEndCase {
  const char* name;
  bool printing;
};

void PrintTo(const LimitEndCase& c, std::ostream* os) { *os << c.name; }

class LimitAtUnevaluablePoint : public ::testing::TestWithParam<LimitEndCase> {};

TEST_P(LimitAtUnevaluablePoint, LeavesNoEstimatesAndSaysWhy) {
  FaultFit f(Model("Garch11"));
  const std::vector<double> stop = {f.d.ols[0], f.d.ols[1], -1.0, 0.0, 0.0};
  ASSERT_FALSE(std::isfinite(OracleLogLikelihood(f.c, f.d, stop)));
  // The stand-in engine ends after one iteration: MAXITER=1 is reached.
  variance_test::FixedAnswerEngine engine(stop, 0.0, optimizer::Termination::kIterationOrCallLimit);
  f.request.engine = &engine;
  f.request.max_iterations = 1;
  f.request.printing = GetParam().printing;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_FALSE(r.estimates_stand);
  EXPECT_EQ(r.status, variance::DriverStatus::kRunFailed);
  EXPECT_EQ(r.status_text, OutestStatus::kFailed);
  EXPECT_EQ(r.convergence.reason, variance::RunEndReason::kLimitAtUnevaluablePoint);
  EXPECT_TRUE(f.Reported(328, 147));
  EXPECT_EQ(r.convergence_due, GetParam().printing);
  // At a point where the likelihood is finite, the same end keeps its
  // estimates, at the iteration limit.
  f.messages.clear();
  const std::vector<double> plain = {f.d.ols[0], f.d.ols[1], 0.5 * f.d.mse, 0.1, 0.5};
  const double objective = -OracleLogLikelihood(f.c, f.d, plain);
  ASSERT_TRUE(std::isfinite(objective));
  variance_test::FixedAnswerEngine finite(plain, objective, optimizer::Termination::kIterationOrCallLimit);
  f.request.engine = &finite;
  const variance::GarchEstimationResult kept = variance_test::EstimateGarchReporting(f.request);
  ASSERT_TRUE(kept.estimates_stand);
  EXPECT_EQ(kept.status_text, OutestStatus::kIterationLimit);
  EXPECT_NEAR(kept.log_likelihood, -objective, 1e-9 * std::fabs(objective));
  EXPECT_FALSE(f.Reported(328, 147));
}

INSTANTIATE_TEST_SUITE_P(Printing, LimitAtUnevaluablePoint,
                         ::testing::Values(LimitEndCase{"PrintingOn", true},
                                           LimitEndCase{"PrintingOff", false}),
                         [](const ::testing::TestParamInfo<LimitEndCase>& c) {
                           return std::string(c.param.name);
                         });

TEST(GarchFitFaults, ACovarianceWhereTheRunStoppedShortSaysSo) {
  // A run that ends without meeting its criteria (questionable), at the
  // least-squares point with the variance parameters at their starts: the
  // covariance there is not that of a maximum, and a warning says so; the
  // same point handed back as converged has none. With MAXITER=1 the own
  // optimiser, run from the same start after an engine that stopped short,
  // cannot converge either, and the engine's end stands.
  FaultFit f(Model("Garch11"));
  const std::vector<double> stop = {f.d.ols[0], f.d.ols[1], 0.5 * f.d.mse, 0.1, 0.5};
  const double objective = -OracleLogLikelihood(f.c, f.d, stop);
  ASSERT_TRUE(std::isfinite(objective));
  variance_test::FixedAnswerEngine questionable(stop, objective, optimizer::Termination::kNoProgress);
  f.request.engine = &questionable;
  f.request.max_iterations = 1;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_TRUE(r.estimates_stand);
  ASSERT_TRUE(r.covariance_computed);
  EXPECT_EQ(r.status_text, OutestStatus::kWarning);
  EXPECT_TRUE(f.Reported(328, 559));
  EXPECT_FALSE(f.Reported(328, 558));
  EXPECT_EQ(r.estimates, stop);
  f.messages.clear();
  // Within the default limits the own optimiser converges from the start
  // at a higher log-likelihood: its end replaces the engine's, with a note
  // and no warning.
  f.request.max_iterations = variance::GarchEstimationRequest{}.max_iterations;
  const variance::GarchEstimationResult replaced = variance_test::EstimateGarchReporting(f.request);
  ASSERT_TRUE(replaced.covariance_computed);
  EXPECT_EQ(replaced.status_text, OutestStatus::kConverged);
  EXPECT_TRUE(f.Reported(328, 558));
  EXPECT_FALSE(f.Reported(328, 559));
  EXPECT_GT(replaced.log_likelihood, -objective);
  EXPECT_NEAR(replaced.log_likelihood, OracleLogLikelihood(f.c, f.d, replaced.estimates),
              1e-9 * std::fabs(objective));
  f.messages.clear();
  variance_test::FixedAnswerEngine converged(stop, objective);
  f.request.engine = &converged;
  ASSERT_TRUE(variance_test::EstimateGarchReporting(f.request).covariance_computed);
  EXPECT_FALSE(f.Reported(328, 559));
}

}  // namespace
}  // namespace kestrel::garch_fit
