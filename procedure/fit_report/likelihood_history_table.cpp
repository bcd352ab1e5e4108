#include "procedure/fit_report/likelihood_history_table.h"

#include <algorithm>

namespace kestrel {

LikelihoodHistoryTable::LikelihoodHistoryTable(void* manager, std::span<const std::string> names,
                                               bool no_intercept, int parameter_count)
    : names_(names.begin(), names.end()), values_(static_cast<std::size_t>(parameter_count), 0.0) {
  history_.manager = manager;
  history_.names = names_;
  history_.column_count = static_cast<std::int32_t>(names_.size()) + 1;
  history_.no_intercept = no_intercept;
  history_.parameters = values_;
}

LikelihoodHistoryTable::~LikelihoodHistoryTable() { CloseIterHistory(history_); }

void LikelihoodHistoryTable::Row(int iteration, double log_likelihood, std::span<const double> parameters) {
  std::copy_n(parameters.begin(), std::min(parameters.size(), values_.size()), values_.begin());
  history_.iteration = iteration;
  history_.objective = log_likelihood;
  history_.halvings = 0;
  WriteIterHistory(history_, ParameterLayout::kWithoutInterceptSlot);
}

}  // namespace kestrel
