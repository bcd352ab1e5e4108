/*
 * Writes the ChowTest and ResetTest tables from test results that were computed beforehand. Each
 * table's columns are bound to local variables, so a row is written by storing its values there
 * and calling Row(). The order of calls matters: the columns are defined and closed with
 * EndColumns, the template is bound, then the rows follow and Finish ends the table.
 */
#include "tables/chow_reset_tables.h"

#include <cstddef>
#include <string_view>

#include "distributions/missing_value.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr std::int32_t kTestNameLength = 15;
constexpr std::int32_t kBreakPointWidth = 8;
constexpr std::int32_t kPowerWidth = 3;
constexpr std::int32_t kDfWidth = 6;
constexpr std::int32_t kChowResetStatisticWidth = 10;
constexpr std::int32_t kChowResetStatisticDecimals = 4;
// The first power of the fitted values that RESET adds.
constexpr std::int32_t kFirstResetPower = 2;

// A results array shorter than the list of rows gives a missing value here instead of a read past
// its end, so one short array blanks a cell and the row is kept.
double At(std::span<const double> values, std::size_t k) {
  return k < values.size() ? values[k] : kDistributionMissingValue;
}

// The cells that the columns of the ChowTest table point at; both tests share them. "Predictive
// Chow" fills all 15 characters of the name, and the extra byte lies outside the length given to
// the column.
struct ChowCells {
  char test[kTestNameLength + 1] = {};
  std::int32_t break_point = 0;
  double numerator_df = 0, denominator_df = 0, statistic = 0, pvalue = 0;
};

void AddChowRows(DataTableWriter& table, ChowCells& cells, const ChowTestResults& results,
                 std::string_view name) {
  if (results.outcome != TestOutcome::kRan) return;
  // The name is filled once because it stays the same for every row of this test; the loop changes
  // only the numbers.
  FillTextCell(cells.test, kTestNameLength, name);
  for (std::size_t k = 0; k < results.break_points.size(); ++k) {
    cells.break_point = results.break_points[k];
    cells.numerator_df = At(results.numerator_df, k);
    cells.denominator_df = At(results.denominator_df, k);
    cells.statistic = At(results.statistics, k);
    cells.pvalue = At(results.pvalues, k);
    table.Row();
  }
}

}  // namespace

void WriteChowTable(nuv::OutputManager* manager, const ChowTableInput& input) {
  const auto computed = [](const ChowTestResults& results) {
    return results.outcome == TestOutcome::kRan || results.outcome == TestOutcome::kFailed;
  };
  // Declared ahead of the writer so that the addresses bound below stay valid until the table is
  // finished.
  ChowCells cells;
  // A failed test also opens the table. If one test failed and the other was not run, the table
  // has its columns but no rows.
  if (computed(input.chow) || computed(input.predictive)) {
    DataTableWriter table(manager, "ChowTest", CatalogueOutputText(messages::kChowTableLabel));
    if (!table.created()) return;
    table.CharacterColumn("Test", cells.test, kTestNameLength);
    table.IntegerColumn("BreakPoint", &cells.break_point, kBreakPointWidth);
    table.NumericColumn("NumDF", &cells.numerator_df, kDfWidth, 0);
    table.NumericColumn("DenDF", &cells.denominator_df, kDfWidth, 0);
    table.NumericColumn("FValue", &cells.statistic, kChowResetStatisticWidth, kChowResetStatisticDecimals);
    table.TemplateNumericColumn("ProbF", &cells.pvalue);
    table.EndColumns();
    table.Bind("ChowTest");
    AddChowRows(table, cells, input.chow, "Chow");
    AddChowRows(table, cells, input.predictive, "Predictive Chow");
    table.Finish();
  }
}

void WriteResetTable(nuv::OutputManager* manager, const ResetTableInput& input) {
  if (input.outcome != TestOutcome::kRan) return;
  std::int32_t power = 0;
  double statistic = 0, pvalue = 0;
  DataTableWriter table(manager, "ResetTest", CatalogueOutputText(messages::kResetTableLabel));
  if (!table.created()) return;
  table.IntegerColumn("Power", &power, kPowerWidth);
  table.NumericColumn("Reset", &statistic, kChowResetStatisticWidth, kChowResetStatisticDecimals);
  table.TemplateNumericColumn("ProbReset", &pvalue);
  table.EndColumns();
  table.Bind("ResetTest");
  for (std::size_t k = 0; k < input.statistics.size(); ++k) {
    // Index 0 holds the test with power 2, so three statistics give the rows 2, 3 and 4.
    power = static_cast<std::int32_t>(k) + kFirstResetPower;
    statistic = input.statistics[k];
    pvalue = At(input.pvalues, k);
    table.Row();
  }
  table.Finish();
}

}  // namespace kestrel
