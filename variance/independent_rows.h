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

// A coefficient left by the elimination below this fraction of the row's
// largest one is cancellation: a row with nothing else left is a
// combination of the rows before it.
inline constexpr double kDependentRowFraction = 1e-10;

// The equality rows taken so far in reduced row echelon form: each kept row
// has 1 at its pivot (its largest coefficient when it was taken) and 0 at
// every other kept row's pivot, its right-hand side carried along. The one
// elimination answers both questions asked of a set of equations: whether a
// further row adds a restriction (Take), and which parameters the rows so
// far fix (FixedParameters: a kept row left with its pivot alone).
class ReducedRows {
 public:
  enum class Fit {
    kIndependent,  // taken in
    kRepeat,       // a combination of the kept rows, its right-hand side agreeing
    kContradicts,  // a combination of the kept rows, its right-hand side not agreeing
  };
  struct Fixed {
    std::size_t parameter = 0;
    double value = 0.0;
  };
  // A kept row: 1 at `pivot`, 0 at the other rows' pivots.
  struct Row {
    std::vector<double> coefficients;
    double rhs = 0.0;
    std::size_t pivot = 0;
  };

  explicit ReducedRows(std::size_t n) : n_(n) {}

  // Takes `row` (n coefficients) with its right-hand side in, unless it
  // combines the kept rows.
  Fit Take(std::span<const double> row, double rhs);
  // The parameters the kept rows fix, in the order the rows were kept.
  std::vector<Fixed> FixedParameters() const;
  std::span<const Row> Rows() const { return rows_; }

 private:
  void Keep(std::vector<double> row, double rhs);

  std::size_t n_;
  std::vector<Row> rows_;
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
