// The engine bridge hands its findings over at the end of each phase of a
// solve: the set-up's (here IGNORE_NONLIN$, 328/138) before the engine's own
// set-up and run, which write to the log as they go; nothing else until the
// solve ends.
#include <gtest/gtest.h>

#include <vector>

#include "garch_fit_cases.h"
#include "module/host/findings.h"
#include "tests/support/bridge_step.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

// What had been handed over when the engine's set-up and run were called.
const nuv::EngineBridgeOperations* g_phase_engine = nullptr;
const std::vector<int>* g_handed = nullptr;
std::vector<int> g_handed_at_set_up;
std::vector<int> g_handed_at_run;

int SetUpAfterLooking(nuv::EngineBridgeRecord* bridge, int n) {
  g_handed_at_set_up = *g_handed;
  return g_phase_engine->set_up(bridge, n);
}

int RunAfterLooking(nuv::EngineBridgeRecord* bridge) {
  g_handed_at_run = *g_handed;
  return g_phase_engine->run(bridge);
}

TEST(EnginePhaseFindings, TheSetUpsFindingsAreHandedOverBeforeTheEngineSetsUp) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  nuv::EngineBridgeRecord* bridge = step.bridge();
  const nuv::EngineBridgeOperations* engine = bridge->operations;
  nuv::EngineBridgeOperations looking = *engine;
  looking.set_up = &SetUpAfterLooking;
  looking.run = &RunAfterLooking;
  g_phase_engine = engine;

  // GARCH(2,1): one nonlinear constraint on the ARCH(infinity) weights.
  FitCase c;
  c.name = "Garch21";
  c.arch = {1, 2};
  const FitData d = FitTableDataFor(c);
  std::vector<int> handed;  // the numbers handed over so far, in order
  int hand_overs = 0;
  g_handed = &handed;
  variance::EngineBridgeSettings settings;
  settings.bridge = bridge;
  settings.ignore_nonlinear = true;
  settings.findings = [&](const Findings& found) {
    ++hand_overs;
    for (const Finding& finding : found.Items()) handed.push_back(finding.group * 10000 + finding.number);
  };
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> preliminary = PreliminaryFor(c, d);
  request.start = preliminary;
  request.engine = &solver;
  bridge->operations = &looking;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  bridge->operations = engine;

  ASSERT_TRUE(solver.ran());
  EXPECT_TRUE(result.estimates_stand);
  const std::vector<int> ignored = {328 * 10000 + 138};
  EXPECT_EQ(g_handed_at_set_up, ignored);
  EXPECT_EQ(g_handed_at_run, ignored);
  EXPECT_EQ(handed, ignored) << "a run that ends as it should finds nothing more";
  EXPECT_EQ(hand_overs, 1) << "an empty phase is not handed over";
}

}  // namespace
}  // namespace kestrel::garch_fit
