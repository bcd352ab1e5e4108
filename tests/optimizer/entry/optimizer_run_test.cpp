// The optimiser run end to end on Hock and Schittkowski's problem 71 with an
// extra inactive linear row (hs71_run.h): preparation with the start
// listing, the difference intervals and the derivative checks, then the run
// with its iteration history and every result and constraint table, as the
// host receives them. The numbers are checked against the problem's known
// solution: the KKT point and multipliers refined by Newton's method in
// 40-digit arithmetic (tests/optimizer/classic_problems.h), and closed forms
// derived here for the start point and the difference intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "tests/optimizer/entry/hs71_run.h"

namespace kestrel::optimizer {
namespace {

using optimizer::IsUnset;
using optimizer::test::RecordedTable;
using test::Hs71Run;
using Strings = std::vector<std::string>;
using Vec = std::vector<double>;

// The user's start (0.5, 5, 5, 1) is infeasible (x1 below its bound): the
// preparation places it in the bounds, moving every value at or beyond a
// bound into the interior by 0.1 of the range [1, 5].
const Vec kMovedStart = {1.4, 4.6, 4.6, 1.4};

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

const RecordedTable& Table(const Hs71Run& p, const char* name, int occurrence = 0) {
  int seen = 0;
  for (const RecordedTable& t : p.out.tables) {
    if (t.name == name && seen++ == occurrence) return t;
  }
  ADD_FAILURE() << "no table " << name << " #" << occurrence;
  static const RecordedTable none;
  return none;
}

TEST(OptimizerRunPreparation, MovesTheStartInsideAndListsIt) {
  Hs71Run p;
  const OptimizerRunOutcome outcome = p.Prepare();
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(p.run.ctx.returnCode, 0);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(p.run.ctx.x[i], kMovedStart[i]) << i;
  // The user's start was moved: one note; the derivatives are right: no
  // warning of the checks.
  EXPECT_EQ(p.messages, (std::vector<int>{optimizer_run_message::kStartMovedIntoFeasibleRegion}));

  // The start listing at detail 3 after the derivative tests' tables.
  EXPECT_EQ(p.out.Names(),
            (Strings{"GradTest", "ResDistr", "SymDif", "SymDifRO", "ParameterEstimates", "FiniteDiff",
                     "LinCon", "NonLinCons", "Lagrange", "ProjGrad", "OptStartRes"}));
  for (const RecordedTable& t : p.out.tables) EXPECT_TRUE(t.published) << t.name;

  const RecordedTable& pe = Table(p, "ParameterEstimates");
  EXPECT_EQ(pe.label, 719);
  EXPECT_EQ(pe.variables.at("TitleText1"), 147);
  // Every parameter lies inside its bounds now: no ActiveBC column.
  EXPECT_EQ(pe.ColumnNames(),
            (Strings{"Number", "Parameter", "Estimate", "GradObj", "GradLag", "LowerBC", "UpperBC"}));
  ASSERT_EQ(pe.rows.size(), 4u);
  const double* s = kMovedStart.data();
  const Vec gradient = {s[3] * (2 * s[0] + s[1] + s[2]), s[0] * s[3], s[0] * s[3] + 1.0,
                        s[0] * (s[0] + s[1] + s[2])};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(pe.Cell(k, "Estimate").number, kMovedStart[k]);
    EXPECT_NEAR(pe.Cell(k, "GradObj").number, gradient[k], 1e-12) << k;
    EXPECT_EQ(pe.Cell(k, "LowerBC").number, 1.0);
    EXPECT_EQ(pe.Cell(k, "UpperBC").number, 5.0);
  }

  // The objective's two functions at the start.
  const RecordedTable& start = Table(p, "OptStartRes");
  EXPECT_EQ(start.label, 719);
  EXPECT_EQ(start.ColumnNames(), (Strings{"Number", "Function", "Value"}));
  ASSERT_EQ(start.rows.size(), 2u);
  EXPECT_NEAR(start.Cell(0, "Value").number, 1.4 * 1.4 * 10.6, 1e-12);
  EXPECT_NEAR(start.Cell(1, "Value").number, 4.6, 1e-12);
  EXPECT_EQ(start.Cell(1, "Function").text, Padded("F2", 8));

  // The objective note at the start: f = 1.4 * 1.4 * 10.6 + 4.6.
  ASSERT_GE(p.out.notes.size(), 1u);
  const auto objective_note = std::find_if(p.out.notes.begin(), p.out.notes.end(),
                                           [](const auto& note) { return note.text.number == 150; });
  ASSERT_NE(objective_note, p.out.notes.end());
  EXPECT_NEAR(objective_note->text.value, 1.4 * 1.4 * 10.6 + 4.6, 1e-12);

  // The linear row written out: 20 >= x1 + x2 + x3 + x4, satisfied.
  const RecordedTable& lincon = Table(p, "LinCon");
  ASSERT_EQ(lincon.rows.size(), 1u);
  EXPECT_EQ(lincon.Cell(0, "Left").number, 20.0);
  EXPECT_EQ(lincon.Cell(0, "Relation").text, " >= ");
}

TEST(OptimizerRunPreparation, DerivativeTestsOfAConsistentGradient) {
  Hs71Run p;
  ASSERT_EQ(p.Prepare().result, 0);
  // T_k = (g_k(x + h e_k) - g_k(x)) / h - 2 ((f(x + h e_k) - f(x)) / h - g_k) / h
  // = h f_kkk / 6 + O(h^2) + rounding: every f_kkk of HS71 is 0, so only
  // rounding of order eps |f| / h^2 (about 1e-4 here) is left; a wrong
  // gradient component would give a value of order 1 / h.
  const RecordedTable& grad_test = Table(p, "GradTest");
  EXPECT_EQ(grad_test.ColumnNames(), (Strings{"Number", "Test"}));
  ASSERT_EQ(grad_test.rows.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::fabs(grad_test.Cell(k, "Test").number), 1e-2) << k;

  // The forward-difference Hessian's asymmetry |D_jk - D_kj| is
  // h |f_jkk - f_kjj| / 2 + O(h^2) (fourth derivatives) + rounding. Of
  // HS71's third derivatives only f_114 = 2 and f_124 = f_134 = 1 are
  // non-zero, and of the pairs only (x4, x1) has f_jkk - f_kjj (= f_411 = 2)
  // non-zero; the fourth derivatives vanish. So one asymmetry, h, stands
  // out; the others are rounding (eps |g| / h, far below the listing's cut
  // at 1.05e-8).
  const double h = std::cbrt(3.0 * 2.220446049250313e-16);
  const RecordedTable& largest = Table(p, "SymDifRO");
  ASSERT_EQ(largest.rows.size(), 1u);
  EXPECT_NEAR(largest.rows[0][0].number, h, 1e-3 * h);
  ASSERT_EQ(largest.rowLabels.size(), 1u);
  EXPECT_EQ(largest.rowLabels[0], "X4    ,X1    ");
}

TEST(OptimizerRunPreparation, FiniteDifferenceIntervalsHaveTheirClosedForms) {
  Hs71Run p;
  ASSERT_EQ(p.Prepare().result, 0);
  const RecordedTable& fd = Table(p, "FiniteDiff");
  EXPECT_EQ(fd.variables.at("TitleText2"), 234);  // the objective's intervals
  EXPECT_EQ(fd.ColumnNames(), (Strings{"Number", "Parameter", "Estimate", "Forward", "Central"}));
  ASSERT_EQ(fd.rows.size(), 4u);
  // Noise eta = 10^-D of D accurate digits; absolute noise eps_A = eta (1 + |f|).
  const double eta = std::pow(10.0, -p.run.ctx.fdDigits);
  const double f0 = 1.4 * 1.4 * 10.6 + 4.6;
  // x1: f is quadratic in x1 with f_11 = 2 x4, the search accepts its
  // first trial h = 20 (1 + |x1|) sqrt(eta), and the forward interval is
  // 2 sqrt(eps_A / f_11) (Gill, Murray, Saunders and Wright 1983); both
  // relative to 1 + |x1|. The second difference estimates f_11 to within
  // its cancellation ratio (at most 0.1 on acceptance): 6 percent here.
  const double y1 = 1.0 + kMovedStart[0];
  EXPECT_NEAR(fd.Cell(0, "Forward").number, 2.0 * std::sqrt(eta * (1.0 + f0) / (2.0 * kMovedStart[3])) / y1,
              0.06 * fd.Cell(0, "Forward").number);
  EXPECT_NEAR(fd.Cell(0, "Central").number, 20.0 * std::sqrt(eta), 1e-12 * std::sqrt(eta));
  // x2, x3, x4: f is linear along them, no trial is accepted, and the
  // intervals fall back to 2 (1 + |x|) sqrt(eta) and ten times that.
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_NEAR(fd.Cell(k, "Forward").number, 2.0 * std::sqrt(eta), 1e-12 * std::sqrt(eta)) << k;
    EXPECT_NEAR(fd.Cell(k, "Central").number, 20.0 * std::sqrt(eta), 1e-12 * std::sqrt(eta)) << k;
  }
}

class OptimizerRunSolution : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(p.Prepare().result, 0);
    first_run_table = p.out.tables.size();
    first_run_note = p.out.notes.size();
    p.messages.clear();
    result = p.Run().result;
  }
  std::vector<RecordedTable> RunTables() const {
    return {p.out.tables.begin() + static_cast<std::ptrdiff_t>(first_run_table), p.out.tables.end()};
  }
  const RecordedTable& RunTable(const char* name) const {
    for (std::size_t k = first_run_table; k < p.out.tables.size(); ++k) {
      if (p.out.tables[k].name == name) return p.out.tables[k];
    }
    ADD_FAILURE() << "no table " << name << " after the run";
    static const RecordedTable none;
    return none;
  }

  Hs71Run p;
  optimizer::test::ClassicProblem problem = test::Hs71WithLinearRow();
  std::size_t first_run_table = 0;
  std::size_t first_run_note = 0;
  int result = 0;
};

TEST_F(OptimizerRunSolution, ConvergesToTheKktPoint) {
  // A gradient criterion held (ABSGCONV or GCONV).
  EXPECT_TRUE(result == optimizer::termination::kAbsGConv || result == optimizer::termination::kGConv)
      << result;
  EXPECT_EQ(p.run.ctx.returnCode, result);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.run.ctx.x[i], problem.solution[i], 1e-7) << i;
  // The constraints hold to the feasibility tolerance 1e-8: f may fall
  // short of f* by the multipliers times that.
  EXPECT_NEAR(p.run.ctx.f, problem.optimum, 1e-7);
  EXPECT_EQ(p.run.ctx.lastEvaluationObjective, p.run.ctx.f);
  EXPECT_EQ(p.run.ctx.evalMode, optimizer::eval_mode::kFinal);
  EXPECT_EQ(p.run.ctx.tolRetry, 0);                  // feasible at the plain tolerance
  EXPECT_EQ(p.run.ctx.startTime, test::kClockStep);  // elapsed seconds of the run
  EXPECT_TRUE(p.messages.empty());
}

TEST_F(OptimizerRunSolution, WritesEveryTableOnce) {
  Strings names;
  for (const RecordedTable& t : RunTables()) {
    names.push_back(t.name);
    EXPECT_TRUE(t.published) << t.name;
  }
  EXPECT_EQ(names, (Strings{"IterHist", "ParameterEstimates", "FiniteDiff", "LinConSol", "NonLinCons",
                            "Lagrange", "ProjGrad"}));
  EXPECT_FALSE(p.run.ctx.iterationHistoryTable);
  // The history's start summary, once.
  EXPECT_EQ(p.out.factoids, Strings{"IterStart"});
}

TEST_F(OptimizerRunSolution, IterationHistoryOfTheSqpLayout) {
  const RecordedTable& history = RunTable("IterHist");
  EXPECT_EQ(history.ColumnNames(),
            (Strings{"Iter", "Ac1", "Rest", "NFun", "OptCrit", "ConMax", "Pred", "Alpha", "LFGMax"}));
  ASSERT_FALSE(history.rows.empty());
  // One row per iteration, numbered from 1; the last one at the solution.
  for (std::size_t r = 0; r < history.rows.size(); ++r) {
    EXPECT_EQ(history.Cell(r, "Iter").number, static_cast<double>(r + 1));
  }
  const std::size_t last = history.rows.size() - 1;
  EXPECT_NEAR(history.Cell(last, "OptCrit").number, problem.optimum, 1e-8);
  EXPECT_LT(history.Cell(last, "ConMax").number, 1e-8);
}

TEST_F(OptimizerRunSolution, ParameterEstimatesAndNotesMatchTheSolution) {
  const RecordedTable& pe = RunTable("ParameterEstimates");
  EXPECT_EQ(pe.label, 720);
  EXPECT_EQ(pe.variables.at("TitleText1"), 148);
  EXPECT_EQ(pe.ColumnNames(), (Strings{"Number", "Parameter", "Estimate", "GradObj", "GradLag", "ActiveBC"}));
  ASSERT_EQ(pe.rows.size(), 4u);
  Vec gradient(4);
  problem.gradient(problem.solution.data(), gradient.data());
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(pe.Cell(k, "Estimate").number, problem.solution[k], 1e-7) << k;
    EXPECT_NEAR(pe.Cell(k, "GradObj").number, gradient[k], 1e-6) << k;
    EXPECT_EQ(pe.Cell(k, "ActiveBC").text, k == 0 ? " Lower BC   " : "            ") << k;
  }
  // The gradient of the Lagrangian (bounds included) vanishes at a KKT
  // point.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(pe.Cell(k, "GradLag").number, 0.0, 1e-6) << k;

  const std::vector<optimizer::test::RecordedNote> notes(
      p.out.notes.begin() + static_cast<std::ptrdiff_t>(first_run_note), p.out.notes.end());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text.number, 150);
  EXPECT_NEAR(notes[0].text.value, problem.optimum, 1e-7);
  // Both constraints hold with equality: the Lagrangian equals f.
  EXPECT_EQ(notes[1].text.number, 175);
  EXPECT_NEAR(notes[1].text.value, problem.optimum, 1e-7);
}

TEST_F(OptimizerRunSolution, ConstraintTablesMatchTheSolution) {
  const RecordedTable& sol = RunTable("LinConSol");
  EXPECT_EQ(sol.label, 724);
  ASSERT_EQ(sol.rows.size(), 1u);
  double sum = 0.0;
  for (double v : problem.solution) sum += v;
  EXPECT_NEAR(sol.Cell(0, "Residual").number, 20.0 - sum, 1e-7);
  EXPECT_EQ(sol.Cell(0, "Restriction").text, "   ");  // inactive

  const RecordedTable& nl = RunTable("NonLinCons");
  EXPECT_EQ(nl.ColumnNames(),
            (Strings{"lbr", "Number", "rbr", "Residual", "Lagrange", "Restriction", "LinDep"}));
  ASSERT_EQ(nl.rows.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ(nl.Cell(j, "Number").number, j + 2.0);  // after the linear row
    EXPECT_NEAR(nl.Cell(j, "Residual").number, 0.0, 1e-8) << j;
    EXPECT_NEAR(nl.Cell(j, "Lagrange").number, problem.nonlinearMultipliers[j], 1e-6) << j;
  }
  // The equality is satisfied, the inequality active (catalogue 549/174's
  // first and third pieces).
  EXPECT_EQ(nl.Cell(0, "Restriction").text, Padded("T174_1", 12));
  EXPECT_EQ(nl.Cell(1, "Restriction").text, Padded("T174_3", 12));
}

TEST_F(OptimizerRunSolution, MultipliersAndProjectedGradientMatchTheSolution) {
  const RecordedTable& lagrange = RunTable("Lagrange");
  ASSERT_EQ(lagrange.rows.size(), 3u);
  EXPECT_EQ(lagrange.Cell(0, "Parameter1").text, " Lower BC   ");
  EXPECT_EQ(lagrange.Cell(0, "Parameter2").text, "X1        ");
  EXPECT_NEAR(lagrange.Cell(0, "Lagrange").number, problem.boundMultipliers[0], 1e-6);
  EXPECT_EQ(lagrange.Cell(1, "Parameter1").text, " Nonlin EC  ");
  EXPECT_EQ(lagrange.Cell(1, "Parameter2").text, "[2]       ");
  EXPECT_NEAR(lagrange.Cell(1, "Lagrange").number, problem.nonlinearMultipliers[0], 1e-6);
  EXPECT_EQ(lagrange.Cell(2, "Parameter1").text, " Nonlin IC  ");
  EXPECT_EQ(lagrange.Cell(2, "Parameter2").text, "[3]       ");
  EXPECT_NEAR(lagrange.Cell(2, "Lagrange").number, problem.nonlinearMultipliers[1], 1e-6);

  // Four parameters, three active constraints: one free direction, along
  // which the gradient vanishes at the KKT point.
  const RecordedTable& projected = RunTable("ProjGrad");
  ASSERT_EQ(projected.rows.size(), 1u);
  EXPECT_EQ(projected.Cell(0, "FreeDimension").number, 1.0);
  EXPECT_NEAR(projected.Cell(0, "ProjGrad").number, 0.0, 1e-6);
}

TEST_F(OptimizerRunSolution, FiniteDiffKeepsTheIntervalsOfTheStart) {
  const RecordedTable& fd = RunTable("FiniteDiff");
  ASSERT_EQ(fd.rows.size(), 4u);
  const RecordedTable& at_start = Table(p, "FiniteDiff");
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(fd.Cell(k, "Estimate").number, problem.solution[k], 1e-7);
    EXPECT_EQ(fd.Cell(k, "Forward").number, at_start.Cell(k, "Forward").number);
  }
}

}  // namespace
}  // namespace kestrel::optimizer
