/*
 * Ends the fit summary and then writes the Durbin-Watson statistics, one row per order, with
 * p-value columns and notes only when exact p-values are to be shown. The table's columns point at
 * local variables that the row loop refills before each Row() call.
 */
#include "tables/durbin_watson_table.h"

#include <cmath>
#include <cstddef>

#include "distributions/missing_value.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// The table's label (group 0), its title and notes (group 328).
constexpr std::int32_t kDurbinWatsonOrderWidth = 5;
constexpr std::int32_t kDurbinWatsonStatisticWidth = 10;
constexpr std::int32_t kDurbinWatsonStatisticDecimals = 4;

void WriteTable(nuv::OutputManager* manager, const DurbinWatsonTableInput& input) {
  std::int32_t order = 0;
  double statistic = 0, below = 0, above = 0;
  DataTableWriter table(manager, "DWTest", CatalogueOutputText(messages::kDurbinWatsonTableLabel));
  if (!table.created()) return;
  nuv::OutputAttribute order_column[] = {
      IntAttribute(table_key::kColumnType, column_type::kInteger),
      TextValueAttribute(nuv::key::kName, HostOutputText("Order")),
      IntAttribute(nuv::key::kWidthB, kDurbinWatsonOrderWidth), IntAttribute(nuv::key::kDecimals, 0),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &order)};
  table.Column(order_column);
  table.NumericColumn("DW", &statistic, kDurbinWatsonStatisticWidth, kDurbinWatsonStatisticDecimals);
  // The column set is decided here once for the whole table. Without exact p-values the loop still
  // sets `below` and `above`, but no column shows them.
  if (input.exact) {
    table.TemplateNumericColumn("ProbDW", &below);
    table.TemplateNumericColumn("ProbDWNeg", &above);
  }
  table.EndColumns();
  table.Bind("DWTest", input.exact ? CatalogueOutputText(messages::kDurbinWatsonTitle) : nullptr);
  for (std::size_t k = 0; k < input.statistics.size(); ++k) {
    // Orders count from 1 while the arrays count from 0.
    order = static_cast<std::int32_t>(k) + 1;
    statistic = input.statistics[k];
    below = k < input.pvalues.size() ? input.pvalues[k] : kDistributionMissingValue;
    const double upper = k < input.upper_pvalues.size() ? input.upper_pvalues[k] : kDistributionMissingValue;
    // A missing lower p-value makes the upper one missing too, even if a separate upper tail was
    // supplied. With a lower value of 0.03 and no upper tail the cell shows 0.97; a supplied upper
    // tail is shown as it is.
    above = std::isnan(below) ? kDistributionMissingValue : std::isnan(upper) ? 1 - below : upper;
    table.Row();
  }
  table.Finish();
}

// Each note appears at most once, however many orders it concerns. A missing upper p-value alone
// brings no note, since the table then falls back on the complement of the lower one.
void WriteNotes(nuv::OutputManager* manager, const DurbinWatsonTableInput& input) {
  bool any_missing = false;
  for (double p : input.pvalues) any_missing = any_missing || std::isnan(p);
  if (any_missing) WriteOutputNote(manager, CatalogueOutputText(messages::kSomePValuesMissingNote));
  if (input.clamped_orders > 0) WriteOutputNote(manager, CatalogueOutputText(messages::kPValueClampedNote));
}

}  // namespace

void WriteDurbinWatsonTable(nuv::OutputManager* manager, const DurbinWatsonTableInput& input,
                            FitSummaryFrame& frame) {
  // Comes before the early return, so the summary is ended even when no table follows.
  if (frame.summary != nullptr) frame.summary->End();
  // One statistic with neither DW= nor exact p-values stops here; two statistics, or a single one
  // with either of these, go on to the table.
  if (input.statistics.size() == 1 && !input.order_given && !input.exact) return;
  WriteTable(manager, input);
  if (input.exact) WriteNotes(manager, input);
}

}  // namespace kestrel
