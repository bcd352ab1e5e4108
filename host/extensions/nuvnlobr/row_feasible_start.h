#pragma once
// A start the engine can evaluate: a problem's objective is often not
// defined beyond its linear inequality rows (a GARCH model's stationarity
// row: beyond it the recursion has no pre-sample variance), and the
// interior-point engine moves a start off its bounds only, never into the
// rows, so from a start that violates one its first evaluation fails and
// it takes no iteration. Such a start is moved into the region of the rows
// before the engine sees it; a start that violates no inequality row is
// handed over as given, to the last bit.
//
// The move: alternating projections onto the equality rows, the inequality
// rows shifted inward by a margin, and the box of the bounds drawn inward
// by the engine's own push off the bounds (so that the engine's push does
// not carry the point back across a row). The margin of row a.x >= b is
// f max(|a|, |b|) (scale-free in the row; a distance of f max(1, |b| / |a|)
// from its boundary), the box's f max(1, |bound|), at most f of the
// interval between two bounds. f is 1e-2 (the engine's own bound push),
// and where the region is too thin for that, 1e-4, 1e-6, 1e-8 in turn.
#include <span>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"

namespace nuvhost::nuvnlobr {

// The linear part of a problem, as plain data: `rows` row-major (one row
// of `parameters` coefficients each), the first `equalities` rows
// equalities a.x = b, the others inequalities a.x >= b; bounds infinite
// where there are none.
struct LinearRegion {
  int parameters = 0;
  int equalities = 0;
  std::vector<double> rows;
  std::vector<double> rhs;
  std::vector<double> lower;
  std::vector<double> upper;

  int row_count() const { return static_cast<int>(rhs.size()); }
};

// The rows as the engine is given them (at unit size, bridge_evaluator.h):
// the start is moved into the region the engine sees, and the allowance of
// an equality row is then alike in whatever units the row was written.
LinearRegion LinearRegionOf(const BridgeEvaluator& evaluator);

enum class StartInRows {
  kInside,    // no inequality row is violated: x unchanged
  kMoved,     // x now satisfies every inequality row with its margin
  kNotFound,  // no point within the rows was found: x unchanged
};

// Moves x (one value per parameter) into the region when it violates an
// inequality row (a.x < b). Equality rows are kept within what x already
// met (or to rounding), and x stays within its bounds.
StartInRows MoveStartIntoRows(const LinearRegion& region, std::span<double> x);

}  // namespace nuvhost::nuvnlobr
