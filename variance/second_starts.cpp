#include "variance/second_starts.h"

#include <algorithm>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/context/context_records.h"
#include "variance/processes/process_registry.h"

namespace kestrel::variance {

namespace {

// The share of the room left below a persistence of 1 that a coefficient
// moved off its bound takes when the others already reach kPushedPersistence.
constexpr double kShareOfRoomLeft = 0.5;

bool HasBound(std::span<const double> bounds, int j) {
  return !bounds.empty() && bounds[sizes::Index(j)] > optimizer::kNoLowerBound &&
         bounds[sizes::Index(j)] < optimizer::kNoUpperBound;
}

double Persistence(const SecondStartLayout& layout, std::span<const double> x) {
  double sum = 0.0;
  for (int j : layout.lag_coefficients) sum += std::max(0.0, x[sizes::Index(j)]);
  return sum;
}

// Moves the coefficient at `j` to a persistence of kPushedPersistence (or
// half the room left below 1), scaling the variance constant so that the
// unconditional variance stays. False when no room is left.
bool MoveIntoInterior(const SecondStartLayout& layout, int j, std::span<double> x) {
  const double persistence = Persistence(layout, x);
  const double room = 1.0 - persistence;
  if (!(room > 0.0)) return false;
  const double value = std::max(kPushedPersistence - persistence, kShareOfRoomLeft * room);
  x[sizes::Index(j)] = value;
  if (layout.arch0 >= 0) x[sizes::Index(layout.arch0)] *= (room - value) / room;
  return true;
}

// ARCH1 held at 0 beside a GARCH1 below its usual share: both move to
// the usual split of the persistence, ARCH1 to kPushedArch and GARCH1 to
// the rest of kPushedPersistence, the variance constant scaled as above.
// Moving ARCH1 alone to 0.9 starts the run where the variance follows last
// period's shock almost wholly, far from the maximum such series have.
// False (nothing moved) when GARCH1 already holds its share, or the other
// coefficients leave no room for the split.
bool MoveArchBesideSmallGarch(const SecondStartLayout& layout, std::span<double> x) {
  if (layout.first_garch < 0) return false;
  const std::size_t arch = sizes::Index(layout.first_arch);
  const std::size_t garch = sizes::Index(layout.first_garch);
  const double persistence = Persistence(layout, x);
  const double others = persistence - std::max(0.0, x[arch]) - std::max(0.0, x[garch]);
  const double garch_value = kPushedPersistence - kPushedArch - others;
  if (!(x[garch] < garch_value) || !(persistence < 1.0)) return false;
  const double room = 1.0 - persistence;
  x[arch] = kPushedArch;
  x[garch] = garch_value;
  if (layout.arch0 >= 0) x[sizes::Index(layout.arch0)] *= (1.0 - kPushedPersistence) / room;
  return true;
}

}  // namespace

bool HeldAtZeroBound(int j, std::span<const double> x, std::span<const double> lower,
                     std::span<const double> upper) {
  if (j < 0 || !HasBound(lower, j) || lower[sizes::Index(j)] != 0.0) return false;
  if (HasBound(upper, j) && !(upper[sizes::Index(j)] > kHeldAtBoundGap)) return false;
  return x[sizes::Index(j)] - lower[sizes::Index(j)] <= kHeldAtBoundGap;
}

SecondStartLayout SecondStartLayoutOf(const VarianceModelShape& shape) {
  SecondStartLayout layout;
  const int q = static_cast<int>(shape.lags.arch_lags.size());
  const int p = static_cast<int>(shape.lags.garch_lags.size());
  if (q + p == 0) return layout;
  const VarianceParameterPositions at = PositionsOf(shape);
  const VarianceProcess& process = ProcessOfFamily(shape.family);
  layout.starts = process.starts;
  if (!process.log_variance) {
    layout.arch0 = at.arch0;
  } else {
    layout.log_constant = at.arch0;
    layout.theta = at.theta;
  }
  if (q > 0) layout.first_arch = at.first_arch;
  if (p > 0) layout.first_garch = at.first_garch;
  for (int k = 0; k < q; ++k) layout.lag_coefficients.push_back(at.first_arch + k);
  for (int k = 0; k < p; ++k) layout.lag_coefficients.push_back(at.first_garch + k);
  for (int k = 1; k < q; ++k) {
    layout.further_lags.push_back(at.first_arch + k);
    const int second_set = at.first_second_set >= 0 ? at.first_second_set + k : -1;
    if (second_set >= 0) layout.further_lags.push_back(second_set);
    layout.further_arch.push_back({at.first_arch + k, second_set});
  }
  for (int k = 1; k < p; ++k) {
    layout.further_lags.push_back(at.first_garch + k);
    layout.further_garch.push_back(at.first_garch + k);
  }
  if (process.starts.second_set_edges && q > 0) {
    layout.first_asymmetry = at.first_second_set;
    layout.power = at.lambda;
  }
  return layout;
}

std::vector<double> StartOffZeroBound(const SecondStartLayout& layout, std::span<const double> end,
                                      std::span<const double> lower, std::span<const double> upper) {
  KESTREL_ASSERT(lower.empty() || lower.size() == end.size());
  KESTREL_ASSERT(upper.empty() || upper.size() == end.size());
  std::vector<double> start(end.begin(), end.end());
  bool moved = false;
  for (int j : {layout.first_garch, layout.first_arch}) {
    if (!HeldAtZeroBound(j, end, lower, upper)) continue;
    if (j == layout.first_arch && MoveArchBesideSmallGarch(layout, start)) {
      moved = true;
    } else if (MoveIntoInterior(layout, j, start)) {
      moved = true;
    }
  }
  if (!moved) start.clear();
  return start;
}

std::vector<int> NearZeroBoundCoefficients(const SecondStartLayout& layout, std::span<const double> end,
                                           std::span<const double> lower, std::span<const double> upper) {
  std::vector<int> near;
  for (int j : {layout.first_garch, layout.first_arch}) {
    if (j < 0 || !HasBound(lower, j) || lower[sizes::Index(j)] != 0.0) continue;
    if (HasBound(upper, j) && !(upper[sizes::Index(j)] > kNearZeroBoundGap)) continue;
    const double value = end[sizes::Index(j)];
    if (value > kHeldAtBoundGap && value <= kNearZeroBoundGap) near.push_back(j);
  }
  return near;
}

NestedBounds NestedModelBounds(const SecondStartLayout& layout, int n, std::span<const double> lower,
                               std::span<const double> upper) {
  NestedBounds bounds;
  bounds.lower.assign(sizes::Index(n), optimizer::kNoLowerBound);
  bounds.upper.assign(sizes::Index(n), optimizer::kNoUpperBound);
  if (!lower.empty()) std::copy(lower.begin(), lower.end(), bounds.lower.begin());
  if (!upper.empty()) std::copy(upper.begin(), upper.end(), bounds.upper.begin());
  for (int j : layout.further_lags) {
    const std::size_t i = sizes::Index(j);
    const double held = HasBound(bounds.lower, j) ? bounds.lower[i] : 0.0;
    bounds.lower[i] = held;
    bounds.upper[i] = held;
  }
  return bounds;
}

std::vector<double> StartFromNestedEnd(const SecondStartLayout& layout, std::span<const double> nested_end,
                                       std::span<const double> start) {
  KESTREL_ASSERT(nested_end.size() == start.size());
  std::vector<double> full(nested_end.begin(), nested_end.end());
  for (int j : layout.further_lags) full[sizes::Index(j)] = start[sizes::Index(j)];
  return full;
}

}  // namespace kestrel::variance
