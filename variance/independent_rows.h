#pragma once
// Which linear constraint rows add a restriction: a row that combines the
// rows before it (a RESTRICT equation given twice, once scaled, or one
// that follows from others and from fixed parameters) restricts nothing
// more. The covariance of the estimates must take each restriction once,
// and an engine handed a row twice has multipliers that are not determined
// and ends elsewhere; both keep the rows this tells them to.
#include <cstddef>
#include <span>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"

namespace kestrel::variance {

// A row whose part outside the span of the rows before it is at most this
// fraction of its length is a combination of them.
inline constexpr double kDependentRowFraction = 1e-10;

// An orthonormal basis of the rows taken so far (and the right-hand sides
// carried along), against which a further row is told independent or not.
class RowSpan {
 public:
  enum class Fit {
    kIndependent,  // taken into the span
    kRepeat,       // in the span, its right-hand side agreeing with those it combines
    kContradicts,  // in the span, its right-hand side not agreeing
  };

  explicit RowSpan(std::size_t n) : n_(n) {}

  // Takes `row` (n coefficients) with its right-hand side into the span,
  // unless it lies in it already.
  Fit Take(std::span<const double> row, double rhs);

 private:
  std::size_t n_;
  std::vector<double> basis_;  // n per vector
  std::vector<double> rhs_;    // one per vector
};

// The rows of `set` (n coefficients each, its equalities first) that add a
// restriction, in order: an equality row is left out when, over the
// parameters not fixed by equal bounds, it combines the equality rows kept
// before it with a right-hand side that agrees; an inequality row when it
// repeats a row kept before it (coefficients and right-hand side). A
// dependent equality whose right-hand side contradicts stays, so that the
// problem shows as infeasible.
std::vector<int> RestrictingRows(const optimizer::LinearConstraintSet& set, std::size_t n);

}  // namespace kestrel::variance
