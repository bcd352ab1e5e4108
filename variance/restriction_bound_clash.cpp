/*
 * Tests whether linear equations on the parameters leave any point within the bounds and the
 * model's own rows. Equalities enter one elimination in turn, and after each independent one the
 * reduced rows are compared with the bounds, so a clash is charged to the equation that brought it
 * about. Only when all of them pass does a copy of that elimination take in the model's equality
 * rows and then test its inequality rows. Each comparison uses interval arithmetic on a single
 * row, so the absence of a clash does not prove that a feasible point exists.
 */
#include "variance/restriction_bound_clash.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "variance/independent_rows.h"

namespace kestrel::variance {

namespace {

// A fixed value must pass its bound by more than this (relative to the
// bound's size) to clash: the optimiser's own feasibility tolerance is far
// smaller, so a clash named here is one it cannot have met.
constexpr double kClashMargin = 1e-6;

// The margin grows with the bound: 1e-6 at a bound of 0, 1e-4 at 99. A value exactly on the bound
// is not beyond it.
bool Beyond(double value, double bound, bool below) {
  const double margin = kClashMargin * (1.0 + std::fabs(bound));
  return below ? value < bound - margin : value > bound + margin;
}

// A bound of the largest double's size is no bound (the optimiser's mark
// for none).
double Bound(double value) {
  // Infinity carries through the products and sums of ReachOf, so the callers' isfinite tests can
  // drop an unlimited side.
  if (value >= std::numeric_limits<double>::max()) return HUGE_VAL;
  if (value <= -std::numeric_limits<double>::max()) return -HUGE_VAL;
  return value;
}

struct Reach {
  double least = 0.0;
  double most = 0.0;
};

// The values c'x takes over the box, with the parameters in `fixed` held
// at their values.
Reach ReachOf(std::span<const double> c, std::span<const double> lower, std::span<const double> upper,
              std::span<const ReducedRows::Fixed> fixed) {
  Reach reach;
  for (std::size_t j = 0; j < c.size(); ++j) {
    // Zero times an infinite bound would be NaN and spoil both totals.
    if (c[j] == 0.0) continue;
    const auto held = std::ranges::find(fixed, j, &ReducedRows::Fixed::parameter);
    if (held != fixed.end()) {
      reach.least += c[j] * held->value;
      reach.most += c[j] * held->value;
      continue;
    }
    // A negative coefficient swaps the ends, hence the min and max: -2 over [0, 1] adds -2 to
    // least and 0 to most. Parameters past the end of the bounds count as unbounded.
    const double a = c[j] * (j < lower.size() ? Bound(lower[j]) : -HUGE_VAL);
    const double b = c[j] * (j < upper.size() ? Bound(upper[j]) : HUGE_VAL);
    reach.least += std::min(a, b);
    reach.most += std::max(a, b);
  }
  return reach;
}

// The first kept row of `reduced` that the bounds cannot meet.
RestrictionBoundClash ClashOf(const ReducedRows& reduced, std::span<const double> lower,
                              std::span<const double> upper) {
  for (const ReducedRows::Row& row : reduced.Rows()) {
    const std::size_t j = row.pivot;
    // The pivot is the only nonzero coefficient when all the others are zero; the right-hand side
    // is then compared as the parameter's value, which relies on a pivot of 1.
    const bool alone = std::ranges::count(row.coefficients, 0.0) + 1 ==
                       static_cast<std::ptrdiff_t>(row.coefficients.size());
    if (alone) {
      if (j >= lower.size() || j >= upper.size()) continue;
      for (const bool below : {true, false}) {
        const double bound = below ? lower[j] : upper[j];
        if (!std::isfinite(bound) || !Beyond(row.rhs, bound, below)) continue;
        RestrictionBoundClash clash;
        clash.kind = ClashKind::kFixesBeyondBound;
        clash.parameter = static_cast<int>(j);
        clash.value = row.rhs;
        clash.bound = bound;
        clash.below = below;
        return clash;
      }
      continue;
    }
    const Reach reach = ReachOf(row.coefficients, lower, upper, {});
    // With x1 + x2 and both in [0, 1] the reach is [0, 2]: a right-hand side of -0.5 falls short
    // and 2.5 is past.
    const bool short_of = std::isfinite(reach.least) && Beyond(row.rhs, reach.least, true);
    const bool past = std::isfinite(reach.most) && Beyond(row.rhs, reach.most, false);
    if (!short_of && !past) continue;
    RestrictionBoundClash clash;
    clash.kind = ClashKind::kOutOfReach;
    clash.value = row.rhs;
    clash.combination = row.coefficients;
    clash.least = reach.least;
    clash.most = reach.most;
    return clash;
  }
  return {};
}

// With the equations in `reduced`: the first of the model's own rows that
// cannot be met.
int ModelRowClash(ReducedRows reduced, std::span<const double> lower, std::span<const double> upper,
                  const ModelRows& model) {
  // The row width comes from the bounds, so without bounds no model row is tested.
  const std::size_t n = lower.size();
  const std::size_t rows = n == 0 ? 0 : model.rhs.size();
  for (std::size_t r = 0; r < rows && r * n + n <= model.coefficients.size(); ++r) {
    const std::span<const double> row = model.coefficients.subspan(r * n, n);
    if (r < static_cast<std::size_t>(model.equality_rows)) {
      // An equality row that passes stays in the elimination, so later rows are tested with it in
      // force.
      if (reduced.Take(row, model.rhs[r]) == ReducedRows::Fit::kContradicts) return static_cast<int>(r);
      if (ClashOf(reduced, lower, upper).kind != ClashKind::kNone) return static_cast<int>(r);
      continue;
    }
    const std::vector<ReducedRows::Fixed> fixed = reduced.FixedParameters();
    const Reach reach = ReachOf(row, lower, upper, fixed);
    // A row a'x >= b fails only if its largest value is below b. With x1 fixed at 0.7 and x2 at
    // least 0.4, -x1 - x2 >= -1 reaches at most -1.1 and fails.
    if (std::isfinite(reach.most) && Beyond(reach.most, model.rhs[r], true)) return static_cast<int>(r);
  }
  return -1;
}

}  // namespace

RestrictionBoundClash FindRestrictionBoundClash(std::span<const double> lower, std::span<const double> upper,
                                                std::span<const RestrictionRelation> restrictions,
                                                const ModelRows& model) {
  if (restrictions.empty()) return {};
  ReducedRows reduced(restrictions.front().coefficients.size());
  int last = -1;
  for (std::size_t e = 0; e < restrictions.size(); ++e) {
    const RestrictionRelation& relation = restrictions[e];
    if (relation.relation != RelationKind::kEqual) continue;
    if (reduced.Take(relation.coefficients, relation.rhs) != ReducedRows::Fit::kIndependent) continue;
    last = static_cast<int>(e);
    // All rows are tested again because a new equation can settle earlier ones: x1 + x2 = 1
    // followed by x1 - x2 = 2 fixes x2 at -0.5.
    RestrictionBoundClash clash = ClashOf(reduced, lower, upper);
    if (clash.kind == ClashKind::kNone) continue;
    clash.relation = last;
    clash.lower.assign(lower.begin(), lower.end());
    clash.upper.assign(upper.begin(), upper.end());
    return clash;
  }
  // Without an accepted equality there is nothing to blame, so the model's rows are not tested
  // alone.
  if (last < 0) return {};
  const int row = ModelRowClash(reduced, lower, upper, model);
  if (row < 0) return {};
  RestrictionBoundClash clash;
  clash.kind = ClashKind::kModelRow;
  clash.relation = last;
  clash.model_row = row;
  const std::size_t n = lower.size();
  const auto at = static_cast<std::size_t>(row);
  const std::span<const double> coefficients = model.coefficients.subspan(at * n, n);
  clash.combination.assign(coefficients.begin(), coefficients.end());
  clash.value = model.rhs[at];
  clash.equality = row < model.equality_rows;
  clash.lower.assign(lower.begin(), lower.end());
  clash.upper.assign(upper.begin(), upper.end());
  return clash;
}

}  // namespace kestrel::variance
