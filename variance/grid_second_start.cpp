#include "variance/grid_second_start.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/sizes.h"

namespace kestrel::variance {

namespace {

// The grid of the types with a variance constant added to h (or h^lambda):
// persistence and the share of GARCH1 in it. The points of the lower share
// at the lowest and the highest persistence (ARCH1 0.16 and 0.196) are
// left out: the second maxima found lie at high persistence with a small
// ARCH1, and on 1,000 simulated GARCH(1,1) groups of 500 rows the point
// at persistence 0.98 with ARCH1 0.196 never lay above an end and was the
// best point three times, for no refit taken; four points keep the search
// within a seventh of a GARCH(1,1) fit's likelihood passes.
struct GridPoint {
  double persistence;
  double garch_share;
};
constexpr std::array<GridPoint, 4> kGrid = {GridPoint{0.8, 0.95}, GridPoint{0.9, 0.8}, GridPoint{0.9, 0.95},
                                            GridPoint{0.98, 0.95}};
// Points of a high persistence carried almost all by GARCH1, for an end
// whose GARCH1 already holds most of a lower persistence: there the second
// maximum lies at GARCH1 0.97-0.99 with ARCH1 0.005-0.013 (simulated GARCH
// series of 500 rows, normal and t: an end at ARCH1 0.030, GARCH1 0.862
// below a maximum at 0.013, 0.970; an end at ARCH1 0, GARCH1 0.888 below
// one at 0.006, 0.987), between the points above, whose smallest ARCH1 at
// persistence 0.98 is 0.049. The ends that need them are rare, so these
// points are formed only after such an end.
constexpr std::array<GridPoint, 2> kHighShareGrid = {GridPoint{0.98, 0.99}, GridPoint{0.99, 0.99}};
constexpr double kHighShareEnd = 0.95;
// ... and whose persistence is below the grid's: an end already at these
// points' persistence has nothing to gain from them.
constexpr double kHighShareEndPersistence = 0.98;
// PGARCH: an end with PARCHB1 on the edge |PARCHB1| = 1 of the power term
// can hold the fit at a lower maximum than an interior one at a smaller
// LAMBDA (a simulated 1,000-row PGARCH series with t errors converged at
// PARCHB1 0.99989, LAMBDA 0.81, log L -1005.6971, where the maximum lies at
// PARCHB1 0.45, LAMBDA 0.27 and -1005.6579). A start with PARCHB1 moved
// back to 0.5 (its sign kept) alone returns to the edge; with LAMBDA at
// 0.3 as well both optimisers reach the interior maximum (with LAMBDA at
// 0.6, whose point lies higher, the own optimiser converged at another
// maximum, -1005.7063, below the end). Those two values are the process's
// (its description's edge_second_set and edge_shape). The variance
// constant is scaled so that the level of the variance, (omega /
// (1 - persistence))^(1 / LAMBDA), stays where the end had it. An end
// counts as on the edge within 0.01 of it: on the same series the own
// optimiser (CONVERGE=0.001) converged on the slope towards the edge at
// PARCHB1 0.99759, log L -1005.6971.
constexpr double kEdgeEnd = 1.0 - 1e-2;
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

// The end's persistence ARCH1 + GARCH1 (each taken at least 0).
double EndPersistence(const SecondStartLayout& layout, std::span<const double> end) {
  return std::max(0.0, end[sizes::Index(layout.first_arch)]) +
         std::max(0.0, end[sizes::Index(layout.first_garch)]);
}

void AddPowerGrid(const SecondStartLayout& layout, std::span<const double> end,
                  const optimizer::LinearConstraintSet& set, std::span<const GridPoint> grid,
                  std::vector<std::vector<double>>& points) {
  const std::size_t arch = sizes::Index(layout.first_arch);
  const std::size_t garch = sizes::Index(layout.first_garch);
  const std::size_t constant = sizes::Index(layout.arch0);
  const double end_persistence = EndPersistence(layout, end);
  if (!(end_persistence < 1.0)) return;
  for (const GridPoint& at : grid) {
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
  // EGARCH1, EARCH1 and THETA (besides the end's own) of the process's grid.
  const ProcessStarts& grid = layout.starts;
  const std::array<double, 3> thetas = {end[sizes::Index(layout.theta)], grid.grid_shape[0],
                                        grid.grid_shape[1]};
  for (double persistence : grid.grid_garch) {
    for (double weight : grid.grid_arch) {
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
  if (layout.starts.grid == PersistenceGrid::kVarianceConstant) {
    if (layout.arch0 >= 0) AddPowerGrid(layout, end, set, kGrid, points);
  } else if (layout.log_constant >= 0 && layout.theta >= 0) {
    AddLogGrid(layout, end, set, points);
  }
  return points;
}

std::vector<std::vector<double>> HighShareGridStarts(const SecondStartLayout& layout,
                                                     std::span<const double> end,
                                                     const optimizer::LinearConstraintSet& set) {
  std::vector<std::vector<double>> points;
  if (!OneLagOfEach(layout) || layout.arch0 < 0) return points;
  const double persistence = EndPersistence(layout, end);
  if (!(persistence > 0.0 && persistence < kHighShareEndPersistence)) return points;
  if (!(std::max(0.0, end[sizes::Index(layout.first_garch)]) >= kHighShareEnd * persistence)) return points;
  AddPowerGrid(layout, end, set, kHighShareGrid, points);
  return points;
}

std::vector<std::vector<double>> PowerEdgeGridStarts(const SecondStartLayout& layout,
                                                     std::span<const double> end,
                                                     const optimizer::LinearConstraintSet& set) {
  std::vector<std::vector<double>> points;
  if (!OneLagOfEach(layout) || layout.arch0 < 0 || layout.first_asymmetry < 0 || layout.power < 0)
    return points;
  const std::size_t asymmetry = sizes::Index(layout.first_asymmetry);
  const std::size_t power = sizes::Index(layout.power);
  const std::size_t constant = sizes::Index(layout.arch0);
  if (!(std::abs(end[asymmetry]) > kEdgeEnd)) return points;
  const double persistence = EndPersistence(layout, end);
  const double level = end[constant] / (1.0 - persistence);
  if (!(persistence < 1.0 && level > 0.0 && end[power] > 0.0)) return points;
  const double lambda = layout.starts.edge_shape;
  std::vector<double> point(end.begin(), end.end());
  point[asymmetry] = std::copysign(layout.starts.edge_second_set, end[asymmetry]);
  point[power] = lambda;
  point[constant] = end[constant] * std::pow(level, lambda / end[power] - 1.0);
  AddIfFeasible(set, std::move(point), points);
  return points;
}

}  // namespace kestrel::variance
