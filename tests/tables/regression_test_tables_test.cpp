// The MiscStat, Godfrey, ChowTest and ResetTest tables written through the
// real output service from values given here: which rows and columns they
// show, their row names, and the Durbin p-values against Boost.Math's
// normal and Student t distributions.
#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "tables/chow_reset_tables.h"
#include "tables/godfrey_table.h"
#include "tables/misc_stat_table.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

// Checks a result table by filling an input struct, handing it to a table writer with the run's
// output manager, then finding the published item by name and reading its cells by column name.
// Items accumulate in the host within one test, so a second write is judged by the count. Notes
// are read back to show that failed or unrun tests add none. The Durbin p-value checks need no
// host and compare the function directly with an oracle.
class RegressionTestTablesTest : public TablesTest {
 protected:
  std::vector<std::string> Notes() const {
    std::vector<std::string> notes;
    for (const auto& item : Items()) {
      if (item.kind == nuvhost::OutputKind::Note) notes.push_back(item.title.text);
    }
    return notes;
  }
  // An unknown name records a failure but still returns column 0, so the caller goes on and may
  // report a second, misleading mismatch.
  static std::size_t Column(const nuvhost::OutputItem& table, const std::string& name) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // Both at() calls throw on an index out of range, so a short table ends the test instead of
  // reading past its rows. The reference points into the host's item, not a copy.
  static const nuvhost::OutputCell& Cell(const nuvhost::OutputItem& table, std::size_t row,
                                         const std::string& column) {
    return table.rows.at(row).at(Column(table, column));
  }
};

// ---- Durbin p-values ------------------------------------------------------

struct DurbinCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  double value;
  bool is_t;
  bool named;
  // Must exceed 2 in a t case: the oracle takes 2 off, and Boost rejects a t distribution without
  // positive degrees of freedom.
  int error_df;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const DurbinCase& test_case, std::ostream* out) { *out << test_case.name; }

// Upper tail at the absolute value, so the sign does not matter: h of -0.7 gives the area above
// 0.7, about 0.242.
double DurbinOracle(const DurbinCase& c) {
  double p = 0;
  if (c.named && !c.is_t) {
    p = boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(c.value)));
  } else {
    // The complement computes the tail directly, without the digits lost in 1 - cdf. An error_df
    // of 12 gives 10 degrees of freedom.
    p = boost::math::cdf(
        boost::math::complement(boost::math::students_t(c.error_df - 2), std::fabs(c.value)));
  }
  // The floor decides h_far_out_floored: the normal tail at 5.5 is about 2e-8, so 0.0001 is
  // expected.
  return std::max(p, 0.0001);
}

class DurbinPValueTest : public ::testing::TestWithParam<DurbinCase> {};

TEST_P(DurbinPValueTest, MatchesTheNormalOrTLaw) {
  const DurbinCase& c = GetParam();
  const DurbinStatistic durbin{c.value, c.is_t, c.named, c.error_df};
  EXPECT_NEAR(DurbinPValue(durbin), DurbinOracle(c), 1e-10);
}

// The last case sits at the edge: 3 error degrees of freedom leave 1, the smallest whole number
// that still yields a p-value.
INSTANTIATE_TEST_SUITE_P(Cases, DurbinPValueTest,
                         ::testing::Values(DurbinCase{"h_positive", 1.2, false, true, 40},
                                           DurbinCase{"h_negative", -0.7, false, true, 40},
                                           DurbinCase{"h_far_out_floored", 5.5, false, true, 40},
                                           DurbinCase{"t_named_fallback", 1.9, true, true, 30},
                                           DurbinCase{"t_unnamed", -2.3, true, false, 12},
                                           DurbinCase{"t_three_df", 0.4, true, false, 3}),
                         [](const ::testing::TestParamInfo<DurbinCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Each cause is tested alone: the missing statistic comes with 40 degrees of freedom, the
// exhausted degrees of freedom with a statistic of 1.0.
TEST(DurbinPValue, MissingWithoutStatisticOrDegreesOfFreedom) {
  EXPECT_TRUE(nuv::IsMissing(DurbinPValue(DurbinStatistic{nuv::kOrdinaryMissing, false, true, 40})));
  // Durbin's t on error df - 2 = 0 degrees of freedom.
  EXPECT_TRUE(nuv::IsMissing(DurbinPValue(DurbinStatistic{1.0, true, false, 2})));
}

// ---- MiscStat ---------------------------------------------------------------

TEST_F(RegressionTestTablesTest, MiscStatShowsDurbinHAndTheNormalityTest) {
  MiscStatInput input;
  input.durbin = DurbinStatistic{1.2, false, true, 40};
  input.normality = {TestOutcome::kRan, 3.5, 0.17};
  WriteMiscStatTable(run().manager, input);
  // Has to be fatal, because indexing [0] on an empty result below would be undefined.
  ASSERT_EQ(Named("MiscStat").size(), 1u);
  const nuvhost::OutputItem& table = *Named("MiscStat")[0];
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(Cell(table, 0, "Name").text, "Durbin h");
  EXPECT_DOUBLE_EQ(Cell(table, 0, "StatVal").number, 1.2);
  // Half of erfc(x / sqrt(2)) is the normal upper tail, about 0.115 at 1.2, obtained here without
  // Boost.
  EXPECT_NEAR(Cell(table, 0, "Pval").number, 0.5 * std::erfc(1.2 / std::sqrt(2.0)), 1e-12);
  EXPECT_EQ(Cell(table, 0, "LabelPval").text, "   Pr > h");
  EXPECT_EQ(Cell(table, 1, "Name").text, "Normal Test");
  EXPECT_DOUBLE_EQ(Cell(table, 1, "StatVal").number, 3.5);
  EXPECT_DOUBLE_EQ(Cell(table, 1, "Pval").number, 0.17);
  EXPECT_EQ(Cell(table, 1, "LabelPval").text, " Pr > ChiSq");
  EXPECT_TRUE(Notes().empty());
}

// Durbin's t in place of h for a named variable: the t row under the title
// that says so; a failed normality test leaves its row out.
TEST_F(RegressionTestTablesTest, MiscStatShowsDurbinTInPlaceOfH) {
  MiscStatInput input;
  input.durbin = DurbinStatistic{-2.0, true, true, 25};
  // Only the outcome is set; the statistic and p-value keep their defaults and must not turn into
  // a row.
  input.normality.outcome = TestOutcome::kFailed;
  WriteMiscStatTable(run().manager, input);
  ASSERT_EQ(Named("MiscStat").size(), 1u);
  const nuvhost::OutputItem& table = *Named("MiscStat")[0];
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(Cell(table, 0, "Name").text, "Durbin t");
  EXPECT_EQ(Cell(table, 0, "LabelPval").text, "   Pr > t");
  EXPECT_EQ(table.title.number, 8084);
}

// ---- Godfrey ------------------------------------------------------------------

TEST_F(RegressionTestTablesTest, GodfreyRowsNameTheirOrders) {
  const std::vector<double> lm = {0.5, 1.5, 2.5}, p = {0.48, 0.47, 0.48};
  WriteGodfreyTable(run().manager, GodfreyTableInput{TestOutcome::kRan, lm, p});
  ASSERT_EQ(Named("Godfrey").size(), 1u);
  const nuvhost::OutputItem& table = *Named("Godfrey")[0];
  ASSERT_EQ(table.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Orders count from 1 while rows count from 0: row 2 is AR(3).
    EXPECT_EQ(Cell(table, i, "Alt").text, "AR(" + std::to_string(i + 1) + ")");
    EXPECT_DOUBLE_EQ(Cell(table, i, "LM").number, lm[i]);
    EXPECT_DOUBLE_EQ(Cell(table, i, "ProbLM").number, p[i]);
  }
}

// A failed test publishes the table without rows, never a number; one not
// run publishes nothing.
TEST_F(RegressionTestTablesTest, GodfreyFailedOrNotRun) {
  WriteGodfreyTable(run().manager, GodfreyTableInput{TestOutcome::kFailed, {}, {}});
  ASSERT_EQ(Named("Godfrey").size(), 1u);
  EXPECT_TRUE(Named("Godfrey")[0]->rows.empty());
  WriteGodfreyTable(run().manager, GodfreyTableInput{TestOutcome::kNotRun, {}, {}});
  // Still the one table from the failed call above; a count of 2 would mean the unrun test had
  // published too.
  EXPECT_EQ(Named("Godfrey").size(), 1u);
  EXPECT_TRUE(Notes().empty());
}

// ---- ChowTest and ResetTest -------------------------------------------------------

TEST_F(RegressionTestTablesTest, ChowRowsComeBeforeThePredictiveRows) {
  // Two Chow breaks against one predictive break put the predictive row at index 2, so a swapped
  // order would show.
  const std::vector<std::int32_t> breaks = {20, 30}, predictive_breaks = {75};
  const std::vector<double> num = {3, 3}, den = {94, 94}, f = {1.25, 0.5}, p = {0.3, 0.7};
  const std::vector<double> pnum = {20}, pden = {72}, pf = {0.9}, pp = {0.6};
  ChowTableInput input;
  input.chow = {TestOutcome::kRan, breaks, num, den, f, p};
  input.predictive = {TestOutcome::kRan, predictive_breaks, pnum, pden, pf, pp};
  WriteChowTable(run().manager, input);
  ASSERT_EQ(Named("ChowTest").size(), 1u);
  const nuvhost::OutputItem& table = *Named("ChowTest")[0];
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(Cell(table, 0, "Test").text, "Chow");
  EXPECT_EQ(Cell(table, 0, "BreakPoint").integer, 20);
  EXPECT_EQ(Cell(table, 1, "BreakPoint").integer, 30);
  EXPECT_DOUBLE_EQ(Cell(table, 1, "FValue").number, 0.5);
  EXPECT_EQ(Cell(table, 2, "Test").text, "Predictive Chow");
  EXPECT_EQ(Cell(table, 2, "BreakPoint").integer, 75);
  EXPECT_DOUBLE_EQ(Cell(table, 2, "NumDF").number, 20);
  EXPECT_DOUBLE_EQ(Cell(table, 2, "DenDF").number, 72);
  EXPECT_DOUBLE_EQ(Cell(table, 2, "ProbF").number, 0.6);
}

TEST_F(RegressionTestTablesTest, ChowTestsNotRunShowNothing) {
  // Left as constructed, neither test counts as run, which keeps the table out.
  ChowTableInput input;
  WriteChowTable(run().manager, input);
  EXPECT_TRUE(Named("ChowTest").empty());
  EXPECT_TRUE(Notes().empty());
}

TEST_F(RegressionTestTablesTest, ChowTableStaysWhenATestFails) {
  ChowTableInput input;
  // The predictive part keeps its default, so one failed test is enough to publish the table,
  // without rows.
  input.chow.outcome = TestOutcome::kFailed;
  WriteChowTable(run().manager, input);
  ASSERT_EQ(Named("ChowTest").size(), 1u);
  EXPECT_TRUE(Named("ChowTest")[0]->rows.empty());
  EXPECT_TRUE(Notes().empty());
}

TEST_F(RegressionTestTablesTest, ResetRowsArePowersTwoToFour) {
  const std::vector<double> f = {4.0, 2.5, 1.75}, p = {0.05, 0.09, 0.16};
  WriteResetTable(run().manager, ResetTableInput{TestOutcome::kRan, f, p});
  ASSERT_EQ(Named("ResetTest").size(), 1u);
  const nuvhost::OutputItem& table = *Named("ResetTest")[0];
  ASSERT_EQ(table.rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // Row 0 is power 2 and row 2 is power 4.
    EXPECT_EQ(Cell(table, k, "Power").integer, static_cast<std::int64_t>(k) + 2);
    EXPECT_DOUBLE_EQ(Cell(table, k, "Reset").number, f[k]);
    EXPECT_DOUBLE_EQ(Cell(table, k, "ProbReset").number, p[k]);
  }
}

// Unlike Godfrey and Chow, where a failure leaves an empty table, a failed reset test publishes
// nothing.
TEST_F(RegressionTestTablesTest, FailedResetShowsNoTable) {
  WriteResetTable(run().manager, ResetTableInput{TestOutcome::kFailed, {}, {}});
  EXPECT_TRUE(Named("ResetTest").empty());
  EXPECT_TRUE(Notes().empty());
}

}  // namespace
}  // namespace kestrel::tables_test
