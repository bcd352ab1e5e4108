// The small rules the run state answers for the whole step.
#include <gtest/gtest.h>

#include "procedure/run_state.h"

namespace {

TEST(RunStateRules, OnlyKestrelWithTheDefaultEngineUsesTheBridge) {
  kestrel::RunState run{};
  run.mode = kestrel::ProcedureMode::Kestrel;
  EXPECT_TRUE(kestrel::UsesEngineBridge(run));
  run.engine_choice = 1;
  EXPECT_FALSE(kestrel::UsesEngineBridge(run));
  run.mode = kestrel::ProcedureMode::Merlin;
  run.engine_choice = 0;
  EXPECT_FALSE(kestrel::UsesEngineBridge(run));
}

}  // namespace
