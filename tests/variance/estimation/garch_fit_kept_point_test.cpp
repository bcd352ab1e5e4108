// What a failed or stopped run keeps: its last point and the warning, or no
// estimates when there is none; estimates without standard errors when the
// covariance's derivatives fail; the completion and output rows through the
// host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/nuvnlobr/engine_bridge.h"
#include "host/extensions/registry.h"
#include "interface/engine_bridge.h"
#include "kernels/vector_kernels.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/fixed_answer_engine.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"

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

std::string RunEndName(const ::testing::TestParamInfo<RunEndCase>& test_case) {
  return std::string(test_case.param.name);
}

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

// The engine's end stands: its point as the estimates, the likelihood
// there, and a covariance.
void ExpectTheEndStands(const EngineEnd& end) {
  const variance::GarchEstimationResult& r = end.result;
  ASSERT_EQ(r.estimates.size(), end.stop.size());
  for (std::size_t i = 0; i < end.stop.size(); ++i)
    EXPECT_NEAR(r.estimates[i], end.stop[i], 1e-12 * (1 + std::fabs(end.stop[i]))) << i;
  EXPECT_NEAR(r.log_likelihood, end.ll, 1e-8 * std::fabs(end.ll));
  EXPECT_TRUE(r.covariance_computed);
}

class FailedRunKeepsItsPoint : public ::testing::TestWithParam<RunEndCase> {};

TEST_P(FailedRunKeepsItsPoint, EstimatesStandWithTheWarning) {
  const RunEndCase& rc = GetParam();
  KeptFit f(Model(rc.name, rc.type));
  const EngineEnd end = FitEndingAtThePlainPoint(f, rc.termination);
  ASSERT_TRUE(std::isfinite(end.ll));
  const variance::GarchEstimationResult& r = end.result;

  ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(r.estimates_stand);
  EXPECT_TRUE(r.ended_short);  // completion 4 for the step
  EXPECT_EQ(r.status_text, OutestStatus::kFailed);
  ASSERT_NO_FATAL_FAILURE(ExpectTheEndStands(end));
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
    RunEndName);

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
  ASSERT_NO_FATAL_FAILURE(ExpectTheEndStands(end));
  EXPECT_FALSE(f.Reported(kFailedPointKeptMessage));
  EXPECT_FALSE(f.Reported(kNoEstimatesMessage));
  EXPECT_TRUE(f.Reported(559));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TimeLimitKeepsItsPoint,
    ::testing::Values(RunEndCase{"GarchTimeLimit", VarianceModelType::kGarch, Termination::kTimeLimit},
                      RunEndCase{"EgarchTimeLimit", VarianceModelType::kEgarch, Termination::kTimeLimit}),
    RunEndName);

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
    RunEndName);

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

// A GARCH or EGARCH fit whose engine fails after it has reached a point
// with a finite likelihood keeps that point: the step ends with completion
// 4 (not 1012), the log warns that the run failed there, the estimates are
// printed and written to OUTEST, and the OUTPUT data set has its rows. Only
// an end that leaves no usable point (an infeasible one, or a problem the
// engine found not set up) has no estimates. The same holds when the
// covariance's derivatives fail at the estimates: they are kept, without
// standard errors.
//
// The host's engine runs as it would and then answers the end under test
// (its entry routine is replaced for the test: the real one, with a run
// operation that answers the code).
namespace failed_engine_point_kept {
namespace {

using nuv::BridgeRunResult;
using testing_support::ExactNumber;

constexpr int kRows = 200;

// What the engine does after its real run.
struct EngineAnswer {
  int code = 0;
  // Overwrite the solution: the ARCH coefficient to 0 and the parameter
  // it multiplies (EGARCH's theta, the last) to a huge value, where the
  // likelihood is finite but a difference step of the Hessian fails on
  // both sides.
  bool derivative_failure_point = false;
};

EngineAnswer g_answer;
const nuv::EngineBridgeOperations* g_real = nullptr;
nuv::EngineBridgeOperations g_answering{};

int RunThenAnswer(nuv::EngineBridgeRecord* bridge) {
  const int real = g_real->run(bridge);
  if (g_answer.derivative_failure_point) {
    auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
    double* x = problem->result->result_vector;
    // Intercept, x, ARCH0, ARCH1, GARCH1, THETA.
    x[3] = 0.0;
    x[5] = 1e200;
    return real;
  }
  return g_answer.code;
}

int AnsweringEntry(nuv::EngineBridgeRecord* bridge, std::int64_t* word) {
  const int entered = nuvhost::nuvnlobr::Enter(bridge, word);
  if (entered != 0 || bridge->operations == nullptr) return entered;
  g_real = bridge->operations;
  g_answering = *g_real;
  g_answering.run = &RunThenAnswer;
  bridge->operations = &g_answering;
  return 0;
}

struct KeptCase {
  const char* name;
  const char* variance;  // GARCH= of the MODEL statement
  EngineAnswer answer;
  int completion;
  int warning;  // the catalogue number (group 328) of the WARNING the log must hold
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

// When the engine stops short, the procedure's own optimizer is run from the
// same start and its end replaces the engine's when it converges at least
// as high. MAXITER=3 stops that run short of a maximum, so the engine's own
// end stands: the cases below show what is kept of it.
constexpr const char* kGarch = "garch=(q=1,p=1) maxiter=3";
constexpr const char* kEgarch = "garch=(q=1,p=1,type=egarch) maxiter=3";
// Without the limit the own optimizer converges and its estimates are shown.
constexpr const char* kGarchUnlimited = "garch=(q=1,p=1)";
constexpr int kFailedPointKept = 143;
constexpr int kCovarianceMissing = 557;
constexpr int kCovarianceNotAtMaximum = 559;
constexpr int kNotEstimated = 104;
constexpr int kOwnOptimiserUsed = 558;

int Code(BridgeRunResult r) { return nuv::BridgeRunCode(r); }

const KeptCase kCases[] = {
    {"GarchEvaluationFailed", kGarch, {Code(BridgeRunResult::kEvaluationFailed), false}, 4, kFailedPointKept},
    // MAXTIME= is a limit the user set: the point stands as at MAXITER=,
    // with the covariance's warning, not the failed run's.
    {"GarchTimeLimit", kGarch, {Code(BridgeRunResult::kTimeLimit), false}, 4, kCovarianceNotAtMaximum},
    {"EgarchEvaluationFailed",
     kEgarch,
     {Code(BridgeRunResult::kEvaluationFailed), false},
     4,
     kFailedPointKept},
    {"EgarchTimeLimit", kEgarch, {Code(BridgeRunResult::kTimeLimit), false}, 4, kCovarianceNotAtMaximum},
    {"EgarchCovarianceDerivativesFail", kEgarch, {0, true}, 4, kCovarianceMissing},
    // No usable point: the model has no estimates.
    {"GarchInfeasible", kGarch, {Code(BridgeRunResult::kInfeasible), false}, 1012, kNotEstimated},
    {"EgarchNotSetUp", kEgarch, {Code(BridgeRunResult::kNotSetUp), false}, 1012, kNotEstimated},
    // The own optimizer, run after the engine failed, converges: its fit stands.
    {"GarchEvaluationFailedOwnOptimiserConverges",
     kGarchUnlimited,
     {Code(BridgeRunResult::kEvaluationFailed), false},
     0,
     kOwnOptimiserUsed},
};

class FailedEnginePointKept : public testing_support::ProgramTest,
                              public ::testing::WithParamInterface<KeptCase> {
 protected:
  FailedEnginePointKept() : ProgramTest("failed_engine_point_kept") {
    std::ofstream data(directory_ / "series.csv");
    data << "y,x\n";
    // A deterministic series with changing spread around 1 + 0.5 x.
    double e = 0;
    for (int t = 0; t < kRows; ++t) {
      const double x = std::cos(0.37 * t) * 2 + 0.01 * t;
      e = 0.3 * e + std::sin(1.9 * t + 0.2) * (1.0 + 0.8 * std::abs(std::sin(0.05 * t)));
      data << ExactNumber(1 + 0.5 * x + e) << ',' << ExactNumber(x) << '\n';
    }
    replaced_ = nuvhost::ReplaceHostModuleEntry("nuvnlobr",
                                                reinterpret_cast<nuv::ServiceRoutine>(&AnsweringEntry));
    g_answer = GetParam().answer;
  }
  ~FailedEnginePointKept() override { nuvhost::ReplaceHostModuleEntry("nuvnlobr", replaced_); }

  std::vector<std::string> Lines(const std::string& member) const {
    std::ifstream in(directory_ / (member + ".csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static bool Logged(const nuvhost::StepRecord& step, nuvhost::LogLevel level, int number) {
    for (const auto& entry : step.log) {
      if (entry.level == level && entry.group == 328 && entry.number == number) return true;
    }
    return false;
  }

  nuv::ServiceRoutine replaced_ = nullptr;
};

TEST_P(FailedEnginePointKept, CompletionWarningAndOutputRows) {
  const KeptCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series outest=est; model y = x / ") +
                                        c.variance + "; output out=out p=p r=r cev=v; run;");
  EXPECT_EQ(step.completion, c.completion);
  const nuvhost::LogLevel level = c.completion == 0   ? nuvhost::LogLevel::Note
                                  : c.completion == 4 ? nuvhost::LogLevel::Warning
                                                      : nuvhost::LogLevel::Error;
  EXPECT_TRUE(Logged(step, level, c.warning));
  const std::vector<std::string> outest = Lines("est");
  const std::vector<std::string> output = Lines("out");
  // The least-squares estimates come first in either case; the
  // likelihood's follow when they stand.
  const std::size_t estimate_tables = Named(step, "ParameterEstimates").size();
  if (c.completion < 1000) {
    EXPECT_EQ(estimate_tables, 2u);
    // OUTEST: the header and the model's row; OUTPUT: a row per row.
    EXPECT_EQ(outest.size(), 2u);
    EXPECT_EQ(output.size(), static_cast<std::size_t>(kRows) + 1);
  } else {
    EXPECT_EQ(estimate_tables, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, FailedEnginePointKept, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeptCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace failed_engine_point_kept
