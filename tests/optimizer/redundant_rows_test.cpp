// Redundant linear constraints on hand-made sets: repeated rows, a row that
// is a combination of others, inconsistent equalities (kept, not dropped),
// rows on fixed parameters, fixed bounds; both storage layouts; and the
// LinConDel rows as the host receives them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/constraints/deleted_rows_table.h"
#include "optimizer/constraints/redundant_rows.h"
#include "optimizer/context/table_output.h"
#include "tests/optimizer/active_set_fixture.h"
#include "tests/optimizer/recording_table_output.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

// Checks which linear rows the reduction drops, which it keeps, and how dropped rows are listed
// for the host. A fixture struct builds a context and a row storage from a small problem; one run
// then changes the context's counts, right-hand sides and bounds, and the tests read these beside
// the returned report. Rank cases share one parameterised test that takes the expected number of
// dependent rows. Most listing tests skip the reduction: they mark rows in the work list, call the
// printer and read the table back from a recording output.
struct Prepared {
  explicit Prepared(ConstrainedProblem p) : s(p) {
    s.ctx.equalityCount = p.equalityRows;
    // Each parameter adds two bounds to the linear rows, whether or not the problem sets any: 3
    // rows on 2 parameters give 3 + 2 * 2 = 7.
    s.ctx.constraintCount = static_cast<int>(p.rows.size()) + 2 * p.n;
    storage.values = s.dense_rows;
  }
  RedundancyReport Run(OptionalTableOutput table = std::nullopt) {
    OptimizerContext& c = s.ctx;
    return RemoveRedundantLinearConstraints({c.Shape(), c.Settings(), c.Slots(), c.Constraints(), c.Iterate(),
                                             c.Work(), c.ActiveSet(), c.Tables()},
                                            storage, table);
  }
  // Rows lie one after another with n values each, so for n = 2 row 1 is values 2 and 3.
  Vec Row(int r) const {
    return Vec(s.dense_rows.begin() + r * s.problem.n, s.dense_rows.begin() + (r + 1) * s.problem.n);
  }
  ActiveSetContext s;
  LinearRowStorage storage;
};

ConstrainedProblem Problem(int n, std::vector<Vec> rows, Vec rhs, int equalities) {
  ConstrainedProblem p;
  p.n = n;
  p.rows = std::move(rows);
  p.rhs = std::move(rhs);
  p.equalityRows = equalities;
  return p;
}

TEST(RemoveRedundantLinearConstraints, RepeatedInequalityIsRemoved) {
  Prepared run(Problem(2, {{1, 2}, {3, 4}, {1, 2}}, {1, 2, 1}, 0));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.repeatedRows, 1);
  EXPECT_EQ(run.s.ctx.linearRowCount, 2);
  // The total starts at 3 rows + 4 bounds = 7 and has to fall together with linearRowCount.
  EXPECT_EQ(run.s.ctx.constraintCount, 2 + 4);
  EXPECT_EQ(run.s.ctx.equalityCount, 0);
  // The later copy, row 2, is the one that goes. Dropping row 0 instead would shift (3, 4) to
  // index 0 and fail here.
  EXPECT_EQ(run.Row(1), (Vec{3, 4}));
  EXPECT_EQ(run.s.rhs[1], 2.0);
}

TEST(RemoveRedundantLinearConstraints, InequalityRepeatingAnEqualityGoes) {
  // Only row 0 is an equality. Both inequalities match it and also match each other, which makes
  // three equal pairs but just two rows to remove.
  Prepared run(Problem(2, {{1, 1}, {1, 1}, {1, 1}}, {1, 1, 1}, 1));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.repeatedRows, 2) << "a row repeating several is counted once";
  EXPECT_EQ(run.s.ctx.linearRowCount, 1);
  // The equality has to be the survivor: it implies the inequality with the same numbers, while
  // the inequality does not imply it.
  EXPECT_EQ(run.s.ctx.linearEqualityRowCount, 1);
}

TEST(RemoveRedundantLinearConstraints, EqualityWithinTheRelativeTolerance) {
  // 0 and 1e-310 are equal (floor 2.2e-307); 1 and 1 + 1e-14 are not.
  Prepared run(Problem(2, {{0, 1}, {1e-310, 1}, {0, 1}}, {1, 1, 1 + 1e-14}, 0));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.repeatedRows, 1);
  EXPECT_EQ(run.s.ctx.linearRowCount, 2);
  // The last row differs from the first only in its right-hand side, so it is no repeat. It moves
  // from index 2 to index 1, and the exact comparison shows that its right-hand side moved along
  // unchanged.
  EXPECT_EQ(run.s.rhs[1], 1 + 1e-14);
}

TEST(RemoveRedundantLinearConstraints, CombinationOfEqualitiesIsRemoved) {
  // Row 2 = row 0 + row 1, right-hand sides too; row 3 = 2 x row 0.
  Prepared run(Problem(3, {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}, {2, 2, 0}}, {1, 2, 3, 2}, 4));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.dependentEqualities, 2);
  EXPECT_EQ(report.inconsistentEqualities, 0);
  EXPECT_EQ(run.s.ctx.linearRowCount, 2);
  EXPECT_EQ(run.s.ctx.linearEqualityRowCount, 2);
  // Both dropped rows are implied, as 1 + 2 = 3 and 2 * 1 = 2. The general equality count has to
  // fall with the linear one, here from 4 to 2.
  EXPECT_EQ(run.s.ctx.equalityCount, 2);
}

TEST(RemoveRedundantLinearConstraints, InconsistentEqualitiesAreKept) {
  // x1 + x2 = 1 and 2x1 + 2x2 = 3 cannot both hold: dropping the second
  // would solve another problem.
  Prepared run(Problem(2, {{1, 1}, {2, 2}}, {1, 3}, 2));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.dependentEqualities, 0);
  // Twice the first row gives 2x1 + 2x2 = 2, not 3. The row depends on the first in its
  // coefficients alone, so it is counted here and not among the dependent ones.
  EXPECT_EQ(report.inconsistentEqualities, 1);
  EXPECT_EQ(run.s.ctx.linearRowCount, 2);
}

TEST(RemoveRedundantLinearConstraints, RowOnFixedParametersChecksItsRightHandSide) {
  // The rows, right-hand sides and equality count given here are replaced just below; only n = 2
  // stays in use.
  ConstrainedProblem p = Problem(2, {{1, 0}, {1, 0}}, {2, 3}, 0);
  p.rows = {{1, 0}, {1, 1}};
  p.rhs = {2, 0};
  p.equalityRows = 2;
  p.lower = {2, -1};
  p.upper = {2 + 1e-9 * 3, 1};
  Prepared run(p);
  // x1 is fixed at 2 (bounds within feasibilityTol), so row 0 is 2 = 2:
  // consistent and dropped.
  RedundancyReport report = run.Run();
  EXPECT_EQ(run.s.state[0], bound_state::kFixed);
  // Fixing pulls the upper bound from 2 + 3e-9 down to exactly the lower one.
  EXPECT_EQ(run.s.upper[0], 2.0);
  EXPECT_EQ(run.s.free_list[1], 0) << "fixed parameters at the back";
  // With x1 = 2 put in, row 0 has no free coefficient left and a residual of 2 - 2 = 0. Row 1
  // still contains the free x2 and stays.
  EXPECT_EQ(report.dependentEqualities, 1);
  EXPECT_EQ(run.s.ctx.linearRowCount, 1);

  // The fixture took p by value, so p still has its slightly open bounds and the second run
  // differs in the right-hand sides only.
  ConstrainedProblem q = p;
  q.rhs = {5, 0};  // 2 = 5 on a fixed parameter: inconsistent, kept
  Prepared bad(q);
  report = bad.Run();
  EXPECT_EQ(report.dependentEqualities, 0);
  EXPECT_EQ(report.inconsistentEqualities, 1);
  EXPECT_EQ(bad.s.ctx.linearRowCount, 2);
}

// Equality sets whose rank is known by construction.
struct DependenceCase {
  const char* name;
  int n;
  std::vector<Vec> rows;
  // Has to agree with the combinations in rows, because the shared test also expects no
  // inconsistent equality.
  Vec rhs;
  int dependent;  // rows removed as consistent combinations of earlier ones
};

// Test names and failure messages show the case by its name.
void PrintTo(const DependenceCase& c, std::ostream* os) { *os << c.name; }

// Rows whose coefficients are not exact in binary: the combination leaves
// rounding noise of about 1e-16 of its length, never an exact zero.
DependenceCase RoundedCombination() {
  const Vec r0 = {0.1, 0.2, 0.3, 0.7};
  const Vec r1 = {0.7, 0.11, 0.13, 0.17};
  Vec r2(4);
  // The right-hand side below uses the same factors: the first coefficient is 0.03 + 0.49 = 0.52
  // and the right-hand side 0.15 + 0.63 = 0.78. A test for an exact zero could miss this
  // dependence.
  for (int j = 0; j < 4; ++j) r2[j] = 0.3 * r0[j] + 0.7 * r1[j];
  return {"RoundedCombination", 4, {r0, r1, r2}, {0.5, 0.9, 0.3 * 0.5 + 0.7 * 0.9}, 1};
}

class DependentEqualities : public ::testing::TestWithParam<DependenceCase> {};

TEST_P(DependentEqualities, RankOfTheSet) {
  const DependenceCase& c = GetParam();
  const int rows = static_cast<int>(c.rows.size());
  // Passing the row count as the equality count makes each row an equality, so what remains after
  // the run is the rank of the set.
  Prepared run(Problem(c.n, c.rows, c.rhs, rows));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.dependentEqualities, c.dependent);
  EXPECT_EQ(report.inconsistentEqualities, 0);
  EXPECT_EQ(run.s.ctx.linearRowCount, rows - c.dependent);
  EXPECT_EQ(run.s.ctx.linearEqualityRowCount, rows - c.dependent);
}

// The scales rule out a fixed cutoff in both directions. A coefficient of 1e-3 beside 1e9 is still
// a separate condition on x1, while rows as small as 1e-12 can carry a real dependence: 3e6 times
// (1e-12, 2e-12 | 1e-12) is (3e-6, 6e-6 | 3e-6).
INSTANTIATE_TEST_SUITE_P(
    RemoveRedundantLinearConstraints, DependentEqualities,
    ::testing::Values(
        RoundedCombination(),
        // 1e10 x1 = 1e10 and x2 = 0 are independent whatever their scales:
        // dropping the second would leave x2 free.
        DependenceCase{"RowsOfVeryDifferentScales", 2, {{1e10, 0}, {0, 1}}, {1e10, 0}, 0},
        DependenceCase{
            "SmallRowAfterLargeOnes", 3, {{1e9, 1e9, 0}, {0, 1e9, 1e9}, {1e-3, 0, 0}}, {0, 0, 0}, 0},
        // The scaled copy of a small row is still a combination.
        DependenceCase{"TinyRowsCombine", 2, {{1e-12, 2e-12}, {3e-6, 6e-6}}, {1e-12, 3e-6}, 1}),
    [](const ::testing::TestParamInfo<DependenceCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores here and needs the names to be
      // unique within the suite, which binds the name field of a new case.
      return std::string(param_info.param.name);
    });

TEST(RemoveRedundantLinearConstraints, MoreEqualitiesThanFreeParameters) {
  // Three equalities on two parameters cannot be independent. Here the third is the sum of the
  // other two, with 1 + 1 = 2, so it is consistent and goes.
  Prepared run(Problem(2, {{1, 0}, {0, 1}, {1, 1}}, {1, 1, 2}, 3));
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.dependentEqualities, 1);
  EXPECT_EQ(run.s.ctx.linearRowCount, 2);
}

TEST(RemoveRedundantLinearConstraints, ContradictoryBoundsAreReportedNotFixed) {
  ConstrainedProblem p = Problem(1, {{1}}, {0}, 0);
  p.lower = {3};
  p.upper = {1};
  Prepared run(p);
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.contradictoryBounds, 1);
  EXPECT_EQ(run.s.state[0], bound_state::kFree);
  // Fixing would have overwritten the upper bound with the lower one, 3; the unchanged 1 shows
  // that the contradiction was left as given.
  EXPECT_EQ(run.s.upper[0], 1.0);
}

TEST(RemoveRedundantLinearConstraints, SparseRowsAreCompactedInPlace) {
  // Rows (sparse): r0 = x1 + 2 x3 >= 1, r1 = x2 >= 0, r2 = r0 repeated.
  ConstrainedProblem p = Problem(3, {{1, 0, 2}, {0, 1, 0}, {1, 0, 2}}, {1, 0, 1}, 0);
  Prepared run(p);
  std::vector<std::int32_t> columns = {0, 2, 1, 0, 2};
  // Each entry is one past the last element of its row: row 0 has elements 0 and 1, row 1 has
  // element 2, row 2 has elements 3 and 4. Column indices count from 0.
  std::vector<std::int32_t> ends = {2, 3, 5};
  Vec values = {1, 2, 1, 1, 2};
  // Replaces the dense storage set by the constructor, so the run compares rows through their
  // column lists.
  run.storage = LinearRowStorage{true, columns, ends, values};
  const RedundancyReport report = run.Run();
  EXPECT_EQ(report.repeatedRows, 1);
  EXPECT_EQ(run.s.ctx.linearRowCount, 2);
  EXPECT_EQ(ends[0], 2);
  EXPECT_EQ(ends[1], 3);
  EXPECT_EQ(columns[2], 1);
}

using test::RecordedTable;
using test::RecordingTableOutput;

// The row as text: numbers with two decimals, "." for the empty term.
std::vector<std::string> RowText(const RecordedTable& t, std::size_t row) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    const auto& cell = t.rows[row][c];
    if (t.columns[c].kind != ColumnKind::kDouble) {
      out.push_back(cell.text);
    } else if (std::bit_cast<std::uint64_t>(cell.number) == 0xFFFFD20000000000ull) {
      // The pattern is a NaN, which is unequal even to itself, so the test has to compare bits and
      // not doubles.
      out.push_back(".");
    } else {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.2f", cell.number);
      out.push_back(buffer);
    }
  }
  return out;
}

TEST(PrintDeletedConstraints, RowsAsTheHostReadsThem) {
  // Row 1: 2x1 - 3x2 >= -1, signs -1 + 1 - 1 < 0: shown negated,
  // 1 >= -2 X1 + 3 X2. Row 2: x1 + x2 + x3 + x4 >= 0 shown as it is.
  ConstrainedProblem p = Problem(4, {{1, 0, 0, 0}, {2, -3, 0, 0}, {1, 1, 1, 1}}, {0, -1, 0}, 0);
  ActiveSetContext s(p);
  // A mark of -1 selects a row for the listing. Row 0 is unmarked, so the table has two rows and
  // its first one is constraint row 1.
  s.work_list[0] = 0;
  s.work_list[1] = -1;
  s.work_list[2] = -1;
  RecordingTableOutput out;
  PrintDeletedConstraints(s.ctx.Solver(), s.ctx.Tables(), DeletedRowsKind::kRepeated, out);
  const RecordedTable* t = out.Find("LinConDel");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->label, 714);
  EXPECT_EQ(t->variables.at("TitleText"), 53);
  // Two leading columns are followed by groups of sign, coefficient, asterisk and name. The name
  // in the fourth group is therefore column 2 + 3 * 4 + 3 = 17.
  ASSERT_EQ(t->columns.size(), 2u + 4u * 4u) << "K = 4 groups";
  EXPECT_EQ(t->columns[0].name, "Left");
  EXPECT_EQ(t->columns[1].name, "Relation");
  EXPECT_EQ(t->columns[1].format.length, 4);
  EXPECT_EQ(t->columns[2].name, "C1_1");
  EXPECT_EQ(t->columns[2].templateColumn, "Sign");
  EXPECT_EQ(t->columns[2].format.length, 3);
  EXPECT_EQ(t->columns[3].templateColumn, "Coefficient");
  EXPECT_EQ(t->columns[4].templateColumn, "Asterisk");
  EXPECT_EQ(t->columns[17].name, "C4_4");
  EXPECT_EQ(t->columns[17].templateColumn, "Parameter");
  EXPECT_EQ(t->columns[17].format.length, 8) << "made names are 8 wide";
  ASSERT_EQ(t->rows.size(), 2u);
  // The row has two terms, so the last two groups are padding: empty texts and the empty-term
  // number.
  const std::vector<std::string> first = {"1.00", " >= ", " - ", "2.00",     " * ", "X1      ",
                                          " + ",  "3.00", " * ", "X2      ", "",    ".",
                                          "",     "",     "",    ".",        "",    ""};
  EXPECT_EQ(RowText(*t, 0), first);
  const std::vector<std::string> second = RowText(*t, 1);
  EXPECT_EQ(second[0], "0.00");
  EXPECT_EQ(second[1], " <= ");
  EXPECT_EQ(second[17], "X4      ");
  EXPECT_TRUE(t->published);
}

TEST(PrintDeletedConstraints, EqualityShowsEqualsAndNamesComeFromTheTable) {
  // The signs add up to -3, so -x1 - x2 = -2 is shown negated, as 2 == x1 + x2.
  ConstrainedProblem p = Problem(2, {{-1, -1}}, {-2}, 1);
  ActiveSetContext s(p);
  NameRecord names[2];
  names[0].length = 5;
  // The text is copied without a terminator; the length field says where the name ends.
  std::copy_n("alpha", 5, names[0].text);
  names[1].length = 4;
  std::copy_n("beta", 4, names[1].text);
  s.ctx.parameterNames = names;
  s.work_list[0] = -1;
  RecordingTableOutput out;
  PrintDeletedConstraints(s.ctx.Solver(), s.ctx.Tables(), DeletedRowsKind::kDependent, out);
  const RecordedTable* t = out.Find("LinConDel");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->variables.at("TitleText"), 54);
  ASSERT_EQ(t->rows.size(), 1u);
  const std::vector<std::string> row = {"2.00",  " == ", " + ",  "1.00", " * ",
                                        "alpha", " + ",  "1.00", " * ",  "beta"};
  // Given names keep their own length, so beta is not padded to the column's five, unlike the made
  // names.
  EXPECT_EQ(RowText(*t, 0), row);
  EXPECT_EQ(t->columns[5].format.length, 5) << "the longest name used";
}

TEST(PrintDeletedConstraints, NothingMarkedNoTable) {
  ConstrainedProblem p = Problem(2, {{1, 1}}, {0}, 0);
  ActiveSetContext s(p);
  RecordingTableOutput out;
  PrintDeletedConstraints(s.ctx.Solver(), s.ctx.Tables(), DeletedRowsKind::kRepeated, out);
  EXPECT_TRUE(out.tables.empty());
}

TEST(RemoveRedundantLinearConstraints, ListsRemovedRowsOnlyAbovePrintLevelTwo) {
  Prepared quiet(Problem(2, {{1, 1}, {1, 1}}, {0, 0}, 0));
  RecordingTableOutput out;
  quiet.s.ctx.printLevel = 2;
  quiet.Run(out);
  EXPECT_TRUE(out.tables.empty());
  // A fresh problem is needed because the quiet run has already removed the repeated row. The
  // output is shared, and since it was empty until here, its single table comes from this run.
  Prepared loud(Problem(2, {{1, 1}, {1, 1}}, {0, 0}, 0));
  loud.s.ctx.printLevel = 3;
  loud.Run(out);
  ASSERT_EQ(out.tables.size(), 1u);
  EXPECT_EQ(out.tables[0].rows.size(), 1u);
}

}  // namespace
}  // namespace kestrel::optimizer
