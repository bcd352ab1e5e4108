// The classic problems (More-Garbow-Hillstrom 1981, Hock-Schittkowski 1981)
// solved by each technique whose constraint handling covers them: the
// published optimum within 1e-6 relative in the objective and 1e-5 in the
// parameters, the right bounds active at the end with the right multipliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace kestrel::optimizer::test {
namespace {

struct ClassicCase {
  ClassicProblem problem;
  Technique technique;
};

void PrintTo(const ClassicCase& c, std::ostream* os) {
  *os << c.problem.name << " with " << TechniqueName(c.technique);
}

bool Covers(Technique technique, ConstraintKind kind) {
  switch (technique) {
    case Technique::kBfgs:
    case Technique::kDfp:
    case Technique::kTrustRegion:
      return kind != ConstraintKind::kNonlinear;
  }
  return false;
}

std::vector<ClassicCase> Cases() {
  std::vector<ClassicCase> cases;
  for (const ClassicProblem& p : classic::All()) {
    for (Technique t : {Technique::kBfgs, Technique::kDfp, Technique::kTrustRegion}) {
      if (Covers(t, p.Kind())) cases.push_back({p, t});
    }
  }
  return cases;
}

class ClassicProblems : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicProblems, ReachesThePublishedOptimum) {
  const ClassicCase& c = GetParam();
  ProblemRun run(c.problem);
  // Powell's singular function has a singular Hessian at its minimum: x
  // approaches 0 only as the fourth root of f, so its gradient must be far
  // smaller before the parameters are within 1e-5.
  if (c.problem.name == "PowellSingular") run.gtol = 1e-16;
  const int result = run.Run(c.technique);
  // The gradient test held, or the objective can no longer be lowered in
  // floating point (the checks below then show where the run stopped).
  EXPECT_TRUE(result == termination::kAbsGConv || result == termination::kFConv ||
              result == technique_code::kNoProgress)
      << "result " << result << " after " << run.ctx.iterationCount << " iterations";

  ClassicProblem p = c.problem;
  if (!p.otherLocalMinimum.empty() &&
      std::fabs(p.f(run.ctx.x) - p.otherLocalOptimum) < std::fabs(p.f(run.ctx.x) - p.optimum)) {
    p.solution = p.otherLocalMinimum;
    p.optimum = p.otherLocalOptimum;
  }
  EXPECT_NEAR(run.ctx.f, p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)));
  EXPECT_NEAR(p.f(run.ctx.x), p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)));
  const Vec x = run.X();
  if (p.inSolutionSet != nullptr) {
    EXPECT_TRUE(p.inSolutionSet(x.data(), 1e-5)) << "x = (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
  } else {
    for (int i = 0; i < p.n; ++i) {
      EXPECT_NEAR(x[i], p.solution[i], 1e-5 * std::max(1.0, std::fabs(p.solution[i]))) << "x" << i + 1;
    }
  }
  if (!p.activeBounds.empty()) {
    const Vec g = run.GradientAtX();
    for (int i = 0; i < p.n; ++i) {
      EXPECT_EQ(run.ctx.boundState[i], p.activeBounds[i]) << "bound state of x" << i + 1;
      const int state = p.activeBounds[i];
      const double multiplier = state == bound_state::kAtLower
                                    ? g[i]
                                    : (state == bound_state::kAtUpper ? -g[i] : 0.0);
      EXPECT_NEAR(multiplier, p.boundMultipliers[i], 1e-5 * std::max(1.0, std::fabs(p.boundMultipliers[i])))
          << "multiplier of x" << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Techniques, ClassicProblems, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClassicCase>& case_info) {
                           return case_info.param.problem.name + "_" +
                                  TechniqueName(case_info.param.technique);
                         });

}  // namespace
}  // namespace kestrel::optimizer::test
