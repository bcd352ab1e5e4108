/*
 * Defines the probability grid and reduces a batch of draws to quantiles on it. QuantilesOf sorts
 * the draws once, then interpolates both the quantiles and the spreads behind their standard
 * errors from that order.
 */
#include "tools/unit_root/quantile_grid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace unitroot {

double GridScore(int i) { return kGridFirstScore + kGridScoreStep * i; }

// Using erfc keeps small lower-tail probabilities accurate, where 1 + erf would cancel.
double NormalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

double GridProbability(int i) { return NormalCdf(GridScore(i)); }

namespace {

double OrderQuantile(std::span<const double> sorted, double p) {
  const double position = p * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double w = position - static_cast<double>(below);
  return (1.0 - w) * sorted[below] + w * sorted[above];
}

}  // namespace

SimulatedQuantiles QuantilesOf(std::span<double> draws) {
  // NaN has no place in the ordering std::sort requires, so non-finite draws must be split off
  // first.
  const auto finite_end = std::partition(draws.begin(), draws.end(),
                                         [](double v) { return std::isfinite(v); });
  std::span<double> finite = draws.first(static_cast<std::size_t>(finite_end - draws.begin()));
  std::sort(finite.begin(), finite.end());
  SimulatedQuantiles out;
  const double r = static_cast<double>(finite.size());
  for (int i = 0; i < kGridPoints; ++i) {
    const double p = GridProbability(i);
    out.quantiles.push_back(OrderQuantile(finite, p));
    // Window: about 40 order statistics, at most half the tail.
    const double h = std::min({std::max(40.0 / r, 0.002), 0.5 * p, 0.5 * (1.0 - p)});
    const double spread = OrderQuantile(finite, std::min(p + h, 1.0)) -
                          OrderQuantile(finite, std::max(p - h, 0.0));
    const double density = spread > 0.0 ? 2.0 * h / spread : 0.0;
    out.standard_errors.push_back(density > 0.0 ? std::sqrt(p * (1.0 - p) / r) / density : 0.0);
  }
  return out;
}

}  // namespace unitroot
