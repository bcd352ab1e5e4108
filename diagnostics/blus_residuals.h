#pragma once
// Theil's BLUS residuals: best linear unbiased residuals with a scalar
// covariance matrix. The first k complete rows are the base (X0, with the
// least-squares residuals e0); every later complete row t gets
//   e(t) - x(t)' X0^-1 S e0,   S = sum over the eigenpairs (lambda, q) of
//   A = X0 (X'X)^-1 X0' with 0 < lambda < 1 of d/(1 + d) q q', d = sqrt(lambda),
// with e the least-squares residuals of all complete rows. These equal
// M11^-1/2 e1, M11 = I - X1 (X'X)^-1 X1' over the rows after the base, so
// they are uncorrelated with a common variance when the errors are, and
// their sum of squares is the SSE.
//
// Rows: `row_count` rows of k regressor values followed by the response,
// row-major; a row with a missing value (any NaN) is neither a base row nor
// a residual row and gets the missing value, as do the base rows.
//
// The fit uses the upper-triangular factor R of the complete rows, updated
// one row at a time by Givens rotations (O(k^2) per row); A = W W' with the
// rows of W solving R'w = x0.
//
// Statuses: 0 computed; 3 fewer than k complete rows (nothing written);
// 9 a singular base X0, collinear regressors or a failed eigen
// decomposition (nothing written).
#include <cstdint>
#include <span>
#include <vector>

#include "diagnostics/series_test_request.h"

namespace kestrel {

struct BlusProblem {
  std::span<const double> rows;  // row_count rows of regressor_count + 1 doubles
  std::int32_t regressor_count = 0;
  // Collinear regressors: a factor diagonal at most `tolerance` times its
  // column's norm; also the pivot tolerance of the LU factors of X0, whose
  // columns are first brought to unit size (so that a regressor's unit does
  // not decide whether the base is singular), relative to X0's largest
  // element.
  double tolerance = 1e-9;

  std::int32_t RowWidth() const { return regressor_count + 1; }
  std::int32_t RowCount() const;
};

// The work of one call, sized once for k regressors.
struct BlusWork {
  explicit BlusWork(std::int32_t regressor_count);
  std::int32_t order;                 // k + 1
  std::vector<double> factor;         // (k + 1)^2, upper triangle of [X y], row-major
  std::vector<double> column_norm;    // k
  std::vector<double> row;            // k + 1
  std::vector<double> base;           // k x k: X0, then its LU factors
  std::vector<double> base_scale;     // k: the power of 2 each column of X0 is multiplied by
  std::vector<double> base_w;         // k x k: W, row i solving R'w = x0(i)
  std::vector<double> packed;         // k(k + 1)/2: A, destroyed by the eigen decomposition
  std::vector<double> eigenvalues;    // k
  std::vector<double> vectors;        // k x k
  std::vector<double> eigen_work;     // 9k
  std::vector<double> shrink;         // k x k: S, then X0^-1 S
  std::vector<double> coefficients;   // k: b
  std::vector<double> base_residual;  // k: e0
  std::vector<double> correction;     // k: v = X0^-1 S e0
  std::vector<int> pivots;            // k
};

struct BlusResult {
  series_test_status::Status status = series_test_status::kSuccess;
  std::int32_t complete_rows = 0;
};

// Writes one value per row into `residuals` (row_count long).
BlusResult ComputeBlusResiduals(const BlusProblem& problem, BlusWork& work, std::span<double> residuals);

}  // namespace kestrel
