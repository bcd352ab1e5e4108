#pragma once
// The iteration history of a likelihood run as the optimiser reports it:
// the start row (the optimiser's code 10), one row after each iteration
// (code 1) and one more at a stop reported as a failure (a negative code),
// each in the data's units (x(z) for the scaled z the optimiser solves)
// with the log-likelihood -f. The GARCH and HETERO drivers share it.
#include <array>
#include <functional>
#include <span>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"
#include "variance/garch_estimation.h"
#include "variance/parameter_scaling.h"

namespace kestrel::variance {

class LikelihoodHistoryRows final : public optimizer::IterationObserver {
 public:
  // The two start-up values of the recursion at x (GARCH models).
  using StartupValues = std::function<std::array<double, 2>(std::span<const double> x)>;

  // Without `startup` the rows carry missing start-up values.
  LikelihoodHistoryRows(GarchIterationSink* sink, ParameterScaling scaling, double missing,
                        StartupValues startup = {}, bool startup_kept = false);
  LikelihoodHistoryRows(GarchIterationSink* sink, std::span<const double> scales, double missing,
                        StartupValues startup = {}, bool startup_kept = false);
  void Iteration(optimizer::IterationEvent event, std::span<const double> z, double objective) override;

 private:
  GarchIterationSink* sink_;
  ParameterScaling scaling_;
  double missing_;
  StartupValues startup_;
  bool startup_kept_;
  std::vector<double> x_;
  int iteration_ = 0;
};

}  // namespace kestrel::variance
