#pragma once
// Least squares on rows held in memory, through the engine's block-update
// factor (diagnostics/block_row_factor.h): the rows [x, y] are merged, a
// block at a time, into the upper-triangular factor R of the rows seen so
// far, so no cross-product matrix is formed. The rows still waiting in the
// block are merged when the factor is first read. R'R equals the cross products of the rows; the last
// diagonal entry squared is the residual sum of squares of y on every x
// column, and the squares of the last column's entries in rows
// L .. width-1 add up to the residual sum of squares on the first L columns.
//
// The factor drops only columns that vanish exactly; nearly collinear
// columns are judged when solving, against each column's own norm, so the
// callers' tolerance is relative to the data's scale.
#include <span>
#include <vector>

#include "diagnostics/block_row_factor.h"
#include "module/machine_constants.h"

namespace kestrel {

class RowLeastSquares {
 public:
  // width: explanatory columns plus the response (last).
  explicit RowLeastSquares(int width);
  // The factor views this object's own storage: no copies.
  RowLeastSquares(const RowLeastSquares&) = delete;
  RowLeastSquares& operator=(const RowLeastSquares&) = delete;

  void Reset();
  // Merges one row of width values (the caller skips incomplete rows).
  void AddRow(std::span<const double> row);

  int width() const { return width_; }
  int rows() const { return rows_; }
  double R(int i, int j) const {
    Settle();
    return factor_.At(i, j);
  }

  // Coefficients of the response on the first `columns` columns into beta.
  // Returns the number of zero pivots met (a pivot is zero when it is below
  // `tolerance` times its column's norm); their coefficients are 0.
  int Solve(int columns, std::span<double> beta, double tolerance) const;

  // True when the response lies in the span of the explanatory columns:
  // its diagonal entry is zero within `tolerance` times the response's norm
  // (rounding leaves a tiny nonzero entry for an exact fit).
  bool ExactFit(double tolerance) const {
    Settle();
    return ZeroPivot(width_ - 1, tolerance);
  }

  // Residual sum of squares of the response on the first `columns` columns.
  double ResidualSquareSum(int columns) const;

  // Element (0, 0) of the inverse cross-product matrix of the first
  // `columns` columns, or 0 when a pivot is zero.
  double InverseLeadingElement(int columns, double tolerance) const;

 private:
  bool ZeroPivot(int j, double tolerance) const;
  // Merges the rows waiting in the block: reading the factor does not
  // change the rows it stands for.
  void Settle() const { factor_.Finish(); }

  int width_;
  int rows_ = 0;
  std::vector<double> matrix_;          // (width + 1) x width, row-major
  std::vector<double> diagonal_;        // the factor's diagonal
  std::vector<double> column_squares_;  // sum of squares of each column
  mutable BlockRowFactor factor_;
  mutable std::vector<double> inverse_row_;  // scratch of InverseLeadingElement
};

// The default singularity tolerance of the test regressions.
inline constexpr double kTestRegressionTolerance = machine::kEpsilonTimes512Decimal;

}  // namespace kestrel
