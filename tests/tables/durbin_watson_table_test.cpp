// The DWTest table and its notes, written through the real output service
// from values given here: when a table is shown at all, which columns it
// has, and Pr > DW as the complement of Pr < DW.
#include "tables/durbin_watson_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "distributions/missing_value.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

class DurbinWatsonTableTest : public TablesTest {
 protected:
  std::size_t Notes() const {
    std::size_t notes = 0;
    for (const auto& item : Items()) notes += item.kind == nuvhost::OutputKind::Note ? 1 : 0;
    return notes;
  }
  void Write(const DurbinWatsonTableInput& input) {
    FitSummaryFrame frame;
    WriteDurbinWatsonTable(run().manager, input, frame);
  }
};

// A single statistic without p-values is the fit summary's entry only,
// unless DW= asked for it.
TEST_F(DurbinWatsonTableTest, SingleStatisticHasATableOnlyWhenAskedFor) {
  const std::vector<double> statistics = {1.8}, pvalues = {kDistributionMissingValue};
  DurbinWatsonTableInput input;
  input.statistics = statistics;
  input.pvalues = pvalues;
  Write(input);
  EXPECT_TRUE(Named("DWTest").empty());
  input.order_given = true;
  Write(input);
  ASSERT_EQ(Named("DWTest").size(), 1u);
  EXPECT_EQ(Named("DWTest")[0]->columns.size(), 2u);  // Order, DW
  EXPECT_EQ(Notes(), 0u);
}

// Exact p-values: one row per order, Pr > DW = 1 - Pr < DW, a missing
// p-value stays missing on both sides and brings its note, as does a
// clamped one.
TEST_F(DurbinWatsonTableTest, ExactPValuesShowBothTailsAndTheirNotes) {
  const std::vector<double> statistics = {1.5, 2.1};
  const std::vector<double> pvalues = {0.25, kDistributionMissingValue};
  DurbinWatsonTableInput input;
  input.statistics = statistics;
  input.pvalues = pvalues;
  input.exact = true;
  input.clamped_orders = 1;
  Write(input);
  ASSERT_EQ(Named("DWTest").size(), 1u);
  const nuvhost::OutputItem& table = *Named("DWTest")[0];
  ASSERT_EQ(table.columns.size(), 4u);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0][0].integer, 1);
  EXPECT_DOUBLE_EQ(table.rows[0][1].number, 1.5);
  EXPECT_DOUBLE_EQ(table.rows[0][2].number, 0.25);
  EXPECT_DOUBLE_EQ(table.rows[0][3].number, 0.75);
  EXPECT_EQ(table.rows[1][0].integer, 2);
  EXPECT_EQ(table.rows[1][2].kind, nuvhost::CellKind::Missing);
  EXPECT_EQ(table.rows[1][3].kind, nuvhost::CellKind::Missing);
  EXPECT_EQ(Notes(), 2u);  // some p-values missing; a p-value clamped
}

}  // namespace
}  // namespace kestrel::tables_test
