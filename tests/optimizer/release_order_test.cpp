// Which vertex of Hock and Schittkowski's problem 44 (Lecture Notes in
// Economics and Mathematical Systems 187, 1981) a first-order active-set
// run reaches depends on the first bound it releases. At the standard start
// x = 0 every bound is active and the gradient (1, -1, -1, 0) gives the
// bounds of x2 and x3 the same multiplier -1. Candidates of equal multiplier
// are released in the order of the bound section of the free-index list,
// where each added bound goes in front of the earlier ones: after adding
// x1..x4 in index order the section reads x4, x3, x2, x1, so x3 is released
// first and the run ends at the KKT point (3, 0, 4, 0), f = -13 (rows
// 12 - 4x1 - x2 >= 0 and 8 - 2x3 - x4 >= 0 active with multipliers 0.75 and
// 2, bounds of x2 and x4 with 3.75 and 5, worked out by hand). Lifting x4 to
// 0.1 makes x2's multiplier -1.1 the most negative: the run releases x2
// first and reaches the published optimum (0, 3, 0, 4), f = -15.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace kestrel::optimizer::test {
namespace {

struct ReleaseCase {
  const char* name;
  Technique technique;
  Vec start;
  Vec solution;
  double optimum;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class Hs44ReleaseOrder : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(Hs44ReleaseOrder, TheFirstReleasedBoundDecidesTheVertex) {
  const ReleaseCase& c = GetParam();
  ClassicProblem p = classic::Hs44();
  p.start = c.start;
  ProblemRun run(p);
  const int result = run.Run(c.technique);
  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv) << result;
  EXPECT_NEAR(p.f(run.ctx.x), c.optimum, 1e-9);
  for (int i = 0; i < p.n; ++i) EXPECT_NEAR(run.ctx.x[i], c.solution[i], 1e-8) << "x" << i + 1;
}

const Vec kStandardStart = {0.0, 0.0, 0.0, 0.0};
const Vec kLiftedStart = {0.0, 0.0, 0.0, 0.1};
const Vec kOtherVertex = {3.0, 0.0, 4.0, 0.0};
const Vec kOptimum = {0.0, 3.0, 0.0, 4.0};

INSTANTIATE_TEST_SUITE_P(
    Starts, Hs44ReleaseOrder,
    ::testing::Values(
        ReleaseCase{"StandardStartBfgs", Technique::kBfgs, kStandardStart, kOtherVertex, -13.0},
        ReleaseCase{"StandardStartTrustRegion", Technique::kTrustRegion, kStandardStart, kOtherVertex, -13.0},
        ReleaseCase{"LiftedStartBfgs", Technique::kBfgs, kLiftedStart, kOptimum, -15.0},
        ReleaseCase{"LiftedStartDfp", Technique::kDfp, kLiftedStart, kOptimum, -15.0},
        ReleaseCase{"LiftedStartTrustRegion", Technique::kTrustRegion, kLiftedStart, kOptimum, -15.0}),
    [](const ::testing::TestParamInfo<ReleaseCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel::optimizer::test
