#include "diagnostics/blus_residuals.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "diagnostics/givens_row_factor.h"
#include "kernels/lu_factor.h"
#include "kernels/symmetric_eigen.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

using Index = std::size_t;

namespace status = series_test_status;
// A determinant of X0 below this magnitude counts as singular.
constexpr double kSmallestDeterminant = machine::kRootSmallestNormalTenDigits;

Index Square(std::int32_t k) { return static_cast<Index>(k) * static_cast<Index>(k); }

// First pass: the factor of all complete rows and the base X0.
series_test_status::Status FactorRows(const BlusProblem& problem, BlusWork& work, BlusResult& result) {
  const std::int32_t k = problem.regressor_count;
  const Index width = static_cast<Index>(problem.RowWidth());
  const Index row_count = static_cast<Index>(problem.RowCount());
  FillDoubles(work.factor, 0.0);
  FillDoubles(work.column_norm, 0.0);
  for (Index t = 0; t < row_count; ++t) {
    const std::span<const double> row = problem.rows.subspan(t * width, width);
    if (AnyNaN(row) != 0) continue;
    if (result.complete_rows < k) {
      for (Index j = 0; j < static_cast<Index>(k); ++j)
        work.base[static_cast<Index>(result.complete_rows) * static_cast<Index>(k) + j] = row[j];
    }
    result.complete_rows += 1;
    for (Index j = 0; j < width; ++j) work.row[j] = row[j];
    for (Index j = 0; j + 1 < width; ++j) work.column_norm[j] += row[j] * row[j];
    RotateRowIntoFactor(work.factor, work.order, work.row);
  }
  if (result.complete_rows < k) return status::kTooFewComplete;
  if (FactorColumnsCollinear(work.factor, work.order, k, work.column_norm, problem.tolerance))
    return status::kNotComputable;
  return status::kSuccess;
}

// A = X0 (X'X)^-1 X0' = W W', packed lower triangle.
void BaseLeverage(BlusWork& work, std::int32_t k) {
  const Index kk = static_cast<Index>(k);
  for (Index i = 0; i < kk; ++i) {
    SolveFactorTransposed(work.factor, work.order, std::span<const double>(work.base).subspan(i * kk, kk),
                          std::span<double>(work.base_w).subspan(i * kk, kk));
  }
  Index at = 0;
  for (Index i = 0; i < kk; ++i) {
    for (Index j = 0; j <= i; ++j) {
      double sum = 0;
      for (Index l = 0; l < kk; ++l) sum += work.base_w[i * kk + l] * work.base_w[j * kk + l];
      work.packed[at++] = sum;
    }
  }
}

// S = sum over the eigenvalues in (0, 1) of d/(1 + d) q q', d = sqrt(lambda).
bool ShrinkMatrix(BlusWork& work, std::int32_t k) {
  const Index kk = static_cast<Index>(k);
  if (SymmetricEigen(k, work.packed, work.eigenvalues, k, work.vectors, work.eigen_work) != 0) return false;
  FillDoubles(work.shrink, 0.0);
  for (Index e = 0; e < kk; ++e) {
    const double lambda = work.eigenvalues[e];
    if (!(lambda > 0.0 && lambda < 1.0)) continue;
    const double d = std::sqrt(lambda);
    const double weight = d / (1.0 + d);
    const double* q = &work.vectors[e * kk];
    for (Index i = 0; i < kk; ++i) {
      for (Index j = 0; j < kk; ++j) work.shrink[i * kk + j] += weight * q[i] * q[j];
    }
  }
  return true;
}

// The power of 2 that brings a column whose largest magnitude is `largest`
// to [1, 2); 1 for a zero or non-finite column, or one too small to scale.
double UnitPowerOfTwo(double largest) {
  if (!(largest >= std::numeric_limits<double>::min()) || !std::isfinite(largest)) return 1.0;
  return std::ldexp(1.0, -std::ilogb(largest));
}

// Multiplies each column of X0 by the power of 2 that brings it to unit
// size. Whether X0 is singular must not depend on the regressors' units:
// with a regressor in units of 1e-14 (or 1e20) beside ones of unit size, a
// pivot tolerance relative to X0's largest element alone would find the
// small columns zero. A power of 2 changes no bit of the factors but their
// scale (partial pivoting picks the same rows), and the solve's rows are
// multiplied back (UnscaleBaseSolve).
void ScaleBaseColumns(BlusWork& work, std::int32_t k) {
  const Index kk = static_cast<Index>(k);
  for (Index j = 0; j < kk; ++j) {
    double largest = 0.0;
    for (Index i = 0; i < kk; ++i) largest = std::max(largest, std::fabs(work.base[i * kk + j]));
    work.base_scale[j] = UnitPowerOfTwo(largest);
    for (Index i = 0; i < kk; ++i) work.base[i * kk + j] *= work.base_scale[j];
  }
}

// (X0 D)^-1 S = D^-1 X0^-1 S: row i of the solve times D's entry i is row i
// of X0^-1 S.
void UnscaleBaseSolve(BlusWork& work, std::int32_t k) {
  const Index kk = static_cast<Index>(k);
  for (Index i = 0; i < kk; ++i) {
    for (Index j = 0; j < kk; ++j) work.shrink[i * kk + j] *= work.base_scale[i];
  }
}

// LU factors of X0 D in place (D: ScaleBaseColumns); false when X0 is
// singular.
bool FactorBase(BlusWork& work, std::int32_t k, double tolerance) {
  ScaleBaseColumns(work, k);
  const double scale = MaxAbsValue(std::span<const double>(work.base).first(Square(k)));
  LuDeterminant determinant;
  const int small_pivots = LuFactor(k, k, tolerance * scale, &determinant, work.base, work.pivots);
  if (small_pivots != 0) return false;
  const double magnitude = std::abs(determinant.mantissa) * std::pow(10.0, determinant.exponent);
  return !(determinant.exponent < 1 && magnitude < kSmallestDeterminant);
}

}  // namespace

std::int32_t BlusProblem::RowCount() const {
  return static_cast<std::int32_t>(rows.size() / static_cast<Index>(RowWidth()));
}

BlusWork::BlusWork(std::int32_t regressor_count)
    : order(regressor_count + 1),
      factor(static_cast<Index>(order) * static_cast<Index>(order)),
      column_norm(static_cast<Index>(regressor_count)),
      row(static_cast<Index>(order)),
      base(Square(regressor_count)),
      base_scale(static_cast<Index>(regressor_count)),
      base_w(Square(regressor_count)),
      packed(static_cast<Index>(regressor_count) * static_cast<Index>(regressor_count + 1) / 2),
      eigenvalues(static_cast<Index>(regressor_count)),
      vectors(Square(regressor_count)),
      eigen_work(static_cast<Index>(SymmetricEigenWorkSize(regressor_count))),
      shrink(Square(regressor_count)),
      coefficients(static_cast<Index>(regressor_count)),
      base_residual(static_cast<Index>(regressor_count)),
      correction(static_cast<Index>(regressor_count)),
      pivots(static_cast<Index>(regressor_count)) {}

BlusResult ComputeBlusResiduals(const BlusProblem& problem, BlusWork& work, std::span<double> residuals) {
  const std::int32_t k = problem.regressor_count;
  const Index kk = static_cast<Index>(k);
  const Index width = static_cast<Index>(problem.RowWidth());
  const Index row_count = static_cast<Index>(problem.RowCount());
  assert(k >= 1 && work.order == k + 1);
  assert(problem.rows.size() == row_count * width && residuals.size() == row_count);

  BlusResult result;
  result.status = FactorRows(problem, work, result);
  if (result.status != status::kSuccess) return result;
  BaseLeverage(work, k);
  if (!FactorBase(work, k, problem.tolerance) || !ShrinkMatrix(work, k)) {
    result.status = status::kNotComputable;
    return result;
  }
  // Z = X0^-1 S, column by column of S.
  LuSolve(0, k, k, k, k, work.base, work.shrink, work.pivots);
  UnscaleBaseSolve(work, k);
  SolveFactorCoefficients(work.factor, work.order, work.coefficients);

  // Second pass: the residuals.
  const double missing = MissingValue();
  std::int32_t complete = 0;
  for (Index t = 0; t < row_count; ++t) {
    residuals[t] = missing;
    const std::span<const double> row = problem.rows.subspan(t * width, width);
    if (AnyNaN(row) != 0) continue;
    const std::span<const double> x = row.first(kk);
    const double e = row[kk] - DotProduct(x, work.coefficients);
    if (complete < k) {
      work.base_residual[static_cast<Index>(complete)] = e;
    } else {
      if (complete == k) {
        for (Index i = 0; i < kk; ++i)
          work.correction[i] = DotProduct(std::span<const double>(work.shrink).subspan(i * kk, kk),
                                          work.base_residual);
      }
      residuals[t] = e - DotProduct(x, work.correction);
    }
    complete += 1;
  }
  return result;
}

}  // namespace kestrel
