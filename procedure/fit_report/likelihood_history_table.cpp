#include "procedure/fit_report/likelihood_history_table.h"

#include <algorithm>

#include "tables/parameter_row_names.h"

namespace kestrel {

LikelihoodHistoryTable::LikelihoodHistoryTable(nuv::OutputManager* manager,
                                               std::span<const std::string> names, bool no_intercept,
                                               int parameter_count, bool startup_columns)
    : names_(names.begin(), names.end()),
      values_(static_cast<std::size_t>(parameter_count), 0.0),
      startup_columns_(startup_columns) {
  history_.manager = manager;
  // Design columns and parameters with the response: one more than the
  // position names; the start-up names follow them.
  history_.column_count = static_cast<std::int32_t>(names_.size()) + 1;
  startup_names_ = {VarianceRowName(variance_code::kPreE2, 0), VarianceRowName(variance_code::kPreHt, 0)};
  names_.insert(names_.end(), startup_names_.begin(), startup_names_.end());
  history_.names = names_;
  history_.no_intercept = no_intercept;
  history_.parameters = values_;
}

LikelihoodHistoryTable::~LikelihoodHistoryTable() { CloseIterHistory(history_); }

void LikelihoodHistoryTable::Row(const variance::LikelihoodIterationRow& row) {
  std::copy_n(row.parameters.begin(), std::min(row.parameters.size(), values_.size()), values_.begin());
  history_.iteration = row.iteration;
  history_.objective = row.log_likelihood;
  // The optimiser's line searches choose their steps without halving them:
  // the HalfStep column stays 0 (the Gauss-Newton passes of the
  // autoregressive-error fits are the ones that halve).
  history_.halvings = 0;
  history_.startup_values = row.startup_values;
  // The columns are made with the first row of the run: a dropped option
  // shows none.
  if (row.iteration <= 0) history_.startup_columns = startup_columns_ && row.startup_kept;
  WriteIterHistory(history_, ParameterLayout::kWithoutInterceptSlot);
}

}  // namespace kestrel
