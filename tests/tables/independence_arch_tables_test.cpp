// The independence tables (BDSTest, VNRRankTest, RunsTest,
// TurningPointTest in the group "TestingForIndependence") and the ARCH
// tables, written through the real output service from values given here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distributions/missing_value.h"
#include "tables/arch_test_table.h"
#include "tables/independence_tables.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

// Adds one helper to the shared fixture. A test writes through run().manager and reads the
// captured items back with Named(), which gives one entry for each item of that name.
class IndependenceTablesTest : public TablesTest {
 protected:
  // Keeps the table's own column order, so comparing the result with a literal list checks order
  // and count as well as spelling.
  std::vector<std::string> ColumnNames(const nuvhost::OutputItem& item) const {
    std::vector<std::string> names;
    for (const auto& column : item.columns) names.push_back(column.name);
    return names;
  }
};

TEST_F(IndependenceTablesTest, BdsTableHasOneRowPerDimensionInsideTheGroup) {
  // The third entry of both vectors is the missing marker, so the row for dimension 4 shows how a
  // missing result reaches the cells.
  const std::vector<double> statistics = {0.5, -1.25, kDistributionMissingValue};
  const std::vector<double> pvalues = {0.6171, 0.2113, kDistributionMissingValue};
  {
    // Both tables are written while this group object lives, which is why they share its path. The
    // block ends it before the checks read the output.
    IndependenceGroup group(run().manager);
    WriteBdsTable(group, BdsTableInput{statistics, pvalues, 1.5});
    WriteSingleStatisticTable(group, SingleStatisticTable::kRuns, -0.7638, 0.4450);
  }
  ASSERT_EQ(Named("BDSTest").size(), 1u);
  const nuvhost::OutputItem& bds = *Named("BDSTest")[0];
  EXPECT_EQ(ColumnNames(bds), (std::vector<std::string>{"M", "D", "Stat", "PValue"}));
  EXPECT_EQ(bds.label.number, 353);
  ASSERT_EQ(bds.rows.size(), 3u);
  for (std::size_t e = 0; e < 3; ++e) {
    // Dimensions start at 2: element 0 of the input becomes the row with M = 2, element 2 the row
    // with M = 4.
    EXPECT_EQ(bds.rows[e][0].integer, static_cast<int>(e) + 2);
    // The input holds a single distance of 1.5, and the table repeats it in each row.
    EXPECT_DOUBLE_EQ(bds.rows[e][1].number, 1.5);
  }
  EXPECT_DOUBLE_EQ(bds.rows[1][2].number, -1.25);
  EXPECT_DOUBLE_EQ(bds.rows[1][3].number, 0.2113);
  // The marker has to arrive as a cell of kind Missing; a numeric cell holding the marker's value
  // would be wrong.
  EXPECT_EQ(bds.rows[2][2].kind, nuvhost::CellKind::Missing);
  // Stops the test here if the path is empty, because front() on an empty container is undefined.
  ASSERT_FALSE(bds.path.empty());
  EXPECT_EQ(bds.path.front(), "TestingForIndependence");
  ASSERT_EQ(Named("RunsTest").size(), 1u);
  const nuvhost::OutputItem& runs = *Named("RunsTest")[0];
  EXPECT_EQ(runs.path.front(), "TestingForIndependence");  // the same group
  EXPECT_EQ(ColumnNames(runs), (std::vector<std::string>{"Stat", "Prob"}));
  ASSERT_EQ(runs.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(runs.rows[0][0].number, -0.7638);
  EXPECT_DOUBLE_EQ(runs.rows[0][1].number, 0.4450);
}

TEST_F(IndependenceTablesTest, SingleStatisticTablesCarryTheirNamesAndLabels) {
  {
    IndependenceGroup group(run().manager);
    WriteSingleStatisticTable(group, SingleStatisticTable::kRankVonNeumann, 1.0, 0.3);
    WriteSingleStatisticTable(group, SingleStatisticTable::kTurningPoints, 2.0, 0.04);
  }
  ASSERT_EQ(Named("VNRRankTest").size(), 1u);
  EXPECT_EQ(Named("VNRRankTest")[0]->label.number, 1133);
  ASSERT_EQ(Named("TurningPointTest").size(), 1u);
  EXPECT_EQ(Named("TurningPointTest")[0]->label.number, 1135);
  // Cell 0 is the statistic (2.0) and cell 1 its p-value (0.04).
  EXPECT_DOUBLE_EQ(Named("TurningPointTest")[0]->rows[0][1].number, 0.04);
}

TEST_F(IndependenceTablesTest, ArchTableShowsTheChosenTestsOnly) {
  const int m = 2;
  // With m = 2 the shared vector holds Q(1), Q(2), LM(1), LM(2), so the Q block is 1, 2 and the LM
  // block is 3, 4. The p-values are laid out the same way.
  const std::vector<double> q_lm = {1.0, 2.0, 3.0, 4.0}, q_lm_p = {0.1, 0.2, 0.3, 0.4};
  const std::vector<double> wl = {5.0, 6.0}, wl_p = {0.5, 0.6};
  ArchTableInput input;
  input.orders = m;
  input.q_lm_statistics = q_lm;
  input.q_lm_pvalues = q_lm_p;
  // The Lee-King fields stay unset, and the expected header therefore has no LK columns.
  input.wong_li_statistics = wl;
  input.wong_li_pvalues = wl_p;
  WriteArchTestTable(run().manager, input);
  ASSERT_EQ(Named("ARCHTest").size(), 1u);
  const nuvhost::OutputItem& table = *Named("ARCHTest")[0];
  EXPECT_EQ(table.label.number, 113);
  EXPECT_EQ(ColumnNames(table),
            (std::vector<std::string>{"Order", "Q", "ProbQ", "LM", "ProbLM", "WL", "ProbWL"}));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[1][0].integer, 2);
  EXPECT_DOUBLE_EQ(table.rows[1][1].number, 2.0);  // Q(2)
  EXPECT_DOUBLE_EQ(table.rows[1][3].number, 4.0);  // LM(2) at m + 1
  EXPECT_DOUBLE_EQ(table.rows[1][4].number, 0.4);
  EXPECT_DOUBLE_EQ(table.rows[1][5].number, 6.0);  // WL(2)

  ArchTableInput after_ar;
  // This flag alone changes the table's name to ARCHTestAR and its label to 1130. The first table
  // is still in the output under its own name.
  after_ar.after_ar_fit = true;
  after_ar.orders = 1;
  const std::vector<double> lk = {-1.05}, lk_p = {0.29};
  after_ar.lee_king_statistics = lk;
  after_ar.lee_king_pvalues = lk_p;
  WriteArchTestTable(run().manager, after_ar);
  ASSERT_EQ(Named("ARCHTestAR").size(), 1u);
  EXPECT_EQ(Named("ARCHTestAR")[0]->label.number, 1130);
  // The Q, LM and WL fields are unset this time, so their columns vanish while Order stays.
  EXPECT_EQ(ColumnNames(*Named("ARCHTestAR")[0]), (std::vector<std::string>{"Order", "LK", "ProbLK"}));
}

}  // namespace
}  // namespace kestrel::tables_test
