// The end codes the techniques report to the iteration hook: a failure is
// always a negative code of its own, never the after-iteration code 1 that
// a monitor could answer with "go on" (0), which would make a failed run
// look normal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace kestrel::optimizer::test {
namespace {

enum class Failing { kObjective, kDerivatives };

struct EndCodeCase {
  std::string name;
  Technique technique;
  Failing failing;
  int expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const EndCodeCase& test_case, std::ostream* out) { *out << test_case.name; }

// A failing evaluation at the start point of Rosenbrock.
int FailingObjective(OptimizerContext& ctx) {
  ctx.evalError = 1;
  return 1;
}

class TechniqueEndCodes : public ::testing::TestWithParam<EndCodeCase> {};

TEST_P(TechniqueEndCodes, FailureAtTheStartIsReportedWithItsOwnCode) {
  const EndCodeCase& c = GetParam();
  ProblemRun run(classic::Rosenbrock());
  if (c.failing == Failing::kObjective) {
    run.slots.objective = &FailingObjective;
  } else {
    run.slots.gradient = &FailingObjective;
    run.slots.hessian = &FailingObjective;
  }
  const int result = run.Run(c.technique);
  EXPECT_EQ(result, c.expected);
  ASSERT_EQ(run.finalCodes.size(), 1u);
  EXPECT_EQ(run.finalCodes[0], c.expected);
  EXPECT_EQ(run.ctx.iterationCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Techniques, TechniqueEndCodes,
    ::testing::Values(EndCodeCase{"BfgsObjective", Technique::kBfgs, Failing::kObjective,
                                  Code(Termination::kObjectiveFailedAtStart)},
                      EndCodeCase{"BfgsGradient", Technique::kBfgs, Failing::kDerivatives,
                                  Code(Termination::kDerivativesFailedAtStart)},
                      EndCodeCase{"TrustRegionObjective", Technique::kTrustRegion, Failing::kObjective,
                                  Code(Termination::kObjectiveFailedAtStart)},
                      EndCodeCase{"TrustRegionHessian", Technique::kTrustRegion, Failing::kDerivatives,
                                  Code(Termination::kDerivativesFailedAtStart)}),
    [](const ::testing::TestParamInfo<EndCodeCase>& case_info) { return case_info.param.name; });

// A stop by the hook (here its iteration limit) ends the run with the
// hook's answer and no end code of the technique's own.
TEST(TechniqueEndCodes, HookStopEndsTheRunWithItsAnswer) {
  ProblemRun run(classic::Rosenbrock());
  run.maxIterations = 5.0;
  const int result = run.Run(Technique::kBfgs);
  EXPECT_EQ(result, termination::kIterationOrCallLimit);
  EXPECT_TRUE(run.finalCodes.empty());
  EXPECT_EQ(run.ctx.iterationCount, 5);
}

}  // namespace
}  // namespace kestrel::optimizer::test
