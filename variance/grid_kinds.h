#pragma once
// The kinds of grid a converged GARCH-family end is searched from for a
// higher maximum (likelihood_solve.h), one row each: the grid's points,
// the models it serves, how far below the end its best point may lie and
// still be refitted from, and the note that tells a higher maximum found
// from it. A new grid is a new row; the choice among the rows' best points
// is made in one place (likelihood_solve.cpp).
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "optimizer/constraints/linear_constraint_install.h"
#include "variance/second_starts.h"

namespace kestrel::variance {

// The grid's points around a converged end, within the set's bounds and
// rows; empty where the grid has nothing to offer that end.
using GridPointsOf = std::vector<std::vector<double>> (*)(const SecondStartLayout& layout,
                                                          std::span<const double> end,
                                                          const optimizer::LinearConstraintSet& set);

// The note of a higher maximum found from a grid point: the end set aside,
// the grid point's and the new end's log L.
using GridStartNote = std::remove_cvref_t<decltype(messages::kGridStartHigherMaximum)>;

// A grid's best point is refitted from only when it lies clearly above the
// end (or the end holds a first lag coefficient at its bound 0).
inline constexpr double kOnlyAboveTheEnd = -std::numeric_limits<double>::infinity();
// ... or whatever the likelihood there.
inline constexpr double kAnyBelowTheEnd = std::numeric_limits<double>::infinity();

struct GridKind {
  GridPointsOf points;
  // The grid serves models with further ARCH or GARCH lags (else models
  // with one lag of each).
  bool further_lags;
  // How far (log L) below the end its best point may lie and still be
  // refitted from, when no point of any grid lies clearly above the end.
  double margin_below_end;
  GridStartNote note;
};

// The rows, in the order their points are evaluated (and in which a tie
// between their best points goes to the earlier row).
std::span<const GridKind> GridKinds();

}  // namespace kestrel::variance
