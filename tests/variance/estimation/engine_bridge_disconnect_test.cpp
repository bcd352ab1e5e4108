// A solve through the host's engine bridge points the bridge's records at
// storage of its own (the callback table, the callback context, the
// parameter vector and names). When the engine refuses the problem's set-up
// the solve returns early; the records were once left pointing into the
// finished call's frame, and the next use of the bridge read freed storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "garch_fit_cases.h"
#include "tests/support/bridge_step.h"
#include "variance/bridge_status.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

// What the bridge's records pointed to when the engine was asked to set up.
struct ConnectedRecords {
  bool asked = false;
  int parameter_count = 0;
  const void* callbacks = nullptr;
  const void* run_state = nullptr;
  const void* parameters = nullptr;
  const void* parameter_names = nullptr;
  const void* holder_names = nullptr;
};
ConnectedRecords g_connected;

// An engine whose set-up fails once the solve has connected its records.
int RefusingSetUp(nuv::EngineBridgeRecord* bridge, std::int32_t parameter_count) {
  g_connected.asked = true;
  g_connected.parameter_count = parameter_count;
  g_connected.callbacks = bridge->callbacks;
  g_connected.run_state = bridge->options->run_state;
  g_connected.parameters = bridge->options->parameters;
  g_connected.parameter_names = bridge->options->parameter_names;
  if (const auto* holder = static_cast<const nuv::BridgeOutputHolder*>(bridge->output_holder))
    g_connected.holder_names = holder->names;
  return 1;
}

struct GarchSolve {
  variance::GarchEstimationResult result;
  int bridge_status = 0;
  bool ran = false;
};

// `name_count` names: the solve hands them to the engine when there is one
// for each parameter.
GarchSolve SolveThrough(nuv::EngineBridgeRecord* bridge, int name_count) {
  const FitCase c = GarchModelTable().front();
  const FitData d = FitTableDataFor(c);
  // The request views the start values: they live as long as the fit.
  const std::vector<double> preliminary = PreliminaryFor(c, d);
  variance::EngineBridgeSettings settings;
  settings.bridge = bridge;
  for (int i = 0; i < name_count; ++i) settings.parameter_names.push_back("P" + std::to_string(i));
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  request.start = preliminary;
  request.engine = &solver;
  GarchSolve out;
  out.result = variance::EstimateGarch(request);
  out.bridge_status = solver.BridgeStatus();
  out.ran = solver.ran();
  return out;
}

TEST(EngineBridgeDisconnect, ARefusedSetUpLeavesNoRecordPointingIntoTheSolve) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  nuv::EngineBridgeRecord* bridge = step.bridge();
  const nuv::EngineBridgeOperations* engine = bridge->operations;
  nuv::EngineBridgeOperations refusing = *engine;
  refusing.set_up = &RefusingSetUp;
  bridge->operations = &refusing;
  // A first refused solve tells the parameter count, so that the next one
  // names every parameter.
  g_connected = {};
  SolveThrough(bridge, 0);
  const int n = g_connected.parameter_count;
  ASSERT_GT(n, 0);
  g_connected = {};
  const GarchSolve refused = SolveThrough(bridge, n);
  bridge->operations = engine;

  ASSERT_TRUE(g_connected.asked);
  // The records were connected when the engine was asked ...
  EXPECT_NE(g_connected.callbacks, nullptr);
  EXPECT_NE(g_connected.run_state, nullptr);
  EXPECT_NE(g_connected.parameters, nullptr);
  EXPECT_NE(g_connected.parameter_names, nullptr);
  EXPECT_NE(g_connected.holder_names, nullptr);
  // ... and no longer point anywhere once the solve has returned.
  EXPECT_EQ(bridge->callbacks, nullptr);
  EXPECT_EQ(bridge->options->run_state, nullptr);
  EXPECT_EQ(bridge->options->parameters, nullptr);
  EXPECT_EQ(bridge->options->parameter_names, nullptr);
  const auto* holder = static_cast<const nuv::BridgeOutputHolder*>(bridge->output_holder);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->names, nullptr);
  EXPECT_FALSE(refused.ran);
  EXPECT_FALSE(refused.result.estimates_stand);
  EXPECT_EQ(refused.bridge_status, variance::Code(variance::BridgeSetUpFailure::kSetUpFailed));

  // The same bridge then solves the model as it would have.
  const GarchSolve later = SolveThrough(bridge, n);
  EXPECT_TRUE(later.ran);
  EXPECT_TRUE(later.result.estimates_stand);
  EXPECT_EQ(later.bridge_status, 0);
  EXPECT_EQ(bridge->callbacks, nullptr);
  EXPECT_EQ(bridge->options->run_state, nullptr);
}

}  // namespace
}  // namespace kestrel::garch_fit
