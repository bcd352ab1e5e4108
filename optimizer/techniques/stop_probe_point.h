#pragma once
// What the checks of a GCONV stop share (stop_trial_step.h,
// stop_ridge_probe.h): the feasible part of a probe step from x, and the
// point of the stop kept while the objective is evaluated elsewhere.
#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// The longest feasible part, up to `longest`, of the step from x along
// `direction` (n values); `longest` without bounds or rows. Leaves
// progress.maxFeasibleStep as it found it.
double FeasibleLengthAlong(const SolverParts& run, std::span<const double> direction, double longest);

// x, f, the gradient, the objective cells and the evaluation flags of the
// stop, put back when the probe ends. Taken once per stop, never in the
// iteration itself.
class KeptStopPoint {
 public:
  explicit KeptStopPoint(const SolverParts& run);
  KeptStopPoint(const KeptStopPoint&) = delete;
  KeptStopPoint& operator=(const KeptStopPoint&) = delete;
  ~KeptStopPoint();

  double f() const { return f_; }
  double x(int i) const { return x_[static_cast<std::size_t>(i)]; }

 private:
  const SolverParts& run_;
  const double f_;
  const std::int32_t eval_error_;
  const EvalMode eval_mode_;
  std::vector<double> x_, gradient_, cells_;
};

// f at x + t direction, the stop's point kept (x, f and the rest are the
// stop's again on return); false when the evaluation fails there.
bool ObjectiveAlong(const SolverParts& run, std::span<const double> direction, double t, double& value);

}  // namespace kestrel::optimizer
