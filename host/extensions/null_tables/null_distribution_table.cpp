/*
 * Turns a statistic into a lower-tail probability, or a normal score into a quantile, by
 * interpolating in a simulated table. Both directions bracket n between two rows, interpolate
 * inside each of them, and blend the two results with the same weight. The probability side blends
 * scores and applies the normal distribution function only at the end.
 */
#include "host/extensions/null_tables/null_distribution_table.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "host/core/normal_cdf.h"

namespace nuvhost::nulltables {

namespace {

std::span<const double> Row(const NullDistributionTable& table, std::size_t row) {
  return table.quantiles.subspan(row * kGridPoints, kGridPoints);
}

// Normal score of a value within one row.
double ScoreInRow(std::span<const double> q, double value) {
  if (value <= q.front()) return kFirstScore;
  if (value >= q.back()) return kFirstScore + kScoreStep * (kGridPoints - 1);
  // The end checks above leave an ordinary value strictly inside the row, so the first quantile
  // above it has a left neighbour and j + 1 stays in range.
  const auto above = std::upper_bound(q.begin(), q.end(), value);
  const auto j = static_cast<std::size_t>(above - q.begin()) - 1;
  const double width = q[j + 1] - q[j];
  const double fraction = width > 0.0 ? (value - q[j]) / width : 0.0;
  return kFirstScore + kScoreStep * (static_cast<double>(j) + fraction);
}

double QuantileInRow(std::span<const double> q, double score) {
  const double position = std::clamp((score - kFirstScore) / kScoreStep, 0.0, double{kGridPoints - 1});
  // At score 3.8 the position is 76; capping j at 75 gives fraction 1, which yields the last
  // quantile without reading past the row.
  const auto j = std::min(static_cast<std::size_t>(position), static_cast<std::size_t>(kGridPoints - 2));
  const double fraction = position - static_cast<double>(j);
  return q[j] + fraction * (q[j + 1] - q[j]);
}

// The two rows around n and the weight of the second, linear in 1/n.
struct Bracket {
  std::size_t first = 0;
  std::size_t second = 0;
  double weight = 0.0;
};

Bracket BracketOf(const NullDistributionTable& table, double n) {
  const std::span<const int> sizes = table.sample_sizes;
  assert(!sizes.empty() && table.quantiles.size() == sizes.size() * kGridPoints);
  const std::size_t last = sizes.size() - 1;
  if (!(n > sizes.front())) return {0, 0, 0.0};
  if (n >= sizes.back()) return {last, last, 0.0};
  std::size_t j = 0;
  while (sizes[j + 1] <= n) ++j;
  // With sizes 50 and 100 and n = 80, a is 0.02, b is 0.01 and 1/n is 0.0125, so the second row
  // weighs 0.75.
  const double a = 1.0 / sizes[j];
  const double b = 1.0 / sizes[j + 1];
  return {j, j + 1, (a - 1.0 / n) / (a - b)};
}

}  // namespace

double LowerTailProbability(const NullDistributionTable& table, double value, double n) {
  const Bracket bracket = BracketOf(table, n);
  const double first = ScoreInRow(Row(table, bracket.first), value);
  const double second = ScoreInRow(Row(table, bracket.second), value);
  return NormalCdf(first + bracket.weight * (second - first));
}

double QuantileAtScore(const NullDistributionTable& table, double score, double n) {
  const Bracket bracket = BracketOf(table, n);
  const double first = QuantileInRow(Row(table, bracket.first), score);
  const double second = QuantileInRow(Row(table, bracket.second), score);
  return first + bracket.weight * (second - first);
}

}  // namespace nuvhost::nulltables
