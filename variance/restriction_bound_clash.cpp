#include "variance/restriction_bound_clash.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "variance/independent_rows.h"

namespace kestrel::variance {

namespace {

// A fixed value must pass its bound by more than this (relative to the
// bound's size) to clash: the optimiser's own feasibility tolerance is far
// smaller, so a clash named here is one it cannot have met.
constexpr double kClashMargin = 1e-6;

bool Beyond(double value, double bound, bool below) {
  const double margin = kClashMargin * (1.0 + std::fabs(bound));
  return below ? value < bound - margin : value > bound + margin;
}

}  // namespace

RestrictionBoundClash FindRestrictionBoundClash(std::span<const double> lower, std::span<const double> upper,
                                                std::span<const RestrictionRelation> restrictions) {
  if (restrictions.empty()) return {};
  ReducedRows reduced(restrictions.front().coefficients.size());
  for (std::size_t e = 0; e < restrictions.size(); ++e) {
    const RestrictionRelation& relation = restrictions[e];
    if (relation.relation != RelationKind::kEqual) continue;
    if (reduced.Take(relation.coefficients, relation.rhs) != ReducedRows::Fit::kIndependent) continue;
    for (const ReducedRows::Fixed& fixed : reduced.FixedParameters()) {
      if (fixed.parameter >= lower.size() || fixed.parameter >= upper.size()) continue;
      for (const bool below : {true, false}) {
        const double bound = below ? lower[fixed.parameter] : upper[fixed.parameter];
        if (!std::isfinite(bound) || !Beyond(fixed.value, bound, below)) continue;
        return RestrictionBoundClash{static_cast<int>(e), static_cast<int>(fixed.parameter), fixed.value,
                                     bound, below};
      }
    }
  }
  return {};
}

}  // namespace kestrel::variance
