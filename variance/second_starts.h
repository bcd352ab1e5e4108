#pragma once
// The starts of the second runs that look for a higher maximum of a
// GARCH-family likelihood after the path's end (likelihood_solve.h).
//
// Neither optimiser searches for a global maximum, and two kinds of end
// are found below a point the fit could easily have known:
//
// - An end that holds the first ARCH or GARCH coefficient at its lower
//   bound 0: the maximum of the smaller model (GARCH1 = 0 is the ARCH
//   model's), a point where the bound's multiplier is positive, while an
//   interior maximum is higher. Between them the likelihood can have a
//   saddle (gby.csv BY group 2, GARCH(1,1) with DIST=T: the end at
//   GARCH1 = 0 is 0.64 below the interior maximum at GARCH1 = 0.94, with a
//   stationary point at GARCH1 = 0.29 between), so a start just off the
//   bound goes back to it. The second start is the end with that
//   coefficient moved well into the interior: to the persistence (sum of
//   the ARCH and GARCH coefficients) of 0.9 that variance series usually
//   show, or half the room left below 1 when the others already use that,
//   and with the variance constant scaled so that the unconditional
//   variance omega / (1 - persistence) stays where the end had it. An
//   ARCH1 held at 0 beside a GARCH1 below its usual share of that
//   persistence moves with it to the usual split (ARCH1 0.1, GARCH1 the
//   rest): ARCH1 alone at 0.9 would start from a variance that follows the
//   last shock almost wholly, far from where such series have their
//   maximum.
//
// - An end of a model with further ARCH or GARCH lags below the fit of the
//   model with one lag of each it contains: an econometrician would see a
//   negative likelihood-ratio statistic. That fit is the same problem run
//   with the further lags' coefficients held at their lower bound (0, or
//   0 where they have none), in the same parameter layout; its end, with
//   the further lags moved back to their start values, is the start of
//   the full model's second run.
//
// - An end whose first ARCH or GARCH coefficient stopped just above its
//   bound 0 (at most kNearZeroBoundGap), where the likelihood with the
//   coefficient at 0 is no lower: the smaller model's maximum, reached
//   short of the bound (the steps towards a bound shrink, and the
//   stopping tests hold before it is active: GARCH(1,1) over 500 rows
//   stopped "converged" at GARCH1 = 0.00007 and at 0.0013, 2.7 and 0.012
//   below the interior maximum). It is treated as the end at the bound.
//
// Positions are those of the parameter vector, which the optimiser's
// scaling maps one to one (the lag coefficients have no unit, the variance
// constant a factor).
#include <span>
#include <vector>

#include "variance/processes/process_starts.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

// A lag coefficient this close to its lower bound is held there.
inline constexpr double kHeldAtBoundGap = 1e-6;
// The persistence a start moved off a bound aims at.
inline constexpr double kPushedPersistence = 0.9;
// ARCH1's usual share of it, when ARCH1 leaves its bound beside a small GARCH1.
inline constexpr double kPushedArch = 0.1;
// A first lag coefficient at most this far above its bound 0 is tested at
// the bound.
inline constexpr double kNearZeroBoundGap = 1e-2;

struct SecondStartLayout {
  int arch0 = -1;  // -1 without ARCH0 (or for EGARCH, whose constant is a logarithm)
  // The constant of a recursion on ln h (EGARCH's) and THETA; -1 for the
  // other types.
  int log_constant = -1;
  int theta = -1;
  // The first ARCH and GARCH coefficients (-1 when absent), and all ARCH and
  // GARCH coefficients (their sum is the persistence).
  int first_arch = -1;
  int first_garch = -1;
  std::vector<int> lag_coefficients;
  // The coefficients of the further lags: ARCH2.., their second set, GARCH2..
  std::vector<int> further_lags;
  // The same by kind: each further ARCH lag with its second-set coefficient
  // (-1 for the types without one), and the further GARCH lags.
  struct FurtherArchLag {
    int coefficient = -1;
    int second_set = -1;
  };
  std::vector<FurtherArchLag> further_arch;
  std::vector<int> further_garch;
  // A second set with edges at -1 and 1 (PGARCH's asymmetry c of
  // |e| - c e): the first lag's asymmetry PARCHB1 and the power LAMBDA; -1
  // for the other types.
  int first_asymmetry = -1;
  int power = -1;
  // The process's own start values and grid points (its description's).
  ProcessStarts starts;
  bool Empty() const { return first_arch < 0 && first_garch < 0; }
};

// The layout of a GARCH-family model; empty for a model without ARCH or
// GARCH terms (HETERO).
SecondStartLayout SecondStartLayoutOf(const VarianceModelShape& shape);

// The coefficient at `j` is held at a lower bound of 0 that it could leave
// (its upper bound lies above). `lower` and `upper` may be empty (none).
bool HeldAtZeroBound(int j, std::span<const double> x, std::span<const double> lower,
                     std::span<const double> upper);

// The end `end` with each first lag coefficient it holds at a lower bound
// of 0 moved into the interior (see above); empty when it holds neither.
// `lower` and `upper` are the bounds (empty: none).
std::vector<double> StartOffZeroBound(const SecondStartLayout& layout, std::span<const double> end,
                                      std::span<const double> lower, std::span<const double> upper);

// The first ARCH and GARCH coefficients `end` holds above a lower bound of
// 0 by more than kHeldAtBoundGap and at most kNearZeroBoundGap.
std::vector<int> NearZeroBoundCoefficients(const SecondStartLayout& layout, std::span<const double> end,
                                           std::span<const double> lower, std::span<const double> upper);

// The bounds of the model with one lag of each: `lower` and `upper` with
// the further lags' coefficients fixed at their lower bound, or at 0 where
// they have none. Both vectors have n values (missing bounds filled with
// the optimiser's no-bound values).
struct NestedBounds {
  std::vector<double> lower;
  std::vector<double> upper;
};
NestedBounds NestedModelBounds(const SecondStartLayout& layout, int n, std::span<const double> lower,
                               std::span<const double> upper);

// The full model's start from the nested fit's end: that end with the
// further lags' coefficients set back to their values in `start`.
std::vector<double> StartFromNestedEnd(const SecondStartLayout& layout, std::span<const double> nested_end,
                                       std::span<const double> start);

}  // namespace kestrel::variance
