#include "variance/grid_second_start.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "module/sizes.h"

namespace kestrel::variance {

namespace {

// The grid of the types with a variance constant added to h (or h^lambda):
// persistence and the share of GARCH1 in it. The point of the lowest
// persistence with the lower share (ARCH1 0.16) is left out: the second
// maxima found lie at high persistence with a small ARCH1, and five points
// keep the search within a seventh of a GARCH(1,1) fit's passes.
struct GridPoint {
  double persistence;
  double garch_share;
};
constexpr std::array<GridPoint, 5> kGrid = {GridPoint{0.8, 0.95}, GridPoint{0.9, 0.8}, GridPoint{0.9, 0.95},
                                            GridPoint{0.98, 0.8}, GridPoint{0.98, 0.95}};
// EGARCH: EGARCH1, EARCH1 and THETA (besides the end's own).
constexpr std::array<double, 2> kGridLogPersistence = {0.9, 0.97};
constexpr std::array<double, 2> kGridLogArch = {0.1, 0.25};
constexpr std::array<double, 2> kGridTheta = {-0.3, 0.3};
// Slack of the bound and row tests, relative to 1 + |bound|.
constexpr double kFeasibleSlack = 1e-12;

bool OneLagOfEach(const SecondStartLayout& layout) {
  return layout.first_arch >= 0 && layout.first_garch >= 0 && layout.further_lags.empty() &&
         layout.lag_coefficients.size() == 2;
}

void AddIfFeasible(const optimizer::LinearConstraintSet& set, std::vector<double> point,
                   std::vector<std::vector<double>>& points) {
  if (WithinLinearSet(set, point)) points.push_back(std::move(point));
}

void AddPowerGrid(const SecondStartLayout& layout, std::span<const double> end,
                  const optimizer::LinearConstraintSet& set, std::vector<std::vector<double>>& points) {
  const std::size_t arch = sizes::Index(layout.first_arch);
  const std::size_t garch = sizes::Index(layout.first_garch);
  const std::size_t constant = sizes::Index(layout.arch0);
  const double end_persistence = std::max(0.0, end[arch]) + std::max(0.0, end[garch]);
  if (!(end_persistence < 1.0)) return;
  for (const GridPoint& at : kGrid) {
    std::vector<double> point(end.begin(), end.end());
    point[arch] = at.persistence * (1.0 - at.garch_share);
    point[garch] = at.persistence * at.garch_share;
    point[constant] = end[constant] * (1.0 - at.persistence) / (1.0 - end_persistence);
    AddIfFeasible(set, std::move(point), points);
  }
}

void AddLogGrid(const SecondStartLayout& layout, std::span<const double> end,
                const optimizer::LinearConstraintSet& set, std::vector<std::vector<double>>& points) {
  const std::size_t arch = sizes::Index(layout.first_arch);
  const std::size_t garch = sizes::Index(layout.first_garch);
  const std::size_t constant = sizes::Index(layout.log_constant);
  if (!(end[garch] < 1.0)) return;
  const std::array<double, 3> thetas = {end[sizes::Index(layout.theta)], kGridTheta[0], kGridTheta[1]};
  for (double persistence : kGridLogPersistence) {
    for (double weight : kGridLogArch) {
      for (double theta : thetas) {
        std::vector<double> point(end.begin(), end.end());
        point[garch] = persistence;
        point[arch] = weight;
        point[sizes::Index(layout.theta)] = theta;
        point[constant] = end[constant] * (1.0 - persistence) / (1.0 - end[garch]);
        AddIfFeasible(set, std::move(point), points);
      }
    }
  }
}

}  // namespace

bool WithinLinearSet(const optimizer::LinearConstraintSet& set, std::span<const double> x) {
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (!std::isfinite(x[j])) return false;
    if (!set.lower.empty() && x[j] < set.lower[j] - kFeasibleSlack * (1.0 + std::abs(set.lower[j])))
      return false;
    if (!set.upper.empty() && x[j] > set.upper[j] + kFeasibleSlack * (1.0 + std::abs(set.upper[j])))
      return false;
  }
  const std::size_t n = x.size();
  for (std::size_t row = 0; row < set.rhs.size(); ++row) {
    double value = 0.0;
    for (std::size_t j = 0; j < n; ++j) value += set.coefficients[row * n + j] * x[j];
    const double slack = kFeasibleSlack * (1.0 + std::abs(set.rhs[row]));
    const bool equality = static_cast<int>(row) < set.equalityRows;
    if (equality ? std::abs(value - set.rhs[row]) > slack : value < set.rhs[row] - slack) return false;
  }
  return true;
}

std::vector<std::vector<double>> GridStarts(const SecondStartLayout& layout, std::span<const double> end,
                                            const optimizer::LinearConstraintSet& set) {
  std::vector<std::vector<double>> points;
  if (!OneLagOfEach(layout)) return points;
  if (layout.arch0 >= 0) {
    AddPowerGrid(layout, end, set, points);
  } else if (layout.log_constant >= 0 && layout.theta >= 0) {
    AddLogGrid(layout, end, set, points);
  }
  return points;
}

}  // namespace kestrel::variance
