// A RESTRICT on data in units near 1e150: the Lagrange multiplier is of the
// order of the response squared (about 1e299) and its standard error
// overflows the double range. MERLIN's Restrict table and KESTREL's
// restriction row of the estimates then show the standard error, t value
// and p-value missing, never an infinite standard error with a t value of 0
// and a p-value of 1.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "host/output/output_document.h"
#include "tests/support/program_fixture.h"
#include "tests/tables/tables_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kRows = 30;
constexpr double kUnit = 1e150;

struct OverflowCase {
  const char* name;
  const char* program;
  const char* table;  // MERLIN's Restrict table, or KESTREL's estimates with a Restrict1 row
  const char* row_label;
  const char* label_column;
  const char* value_column;
};

void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.name; }

class RestrictOverflow : public testing_support::ProgramTest,
                         public ::testing::WithParamInterface<OverflowCase> {
 protected:
  RestrictOverflow() : ProgramTest("restrict_overflow") {
    std::mt19937 generator(5u);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "huge.csv");
    csv << "x1,y\n";
    for (int t = 0; t < kRows; ++t) {
      const double x = normal(generator);
      csv << ExactNumber(x * kUnit) << ',' << ExactNumber((1.0 + 0.5 * x + 0.5 * normal(generator)) * kUnit)
          << '\n';
    }
  }
};

TEST_P(RestrictOverflow, NoInfiniteCellInTheRestrictionRow) {
  const OverflowCase& c = GetParam();
  const auto& step = Run(c.program);
  const auto tables = Named(step, c.table);
  ASSERT_FALSE(tables.empty()) << Log(step);
  int rows_seen = 0;
  for (const nuvhost::OutputItem* table : tables) {
    const std::size_t label = Column(*table, c.label_column);
    for (const auto& row : table->rows) {
      if (row[label].text != c.row_label) continue;
      ++rows_seen;
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (row[k].kind == nuvhost::CellKind::Number) {
          EXPECT_TRUE(std::isfinite(row[k].number)) << table->columns[k].name << " " << row[k].number;
        }
      }
      // The multiplier itself is finite here and shown.
      EXPECT_EQ(row[Column(*table, c.value_column)].kind, nuvhost::CellKind::Number);
      if (row[Column(*table, "StdErr")].kind != nuvhost::CellKind::Number) {
        EXPECT_TRUE(kestrel::tables_test::IsMissingCell(row[Column(*table, "tValue")]));
        EXPECT_TRUE(kestrel::tables_test::IsMissingCell(row[Column(*table, "Probt")]));
      }
    }
  }
  EXPECT_EQ(rows_seen, 1);
}

INSTANTIATE_TEST_SUITE_P(
    HugeUnits, RestrictOverflow,
    ::testing::Values(OverflowCase{"Merlin", "proc merlin data=huge; model y = x1; restrict x1 = 0.5; run;",
                                   "Restrict", "RESTRICT", "Restriction", "LValue"},
                      OverflowCase{"Kestrel", "proc kestrel data=huge; model y = x1; restrict x1 = 0.5; run;",
                                   "ParameterEstimates", "Restrict1", "Variable", "Estimate"}),
    [](const ::testing::TestParamInfo<OverflowCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
