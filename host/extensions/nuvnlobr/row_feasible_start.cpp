#include "host/extensions/nuvnlobr/row_feasible_start.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>

namespace nuvhost::nuvnlobr {

namespace {

// The margins tried in turn: the engine's own push off a bound (Ipopt's
// bound_push and bound_frac), then smaller ones for thin regions.
constexpr double kMarginFactors[] = {1e-2, 1e-4, 1e-6, 1e-8};

// Sweeps of the alternating projections for one margin. A region with an
// interior is reached in a few (one, for a single violated row away from
// the bounds); a region whose rows meet at a sharp angle needs more.
constexpr int kSweepLimit = 500;

// An equality row counts as kept when its residual is no larger than at
// the start, or than this relative rounding.
const double kEqualityRounding = std::sqrt(std::numeric_limits<double>::epsilon());

std::span<const double> RowOf(const LinearRegion& region, int r) {
  const auto n = static_cast<std::size_t>(region.parameters);
  return std::span(region.rows).subspan(static_cast<std::size_t>(r) * n, n);
}

double RowValue(const LinearRegion& region, int r, std::span<const double> x) {
  const std::span<const double> a = RowOf(region, r);
  double sum = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) sum += a[j] * x[j];
  return sum;
}

bool ViolatesAnInequality(const LinearRegion& region, std::span<const double> x) {
  for (int r = region.equalities; r < region.row_count(); ++r) {
    if (RowValue(region, r, x) < region.rhs[static_cast<std::size_t>(r)]) return true;
  }
  return false;
}

// Off a bound by f max(1, |bound|), at most f of the interval between two
// bounds, as the engine pushes a start off its bounds.
double BoundPush(double bound, double interval, double f) {
  double push = f * std::max(1.0, std::fabs(bound));
  if (std::isfinite(interval)) push = std::min(push, f * interval);
  return push;
}

// The bounds drawn inward by the push; a fixed parameter (equal bounds)
// stays where its bounds hold it.
struct Box {
  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<bool> fixed;
};

Box InnerBox(const LinearRegion& region, double f) {
  Box box{region.lower, region.upper, std::vector<bool>(region.lower.size(), false)};
  for (std::size_t j = 0; j < box.lower.size(); ++j) {
    const double l = region.lower[j];
    const double u = region.upper[j];
    if (l == u) {
      box.fixed[j] = true;
      continue;
    }
    const double interval = u - l;
    if (std::isfinite(l)) box.lower[j] = l + BoundPush(l, interval, f);
    if (std::isfinite(u)) box.upper[j] = u - BoundPush(u, interval, f);
  }
  return box;
}

double RowMargin(const LinearRegion& region, int r, double f) {
  const std::span<const double> a = RowOf(region, r);
  double norm = 0.0;
  for (double v : a) norm += v * v;
  return f * std::max(std::sqrt(norm), std::fabs(region.rhs[static_cast<std::size_t>(r)]));
}

// Projects x onto a.x = target (an equality) or a.x >= target, moving the
// free parameters only.
void ProjectOntoRow(const LinearRegion& region, int r, double target, bool equality, const Box& box,
                    std::span<double> x) {
  const std::span<const double> a = RowOf(region, r);
  const double shortfall = target - RowValue(region, r, x);
  if (!equality && shortfall <= 0) return;
  double free_norm = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!box.fixed[j]) free_norm += a[j] * a[j];
  }
  if (free_norm == 0) return;
  const double scale = shortfall / free_norm;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!box.fixed[j]) x[j] += scale * a[j];
  }
}

void ClipToBox(const Box& box, std::span<double> x) {
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = std::clamp(x[j], box.lower[j], box.upper[j]);
}

// Every inequality row holds with half its margin at least, and every
// equality row as well as at the start.
bool Accepted(const LinearRegion& region, std::span<const double> x, std::span<const double> margins,
              std::span<const double> equality_allowance) {
  for (int r = 0; r < region.row_count(); ++r) {
    const auto k = static_cast<std::size_t>(r);
    const double residual = RowValue(region, r, x) - region.rhs[k];
    if (r < region.equalities) {
      if (std::fabs(residual) > equality_allowance[k]) return false;
    } else if (residual < 0.5 * margins[k]) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<double>> MoveWithMargin(const LinearRegion& region, std::span<const double> start,
                                                  double f) {
  const Box box = InnerBox(region, f);
  // The box drawn inward must still be a box.
  for (std::size_t j = 0; j < box.lower.size(); ++j) {
    if (box.lower[j] > box.upper[j]) return std::nullopt;
  }
  std::vector<double> margins(static_cast<std::size_t>(region.row_count()), 0.0);
  std::vector<double> equality_allowance(margins.size(), 0.0);
  for (int r = 0; r < region.row_count(); ++r) {
    const auto k = static_cast<std::size_t>(r);
    if (r < region.equalities) {
      const double at_start = std::fabs(RowValue(region, r, start) - region.rhs[k]);
      equality_allowance[k] = std::max(at_start, kEqualityRounding * std::max(1.0, std::fabs(region.rhs[k])));
    } else {
      margins[k] = RowMargin(region, r, f);
    }
  }
  std::vector<double> x(start.begin(), start.end());
  ClipToBox(box, x);
  for (int sweep = 0; sweep < kSweepLimit; ++sweep) {
    for (int r = 0; r < region.row_count(); ++r) {
      const bool equality = r < region.equalities;
      const auto k = static_cast<std::size_t>(r);
      ProjectOntoRow(region, r, region.rhs[k] + margins[k], equality, box, x);
    }
    ClipToBox(box, x);
    if (Accepted(region, x, margins, equality_allowance)) return x;
  }
  return std::nullopt;
}

}  // namespace

LinearRegion LinearRegionOf(const BridgeEvaluator& evaluator) {
  const ProblemShape& shape = evaluator.shape();
  LinearRegion region;
  region.parameters = shape.parameters;
  region.equalities = shape.linear_equalities;
  for (int r = 0; r < shape.linear_rows; ++r) {
    const std::span<const double> row = evaluator.EngineRow(r);
    region.rows.insert(region.rows.end(), row.begin(), row.end());
    region.rhs.push_back(evaluator.EngineRowRhs(r));
  }
  for (int i = 0; i < shape.parameters; ++i) {
    region.lower.push_back(evaluator.Lower(i));
    region.upper.push_back(evaluator.Upper(i));
  }
  return region;
}

StartInRows MoveStartIntoRows(const LinearRegion& region, std::span<double> x) {
  assert(x.size() == static_cast<std::size_t>(region.parameters));
  assert(region.rows.size() == region.rhs.size() * x.size());
  assert(region.lower.size() == x.size() && region.upper.size() == x.size());
  if (!ViolatesAnInequality(region, x)) return StartInRows::kInside;
  for (const double f : kMarginFactors) {
    if (std::optional<std::vector<double>> moved = MoveWithMargin(region, x, f)) {
      std::copy(moved->begin(), moved->end(), x.begin());
      return StartInRows::kMoved;
    }
  }
  return StartInRows::kNotFound;
}

}  // namespace nuvhost::nuvnlobr
