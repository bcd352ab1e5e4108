#pragma once
// The IterHistory table of ITPRINT for a maximum-likelihood run (GARCH and
// HETERO models), row by row as the optimiser iterates: the sink the
// estimation drivers stream their rows to.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/output_delivery.h"
#include "tables/iteration_history.h"
#include "variance/garch_estimation.h"

namespace kestrel {

class LikelihoodHistoryTable final : public variance::GarchIterationSink {
 public:
  // `names`: one per parameter position (entry 0 the intercept); they must
  // outlive the table. `startup_columns`: a GARCH model whose MODEL
  // statement gave STARTUP= shows the recursion's two start-up values after
  // the parameters (unless the run drops the option), named as the model's
  // names after its parameters: PRE_E2 (the pre-sample ARCH-window value)
  // and PRE_HT (the pre-sample variance).
  LikelihoodHistoryTable(nuv::OutputManager* manager, std::span<const std::string> names, bool no_intercept,
                         int parameter_count, bool startup_columns = false);
  ~LikelihoodHistoryTable() override;
  LikelihoodHistoryTable(const LikelihoodHistoryTable&) = delete;
  LikelihoodHistoryTable& operator=(const LikelihoodHistoryTable&) = delete;

  void Row(const variance::LikelihoodIterationRow& row) override;

 private:
  std::vector<std::string> startup_names_;
  std::vector<std::string_view> names_;
  std::vector<double> values_;  // the cells of the parameter columns
  bool startup_columns_;
  IterationHistory history_;
};

}  // namespace kestrel
