#include "host/extensions/nuvnlobr/stall_point_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nuvhost::nuvnlobr {

namespace {

// The steps tried, relative to max(|x_j|, 1) in the parameter that moves
// most: a long one that curvature of the objective cannot hide a slope of
// the gradient criterion's size from, and a short one for a slope that
// turns within the long step.
constexpr std::array<double, 2> kRelativeSteps = {1e-4, 1e-6};
// The run's last steps whose directions are tried too.
constexpr std::size_t kRecentSteps = 3;
// A trial point is lower when the objective there is below the stalled
// point's by more than the criterion allows for the step and this relative
// to max(|f|, 1): some 500 units in the last place, the rounding of a sum
// over the rows.
constexpr double kRoundingDecrease = 1e-13;

class LowerPointSearch {
 public:
  LowerPointSearch(BridgeEvaluator& evaluator, const StalledPoint& point)
      : evaluator_(evaluator),
        point_(point),
        trial_(point.x.begin(), point.x.end()),
        size_(std::max(std::fabs(point.objective), 1.0)) {}

  // Tries x + t d, with d scaled so that its largest relative component is
  // `relative` and the trial taken back onto the bounds; true when that
  // point is lower. A trial that the bounds bring back to x is no trial.
  bool LowerAlong(std::span<const double> direction, double relative) {
    double largest = 0;
    for (const std::size_t j : point_.free) {
      largest = std::max(largest, std::fabs(direction[j]) / std::max(std::fabs(point_.x[j]), 1.0));
    }
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    const double scale = relative / largest;
    bool moved = false;
    for (const std::size_t j : point_.free) {
      const int i = static_cast<int>(j);
      const double y = std::clamp(point_.x[j] + scale * direction[j], evaluator_.Lower(i),
                                  evaluator_.Upper(i));
      moved = moved || y != point_.x[j];
      trial_[j] = y;
    }
    if (!moved) return false;
    if (calls_ >= point_.calls_left) {
      budget_spent_ = true;
      return false;
    }
    ++calls_;
    double value = 0;
    const bool evaluated = evaluator_.Objective(trial_, value);
    const double allowed = (point_.relative_gradient * relative + kRoundingDecrease) * size_;
    return evaluated && value < point_.objective - allowed;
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
    for (const double relative : kRelativeSteps) {
      if (search.LowerAlong(direction, relative) || search.LowerAlong(reversed, relative)) return false;
      if (search.budget_spent()) return false;
    }
  }
  return true;
}

}  // namespace nuvhost::nuvnlobr
