#pragma once
// Where a variance process's own parameters start, the bound its shape
// parameter takes, and the points its second starts try after a converged
// end (second_starts.h, grid_second_start.h, lag_spread_grid.h). What is
// the same for every process (the persistence grid of the processes with a
// variance constant, how far below an end a grid's best point may lie)
// stays with the grid kinds (grid_kinds.h); what a process alone gives is
// here, in its description, so that the start and grid code read it
// instead of asking which process it is.
#include <array>
#include <cstdint>

namespace kestrel::variance {

// The start of the ARCH and GARCH coefficients, the second ARCH set and
// THETA: small, so that the first pass sees an almost constant variance.
inline constexpr double kSmallCoefficientStart = 1e-6;

// The lower bound of the shape parameter.
enum class ShapeBound : std::uint8_t {
  kNone,
  kPositive,  // above 0 by the constraints' positive margin (LAMBDA: h = S^(1/lambda))
};

// How a grid point at another persistence keeps the level of the end.
enum class PersistenceGrid : std::uint8_t {
  // A constant added to h (or h^lambda): the grid of ARCH1 + GARCH1 and
  // GARCH1's share of it, the constant scaled by (1 - persistence).
  kVarianceConstant,
  // The recursion of ln h (EGARCH): the grid of the GARCH1, ARCH1 and shape
  // values below, the constant of ln h scaled by 1 - GARCH1.
  kLogVariance,
};

struct ProcessStarts {
  // The start of THETA or LAMBDA (unused without a shape parameter).
  double shape_start = kSmallCoefficientStart;
  ShapeBound shape_bound = ShapeBound::kNone;
  PersistenceGrid grid = PersistenceGrid::kVarianceConstant;
  // kLogVariance: GARCH1, ARCH1 and the shape parameter (besides the end's
  // own) of its grid, evaluated in that nesting.
  std::array<double, 2> grid_garch{};
  std::array<double, 2> grid_arch{};
  std::array<double, 2> grid_shape{};
  // The second-set values a further ARCH lag moved off its bound 0 tries
  // (the first `spread_second_set_count`; none: the end's kept).
  std::array<double, 3> spread_second_set{};
  int spread_second_set_count = 0;
  // A second set with edges at -1 and 1 (PGARCH's asymmetry of |e| - c e),
  // which an end can be held against: the point off the edge with the
  // first lag's second-set value at +-edge_second_set (its sign kept) and
  // the shape parameter at edge_shape. False: no such edge.
  bool second_set_edges = false;
  double edge_second_set = 0.0;
  double edge_shape = 0.0;
};

}  // namespace kestrel::variance
