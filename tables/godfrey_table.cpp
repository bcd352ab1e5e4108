/*
 * Publishes one row per autoregressive order from parallel spans of statistics and p-values. The
 * columns are tied to local cells, which the loop refills before each Row call, so the cells must
 * live until Finish.
 */
#include "tables/godfrey_table.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "distributions/missing_value.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr std::int32_t kAlternativeLength = 8;
constexpr std::int32_t kGodfreyStatisticWidth = 10;
constexpr std::int32_t kGodfreyStatisticDecimals = 4;

}  // namespace

void WriteGodfreyTable(nuv::OutputManager* manager, const GodfreyTableInput& input) {
  if (input.outcome == TestOutcome::kNotRun) return;
  // One character more than the column length, all zero at the start.
  char alternative[kAlternativeLength + 1] = {};
  double statistic = 0, pvalue = 0;
  DataTableWriter table(manager, "Godfrey", CatalogueOutputText(messages::kGodfreyTableLabel));
  if (!table.created()) return;
  table.CharacterColumn("Alt", alternative, kAlternativeLength);
  table.NumericColumn("LM", &statistic, kGodfreyStatisticWidth, kGodfreyStatisticDecimals);
  table.TemplateNumericColumn("ProbLM", &pvalue);
  table.EndColumns();
  table.Bind("Godfrey");
  // Any other outcome that gets this far still finishes the table, with its columns but no rows.
  if (input.outcome == TestOutcome::kRan) {
    for (std::size_t i = 0; i < input.statistics.size(); ++i) {
      // Index 0 is order 1, so the first row reads "AR(1)".
      FillTextCell(alternative, kAlternativeLength, "AR(" + std::to_string(i + 1) + ")");
      statistic = input.statistics[i];
      // A p-value span shorter than the statistics leaves the remaining rows with a missing
      // p-value and avoids a read past its end.
      pvalue = i < input.pvalues.size() ? input.pvalues[i] : kDistributionMissingValue;
      table.Row();
    }
  }
  table.Finish();
}

}  // namespace kestrel
