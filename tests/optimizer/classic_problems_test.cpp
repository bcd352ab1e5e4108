// The classic problems (More-Garbow-Hillstrom 1981, Hock-Schittkowski 1981)
// solved by each technique whose constraint handling covers them: the
// published optimum within 1e-6 relative in the objective and 1e-5 in the
// parameters, the right bounds active at the end with the right multipliers.
// A problem whose standard start leads the active-set techniques to another
// KKT point by their release rule (HS44) starts them where they reach the
// optimum; SQP keeps the standard start.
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
    case Technique::kSqp:
      return kind != ConstraintKind::kNone;
  }
  return false;
}

std::vector<ClassicCase> Cases() {
  std::vector<ClassicCase> cases;
  for (const ClassicProblem& p : classic::All()) {
    for (Technique t : {Technique::kBfgs, Technique::kDfp, Technique::kTrustRegion, Technique::kSqp}) {
      if (!Covers(t, p.Kind())) continue;
      ClassicProblem q = p;
      if (t != Technique::kSqp && !p.activeSetStart.empty()) {
        q.start = p.activeSetStart;
        q.name += "_LiftedStart";
      }
      cases.push_back({q, t});
    }
  }
  return cases;
}

// The gradient at the final point as a combination of the gradients of the
// expected active constraints (bounds e_i or -e_i, rows a_r), by least
// squares: the residual vanishes and the coefficients are the multipliers
// worked out by hand at the solution.
void ExpectMultipliers(const ClassicProblem& p, const Vec& x, const Vec& g) {
  std::vector<Vec> normals;
  Vec expected;
  for (int i = 0; i < static_cast<int>(p.activeBounds.size()); ++i) {
    const int state = p.activeBounds[i];
    if (state != bound_state::kAtLower && state != bound_state::kAtUpper) continue;
    Vec e(static_cast<std::size_t>(p.n), 0.0);
    e[i] = state == bound_state::kAtLower ? 1.0 : -1.0;
    normals.push_back(e);
    expected.push_back(p.boundMultipliers[i]);
  }
  for (std::size_t k = 0; k < p.activeRows.size(); ++k) {
    const LinearConstraint& row = p.rows[static_cast<std::size_t>(p.activeRows[k])];
    double ax = 0.0;
    for (int j = 0; j < p.n; ++j) ax += row.a[j] * x[j];
    EXPECT_NEAR(ax, row.b, 1e-5 * std::max(1.0, std::fabs(row.b)))
        << "row " << p.activeRows[k] << " not active";
    normals.push_back(row.a);
    expected.push_back(p.rowMultipliers[k]);
  }
  if (!p.activeNonlinear.empty()) {
    Vec c(static_cast<std::size_t>(p.nonlinearCount));
    Vec jacobian(static_cast<std::size_t>(p.nonlinearCount * p.n));
    p.constraints(x.data(), c.data());
    p.jacobian(x.data(), jacobian.data());
    for (std::size_t k = 0; k < p.activeNonlinear.size(); ++k) {
      const int j = p.activeNonlinear[k];
      EXPECT_NEAR(c[static_cast<std::size_t>(j)], 0.0, 1e-6) << "nonlinear constraint " << j << " not active";
      normals.emplace_back(jacobian.begin() + j * p.n, jacobian.begin() + (j + 1) * p.n);
      expected.push_back(p.nonlinearMultipliers[k]);
    }
  }
  const int m = static_cast<int>(normals.size());
  if (m == 0) return;
  // Normal equations (N N') lambda = N g, solved by Gaussian elimination.
  std::vector<Vec> a(static_cast<std::size_t>(m), Vec(static_cast<std::size_t>(m + 1), 0.0));
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < m; ++c) {
      for (int j = 0; j < p.n; ++j) a[r][c] += normals[r][j] * normals[c][j];
    }
    for (int j = 0; j < p.n; ++j) a[r][m] += normals[r][j] * g[j];
  }
  for (int c = 0; c < m; ++c) {
    for (int r = c + 1; r < m; ++r) {
      const double factor = a[r][c] / a[c][c];
      for (int k = c; k <= m; ++k) a[r][k] -= factor * a[c][k];
    }
  }
  Vec lambda(static_cast<std::size_t>(m), 0.0);
  for (int r = m - 1; r >= 0; --r) {
    double v = a[r][m];
    for (int k = r + 1; k < m; ++k) v -= a[r][k] * lambda[k];
    lambda[r] = v / a[r][r];
  }
  double scale = 1.0;
  for (double gi : g) scale = std::max(scale, std::fabs(gi));
  for (int j = 0; j < p.n; ++j) {
    double combination = 0.0;
    for (int r = 0; r < m; ++r) combination += lambda[r] * normals[r][j];
    EXPECT_NEAR(g[j], combination, 1e-5 * scale) << "stationarity in x" << j + 1;
  }
  for (int r = 0; r < m; ++r)
    EXPECT_NEAR(lambda[r], expected[r], 1e-4 * std::max(1.0, std::fabs(expected[r]))) << r;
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
              result == Code(Termination::kNoProgress))
      << "result " << result << " after " << run.ctx.iterationCount << " iterations";

  const ClassicProblem& p = c.problem;
  EXPECT_NEAR(run.ctx.f, p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)));
  EXPECT_NEAR(p.f(run.ctx.x.data()), p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)));
  const Vec x = run.X();
  if (p.inSolutionSet != nullptr) {
    EXPECT_TRUE(p.inSolutionSet(x.data(), 1e-5)) << "x = (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
  } else {
    for (int i = 0; i < p.n; ++i) {
      EXPECT_NEAR(x[i], p.solution[i], 1e-5 * std::max(1.0, std::fabs(p.solution[i]))) << "x" << i + 1;
    }
  }
  for (int i = 0; i < static_cast<int>(p.activeBounds.size()); ++i) {
    EXPECT_EQ(run.ctx.boundState[i], p.activeBounds[i]) << "bound state of x" << i + 1;
  }
  ExpectMultipliers(p, x, run.GradientAtX());
}

INSTANTIATE_TEST_SUITE_P(Techniques, ClassicProblems, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClassicCase>& case_info) {
                           return case_info.param.problem.name + "_" +
                                  TechniqueName(case_info.param.technique);
                         });

}  // namespace
}  // namespace kestrel::optimizer::test
