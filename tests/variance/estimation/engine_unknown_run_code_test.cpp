// A run of the host's engine that answers a code the bridge does not define
// is a failed run: the model's estimates do not stand, its status is the
// bridge's own failure status, and an error names the code. Such a code once
// read as a convergence (any positive one) and the model was reported as
// estimated.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "garch_fit_cases.h"
#include "tests/support/bridge_step.h"
#include "variance/bridge_status.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

// The engine runs as it would, then answers the code under test.
const nuv::EngineBridgeOperations* g_engine = nullptr;
int g_answered_code = 0;

int RunThenAnswer(nuv::EngineBridgeRecord* bridge) {
  g_engine->run(bridge);
  return g_answered_code;
}

struct CodeCase {
  const char* name;
  int code;
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

class EngineUnknownRunCode : public ::testing::TestWithParam<CodeCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(EngineUnknownRunCode, RunFailsAndTheCodeIsNamed) {
  ASSERT_TRUE(step_.loaded());
  nuv::EngineBridgeRecord* bridge = step_.bridge();
  const nuv::EngineBridgeOperations* engine = bridge->operations;
  nuv::EngineBridgeOperations answering = *engine;
  answering.run = &RunThenAnswer;
  g_engine = engine;
  g_answered_code = GetParam().code;
  bridge->operations = &answering;

  const FitCase c = GarchModelTable().front();
  const FitData d = FitTableDataFor(c);
  std::vector<ReportedMessage> reported;
  variance::EngineBridgeSettings settings;
  settings.bridge = bridge;
  settings.findings = [&reported](const Findings& found) {
    for (const Finding& finding : found.Items()) reported.push_back(finding.AsReported());
  };
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  // The request views the start values: they live as long as the fit.
  const std::vector<double> preliminary = PreliminaryFor(c, d);
  request.start = preliminary;
  request.engine = &solver;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  bridge->operations = engine;

  EXPECT_TRUE(solver.ran());
  EXPECT_FALSE(result.estimates_stand);
  EXPECT_NE(result.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(solver.BridgeStatus(), variance::Code(variance::BridgeSetUpFailure::kUnknownRunResult));
  // 688/31: the engine ended its run with code %d.
  int named = 0;
  for (const ReportedMessage& message : reported) {
    if (message.group != 688 || message.number != 31) continue;
    ++named;
    ASSERT_EQ(message.argument_count, 1u);
    ASSERT_TRUE(std::holds_alternative<int>(message.arguments[0]));
    EXPECT_EQ(std::get<int>(message.arguments[0]), GetParam().code);
  }
  EXPECT_EQ(named, 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineUnknownRunCode,
                         ::testing::Values(CodeCase{"PositiveOne", 1}, CodeCase{"PositiveSeven", 7},
                                           CodeCase{"NegativeEleven", -11}, CodeCase{"NegativeLarge", -5000}),
                         [](const ::testing::TestParamInfo<CodeCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::garch_fit
