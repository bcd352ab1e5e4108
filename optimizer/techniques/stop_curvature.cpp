#include "optimizer/techniques/stop_curvature.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/probes.h"

namespace kestrel::optimizer {

namespace {

// The arrays the probe writes that the run keeps across a stop that
// stands: the point, its factor, its directions and the previous point.
// Taken once per stop, never in the iteration itself.
class KeptArrays {
 public:
  explicit KeptArrays(const SolverParts& run) : run_(run), f_(run.Iterate().f) {
    const auto n = static_cast<std::size_t>(run.Shape().paramCount);
    Keep(run.Iterate().x, n, x_);
    Keep(run.Iterate().packedHessian, PackedSize(run.Shape().paramCount), factor_);
    Keep(run.Iterate().direction, n, direction_);
    Keep(run.Work().reducedDirection, n, reduced_direction_);
    Keep(run.Iterate().xSaved, n, x_saved_);
    Keep(run.Iterate().gradientSaved, n, gradient_saved_);
  }
  double f() const { return f_; }
  // Everything but f and the gradient, which are evaluated again.
  void Restore() const {
    Put(x_, run_.Iterate().x);
    Put(factor_, run_.Iterate().packedHessian);
    Put(direction_, run_.Iterate().direction);
    Put(reduced_direction_, run_.Work().reducedDirection);
    Put(x_saved_, run_.Iterate().xSaved);
    Put(gradient_saved_, run_.Iterate().gradientSaved);
  }

 private:
  static void Keep(std::span<const double> from, std::size_t count, std::vector<double>& to) {
    to.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(std::min(count, from.size())));
  }
  static void Put(const std::vector<double>& from, std::span<double> to) {
    std::ranges::copy(from, to.begin());
  }

  const SolverParts& run_;
  const double f_;
  std::vector<double> x_, factor_, direction_, reduced_direction_, x_saved_, gradient_saved_;
};

}  // namespace

StopCurvature CheckCurvatureAtStop(const SolverParts& run) {
  if (!Provides(run.Slots(), EvalTarget::kHessian)) return StopCurvature::kNotRefuted;
  const KeptArrays kept(run);
  const EvalMode saved_mode = run.Counters().evalMode;
  run.Counters().evalMode = eval_mode::kProbe;
  const int probe = ProbeByNegativeCurvature(run, 1);
  run.Counters().evalMode = saved_mode;
  const double clear_gain = kClearGainRelative * std::max(std::fabs(kept.f()), 1.0);
  if (probe == curvature::kImproved && kept.f() - run.Iterate().f > clear_gain)
    return StopCurvature::kImproved;
  if (probe == curvature::kPositiveDefinite || probe == curvature::kSingular) {
    // The probe evaluated the Hessian at x itself and moved nothing else
    // that the run reads but the arrays kept.
    kept.Restore();
    return StopCurvature::kNotRefuted;
  }
  // The probe's searches leave f and the gradient as their last trial's.
  kept.Restore();
  if (!(EvaluateObjectiveSlot(run) && EvaluateGradientSlot(run) && run.Counters().evalError == 0))
    return StopCurvature::kFailed;
  return probe == curvature::kNoGain ? StopCurvature::kNegativeCurvature : StopCurvature::kNotRefuted;
}

}  // namespace kestrel::optimizer
