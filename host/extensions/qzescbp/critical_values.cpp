/*
 * Finds a simulated distribution in the included table and evaluates it in both directions. A
 * caller maps its trimming to an index with TrimIndex, passes that to FindEntry, and gives the
 * entry, once checked for null, to EntryCdf or EntryQuantile. These two use the same pieces, so
 * one inverts the other.
 */
#include "host/extensions/qzescbp/critical_values.h"

#include <algorithm>
#include <cmath>

namespace nuvhost::qzescbp {

namespace {

#include "host/extensions/qzescbp/critical_value_table.inc"

// Probabilities and quantiles are read with the same index, so their lengths must agree.
static_assert(std::size(kTableProbabilities) == kTableProbabilityCount);

constexpr double kTrimMatch = 1e-9;

}  // namespace

int TrimIndex(double eps) {
  for (int i = 0; i < static_cast<int>(std::size(kTableTrims)); ++i)
    if (std::abs(eps - kTableTrims[i]) < kTrimMatch) return i;
  return -1;
}

const TableEntry* FindEntry(TableKind kind, int trim, int q, int k, int level) {
  for (const TableEntry& entry : kTableEntries) {
    if (entry.kind == kind && entry.trim == trim && entry.q == q && entry.k == k && entry.level == level)
      return &entry;
  }
  return nullptr;
}

const double* TableProbabilities() { return kTableProbabilities; }

double EntryCdf(const TableEntry& entry, double x) {
  const auto& v = entry.quantile;
  const double* u = kTableProbabilities;
  constexpr int last = kTableProbabilityCount - 1;
  // NaN would fail both range tests and make the search below index past the end.
  if (std::isnan(x)) return x;
  if (x <= v[0]) return v[0] > 0 ? std::max(0.0, u[0] * x / v[0]) : 0.0;
  if (x >= v[last]) {
    const double span = v[last] - v[last - 1];
    if (span <= 0) return 1.0;
    // The slope is the change of log(1 - F) per unit of x. If 1 - F falls from 0.002 to 0.001 over
    // one unit, it is 0.0005 one unit further on.
    const double slope = (std::log(1.0 - u[last]) - std::log(1.0 - u[last - 1])) / span;
    return 1.0 - (1.0 - u[last]) * std::exp(slope * (x - v[last]));
  }
  const int i = static_cast<int>(std::upper_bound(v.begin(), v.end(), x) - v.begin());  // v[i-1] <= x < v[i]
  const double span = v[i] - v[i - 1];
  const double w = span > 0 ? (x - v[i - 1]) / span : 0.0;
  return u[i - 1] + w * (u[i] - u[i - 1]);
}

double EntryQuantile(const TableEntry& entry, double probability) {
  const double* u = kTableProbabilities;
  constexpr int last = kTableProbabilityCount - 1;
  const auto& v = entry.quantile;
  // Inverts the straight line from the origin to the first quantile; negative probabilities give
  // 0.
  if (probability <= u[0]) return v[0] * std::max(0.0, probability) / u[0];
  if (probability >= u[last]) {
    const double span = v[last] - v[last - 1];
    const double slope = (std::log(1.0 - u[last]) - std::log(1.0 - u[last - 1])) / span;
    return v[last] + std::log((1.0 - probability) / (1.0 - u[last])) / slope;
  }
  const int i = static_cast<int>(std::upper_bound(u, u + kTableProbabilityCount, probability) - u);
  const double w = (probability - u[i - 1]) / (u[i] - u[i - 1]);
  return v[i - 1] + w * (v[i] - v[i - 1]);
}

}  // namespace nuvhost::qzescbp
