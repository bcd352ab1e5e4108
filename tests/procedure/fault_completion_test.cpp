// A floating-point fault that no routine turned into a status ends the step
// inside the module, as completion code 9999 with an ERROR line naming the
// fault; the exception itself never reaches the host's step runner.
#include <gtest/gtest.h>

#include <string>

#include "host/core/step_exit.h"
#include "module/floating_point_error.h"
#include "procedure/handler.h"
#include "support/test_host.h"

namespace {

int StepThatOverflows() { throw kestrel::FloatingPointException(kestrel::FloatingPointFault::Overflow); }
int StepThatEndsCleanly() { return 0; }

bool LoggedError(const nuvhost::StepRecord& step, const std::string& text) {
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(FaultCompletion, AFaultEndsTheStepWithCode9999) {
  testing_support::TestHost host;
  try {
    const int returned = kestrel::RunStepTurningFaultsIntoCompletion(&StepThatOverflows);
    FAIL() << "the step must end, yet it returned " << returned;
  } catch (const nuvhost::StepExit& exit) {
    EXPECT_EQ(exit.code, 9999);
  } catch (const kestrel::FloatingPointException&) {
    FAIL() << "the fault crossed into the host";
  }
  ASSERT_NE(host.session.current_step(), nullptr);
  EXPECT_TRUE(
      LoggedError(*host.session.current_step(), "The step was stopped by a floating-point overflow."));
}

TEST(FaultCompletion, AStepWithoutAFaultReturnsItsCode) {
  testing_support::TestHost host;
  EXPECT_EQ(kestrel::RunStepTurningFaultsIntoCompletion(&StepThatEndsCleanly), 0);
}

}  // namespace
