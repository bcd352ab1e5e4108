#include "tables/fit_summary_sections.h"

#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/run_state.h"

namespace kestrel {

// The test engine and its tables come with the diagnostics; until then the
// fit summary is written without its test sections.

void WriteMiscStatSectionHook(RunState&, FitSummaryFrame&) {}
namespace {
// Durbin-Watson section: the table's label (group 0), the message for exact
// p-values that cannot be given (group 328), the DWPROB and LDW switches.
constexpr int kDurbinWatsonTableLabel = 74;
constexpr int kExactPValuesNotComputed = 81;
constexpr int kDwprobFlag = 17;
constexpr std::int32_t kOrderWidth = 5;
constexpr std::int32_t kStatisticWidth = 10;
constexpr std::int32_t kStatisticDecimals = 4;
}  // namespace

// The statistics of orders 1 to m in the DWTest table. The exact p-values
// need the Durbin-Watson distribution, which is not built yet: the table
// takes its two-column form, as it does whenever those p-values cannot be
// computed, and a DWPROB request says so with message 328/81.
void WriteDurbinWatsonSectionHook(RunState& run, FitSummaryFrame& frame) {
  const std::int32_t m = run.durbin_watson_order;
  const bool exact_requested = run.flags[kDwprobFlag] != 0;
  if (m <= 0 || (m == 1 && run.durbin_watson_flag == 0 && !exact_requested) ||
      run.fit.durbin_watson_statistics == nullptr) {
    if (frame.summary != nullptr) frame.summary->End();
    return;
  }
  if (frame.summary != nullptr) frame.summary->End();
  if (exact_requested) HostMessage(msg::kProcedure, kExactPValuesNotComputed);
  std::int32_t order = 0;
  double statistic = 0;
  DataTableWriter table(run.manager, "DWTest", HostOutputTextFromMessage(msg::kTitles, kDurbinWatsonTableLabel));
  if (!table.created()) return;
  nuv::OutputAttribute order_column[] = {IntAttribute(table_key::kColumnType, column_type::kInteger),
                                         TextValueAttribute(nuv::key::kName, HostOutputText("Order")),
                                         IntAttribute(nuv::key::kWidthB, kOrderWidth),
                                         IntAttribute(nuv::key::kDecimals, 0),
                                         PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &order)};
  table.Column(order_column);
  table.NumericColumn("DW", &statistic, kStatisticWidth, kStatisticDecimals);
  table.EndColumns();
  table.Bind("DWTest");
  for (std::int32_t k = 1; k <= m; ++k) {
    order = k;
    statistic = run.fit.durbin_watson_statistics[k - 1];
    table.Row();
  }
  table.Finish();
}
void WriteGodfreySectionHook(RunState&, FitSummaryFrame&) {}
void WriteFirstFitTestSectionsHook(RunState&, FitSummaryFrame&) {}
void WriteIndependenceAndArchSectionsHook(RunState&, FitSummaryFrame&) {}
void WriteDependenceEquationsHook(RunState&, FitSummaryFrame&) {}

}  // namespace kestrel
