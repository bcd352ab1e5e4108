#pragma once
// Whether the HETERO likelihood under LINK=EXP is shown to have no maximum
// on a BY group's rows, before any optimisation is spent on it.
//
// With h_t = sigma^2 exp(z_t'eta) the row terms are
//   l_t = -1/2 (ln 2 pi + ln h_t + e_t^2 / h_t).
// Let S be a set of rows the regression fits exactly (some b gives e_t = 0
// on every row of S, as it does on any k rows with independent regressor
// rows) and O the other rows. Move (ln sigma^2, eta) along a direction
// (a, d) and write w_t = a + z_t'd for the change of ln h_t per unit of the
// step lambda. At b fixed, log L(lambda) = C - lambda/2 sum_t w_t
// - 1/2 sum_{t in O} e_t^2 exp(-ln h_t(0) - lambda w_t): where w_t >= 0 on
// every row of O the last sum stays bounded, and where sum_t w_t < 0 as
// well, log L rises without bound, linearly in lambda, as the variance of
// some rows of S goes to 0. By Farkas' lemma such (a, d) exists exactly
// when the mean of z over all the rows, zbar, lies outside the convex hull
// of the z_t of O: with sum lambda_u (1, z_u) over O equal to
// N (1, zbar), lambda >= 0, no direction can do both. So the likelihood
// has no maximum as soon as one set S the regression fits exactly leaves
// zbar outside the hull of the rest's z.
//
// With as many rows as regressor columns, all fitted exactly (independent
// regressor rows), S is every row and sigma alone going to 0 shows it.
// Otherwise the search tries as S every set of k rows (k regressor columns) whose
// regressor rows are independent, which some b fits exactly whatever the
// response, and tests zbar against the hull of the other rows' z by
// Caratheodory (zbar in the hull of at most q + 1 of the points, q the
// number of free eta). Rounding is taken on the side of a maximum: rows
// whose regressor rows are independent only to rounding are not tried,
// and zbar lies in a hull it misses by no more than 1e-9 of the values'
// size. Other rows the same b happens to fit are left in O: a residual 0
// only to rounding would not hold as the variance goes to 0.
// The work grows as the binomial counts of the rows: groups of more than
// kMaxSearchedRows rows are not searched (nothing shown), and past
// 20,000 sets of rows the search gives up. Meant for groups of a few rows,
// where it takes microseconds.
#include <cstdint>
#include <span>

#include "variance/hetero_likelihood.h"
#include "variance/variance_rows.h"

namespace kestrel::variance {

inline constexpr std::int64_t kMaxSearchedRows = 12;

struct HeteroNoMaximum {
  // The likelihood is shown to rise without bound.
  bool shown = false;
  // The rows the likelihood uses (none with a missing value), and how many
  // of them (k) the regression fits exactly in the set that showed it.
  std::int64_t used_rows = 0;
  std::int64_t exact_rows = 0;
};

// `settings`: LINK=EXP without XBETA (anything else: nothing shown);
// `held_values`: indices (among the HETERO values) of those held at 0,
// whose eta takes no part; `held_regression`: positions (among the k
// regression columns) of coefficients held at 0, whose columns take no
// part in the fit either (k above counts the others).
HeteroNoMaximum ShowHeteroLikelihoodUnbounded(const HeteroModelSettings& settings, const VarianceRows& rows,
                                              std::span<const int> held_values,
                                              std::span<const int> held_regression = {});

// The smallest variance of the used rows over the largest at the
// parameters x (b, sigma, eta): exp(min - max) of ln h_t = 2 ln |sigma| +
// z_t'eta, formed in logarithms so that neither variance underflows. 1
// without rows or at sigma = 0. A run whose end has this below the
// machine epsilon has let one row's variance fall out of the others'
// rounding: the collapse the search above shows the likelihood rising
// towards.
double SmallestVarianceRatio(const HeteroModelSettings& settings, const VarianceRows& rows,
                             std::span<const double> x);

}  // namespace kestrel::variance
