#pragma once
// Kinks of a GARCH-family likelihood at the estimates.
//
// EGARCH's variance has the term alpha_i |z_(t-i)|, z = e / sqrt(h), and
// PGARCH's the term alpha_i ((1 -+ psi) |e_(t-i)|)^(2 lambda): at a row
// whose innovation e_t is 0 the first has no derivative, and for
// lambda < 1 the second has no bounded second derivative. A maximum often
// sits there (the intercept ends on a data value), and the Hessian that
// the covariance is formed from then measures the kink, not the curvature
// of the likelihood: the difference Hessian (likelihood_objective.h)
// steps each parameter by h_j = eps^(1/3) max(|x_j|, 1), and a column
// whose step moves e_t across 0 picks up the jump of the gradient divided
// by the step, a spurious curvature some orders of magnitude above the
// true one, along the parameters that move e_t.
//
// A row is on the kink when e_t lies within the reach of those steps:
//   |e_t| <= max_j |de_t/dx_j| h_j,
// e_t being linear in each regression and autoregressive coefficient
// taken alone, so that a column's stencil crosses 0 exactly when this
// holds for it. The reach is eps^(1/3) (eps the machine epsilon) times the
// change of e_t over a unit relative change of the parameters, so the
// rule reads the same in any units of the response and the regressors;
// the rounding of e_t itself (a few eps |y_t|) lies far inside it. Only rows whose innovation enters a later
// row's variance with a nonzero ARCH coefficient count. The affected parameters are those whose derivative
// de_t/dx_j is not 0 at such a row (the regression and autoregressive coefficients, and under ARCH-in-mean
// every parameter that moves h_t).
//
// The outer-product covariance takes no second differences, only each
// row's score, and PGARCH's score carries d|e|^(2 lambda)/de =
// 2 lambda |e|^(2 lambda - 1) sign(e) through every later variance: for
// LAMBDA above 0.5 it goes to 0 with e (the score is continuous there), at
// LAMBDA = 0.5 it jumps from -1 to 1 (no score exists at e = 0), and below
// 0.5 it grows without bound as e nears 0. So the scores break at a zero
// innovation only for LAMBDA <= 0.5 (and for EGARCH's |z|, whose
// covariance always takes the Hessian). A row counts as on that kink by the
// same reach as above, so that both covariances agree on which fits sit on
// a kink.
#include <cstdint>
#include <span>
#include <vector>

#include "variance/parameter_layout.h"

namespace kestrel::variance {

// What the covariance forms from the derivatives: the difference Hessian
// (kinks where the second derivative is unbounded) or only the scores
// (kinks where the score itself is not defined or unbounded).
enum class KinkUse : std::uint8_t { kHessian, kScores };

// A row on a kink: its index among the pass's rows and its innovation.
struct KinkRow {
  std::int64_t row = 0;
  double innovation = 0.0;
};

// The rows on a kink, in row order, and the parameters they move
// (indices, ascending; the union over the rows). Empty when none.
struct KinksFound {
  KinkUse use = KinkUse::kHessian;
  std::vector<KinkRow> rows;
  std::vector<int> parameters;
  bool Empty() const { return rows.empty(); }
};

// What a derivative pass looks for (found.use: for which covariance), and
// what it found.
struct KinkSearch {
  std::span<const double> steps;  // h_j of the difference Hessian, n values
  KinksFound found;
};

// Whether the variance of the model has a kink at a zero innovation at
// these parameters that breaks the covariance `use` forms, with a nonzero
// ARCH coefficient: EGARCH, or PGARCH with LAMBDA below 1 (the Hessian) or
// at most 0.5 (the scores). `first_lag` is then the smallest ARCH lag
// whose coefficient is not 0.
bool VarianceHasKink(const VarianceModelSettings& s, const VarianceParameters& p, KinkUse use,
                     std::int32_t& first_lag);

// Whether the innovation e of a row lies within the reach of the steps
// (the rule above).
bool InnovationOnKink(double e, std::span<const double> innovation_derivative, std::span<const double> steps);

// Adds a row on a kink to the search: the row and the parameters whose
// derivative is not 0.
void RecordKinkRow(std::int64_t row, double e, std::span<const double> innovation_derivative,
                   KinkSearch& search);

}  // namespace kestrel::variance
