/*
 * Finds the regression columns whose sum of squares over the fit is zero and, once the rows they
 * spoil have been counted, logs a message for each. The three result vectors run in parallel, so
 * one index reaches a column's position, levels and name, and the caller's row counts must follow
 * that order.
 */
#include "procedure/output_statement/unfitted_columns.h"

#include <algorithm>
#include <climits>

#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "procedure/kestrel_fit/kestrel_ols.h"

namespace kestrel {

UnfittedColumns FindUnfittedColumns(std::span<const double> column_ss, std::size_t positions,
                                    const KestrelOlsColumns& columns) {
  UnfittedColumns unfitted;
  const std::size_t end = std::min(positions, column_ss.size());
  for (std::size_t j = 1; j < end; ++j) {
    // The test is exact: a tiny nonzero sum still counts as fitted, and so does NaN.
    if (column_ss[j] != 0.0) continue;
    unfitted.positions.push_back(static_cast<std::int32_t>(j));
    // A position past the end of the descriptions gets an empty string, which keeps the vectors
    // equally long.
    unfitted.levels.push_back(j < columns.design_levels.size() ? columns.design_levels[j] : std::string());
    unfitted.names.push_back(j < columns.design_names.size() ? columns.design_names[j] : std::string());
  }
  return unfitted;
}

void NoteUnestimableRows(const UnfittedColumns& unfitted, std::span<const std::int64_t> unestimable_rows) {
  for (std::size_t k = 0; k < unfitted.positions.size() && k < unestimable_rows.size(); ++k) {
    if (unestimable_rows[k] == 0) continue;
    // The message takes an int, so a larger count is capped at INT_MAX.
    const int rows = static_cast<int>(std::min<std::int64_t>(unestimable_rows[k], INT_MAX));
    const std::string& levels = unfitted.levels[k];
    if (!levels.empty()) {
      IssueMessage(messages::kClassLevelNotEstimable,
                   MessageText{static_cast<int>(levels.size()), levels.data()}, rows);
    } else {
      const std::string& name = unfitted.names[k];
      IssueMessage(messages::kRegressorNotEstimable, MessageText{static_cast<int>(name.size()), name.data()},
                   rows);
    }
  }
}

}  // namespace kestrel
