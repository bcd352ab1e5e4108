#include "variance/nonlinear_covariance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/sweep_cross_products.h"
#include "kernels/determinant_inertia.h"
#include "kernels/packed_storage.h"
#include "kernels/scaled_symmetric_inverse.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "variance/unidentified_parameters.h"

namespace kestrel::variance {

namespace {

using Status = NonlinearCovarianceStatus;

// Arguments of the scaled symmetric inverse: the absolute pivot floor and
// the pivot tolerance relative to the largest diagonal.
constexpr double kInverseAbsoluteFloor = machine::kRootSmallestNormalTenDigits;
constexpr double kInverseRelativeTolerance = 1e-12;
// Diagonal spread of a quasi-Newton D still read as constant.
constexpr double kIdentityDiagonalSpread = 1e-8;
// Off-diagonal mass of a quasi-Newton approximation still read as none.
constexpr double kIdentityOffDiagonal = 1e-8;

std::vector<double> UnpackSymmetric(std::span<const double> packed, int n) {
  std::vector<double> full(sizes::Index(n) * sizes::Index(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double v = packed[sizes::Index(PackedIndex(i, j))];
      full[sizes::Index(i) * sizes::Index(n) + sizes::Index(j)] = v;
      full[sizes::Index(j) * sizes::Index(n) + sizes::Index(i)] = v;
    }
  }
  return full;
}

// Packed G M G for dense symmetric G and M of order n.
std::vector<double> PackedSandwich(const std::vector<double>& g, const std::vector<double>& m, int n) {
  const std::size_t un = sizes::Index(n);
  std::vector<double> gm(un * un, 0.0);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t l = 0; l < un; ++l) {
      const double gil = g[i * un + l];
      if (gil == 0.0) continue;
      for (std::size_t j = 0; j < un; ++j) gm[i * un + j] += gil * m[l * un + j];
    }
  std::vector<double> out(PackedSize(n), 0.0);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (std::size_t l = 0; l < un; ++l) sum += gm[i * un + l] * g[l * un + j];
      out[sizes::Index(PackedIndex(static_cast<int>(i), static_cast<int>(j)))] = sum;
    }
  return out;
}

// Inverse of the packed A (k = 0): the scaled Bunch-Kaufman inverse, or,
// for a singular A, the swept generalized inverse with '0' marks and its
// rank. Returns the rank.
int InvertPackedBread(std::vector<double>& a, int n, double singular, std::vector<char>& status) {
  std::vector<double> inverse = a;
  DeterminantInertia det;
  std::vector<double> s(sizes::Index(n)), tol(sizes::Index(n));
  std::vector<int> pivot(sizes::Index(n));
  const int result = PackedSymmetricInverse(0, SymmetricStorage::kPacked, n, kInverseAbsoluteFloor,
                                            kInverseRelativeTolerance, singular, inverse, det, s, tol, pivot);
  if (result != kScaledInverseSingular) {
    a = std::move(inverse);
    return n;
  }
  SweepScratch scratch;
  const int rank = SweepCrossProducts(a, n, n, status, singular, scratch);
  return rank;
}

// The leading n x n block of the generalized inverse of [A R'; R 0],
// scaled as the header says, and the parameter parts of the eigenvectors
// it dropped (in the scaled units). Empty when the eigen decomposition
// fails.
struct BorderedBlock {
  std::vector<double> g;           // dense, order n
  std::vector<double> directions;  // dropped_count vectors of n
  int dropped_count = 0;
};

BorderedBlock BorderedInverse(std::span<const double> a_packed, std::span<const double> rows, int n, int k) {
  const int m = n + k;
  std::vector<double> d(sizes::Index(m), 1.0);
  for (int i = 0; i < n; ++i) {
    const double diag = std::fabs(a_packed[sizes::Index(PackedIndex(i, i))]);
    if (diag > 0.0 && std::isfinite(diag)) d[sizes::Index(i)] = 1.0 / std::sqrt(diag);
  }
  for (int r = 0; r < k; ++r) {
    double norm = 0.0;
    for (int j = 0; j < n; ++j) {
      const double v = rows[sizes::Index(r) * sizes::Index(n) + sizes::Index(j)] * d[sizes::Index(j)];
      norm += v * v;
    }
    if (norm > 0.0) d[sizes::Index(n + r)] = 1.0 / std::sqrt(norm);
  }
  std::vector<double> bordered(PackedSize(m), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      bordered[sizes::Index(PackedIndex(i, j))] = a_packed[sizes::Index(PackedIndex(i, j))] *
                                                  d[sizes::Index(i)] * d[sizes::Index(j)];
  for (int r = 0; r < k; ++r)
    for (int j = 0; j < n; ++j)
      bordered[sizes::Index(PackedIndex(n + r, j))] =
          rows[sizes::Index(r) * sizes::Index(n) + sizes::Index(j)] * d[sizes::Index(n + r)] *
          d[sizes::Index(j)];
  std::vector<double> eigenvalues(sizes::Index(m)), vectors(sizes::Index(m) * sizes::Index(m)),
      scratch(sizes::Index(m));
  if (EigenGeneralizedInverse(m, 0, kBorderedSingularity, bordered, eigenvalues, vectors, scratch) < 0)
    return {};
  BorderedBlock block;
  // Row e of `vectors` is the unit eigenvector of eigenvalue e; a dropped
  // one has its inverse set to 0.
  for (int e = 0; e < m; ++e) {
    if (eigenvalues[sizes::Index(e)] != 0.0) continue;
    const auto first = vectors.begin() + static_cast<std::ptrdiff_t>(sizes::Index(e) * sizes::Index(m));
    block.directions.insert(block.directions.end(), first, first + n);
    ++block.dropped_count;
  }
  std::vector<double>& g = block.g;
  g.resize(sizes::Index(n) * sizes::Index(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      g[sizes::Index(i) * sizes::Index(n) + sizes::Index(j)] = bordered[sizes::Index(PackedIndex(i, j))] *
                                                               d[sizes::Index(i)] * d[sizes::Index(j)];
  // G R' = 0 holds exactly: a row that fixes one parameter (an active
  // bound, a coefficient held by COEF=) leaves that parameter no variance.
  // The eigen decomposition returns rounding there (about 1e-17), which
  // would print as a standard error with an absurd t value.
  for (int r = 0; r < k; ++r) {
    int fixed = -1;
    int nonzeros = 0;
    for (int j = 0; j < n; ++j) {
      if (rows[sizes::Index(r) * sizes::Index(n) + sizes::Index(j)] != 0.0) {
        fixed = j;
        ++nonzeros;
      }
    }
    if (nonzeros != 1) continue;
    for (int j = 0; j < n; ++j) {
      g[sizes::Index(fixed) * sizes::Index(n) + sizes::Index(j)] = 0.0;
      g[sizes::Index(j) * sizes::Index(n) + sizes::Index(fixed)] = 0.0;
    }
  }
  return block;
}

NonlinearCovariance Failed(NonlinearCovariance out, Status status, int n, double missing) {
  out.status = status;
  out.covariance.assign(PackedSize(n), missing);
  out.df_parameters = 0;
  return out;
}

NonlinearCovariance ThroughExtension(const NonlinearCovarianceInput& input, NonlinearCovariance out,
                                     double missing) {
  const int n = input.parameter_count;
  const int k = input.constraint_count;
  if (input.score_row_count <= 0 || input.score_rows.empty())
    return Failed(std::move(out), Status::kNoScoreRows, n, missing);
  if (input.estimator == nullptr || input.request == nullptr || input.hessian.empty())
    return Failed(std::move(out), Status::kExtensionFailed, n, missing);
  std::vector<double> result(PackedSize(n), 0.0);
  std::vector<char> marks(sizes::Index(n + k), '0');
  CovarianceInputs inputs;
  inputs.score_rows = input.score_rows;
  inputs.row_count = input.score_row_count;
  inputs.row_width = n + 1;
  inputs.restriction_rows = input.constraint_rows;
  inputs.restriction_count = k;
  inputs.column_status = out.parameter_status.data();
  inputs.result = result;
  inputs.source = input.source;
  inputs.hessian = input.hessian;
  inputs.status_out = marks.data();
  CovarianceSettings settings = input.settings;
  settings.covest_code = input.covest;
  if (RequestCovarianceMatrix(settings, inputs, *input.request, input.estimator) != 0)
    return Failed(std::move(out), Status::kExtensionFailed, n, missing);
  out.covariance = std::move(result);
  const auto kept = std::count(marks.begin(), marks.begin() + n, '1');
  const auto independent = std::count(marks.begin() + n, marks.end(), '1');
  for (int j = 0; j < n; ++j) out.parameter_status[sizes::Index(j)] = marks[sizes::Index(j)];
  out.df_parameters = static_cast<int>(kept - independent);
  return out;
}

}  // namespace

std::vector<double> ExpandQuasiNewtonFactor(const QuasiNewtonFactor& factor, int n,
                                            bool& multiple_of_identity, double tolerance) {
  KESTREL_ASSERT(factor.packed.size() >= PackedSize(n));
  std::vector<double> dvec(sizes::Index(n), 1.0);
  auto l = [&](int i, int j) {
    if (i == j) return factor.diagonal_holds_d ? 1.0 : factor.packed[sizes::Index(PackedIndex(i, i))];
    return factor.packed[sizes::Index(PackedIndex(i, j))];
  };
  if (factor.diagonal_holds_d) {
    for (int i = 0; i < n; ++i) dvec[sizes::Index(i)] = factor.packed[sizes::Index(PackedIndex(i, i))];
  }
  std::vector<double> m(PackedSize(n), 0.0);
  double off = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int q = 0; q <= j; ++q) sum += l(i, q) * l(j, q) * dvec[sizes::Index(q)];
      m[sizes::Index(PackedIndex(i, j))] = sum;
      if (j < i) off += std::fabs(sum);
    }
  bool constant = n >= 2;
  for (int q = 1; q < n && constant; ++q)
    constant = std::fabs(dvec[sizes::Index(q)] - dvec[0]) <=
               (std::fabs(dvec[0]) + 1.0) * kIdentityDiagonalSpread;
  multiple_of_identity = constant && off <= tolerance;
  return m;
}

NonlinearCovariance ComputeNonlinearCovariance(const NonlinearCovarianceInput& input, double missing) {
  const int n = input.parameter_count;
  const int k = input.constraint_count;
  KESTREL_ASSERT(n >= 1 && k >= 0);
  KESTREL_ASSERT(input.constraint_rows.size() >= sizes::Index(k) * sizes::Index(n));
  NonlinearCovariance out;
  out.parameter_status.assign(sizes::Index(n), '1');
  if (input.derivatives_failed) return Failed(std::move(out), Status::kDerivativesFailed, n, missing);
  if (input.covest >= covest_code::kFirstExtensionCode)
    return ThroughExtension(input, std::move(out), missing);

  // Bread and meat.
  std::vector<double> bread, meat;
  const bool use_factor = input.egarch && input.hessian.size() < PackedSize(n) &&
                          !input.quasi_newton.packed.empty() && k == 0;
  if (use_factor) {
    bool identity = false;
    bread = ExpandQuasiNewtonFactor(input.quasi_newton, n, identity, kIdentityOffDiagonal);
    out.weak_approximation = true;
  } else {
    const bool hessian_bread = input.egarch || input.covest == covest_code::kHessian ||
                               input.covest == covest_code::kQuasiLikelihood;
    const std::span<const double> source = hessian_bread ? input.hessian : input.opg;
    // A matrix the derivatives did not deliver is a failure of theirs.
    if (source.size() < PackedSize(n)) return Failed(std::move(out), Status::kDerivativesFailed, n, missing);
    bread.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(PackedSize(n)));
  }
  const bool sandwich = input.covest == covest_code::kQuasiLikelihood && !input.egarch;
  if (sandwich) {
    if (input.opg.size() < PackedSize(n))
      return Failed(std::move(out), Status::kDerivativesFailed, n, missing);
    meat = UnpackSymmetric(input.opg, n);
  }

  if (k == 0) {
    const int rank = InvertPackedBread(bread, n, input.singular, out.parameter_status);
    if (rank <= 0) return Failed(std::move(out), Status::kNotInvertible, n, missing);
    out.df_parameters = rank;
    out.covariance = sandwich ? PackedSandwich(UnpackSymmetric(bread, n), meat, n) : std::move(bread);
    return out;
  }
  const std::span<const double> given_rows = input.constraint_rows.first(sizes::Index(k) * sizes::Index(n));
  BorderedBlock block = BorderedInverse(bread, given_rows, n, k);
  if (block.g.empty()) return Failed(std::move(out), Status::kNotInvertible, n, missing);
  // Parameters the likelihood does not determine under the active
  // constraints are held where they are, as a collinear column is: the
  // inverse is taken again with a row fixing each, and they are marked '0'.
  const std::vector<int> unidentified = UnidentifiedParameters(block.directions, block.dropped_count, n);
  const int u = static_cast<int>(unidentified.size());
  if (u > 0) {
    std::vector<double> rows(given_rows.begin(), given_rows.end());
    for (const int j : unidentified) {
      std::vector<double> unit(sizes::Index(n), 0.0);
      unit[sizes::Index(j)] = 1.0;
      rows.insert(rows.end(), unit.begin(), unit.end());
      out.parameter_status[sizes::Index(j)] = '0';
    }
    block = BorderedInverse(bread, rows, n, k + u);
    if (block.g.empty()) return Failed(std::move(out), Status::kNotInvertible, n, missing);
  }
  out.df_parameters = n - k - u;
  out.covariance = PackedSandwich(block.g, sandwich ? meat : UnpackSymmetric(bread, n), n);
  return out;
}

}  // namespace kestrel::variance
