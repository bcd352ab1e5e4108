#pragma once
// The IterHistory table of ITPRINT for a maximum-likelihood run (GARCH and
// HETERO models), row by row as the optimiser iterates: the sink the
// estimation drivers stream their rows to.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/iteration_history.h"
#include "variance/garch_estimation.h"

namespace kestrel {

class LikelihoodHistoryTable final : public variance::GarchIterationSink {
 public:
  // `names`: one per parameter position (entry 0 the intercept); they must
  // outlive the table.
  LikelihoodHistoryTable(void* manager, std::span<const std::string> names, bool no_intercept,
                         int parameter_count);
  ~LikelihoodHistoryTable() override;
  LikelihoodHistoryTable(const LikelihoodHistoryTable&) = delete;
  LikelihoodHistoryTable& operator=(const LikelihoodHistoryTable&) = delete;

  void Row(int iteration, double log_likelihood, std::span<const double> parameters) override;

 private:
  std::vector<std::string_view> names_;
  std::vector<double> values_;  // the cells of the parameter columns
  IterationHistory history_;
};

}  // namespace kestrel
