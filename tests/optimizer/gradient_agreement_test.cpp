// The detailed derivative tests and their tables: a consistent gradient
// gives small GradTest values and asymmetries, a wrong one large values in
// its row and column; the asymmetry distribution follows its interval rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

#include "optimizer/framework/gradient_agreement.h"
#include "tests/optimizer/recording_table_output.h"
#include "tests/optimizer/test_problems.h"

namespace kestrel::optimizer {
namespace {

using test::Harness;
using test::RecordingTableOutput;
using test::TestProblem;
using Vec = std::vector<double>;

// Builds Rosenbrock with its second gradient component scaled by 1.5 while the objective stays
// untouched, so f and g disagree in one known component and the size of each error can be worked
// out by hand.
TestProblem WrongSecondComponent() {
  TestProblem p = test::Rosenbrock();
  // Take a copy of the original gradient before the member is overwritten. The lambda holds that
  // copy by value, so it neither calls itself nor refers to the local p after the return.
  auto right = p.gradient;
  p.gradient = [right](const double* x, double* g) {
    right(x, g);
    g[1] *= 1.5;
  };
  return p;
}

// The cube root of 3 * 2.22e-16 is about 8.73e-6. The comparison is exact, so even a change in how
// the step is rounded fails here.
TEST(DerivativeTests, TheStepIsTheCubeRootOfThreeEpsilon) {
  EXPECT_EQ(DerivativeTestStep(), 8.733476581980375e-6);
}

TEST(DerivativeTests, AConsistentGradientGivesSmallTestValues) {
  Harness h(test::Rosenbrock());
  RecordingTableOutput out;
  h.ctx.tableOutput = &out;
  h.EvaluateAtStart();
  const DerivativeTestOutcome r = PrintDerivativeTests(h.ctx, h.ctx.Tables(), derivative_test_mode::kFull,
                                                       {});
  EXPECT_EQ(r.result, 0);
  EXPECT_FALSE(r.evaluationFailed);
  EXPECT_FALSE(r.valueNotReproduced);
  EXPECT_TRUE(r.parametersWithoutGradient.empty());
  ASSERT_EQ(r.gradTest.size(), 2u);
  // T_k is about h f_kkk / 6 plus rounding: f_000 = 2400 x0 at x0 = -1.2.
  EXPECT_NEAR(r.gradTest[0], 8.733476581980375e-6 * 2400 * -1.2 / 6.0, 1e-3);
  // The objective is quadratic in x1, so its third derivative there is zero and only rounding is
  // left. In x0 the expected value is about -0.0042.
  EXPECT_LT(std::fabs(r.gradTest[1]), 1e-3);
  const auto* grad_test = out.Find("GradTest");
  ASSERT_NE(grad_test, nullptr);
  EXPECT_EQ(grad_test->ColumnNames(), (std::vector<std::string>{"Number", "Test"}));
  EXPECT_EQ(grad_test->Cell(1, "Test").number, r.gradTest[1]);
  // The asymmetry D10 - D01 is O(h): only blanked entries and no listing.
  const auto* sym_dif = out.Find("SymDif");
  ASSERT_NE(sym_dif, nullptr);
  EXPECT_EQ(sym_dif->variables.at("kind"), 0);
  // Row 1, column 0 is the only off-diagonal pair of a two-parameter problem. It is small but need
  // not be zero, because both differences carry a step error.
  EXPECT_LT(std::fabs(sym_dif->rows[1][0].number), 0.05);
  // The tests displace the parameters one at a time, so the start point must come back bit for
  // bit, not merely close.
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
  EXPECT_EQ(h.ctx.evalMode, EvalMode::kDerivativeTest);
}

TEST(DerivativeTests, AWrongGradientShowsInItsRowAndColumn) {
  Harness h(WrongSecondComponent());
  RecordingTableOutput out;
  h.ctx.tableOutput = &out;
  h.EvaluateAtStart();
  // Packed lower triangle for two parameters: (0,0), (1,0), (1,1). Filling it with -1 proves that
  // the zeros expected on the diagonal below were really written.
  Vec matrix(3, -1.0);
  const DerivativeTestOutcome r = PrintDerivativeTests(h.ctx, h.ctx.Tables(), derivative_test_mode::kFull,
                                                       matrix);
  // g1 = 200 (x1 - x0^2) = -88 made -132: T_1 = 0.5 H_11 + 2 (0.5 g1) / h.
  const double h_step = DerivativeTestStep();
  // The expected value is about 100 - 88 / 8.73e-6, or -1.0e7, so the check is on the ratio to it;
  // an absolute tolerance would mean little at that size.
  EXPECT_NEAR(r.gradTest[1] / (0.5 * 200.0 + 2.0 * (-44.0) / h_step), 1.0, 1e-4);
  EXPECT_LT(std::fabs(r.gradTest[0]), 1e-2);
  // D10 = 1.5 (-400 x0) = 720 against D01 = 480.
  EXPECT_NEAR(matrix[1], 240.0, 0.1);
  // An asymmetry is an entry minus its mirror image, so the diagonal is exactly zero however wrong
  // the gradient is.
  EXPECT_EQ(matrix[0], 0.0);
  EXPECT_EQ(matrix[2], 0.0);
  const auto* listed = out.Find("SymDifRO");
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->rows.size(), 1u);
  EXPECT_EQ(listed->rows[0][0].number, matrix[1]);
  // The label names the row parameter first and then the column parameter, each padded to six
  // characters.
  EXPECT_EQ(listed->rowLabels[0], "X2    ,X1    ");
  EXPECT_EQ(listed->variables.at("title argument"), 1);
  ASSERT_NE(out.Find("ResDistr"), nullptr);
}

// x1 appears neither in f nor in g. Both modes must report its zero-based index 1 and still
// restore X.
TEST(DerivativeTests, AParameterTheObjectiveIgnoresIsNamed) {
  TestProblem p{"Ignores x1", 2, {}, {}, {}, {0.5, 2.0}};
  p.f = [](const double* x) { return x[0] * x[0] * x[0]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = 3.0 * x[0] * x[0];
    g[1] = 0.0;
  };
  for (int mode : {derivative_test_mode::kFull, derivative_test_mode::kZeroGradientSearch}) {
    Harness h(p);
    h.EvaluateAtStart();
    const DerivativeTestOutcome r = PrintDerivativeTests(h.ctx, h.ctx.Tables(), mode, {});
    EXPECT_EQ(r.parametersWithoutGradient, (std::vector<int>{1})) << "mode " << mode;
    EXPECT_EQ(h.X(), (Vec{0.5, 2.0}));
  }
}

// With one parameter there is no off-diagonal pair, so only GradTest gets a row.
TEST(DerivativeTests, OneParameterListsNoAsymmetries) {
  TestProblem p{"Cubic", 1, {}, {}, {}, {0.7}};
  p.f = [](const double* x) { return x[0] * x[0] * x[0]; };
  p.gradient = [](const double* x, double* g) { g[0] = 3.0 * x[0] * x[0]; };
  Harness h(p);
  RecordingTableOutput out;
  h.ctx.tableOutput = &out;
  h.EvaluateAtStart();
  PrintDerivativeTests(h.ctx, h.ctx.Tables(), derivative_test_mode::kFull, {});
  ASSERT_NE(out.Find("GradTest"), nullptr);
  EXPECT_EQ(out.Find("GradTest")->rows.size(), 1u);
  EXPECT_EQ(out.Find("SymDifRO"), nullptr);
  EXPECT_EQ(out.Find("ResDistr"), nullptr);  // a single zero: nothing to distribute
}

TEST(DerivativeTests, AFailedEvaluationStopsTheTestsAndRestoresX) {
  Harness h(test::Rosenbrock());
  h.EvaluateAtStart();
  // Set after EvaluateAtStart, so the start itself succeeds. Steps in x0 leave x1 at 1.0 and pass;
  // the first step in x1 fails, while X is displaced.
  h.fails = [](const double* x) { return x[1] != 1.0; };
  const DerivativeTestOutcome r = PrintDerivativeTests(h.ctx, h.ctx.Tables(), derivative_test_mode::kFull,
                                                       {});
  EXPECT_TRUE(r.evaluationFailed);
  // A failed evaluation is reported through the flag alone; the result code stays 0.
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
}

// ---- the asymmetry distribution ----

struct Distribution {
  // Prints as soon as it is constructed, so a test only has to look at table(), which is null when
  // no ResDistr table was written.
  explicit Distribution(const Vec& values) {
    ctx.tableOutput = &out;
    PrintAsymmetryDistribution(ctx, values);
  }
  const test::RecordedTable* table() const { return out.Find("ResDistr"); }
  // ctx keeps a pointer to the recorder below it. A copy of this struct would still print into the
  // original's recorder, so use it in place.
  OptimizerContext ctx;
  RecordingTableOutput out;
};

// The range 3 is cut into widths of 0.25, giving 3 / 0.25 + 1 = 13 intervals. They are centred on
// 0, 0.25, ... 3, which is why the first starts at -0.125, below the smallest value.
TEST(AsymmetryDistribution, ARangeOfThreeGivesThirteenCentredIntervals) {
  Distribution d({0.0, 1.0, 2.0, 3.0, 0.4});
  const auto* t = d.table();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 13u);
  EXPECT_DOUBLE_EQ(t->Cell(0, "LowerB").number, -0.125);
  EXPECT_DOUBLE_EQ(t->Cell(0, "UpperB").number, 0.125);
  EXPECT_EQ(t->Cell(12, "Number").number, 1.0);  // 3.0 in the last interval
  double count = 0.0, percent = 0.0;
  for (std::size_t i = 0; i < t->rows.size(); ++i) {
    count += t->Cell(i, "Number").number;
    percent += t->Cell(i, "Pct").number;
    if (i > 0) {
      // Exact equality: neighbouring intervals share one bound, so no value can fall in a gap or
      // be counted twice.
      EXPECT_EQ(t->Cell(i, "LowerB").number, t->Cell(i - 1, "UpperB").number);
    }
  }
  EXPECT_EQ(count, 5.0);
  EXPECT_NEAR(percent, 100.0, 1e-12);
  EXPECT_EQ(t->Cell(0, "Dash").text, "-");
}

TEST(AsymmetryDistribution, NarrowAndWideRangesUseSixthsAndFiftieths) {
  Distribution narrow({0.0, 0.5, 1.0});
  ASSERT_NE(narrow.table(), nullptr);
  EXPECT_EQ(narrow.table()->rows.size(), 7u);  // trunc(1 / (1/6)) + 1
  EXPECT_NEAR(narrow.table()->Cell(0, "UpperB").number - narrow.table()->Cell(0, "LowerB").number, 1.0 / 6.0,
              1e-12);
  Distribution wide({0.0, 20.0});
  ASSERT_NE(wide.table(), nullptr);
  EXPECT_EQ(wide.table()->rows.size(), 51u);  // trunc(20 / 0.4) + 1
  Distribution huge({0.0, 1e300});            // the range must not overflow the interval count
  ASSERT_NE(huge.table(), nullptr);
  EXPECT_EQ(huge.table()->rows.size(), 51u);
  // An infinite range has no usable width, and equal values have a range of zero; in both cases no
  // table is printed.
  Distribution failed({0.0, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(failed.table(), nullptr);
  Distribution equal({2.0, 2.0, 2.0});
  EXPECT_EQ(equal.table(), nullptr);
}

TEST(AsymmetryDistribution, TheBarScaleFollowsTheLargestCount) {
  Vec values(500, 0.0);
  values.insert(values.end(), 100, 1.0);
  values.insert(values.end(), 17, 2.0);
  values.push_back(3.0);
  Distribution d(values);
  const auto* t = d.table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->variables.at("TitleText2"), 268);
  // With the largest count 500: s = 499 / (31 - 2) + 1 = 18 values a unit.
  std::map<double, double> cast_of_count;
  // The map is keyed by count. The counts 500, 100 and 17 each occur once, so their lookups are
  // unambiguous; empty intervals merely overwrite each other under key 0.
  for (std::size_t i = 0; i < t->rows.size(); ++i) {
    cast_of_count[t->Cell(i, "Number").number] = t->Cell(i, "Cast").number;
  }
  // Bars are whole units, rounded down: 500 / 18 gives 27, 100 / 18 gives 5, and 17 / 18 gives 0,
  // so a small but non-empty interval has no bar.
  EXPECT_EQ(cast_of_count.at(500.0), 27.0);
  EXPECT_EQ(cast_of_count.at(100.0), 5.0);
  EXPECT_EQ(cast_of_count.at(17.0), 0.0);
}

}  // namespace
}  // namespace kestrel::optimizer
