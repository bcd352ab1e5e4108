// Installing a problem's bounds and linear rows: the counts of the
// constraint layout, the removal of repeated rows and dependent equalities
// with the notes 549/50 and 549/51 the caller issues, and a run on the
// reduced rows that reaches the published optimum of Hock and Schittkowski's
// problem 28 (Lecture Notes in Economics and Mathematical Systems 187,
// 1981): f = 0 at (0.5, -0.5, 0.5).
#include <gtest/gtest.h>

#include <cmath>

#include "module/host/catalogue_messages.h"
#include "optimizer/constraints/linear_constraint_install.h"
#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace kestrel::optimizer::test {
namespace {

// HS28's equality x1 + 2x2 + 3x3 = 1 given three times: once more as an
// equality scaled by 2 (dependent, consistent) and once as the inequality
// x1 + 2x2 + 3x3 >= 1 (a repeat of the first row).
ClassicProblem Hs28WithRedundantRows() {
  ClassicProblem p = classic::Hs28();
  p.rows = {{{1.0, 2.0, 3.0}, 1.0, true}, {{2.0, 4.0, 6.0}, 2.0, true}, {{1.0, 2.0, 3.0}, 1.0, false}};
  return p;
}

TEST(InstallLinearConstraints, RemovesRepeatedAndDependentRowsAndNamesTheNotes) {
  ProblemRun run(Hs28WithRedundantRows());
  const LinearConstraintInstall& install = run.install;
  EXPECT_EQ(install.redundancy.repeatedRows, 1);
  EXPECT_EQ(install.redundancy.dependentEqualities, 1);
  ASSERT_EQ(install.messageCount, 2);
  EXPECT_EQ(install.messages[0].number, messages::kRepeatedRowsRemoved.number);
  EXPECT_EQ(install.messages[0].number, 50);
  EXPECT_EQ(install.messages[0].argument, MessageText::Argument::kInteger);
  EXPECT_EQ(install.messages[0].integer, 1);
  EXPECT_EQ(install.messages[1].number, 51);
  EXPECT_EQ(install.messages[1].integer, 1);
  // One equality row is left: the first one.
  EXPECT_EQ(run.ctx.linearRowCount, 1);
  EXPECT_EQ(run.ctx.linearEqualityRowCount, 1);
  EXPECT_EQ(run.ctx.equalityCount, 1);
  EXPECT_EQ(run.ctx.constraintCount, 1);
  EXPECT_EQ(run.ctx.linearRhs[0], 1.0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(run.ctx.linearRows[j], j + 1.0);
}

TEST(InstallLinearConstraints, TheReducedProblemReachesThePublishedOptimum) {
  for (Technique t : {Technique::kBfgs, Technique::kDfp, Technique::kTrustRegion}) {
    ProblemRun run(Hs28WithRedundantRows());
    const int result = run.Run(t);
    EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv) << TechniqueName(t);
    EXPECT_NEAR(run.ctx.f, 0.0, 1e-10) << TechniqueName(t);
    const double solution[] = {0.5, -0.5, 0.5};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(run.ctx.x[i], solution[i], 1e-5) << TechniqueName(t);
  }
}

TEST(InstallLinearConstraints, NothingRemovedMeansNoNote) {
  ProblemRun run(classic::Hs76());
  EXPECT_EQ(run.install.messageCount, 0);
  // Three inequality rows and four finite lower bounds.
  EXPECT_EQ(run.ctx.linearRowCount, 3);
  EXPECT_EQ(run.ctx.equalityCount, 0);
  EXPECT_EQ(run.ctx.constraintCount, 7);
}

TEST(InstallLinearConstraints, FixedParameterCountsOnceAsAnEquality) {
  ClassicProblem p = classic::Hs76();
  p.lower = {0.0, 0.0, 0.0, 0.5};
  p.upper = {kNoUpperBound, 4.0, kNoUpperBound, 0.5};
  p.start = {0.5, 0.5, 0.5, 0.5};
  ProblemRun run(p);
  EXPECT_EQ(run.ctx.equalityCount, 1);
  // x1, x3 one side each, x2 two sides, x4 fixed once; three rows.
  EXPECT_EQ(run.ctx.constraintCount, 1 + 2 + 1 + 1 + 3);
  EXPECT_EQ(run.ctx.boundState[3], bound_state::kFixed);
}

}  // namespace
}  // namespace kestrel::optimizer::test
