// The result and constraint tables as the host receives them, on Hock and
// Schittkowski's problem 71 ("Test Examples for Nonlinear Programming
// Codes", 1981) with one extra linear row that is inactive at the solution:
//   min x1 x4 (x1 + x2 + x3) + x3
//   s.t. x1^2 + x2^2 + x3^2 + x4^2 = 40, x1 x2 x3 x4 >= 25,
//        -x1 - x2 - x3 - x4 >= -20, 1 <= xi <= 5;
//   x* = (1, 4.7429996, 3.8211499, 1.3794082), f* = 17.0140173.
// The tables are fed the known solution; the multipliers come from the
// KKT conditions grad f = A' lambda solved in the test, so that the
// projected gradient the tables show must vanish.
#include <gtest/gtest.h>

#include <boost/math/distributions/students_t.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "optimizer/context/table_cells.h"
#include "optimizer/framework/constraint_tables.h"
#include "optimizer/framework/result_tables.h"
#include "tests/optimizer/hs71_solution.h"
#include "tests/optimizer/recording_table_output.h"

namespace kestrel::optimizer {
namespace {

using test::Hs71;
using test::kFStar;
using test::Padded;
using test::RecordingTableOutput;
using Vec = std::vector<double>;
using Strings = std::vector<std::string>;

// Runs the result printer on a solved problem or a bare context and compares the recorded tables,
// notes and cells with known values. The solution fixture supplies the point, gradient and
// multipliers, and its context writes to a recording output that the tests search by table and
// column name. Tests change the context first, then print, since the print level, the detail
// argument and the active counts decide which tables appear. Multipliers are stored with the
// active bound first and the active constraints after it, and the table checks rely on that order.
struct OutputHolder {
  RecordingTableOutput out;
};
// The problem at its solution with a recording output (constructed first).
struct RecordedHs71 : OutputHolder, Hs71 {
  // Base classes are constructed in the order they are listed, so the output already exists when
  // its address goes to the solution fixture. Swapping the bases would hand over the address of an
  // object not yet constructed.
  RecordedHs71() : Hs71(&out) {}
};

TEST(Hs71Solution, TheKktMultipliersHaveTheSignsOfAMinimum) {
  RecordedHs71 p;
  EXPECT_NEAR(p.ctx.f, kFStar, 1e-5);
  // The order is bound of x1, equality, product constraint. Entry 1 is not checked because an
  // equality's multiplier may have either sign.
  EXPECT_GT(p.multipliers[0], 0.0);  // the lower bound of x1 holds the objective up
  EXPECT_GT(p.multipliers[2], 0.0);  // so does the product constraint
}

TEST(ResultTables, EveryTableOfAConstrainedSolutionReachesTheHost) {
  RecordedHs71 p;
  PrintOptimizationResults(p.ctx, ResultDetailForPrintLevel(4.0), 0);
  const RecordingTableOutput& out = p.out;
  // The list is compared in order, so it fixes the sequence of the tables as well as their
  // presence.
  EXPECT_EQ(out.Names(), (Strings{"ParameterEstimates", "LinConSol", "NonLinCons", "Lagrange", "ProjGrad"}));
  for (const auto& t : out.tables) EXPECT_TRUE(t.published) << t.name;
  EXPECT_EQ(out.signals, 1);

  const auto* pe = out.Find("ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->label, 720);
  EXPECT_EQ(pe->variables.at("TitleText1"), 148);
  EXPECT_EQ(pe->ColumnNames(),
            (Strings{"Number", "Parameter", "Estimate", "GradObj", "GradLag", "ActiveBC"}));
  EXPECT_EQ(pe->columns[0].format.width, 3);
  EXPECT_EQ(pe->columns[1].format.length, 10);
  ASSERT_EQ(pe->rows.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(pe->Cell(k, "Number").number, k + 1.0);
    // The generated name is padded to 8 characters although the column itself is 10 wide.
    EXPECT_EQ(pe->Cell(k, "Parameter").text, Padded("X" + std::to_string(k + 1), 8));
    EXPECT_EQ(pe->Cell(k, "Estimate").number, p.x[k]);
    EXPECT_EQ(pe->Cell(k, "GradObj").number, p.gradient[k]);
    // The Lagrangian gradient vanishes but for the bound's multiplier.
    EXPECT_NEAR(pe->Cell(k, "GradLag").number, k == 0 ? p.multipliers[0] : 0.0, 1e-5);
    // Only x1 = 1 lies on a bound; the other rows get blanks of the same width, 12, and not an
    // empty text.
    EXPECT_EQ(pe->Cell(k, "ActiveBC").text, k == 0 ? " Lower BC   " : "            ");
  }

  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_EQ(out.notes[0].text.number, 150);
  EXPECT_NEAR(out.notes[0].text.value, kFStar, 1e-5);
  EXPECT_EQ(out.notes[0].placement, 1);
  EXPECT_EQ(out.notes[1].text.number, 175);
  EXPECT_EQ(out.notes[1].placement, 2);

  const auto* sol = out.Find("LinConSol");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(sol->label, 724);
  // Five leading columns and four groups of four make 21, so the last name, C4_4, is column 5 + 3
  // * 4 + 3 = 20.
  EXPECT_EQ(sol->columns.size(), 5u + 4u * 4u);
  EXPECT_EQ(sol->columns[5].name, "C1_1");
  EXPECT_EQ(sol->columns[5].templateColumn, "Sign");
  EXPECT_EQ(sol->columns[20].name, "C4_4");
  ASSERT_EQ(sol->rows.size(), 1u);
  double sum = 0.0;
  for (std::size_t k = 0; k < 4; ++k) sum += p.x[k];
  // The residual is the left side minus the right, -sum - (-20). At the solution the sum is about
  // 10.94, which leaves about 9.06 of room.
  EXPECT_NEAR(sol->Cell(0, "Residual").number, 20.0 - sum, 1e-12);
  EXPECT_EQ(sol->Cell(0, "Restriction").text, "   ");  // satisfied with room
  EXPECT_EQ(sol->Cell(0, "Relation").text, " = ");
  EXPECT_EQ(sol->Cell(0, "Left").number, 20.0);
  // The first digit is the piece within a term and the second is the term, so these four cells
  // read as - 1 * X2. The signs stay as in the row here, since the line spells out the residual,
  // 20 - x1 - x2 - x3 - x4.
  EXPECT_EQ(sol->Cell(0, "C1_2").text, " - ");
  EXPECT_EQ(sol->Cell(0, "C2_2").number, 1.0);
  EXPECT_EQ(sol->Cell(0, "C3_2").text, "*");
  EXPECT_EQ(sol->Cell(0, "C4_2").text, "X2      ");

  const auto* nl = out.Find("NonLinCons");
  ASSERT_NE(nl, nullptr);
  EXPECT_EQ(nl->ColumnNames(),
            (Strings{"lbr", "Number", "rbr", "Residual", "Lagrange", "Restriction", "LinDep"}));
  ASSERT_EQ(nl->rows.size(), 2u);
  EXPECT_EQ(nl->Cell(0, "Number").number, 2.0);  // numbered after the linear row
  EXPECT_EQ(nl->Cell(1, "Number").number, 3.0);
  EXPECT_EQ(nl->Cell(0, "lbr").text, "[");
  // Entry 0 belongs to the bound of x1, so the two nonlinear constraints take entries 1 and 2.
  EXPECT_EQ(nl->Cell(0, "Lagrange").number, p.multipliers[1]);
  EXPECT_EQ(nl->Cell(1, "Lagrange").number, p.multipliers[2]);
  EXPECT_EQ(nl->Cell(0, "Restriction").text, Padded("T174_1", 12));  // equality, satisfied
  EXPECT_EQ(nl->Cell(1, "Restriction").text, Padded("T174_3", 12));  // inequality, active
  EXPECT_EQ(nl->Cell(1, "LinDep").text, "        ");

  const auto* lagrange = out.Find("Lagrange");
  ASSERT_NE(lagrange, nullptr);
  EXPECT_EQ(lagrange->variables.at("TitleText"), 156);
  // One active bound and two active nonlinear constraints; the linear row is inactive and gets no
  // line.
  ASSERT_EQ(lagrange->rows.size(), 3u);
  EXPECT_EQ(lagrange->Cell(0, "Parameter1").text, " Lower BC   ");
  EXPECT_EQ(lagrange->Cell(0, "Parameter2").text, "X1        ");
  EXPECT_EQ(lagrange->Cell(1, "Parameter1").text, " Nonlin EC  ");
  // The number in brackets counts the linear row too, matching the Number column of NonLinCons.
  EXPECT_EQ(lagrange->Cell(1, "Parameter2").text, "[2]       ");
  EXPECT_EQ(lagrange->Cell(2, "Parameter1").text, " Nonlin IC  ");
  EXPECT_EQ(lagrange->Cell(2, "Parameter2").text, "[3]       ");
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(lagrange->Cell(k, "Lagrange").number, p.multipliers[k]);

  const auto* projected = out.Find("ProjGrad");
  ASSERT_NE(projected, nullptr);
  ASSERT_EQ(projected->rows.size(), 1u);  // four parameters, three active constraints
  // Four parameters less three active constraints leave one free direction, and along it the
  // gradient has to vanish at the solution.
  EXPECT_EQ(projected->Cell(0, "FreeDimension").number, 1.0);
  EXPECT_NEAR(projected->Cell(0, "ProjGrad").number, 0.0, 1e-5);
}

TEST(ResultTables, AStartListingWritesTheConstraintsOut) {
  RecordedHs71 p;
  // Clearing both counts makes the point look like a start with nothing active, so no multiplier
  // or projected gradient table is expected.
  p.ctx.activeBoundCount = 0;
  p.ctx.activeLinearCount = 0;
  PrintOptimizationResults(p.ctx, -2, 0);
  EXPECT_EQ(p.out.Names(), (Strings{"ParameterEstimates", "LinCon", "NonLinCons"}));
  const auto* pe = p.out.Find("ParameterEstimates");
  EXPECT_EQ(pe->label, 719);
  EXPECT_EQ(pe->variables.at("TitleText1"), 147);
  // Compared with the solution listing, the two bound columns are added.
  EXPECT_EQ(pe->ColumnNames(), (Strings{"Number", "Parameter", "Estimate", "GradObj", "GradLag", "LowerBC",
                                        "UpperBC", "ActiveBC"}));
  EXPECT_EQ(pe->Cell(2, "LowerBC").number, 1.0);
  const auto* lincon = p.out.Find("LinCon");
  ASSERT_NE(lincon, nullptr);
  // -x1 - x2 - x3 - x4 >= -20 reads 20 >= + 1 * X1 + 1 * X2 + ...
  EXPECT_EQ(lincon->Cell(0, "Left").number, 20.0);
  // Multiplying the row by -1 turns -20 into 20 and the coefficients into +1. LinConSol keeps the
  // original signs instead.
  EXPECT_EQ(lincon->Cell(0, "Relation").text, " >= ");
  EXPECT_EQ(lincon->Cell(0, "C1_1").text, " + ");
  EXPECT_EQ(lincon->Cell(0, "C4_4").text, "X4      ");
  EXPECT_EQ(lincon->Cell(0, "Restriction").text, "   ");
  EXPECT_TRUE(lincon->columns[0].format.integerValueType);
  const auto* nl = p.out.Find("NonLinCons");
  EXPECT_TRUE(IsUnset(nl->Cell(0, "Lagrange").number));  // nothing active
}

TEST(ResultTables, PrintLevelZeroPrintsNothing) {
  RecordedHs71 p;
  p.ctx.printLevel = 0.0;
  // Both the detail and the start flag ask for output here, so the empty result comes from the
  // print level alone.
  PrintOptimizationResults(p.ctx, 3, 1);
  EXPECT_TRUE(p.out.tables.empty());
  EXPECT_TRUE(p.out.notes.empty());
}

TEST(ResultTables, AMaximisedProblemShowsTheUsersSignButKeepsMissingValues) {
  RecordedHs71 p;
  p.ctx.objectiveSense = 1;
  // A missing value has to come through as missing: the sign change applies to the finite entries
  // of the gradient column only.
  p.gradient[1] = kMissing;
  PrintOptimizationResults(p.ctx, 3, 0);
  const auto* pe = p.out.Find("ParameterEstimates");
  EXPECT_EQ(pe->Cell(0, "GradObj").number, -p.gradient[0]);
  EXPECT_TRUE(IsUnset(pe->Cell(1, "GradObj").number));
  // With this sense the objective, its gradient and the multipliers are all shown with the
  // opposite sign of the stored ones.
  EXPECT_EQ(p.out.notes[0].text.value, -p.ctx.f);
  EXPECT_EQ(p.out.Find("Lagrange")->Cell(2, "Lagrange").number, -p.multipliers[2]);
}

TEST(ResultTables, StandardErrorsGiveTTestsAndFiniteDiffShowsTheIntervals) {
  RecordedHs71 p;
  Vec errors = {0.0, 0.5, 2e5, kMissing};
  Vec forward = {1e-8, 2e-8, 3e-8, 4e-8}, central = {1e-5, 2e-5, 3e-5, 4e-5};
  std::vector<std::int16_t> flags = {0, 0, 1, 0};
  ProblemRecord record;
  // Truncation matters for the probability below: 10 degrees of freedom are used, not 10.7 or a
  // rounded 11.
  record.errorDegreesOfFreedom = 10.7;  // truncated to 10
  p.ctx.approxStdErrors = errors;
  p.ctx.problemRecord = &record;
  p.ctx.fdIntervalOption = 1;
  p.ctx.fdForwardIntervals = forward;
  p.ctx.fdCentralIntervals = central;
  p.ctx.constantGradientFlags = flags;
  PrintOptimizationResults(p.ctx, 2, 0);
  const auto* pe = p.out.Find("ParameterEstimates");
  // Stands in for the division by zero, so the cell holds a finite number.
  EXPECT_EQ(pe->Cell(0, "tValue").number, 9999.99);  // zero standard error
  EXPECT_NEAR(pe->Cell(1, "tValue").number, p.x[1] / 0.5, 1e-12);
  const boost::math::students_t student(10.0);
  const double t = p.x[1] / 0.5;
  // Two-sided probability for t = 4.743 / 0.5, about 9.49. Taking the complement computes the
  // upper tail directly; 1 - cdf would lose digits for a tail this small.
  EXPECT_NEAR(pe->Cell(1, "Probt").number, 2.0 * boost::math::cdf(boost::math::complement(student, t)),
              1e-12);
  // Without a standard error there is no quotient to form, so the cell stays unset.
  EXPECT_TRUE(IsUnset(pe->Cell(3, "tValue").number));
  const auto* fd = p.out.Find("FiniteDiff");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->variables.at("TitleText2"), 234);
  EXPECT_EQ(fd->ColumnNames(),
            (Strings{"Number", "Parameter", "Estimate", "Forward", "Central", "Constant"}));
  // Row 2 is x3, the one parameter whose constant-gradient flag is 1.
  EXPECT_EQ(fd->Cell(2, "Constant").text, "Constant Grd");
  EXPECT_EQ(fd->Cell(1, "Forward").number, 2e-8);
  EXPECT_EQ(p.out.Find("Lagrange"), nullptr);  // detail 2: no multiplier tables
}

TEST(DependentConstraints, PendingBoundsAndConstraintsAreListed) {
  RecordedHs71 p;
  p.state[2] = bound_state::kFixed;  // x3 fixed, yet standing in the free part
  p.ctx.dependentBoundCount = 1;
  // Codes count from 0 with the linear row first, so 0 is the linear row and 2 the second
  // nonlinear constraint. The tables show code + 1, which gives 1 and 3 below.
  p.active = {1, 2, 0, 2};  // pending after the two active: linear row 0, nonlinear code 2
  p.ctx.dependentConstraintCount = 2;
  ASSERT_TRUE(PrintDependentConstraints(p.ctx.Shape(), p.ctx.ActiveSet(), p.ctx.Tables()));
  EXPECT_EQ(p.out.Names(), (Strings{"DepBoundCons", "LinDepLinCon", "LinDepGradNonLin"}));
  const auto* bounds = p.out.Find("DepBoundCons");
  ASSERT_EQ(bounds->rows.size(), 1u);
  // x3 is found through its fixed state, although it was never moved to the active bounds at the
  // back of the list.
  EXPECT_EQ(bounds->Cell(0, "Parameter").text, "X3      ");
  EXPECT_EQ(bounds->Cell(0, "Number").number, 3.0);
  EXPECT_EQ(bounds->Cell(0, "Kind").text, Padded("T171_1", 12));
  ASSERT_EQ(p.out.Find("LinDepLinCon")->rows.size(), 1u);
  EXPECT_EQ(p.out.Find("LinDepLinCon")->rows.at(0).at(0).number, 1.0);
  EXPECT_EQ(p.out.Find("LinDepGradNonLin")->rows.at(0).at(0).number, 3.0);
}

TEST(ResultTables, UnnamedParametersAreBlankPaddedGeneratedNames) {
  RecordingTableOutput out;
  OptimizerContext ctx;
  Vec x(24, 0.5), g(12, 0.0);
  // Twelve parameters take the generated names to two digits, so X10 has to fill the same 8
  // characters as X1.
  ctx.paramCount = 12;
  ctx.x = x;
  ctx.gradient = g;
  ctx.printLevel = 3.0;
  ctx.tableOutput = &out;
  PrintOptimizationResults(ctx, 2, 0);
  const auto* pe = out.Find("ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->ColumnNames(), (Strings{"Number", "Parameter", "Estimate"}));
  ASSERT_EQ(pe->rows.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(pe->Cell(k, "Parameter").text, Padded("X" + std::to_string(k + 1), 8));
  }
}

TEST(ResultTables, OptStartResListsTheFunctionsOfAMaximisedProblem) {
  RecordingTableOutput out;
  OptimizerContext ctx;
  Vec x(2, 0.0), g(2, 0.0), values = {1.5, kMissing, -2.0};
  ctx.paramCount = 2;
  ctx.functionCount = 3;
  ctx.functionValues = values;
  ctx.objectiveSense = 1;
  ctx.x = x;
  ctx.gradient = g;
  ctx.printLevel = 3.0;
  ctx.tableOutput = &out;
  // The last argument, 1, asks for the start listing; the table also needs more than one function,
  // as the second half of the test shows.
  PrintOptimizationResults(ctx, 2, 1);
  const auto* start = out.Find("OptStartRes");
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(start->rows.size(), 3u);
  EXPECT_EQ(start->Cell(2, "Function").text, "F3      ");
  // The stored 1.5 and -2.0 change sign because the problem is maximised.
  EXPECT_EQ(start->Cell(0, "Value").number, -1.5);
  EXPECT_EQ(start->Cell(2, "Value").number, 2.0);
  // Negated without a finiteness test: the missing value's sign bit flips.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(start->Cell(1, "Value").number), kUnsetBits ^ 0x8000000000000000ull);
  ctx.functionCount = 1;
  RecordingTableOutput single;
  ctx.tableOutput = &single;
  PrintOptimizationResults(ctx, 2, 1);
  EXPECT_EQ(single.Find("OptStartRes"), nullptr);
}

TEST(ResultTables, TheOpenIterationHistoryIsPublishedFirst) {
  for (double level : {0.0, 3.0}) {
    // A new problem for each level keeps the table counts of the two passes apart.
    RecordedHs71 p;
    p.ctx.printLevel = level;
    const TableHandle history = p.out.CreateTable("IterHist", messages::kHistoryLabel);
    p.ctx.iterationHistoryTable = history;
    // The history is left open as in the middle of a run: the table exists and the context holds
    // both its handle and a bound output.
    p.ctx.outputHandle = p.out.Bind(history, "IterHist");
    PrintOptimizationResults(p.ctx, 2, 0);
    const auto* table = p.out.Find("IterHist");
    ASSERT_NE(table, nullptr);
    // Print level 0 prints nothing and leaves the history open.
    EXPECT_EQ(table->published, level != 0.0);
    // The handle is cleared once the table is published, so the context no longer refers to a
    // finished table.
    EXPECT_EQ(p.ctx.iterationHistoryTable, level != 0.0 ? TableHandle{} : history);
    EXPECT_EQ(p.out.tables.size(), level != 0.0 ? 4u : 1u);  // with ParameterEstimates, LinConSol, NonLinCons
  }
}

TEST(NumberColumnWidth, GrowsWithTheCount) {
  // The width is the digit count of n + 1: 998 gives 999 with 3 digits, 999 gives 1000 with 4. It
  // does not go below 3, as the four-parameter table above has width 3.
  EXPECT_EQ(NumberColumnWidth(998), 3);
  EXPECT_EQ(NumberColumnWidth(999), 4);
  EXPECT_EQ(NumberColumnWidth(9998), 4);
  EXPECT_EQ(NumberColumnWidth(9999), 5);
}

}  // namespace
}  // namespace kestrel::optimizer
