#include "variance/restriction_bound_clash.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "module/sizes.h"

namespace kestrel::variance {

namespace {

// A reduced coefficient below this times the row's largest one is
// cancellation, not a coefficient.
constexpr double kNegligibleRelative = 1e-10;
// A fixed value must pass its bound by more than this (relative to the
// bound's size) to clash: the optimiser's own feasibility tolerance is far
// smaller, so a clash named here is one it cannot have met.
constexpr double kClashMargin = 1e-6;

// One equation of the reduced system: 1 at `pivot`, 0 at every other
// row's pivot.
struct ReducedRow {
  std::vector<double> coefficients;
  double rhs = 0.0;
  std::size_t pivot = 0;
};

double LargestMagnitude(std::span<const double> values) {
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// Reduces `row` by the rows kept so far; false when nothing is left of it.
bool Reduce(const std::vector<ReducedRow>& kept, std::vector<double>& row, double& rhs) {
  const double scale = LargestMagnitude(row);
  if (!(scale > 0.0)) return false;
  for (const ReducedRow& r : kept) {
    const double factor = row[r.pivot];
    if (factor == 0.0) continue;
    for (std::size_t j = 0; j < row.size(); ++j) row[j] -= factor * r.coefficients[j];
    rhs -= factor * r.rhs;
    row[r.pivot] = 0.0;
  }
  for (double& v : row) {
    if (std::fabs(v) < kNegligibleRelative * scale) v = 0.0;
  }
  return LargestMagnitude(row) > 0.0;
}

// Adds a reduced row, its largest coefficient as pivot, and clears that
// column from the rows kept before it.
void Keep(std::vector<ReducedRow>& kept, std::vector<double> row, double rhs) {
  const auto largest = std::max_element(row.begin(), row.end(),
                                        [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  const auto pivot = static_cast<std::size_t>(largest - row.begin());
  const double divisor = row[pivot];
  for (double& v : row) v /= divisor;
  rhs /= divisor;
  row[pivot] = 1.0;
  for (ReducedRow& r : kept) {
    const double factor = r.coefficients[pivot];
    if (factor == 0.0) continue;
    for (std::size_t j = 0; j < row.size(); ++j) r.coefficients[j] -= factor * row[j];
    r.rhs -= factor * rhs;
    r.coefficients[pivot] = 0.0;
  }
  kept.push_back(ReducedRow{std::move(row), rhs, pivot});
}

bool Beyond(double value, double bound, bool below) {
  const double margin = kClashMargin * (1.0 + std::fabs(bound));
  return below ? value < bound - margin : value > bound + margin;
}

}  // namespace

RestrictionBoundClash FindRestrictionBoundClash(std::span<const double> lower, std::span<const double> upper,
                                                std::span<const RestrictionRelation> restrictions) {
  std::vector<ReducedRow> kept;
  for (std::size_t e = 0; e < restrictions.size(); ++e) {
    const RestrictionRelation& relation = restrictions[e];
    if (relation.relation != RelationKind::kEqual) continue;
    std::vector<double> row(relation.coefficients.begin(), relation.coefficients.end());
    double rhs = relation.rhs;
    if (!Reduce(kept, row, rhs)) continue;
    Keep(kept, std::move(row), rhs);
    // A kept row with no coefficient besides its pivot fixes that parameter
    // (the others' pivots are 0 in it by construction).
    for (const ReducedRow& r : kept) {
      const bool alone = std::ranges::count(r.coefficients, 0.0) + 1 ==
                         static_cast<std::ptrdiff_t>(r.coefficients.size());
      if (!alone || r.pivot >= lower.size() || r.pivot >= upper.size()) continue;
      for (const bool below : {true, false}) {
        const double bound = below ? lower[r.pivot] : upper[r.pivot];
        if (!std::isfinite(bound) || !Beyond(r.rhs, bound, below)) continue;
        return RestrictionBoundClash{static_cast<int>(e), static_cast<int>(r.pivot), r.rhs, bound, below};
      }
    }
  }
  return {};
}

}  // namespace kestrel::variance
