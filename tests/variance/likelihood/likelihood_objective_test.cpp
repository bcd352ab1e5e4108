// The optimiser's likelihood objective: minus log L and minus its gradient,
// one pass per point (an objective call keeps the gradient for the gradient
// call at the same point), the gradient failing alone still leaves the
// objective; the difference Hessian of -log L for a quadratic log L is
// its exact Hessian, and one-sided at the edge of the domain. After a few
// points in a row whose gradient went unasked, a model with a cheap value
// pass gets that pass alone, with the same values, for every GARCH type and
// a wide CLASS-like design.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/variance/counting_likelihood_model.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/garch_likelihood_model.h"
#include "variance/likelihood_objective.h"
#include "variance/listed_regressors.h"

namespace kestrel::variance {
namespace {

// log L = -(x0 - 1)^2 - 2 (x1 + 0.5)^2 - x0 x1, defined for x0 > -1; the
// gradient refused for x1 > 10.
class QuadraticLikelihood final : public LikelihoodModel {
 public:
  int passes = 0;
  int gradient_passes = 0;  // passes that formed the gradient
  int ParameterCount() const override { return 2; }
  bool LogLikelihood(std::span<const double> x, double& value) override {
    ++passes;
    if (!(x[0] > -1)) return false;
    value = -(x[0] - 1) * (x[0] - 1) - 2 * (x[1] + 0.5) * (x[1] + 0.5) - x[0] * x[1];
    return true;
  }
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> g) override {
    ++passes;
    ++gradient_passes;
    if (!(x[0] > -1) || x[1] > 10) return false;
    g[0] = -2 * (x[0] - 1) - x[1];
    g[1] = -4 * (x[1] + 0.5) - x[0];
    return true;
  }
  bool LogLikelihoodAndGradient(std::span<const double> x, double& value, std::span<double> g) override {
    const int before = passes;
    const bool ok = LogLikelihood(x, value) && LogLikelihoodGradient(x, g);
    passes = before + 1;
    gradient_passes = gradient_passes > 0 ? gradient_passes : 1;
    return ok;
  }
};

// A caller that wants the value alone (the grid of a second start) gets it
// from the pass for log L alone, the same value as Objective(); the point
// the optimiser last evaluated stays kept, and is answered without a pass.
TEST(LikelihoodObjectiveTest, ValueAloneTakesThePassWithoutTheGradientAndKeepsThePoint) {
  QuadraticLikelihood model;
  LikelihoodObjective objective(model);
  const std::vector<double> kept = {0.5, 2.0};
  double f = 0;
  ASSERT_TRUE(objective.Objective(kept, f));
  const int gradient_passes = model.gradient_passes;
  const std::vector<double> other = {0.25, -1.0};
  double alone = 0;
  ASSERT_TRUE(objective.ObjectiveValue(other, alone));
  EXPECT_EQ(model.gradient_passes, gradient_passes);
  EXPECT_EQ(model.passes, 2);
  double full = 0;
  QuadraticLikelihood fresh;
  LikelihoodObjective reference(fresh);
  ASSERT_TRUE(reference.Objective(other, full));
  EXPECT_EQ(alone, full);
  // The kept point needs no pass, by either call.
  double again = 0;
  ASSERT_TRUE(objective.ObjectiveValue(kept, again));
  EXPECT_EQ(again, f);
  std::vector<double> g(2);
  ASSERT_TRUE(objective.Gradient(kept, g));
  EXPECT_EQ(model.passes, 2);
  // Where log L does not exist, neither call has a value.
  const std::vector<double> outside = {-2.0, 0.0};
  EXPECT_FALSE(objective.ObjectiveValue(outside, alone));
  EXPECT_FALSE(objective.Objective(outside, alone));
}

TEST(LikelihoodObjectiveTest, OnePassServesTheObjectiveAndTheGradientAtAPoint) {
  QuadraticLikelihood model;
  LikelihoodObjective objective(model);
  const std::vector<double> x = {0.5, 2.0};
  double f = 0;
  std::vector<double> g(2);
  ASSERT_TRUE(objective.Objective(x, f));
  ASSERT_TRUE(objective.Gradient(x, g));
  EXPECT_EQ(model.passes, 1);
  EXPECT_DOUBLE_EQ(f, 0.25 + 2 * 6.25 + 1.0);
  EXPECT_DOUBLE_EQ(g[0], -(-2 * (0.5 - 1) - 2.0));
  EXPECT_DOUBLE_EQ(g[1], -(-4 * 2.5 - 0.5));
  ASSERT_TRUE(objective.Objective(x, f));
  EXPECT_EQ(model.passes, 1);
  const std::vector<double> y = {0.5, 2.5};
  ASSERT_TRUE(objective.Gradient(y, g));
  EXPECT_EQ(model.passes, 2);
  EXPECT_DOUBLE_EQ(g[1], -(-4 * 3.0 - 0.5));
}

TEST(LikelihoodObjectiveTest, AGradientThatFailsAloneLeavesTheObjective) {
  QuadraticLikelihood model;
  LikelihoodObjective objective(model);
  const std::vector<double> x = {0.0, 11.0};
  double f = 0;
  std::vector<double> g(2);
  EXPECT_TRUE(objective.Objective(x, f));
  EXPECT_DOUBLE_EQ(f, 1.0 + 2 * 11.5 * 11.5);
  EXPECT_FALSE(objective.Gradient(x, g));
  const std::vector<double> outside = {-2.0, 0.0};
  EXPECT_FALSE(objective.Objective(outside, f));
}

TEST(LikelihoodObjectiveTest, DifferenceHessianOfAQuadraticIsExactAndOneSidedAtTheEdge) {
  QuadraticLikelihood model;
  std::vector<double> packed(3), work(6);
  // -log L has Hessian [2 1; 1 4].
  ASSERT_TRUE(DifferenceLikelihoodHessian(model, std::vector<double>{0.3, -0.2}, packed, work));
  EXPECT_NEAR(packed[0], 2.0, 1e-8);
  EXPECT_NEAR(packed[1], 1.0, 1e-8);
  EXPECT_NEAR(packed[2], 4.0, 1e-8);
  // At x0 = -1 + 1e-9 the step below leaves the domain: forward differences.
  ASSERT_TRUE(DifferenceLikelihoodHessian(model, std::vector<double>{-1.0 + 1e-9, 0.0}, packed, work));
  EXPECT_NEAR(packed[0], 2.0, 1e-6);
  EXPECT_NEAR(packed[1], 1.0, 1e-6);
}

using variance_testing::CountingModel;

// A case's model over its rows, missing values coded as the host codes them.
struct GarchFixture {
  garch_cases::ModuleModel mm;
  explicit GarchFixture(const garch_cases::ModelCase& c, const garch_oracle::Data& data) {
    garch_cases::BuildModule(c, data, mm);
    garch_cases::UseMissingValue(mm, MissingValue());
  }
  // The estimates moved a little: point k of a run of the optimiser.
  std::vector<double> Point(int k) const {
    std::vector<double> x = mm.parameters;
    for (std::size_t j = 0; j < x.size(); ++j) x[j] *= 1.0 + 1e-3 * k * (j % 2 == 0 ? 1.0 : -1.0);
    return x;
  }
};

// The 70-row series with 20 level columns of a CLASS-like effect between
// the intercept and the regressor (one 1 among them in each row): a design
// wide and sparse enough to be listed (listed_regressors.h).
garch_oracle::Data WideSeries() {
  garch_oracle::Data data = garch_cases::MakeSeries();
  constexpr std::size_t kLevels = 20;
  for (std::size_t t = 0; t < data.x.size(); ++t) {
    std::vector<double> row(kLevels + 2, 0.0);
    row[0] = 1.0;
    row[1 + (t * 7) % kLevels] = 1.0;
    row[kLevels + 1] = data.x[t][1];
    data.x[t] = row;
  }
  return data;
}

garch_cases::ModelCase Widened(garch_cases::ModelCase c) {
  c.name += "Wide";
  std::vector<double> b(22, 0.0);
  b[0] = c.model.b[0];
  for (std::size_t i = 1; i <= 20; ++i) b[i] = 0.05 * static_cast<double>(i % 5) - 0.1;
  b[21] = c.model.b[1];
  c.model.b = b;
  return c;
}

std::vector<garch_cases::ModelCase> ValuePassCases() {
  std::vector<garch_cases::ModelCase> cases = garch_cases::AllCases();
  for (const garch_cases::ModelCase& c : garch_cases::AllCases()) {
    if (c.name == "Egarch" || c.name == "Pgarch" || c.name == "Garch11Ar1" || c.name == "TgarchMeanSqrt")
      cases.push_back(Widened(c));
  }
  return cases;
}

class CheapValuePassTest : public ::testing::TestWithParam<garch_cases::ModelCase> {};

// Six objectives alone: the first kLazyAfterMisses take the pass with the
// gradient, the rest log L alone; every value is the bits of -log L of the
// pass with the gradient. A gradient at the kept point takes that pass and
// gives its bits; the next point, whose gradient is likely asked for, takes
// the pass with the gradient again.
TEST_P(CheapValuePassTest, ObjectivesAloneTakeTheValuePassWithTheSameBits) {
  const garch_cases::ModelCase& c = GetParam();
  const bool wide = c.name.ends_with("Wide");
  const GarchFixture f(c, wide ? WideSeries() : garch_cases::MakeSeries());
  if (wide) {
    ASSERT_NE(ListSparseRegressors(f.mm.row_block, f.mm.settings.regression_count, f.mm.settings.RowLength()),
              nullptr);
  }
  GarchLikelihoodModel model(f.mm.settings, f.mm.row_block);
  GarchLikelihoodModel reference(f.mm.settings, f.mm.row_block);
  ASSERT_TRUE(model.CheapValuePass());
  CountingModel counting(model);
  LikelihoodObjective objective(counting);
  const std::size_t n = f.mm.parameters.size();
  std::vector<double> expected(n);
  constexpr int kPoints = 6;
  for (int k = 0; k < kPoints; ++k) {
    const std::vector<double> x = f.Point(k);
    double ll = 0.0;
    ASSERT_TRUE(reference.LogLikelihoodAndGradient(x, ll, expected)) << "point " << k;
    double value = 0.0;
    ASSERT_TRUE(objective.Objective(x, value)) << "point " << k;
    EXPECT_EQ(value, -ll) << "point " << k;
  }
  EXPECT_EQ(counting.gradient_passes, kLazyAfterMisses);
  EXPECT_EQ(counting.value_passes, kPoints - kLazyAfterMisses);

  const std::vector<double> last = f.Point(kPoints - 1);
  std::vector<double> g(n);
  ASSERT_TRUE(objective.Gradient(last, g));
  for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(g[j], -expected[j]) << "gradient " << j;
  EXPECT_EQ(counting.gradient_passes, kLazyAfterMisses + 1);
  double again = 0.0;
  ASSERT_TRUE(objective.Objective(last, again));
  EXPECT_EQ(counting.gradient_passes + counting.value_passes, kPoints + 1);

  double next = 0.0;
  ASSERT_TRUE(objective.Objective(f.Point(kPoints), next));
  EXPECT_EQ(counting.gradient_passes, kLazyAfterMisses + 2);
  EXPECT_EQ(counting.value_passes, kPoints - kLazyAfterMisses);
}

INSTANTIATE_TEST_SUITE_P(EveryType, CheapValuePassTest, ::testing::ValuesIn(ValuePassCases()),
                         garch_cases::CaseName);

class KeptPreviousPointTest : public ::testing::TestWithParam<garch_cases::ModelCase> {};

// A quasi-Newton run's rejected trial and the return to the accepted point
// before it: the objective answers the point before the last from what it
// kept, with the bits of the pass there, and makes no pass for it. Then a
// third point pushes out the oldest, which takes a pass again.
TEST_P(KeptPreviousPointTest, ThePointBeforeTheLastTakesNoPass) {
  const GarchFixture f(GetParam(), garch_cases::MakeSeries());
  GarchLikelihoodModel model(f.mm.settings, f.mm.row_block);
  GarchLikelihoodModel reference(f.mm.settings, f.mm.row_block);
  CountingModel counting(model);
  LikelihoodObjective objective(counting);
  const std::size_t n = f.mm.parameters.size();
  struct Asked {
    int point;
    int passes_after;
  };
  for (const Asked asked : {Asked{0, 1}, Asked{1, 2}, Asked{0, 2}, Asked{1, 2}, Asked{2, 3}, Asked{0, 4}}) {
    const std::vector<double> x = f.Point(asked.point);
    std::vector<double> expected(n), g(n);
    double ll = 0.0;
    ASSERT_TRUE(reference.LogLikelihoodAndGradient(x, ll, expected)) << "point " << asked.point;
    double value = 0.0;
    ASSERT_TRUE(objective.Objective(x, value)) << "point " << asked.point;
    ASSERT_TRUE(objective.Gradient(x, g)) << "point " << asked.point;
    EXPECT_EQ(value, -ll) << "point " << asked.point;
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(g[j], -expected[j]) << "point " << asked.point << ", " << j;
    EXPECT_EQ(counting.gradient_passes, asked.passes_after) << "point " << asked.point;
    EXPECT_EQ(counting.value_passes, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, KeptPreviousPointTest, ::testing::ValuesIn(garch_cases::AllCases()),
                         garch_cases::CaseName);

// The quadratic log L with a value pass of its own: the lazy objective
// keeps the failures of the pass with the gradient (none where log L
// exists but the gradient does not; both where log L does not exist).
class CheapQuadratic final : public LikelihoodModel {
 public:
  QuadraticLikelihood q;
  int ParameterCount() const override { return 2; }
  bool LogLikelihood(std::span<const double> x, double& v) override { return q.LogLikelihood(x, v); }
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> g) override {
    return q.LogLikelihoodGradient(x, g);
  }
  bool CheapValuePass() const override { return true; }
};

TEST(LikelihoodObjectiveTest, TheValuePassKeepsTheFailuresOfThePassWithTheGradient) {
  CheapQuadratic model;
  LikelihoodObjective objective(model);
  double f = 0;
  for (int k = 0; k < kLazyAfterMisses; ++k)
    ASSERT_TRUE(objective.Objective(std::vector<double>{0.1 * k, 0.0}, f));
  const int gradient_passes = model.q.gradient_passes;
  // log L exists, its gradient does not: the value alone, then no gradient.
  const std::vector<double> x = {0.0, 11.0};
  ASSERT_TRUE(objective.Objective(x, f));
  EXPECT_EQ(model.q.gradient_passes, gradient_passes);
  EXPECT_DOUBLE_EQ(f, 1.0 + 2 * 11.5 * 11.5);
  std::vector<double> g(2);
  EXPECT_FALSE(objective.Gradient(x, g));
  // Where log L does not exist, no value, by the kept point either.
  const std::vector<double> outside = {-2.0, 0.0};
  for (int k = 0; k < kLazyAfterMisses; ++k)
    ASSERT_TRUE(objective.Objective(std::vector<double>{0.1 * k, 1.0}, f));
  EXPECT_FALSE(objective.Objective(outside, f));
  EXPECT_FALSE(objective.Objective(outside, f));
  EXPECT_FALSE(objective.Gradient(outside, g));
}

}  // namespace
}  // namespace kestrel::variance
