#include "variance/lag_spread_grid.h"

#include <array>
#include <cstddef>

#include "module/sizes.h"
#include "variance/grid_second_start.h"

namespace kestrel::variance {

namespace {

// The shares of the first lag's coefficient a further lag held at 0 takes.
constexpr std::array<double, 2> kSpreadShares = {0.1, 0.25};

// Points that move `share` of the coefficient at `from` to `to`, with the
// asymmetry at `second_set` set to each of `asymmetries` (none: kept).
void AddSpreadPoints(std::span<const double> end, int from, int to, int second_set,
                     std::span<const double> asymmetries, const optimizer::LinearConstraintSet& set,
                     std::vector<std::vector<double>>& points) {
  const double source = end[sizes::Index(from)];
  if (!(source > 0.0)) return;
  for (double share : kSpreadShares) {
    std::vector<double> moved(end.begin(), end.end());
    moved[sizes::Index(from)] = source * (1.0 - share);
    moved[sizes::Index(to)] = source * share;
    if (second_set < 0 || asymmetries.empty()) {
      if (WithinLinearSet(set, moved)) points.push_back(std::move(moved));
      continue;
    }
    for (double asymmetry : asymmetries) {
      std::vector<double> point = moved;
      point[sizes::Index(second_set)] = asymmetry;
      if (WithinLinearSet(set, point)) points.push_back(std::move(point));
    }
  }
}

}  // namespace

std::vector<std::vector<double>> LagSpreadStarts(const SecondStartLayout& layout, std::span<const double> end,
                                                 const optimizer::LinearConstraintSet& set) {
  std::vector<std::vector<double>> points;
  if (layout.further_lags.empty() || layout.log_constant >= 0) return points;
  // The second-set values of that lag its process tries (PGARCH's
  // asymmetries PARCHB inside the edges -1 and 1, QGARCH's shifts QARCHB in
  // residual standard deviations); none: the end's kept.
  const std::span<const double> asymmetries = std::span<const double>(layout.starts.spread_second_set)
                                                  .first(static_cast<std::size_t>(
                                                      layout.starts.spread_second_set_count));
  for (const SecondStartLayout::FurtherArchLag& lag : layout.further_arch) {
    if (layout.first_arch < 0 || !HeldAtZeroBound(lag.coefficient, end, set.lower, set.upper)) continue;
    AddSpreadPoints(end, layout.first_arch, lag.coefficient, lag.second_set, asymmetries, set, points);
  }
  for (int lag : layout.further_garch) {
    if (layout.first_garch < 0 || !HeldAtZeroBound(lag, end, set.lower, set.upper)) continue;
    AddSpreadPoints(end, layout.first_garch, lag, -1, {}, set, points);
  }
  return points;
}

}  // namespace kestrel::variance
