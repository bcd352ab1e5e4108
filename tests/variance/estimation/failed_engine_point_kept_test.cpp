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
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/nuvnlobr/engine_bridge.h"
#include "host/extensions/registry.h"
#include "interface/engine_bridge.h"
#include "tests/support/program_fixture.h"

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
