#include "host/extensions/nuvnlobr/stall_point_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace nuvhost::nuvnlobr {

namespace {

// The steps tried, relative to max(|x_j|, 1) in the parameter that moves
// most: a long one that curvature of the objective cannot hide a slope of
// the gradient criterion's size from, and a short one for a slope that
// turns within the long step.
constexpr double kLongStep = 1e-4;
constexpr double kShortStep = 1e-6;
// A rise per unit of step this many times larger over the short step than
// over the long one is a cusp's (|e|^lambda rises as step^lambda: by
// 100^(1 - lambda) more per unit over a step 100 times shorter), not a
// kink's, whose one-sided slopes keep their size. At a cusp the slopes of
// its walls hide a way down along the ridge of cusps the run stalled on
// (PGARCH fits that went on from such a stall ended up to 2 higher in
// log L), so the stall is not taken for a minimum.
constexpr double kCuspSlopeGrowth = 1.5;
// The run's last steps whose directions are tried too.
constexpr std::size_t kRecentSteps = 3;

class LowerPointSearch {
 public:
  LowerPointSearch(BridgeEvaluator& evaluator, const StalledPoint& point)
      : evaluator_(evaluator),
        point_(point),
        trial_(point.x.begin(), point.x.end()),
        size_(std::max(std::fabs(point.objective), 1.0)) {}

  // The objective at x + t d, with d scaled so that its largest relative
  // component is `relative` and the trial taken back onto the bounds; NaN
  // when the bounds bring the trial back to x, when it cannot be evaluated
  // there, or when the call budget is spent.
  double ValueAlong(std::span<const double> direction, double relative) {
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    double largest = 0;
    for (const std::size_t j : point_.free) {
      largest = std::max(largest, std::fabs(direction[j]) / std::max(std::fabs(point_.x[j]), 1.0));
    }
    if (!(largest > 0) || !std::isfinite(largest)) return kNoValue;
    const double scale = relative / largest;
    bool moved = false;
    for (const std::size_t j : point_.free) {
      const int i = static_cast<int>(j);
      const double y = std::clamp(point_.x[j] + scale * direction[j], evaluator_.Lower(i),
                                  evaluator_.Upper(i));
      moved = moved || y != point_.x[j];
      trial_[j] = y;
    }
    if (!moved) return kNoValue;
    if (calls_ >= point_.calls_left) {
      budget_spent_ = true;
      return kNoValue;
    }
    ++calls_;
    double value = 0;
    return evaluator_.Objective(trial_, value) ? value : kNoValue;
  }

  // The trial value is lower than the stalled point by more than the
  // criterion allows for a step of `relative`, and its rounding.
  bool Lower(double value, double relative) const {
    const double allowed = (point_.relative_gradient * relative + kObjectiveRounding) * size_;
    return value < point_.objective - allowed;
  }

  // The rise per unit of relative step, in units of max(|f|, 1).
  double Slope(double value, double relative) const {
    return (value - point_.objective) / (relative * size_);
  }

  bool budget_spent() const { return budget_spent_; }

 private:
  BridgeEvaluator& evaluator_;
  const StalledPoint& point_;
  std::vector<double> trial_;
  double size_;
  int calls_ = 0;
  bool budget_spent_ = false;
};

// The directions tried: each free parameter's axis, then the run's last
// steps (from one iterate to the next), each both ways.
std::vector<std::vector<double>> SearchDirections(const StalledPoint& point) {
  const std::size_t n = point.x.size();
  std::vector<std::vector<double>> directions;
  for (const std::size_t j : point.free) {
    std::vector<double> axis(n, 0.0);
    axis[j] = 1.0;
    directions.push_back(std::move(axis));
  }
  const std::size_t steps = point.history.size() > 1 ? std::min(kRecentSteps, point.history.size() - 1) : 0;
  for (std::size_t k = 0; k < steps; ++k) {
    const IterationRecord& to = point.history[point.history.size() - 1 - k];
    const IterationRecord& from = point.history[point.history.size() - 2 - k];
    if (to.x.size() != n || from.x.size() != n) continue;
    std::vector<double> step(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) step[j] = to.x[j] - from.x[j];
    directions.push_back(std::move(step));
  }
  return directions;
}

}  // namespace

bool NoLowerPointAround(BridgeEvaluator& evaluator, const StalledPoint& point) {
  if (point.free.empty() || !std::isfinite(point.objective) || !(point.relative_gradient > 0)) return false;
  LowerPointSearch search(evaluator, point);
  std::vector<double> reversed(point.x.size(), 0.0);
  for (const std::vector<double>& direction : SearchDirections(point)) {
    for (std::size_t j = 0; j < direction.size(); ++j) reversed[j] = -direction[j];
    for (const std::span<const double> way :
         {std::span<const double>(direction), std::span<const double>(reversed)}) {
      const double long_value = search.ValueAlong(way, kLongStep);
      if (search.budget_spent()) return false;
      if (search.Lower(long_value, kLongStep)) return false;
      const double short_value = search.ValueAlong(way, kShortStep);
      if (search.budget_spent()) return false;
      if (search.Lower(short_value, kShortStep)) return false;
      // Next to a cusp the rise per unit of step grows as the step
      // shrinks; at a kink it keeps its size.
      if (std::isfinite(long_value) && std::isfinite(short_value)) {
        const double short_slope = search.Slope(short_value, kShortStep);
        const double long_slope = search.Slope(long_value, kLongStep);
        if (short_slope > point.relative_gradient && short_slope > kCuspSlopeGrowth * long_slope)
          return false;
      }
    }
  }
  return true;
}

}  // namespace nuvhost::nuvnlobr
