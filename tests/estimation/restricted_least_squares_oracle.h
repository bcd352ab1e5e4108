#pragma once
// Restricted least squares and the Wald and F statistics of linear
// hypotheses, computed independently with LAPACK from the closed forms:
//   b_r = b - (X'X)^-1 R' (R (X'X)^-1 R')^-1 (R b - r)
//   lambda = (R (X'X)^-1 R')^-1 (R b - r), Var(lambda) = s2 (R (X'X)^-1 R')^-1
//   Var(b_r) = s2 [(X'X)^-1 - (X'X)^-1 R' (R (X'X)^-1 R')^-1 R (X'X)^-1]
//   W = (L b - c)' (L V L')^-1 (L b - c) / s2, F = W / k
// with s2 = SSE_r / (n - p + q) of the restricted fit.
#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"

namespace estimation_test {

// A k x p matrix, row-major.
struct Matrix {
  int rows = 0;
  int columns = 0;
  std::vector<double> v;
  double& operator()(int i, int j) { return v[static_cast<std::size_t>(i * columns + j)]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>(i * columns + j)]; }
};

inline Matrix Zeros(int rows, int columns) {
  return Matrix{rows, columns, std::vector<double>(static_cast<std::size_t>(rows * columns), 0.0)};
}

inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix c = Zeros(a.rows, b.columns);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < b.columns; ++j)
      for (int k = 0; k < a.columns; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

inline Matrix Transpose(const Matrix& a) {
  Matrix t = Zeros(a.columns, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.columns; ++j) t(j, i) = a(i, j);
  return t;
}

// The inverse of a square matrix by LAPACK's LU solve (dgesv).
inline Matrix Inverse(const Matrix& a) {
  const int n = a.rows;
  std::vector<double> column_major(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) column_major[static_cast<std::size_t>(j * n + i)] = a(i, j);
  Matrix identity = Zeros(n, n);
  for (int i = 0; i < n; ++i) identity(i, i) = 1.0;
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  dgesv_(&n, &n, column_major.data(), &n, pivots.data(), identity.v.data(), &n, &info);
  return Transpose(identity);  // the solution came back column-major
}

inline Matrix ColumnOf(const std::vector<double>& values) {
  return Matrix{static_cast<int>(values.size()), 1, values};
}

struct RestrictedAnswer {
  std::vector<double> b;              // restricted estimates
  std::vector<double> std_errors;     // of b
  std::vector<double> multipliers;    // lambda
  std::vector<double> multiplier_se;  // of lambda
  Matrix covariance;                  // Var(b_r) / s2
  double sse = 0;
  double mse = 0;
  int error_df = 0;
};

inline RestrictedAnswer SolveRestricted(const Design& d, const Matrix& r_matrix,
                                        const std::vector<double>& r) {
  const LeastSquaresAnswer u = SolveLeastSquares(d);
  const int p = d.columns;
  const int q = r_matrix.rows;
  Matrix inverse{p, p, u.inverse};
  const Matrix rt = Transpose(r_matrix);
  const Matrix m_inverse = Inverse(Multiply(Multiply(r_matrix, inverse), rt));
  Matrix discrepancy = Multiply(r_matrix, ColumnOf(u.b));
  for (int i = 0; i < q; ++i) discrepancy(i, 0) -= r[static_cast<std::size_t>(i)];
  const Matrix lambda = Multiply(m_inverse, discrepancy);
  const Matrix shift = Multiply(Multiply(inverse, rt), lambda);
  RestrictedAnswer out;
  for (int j = 0; j < p; ++j) out.b.push_back(u.b[static_cast<std::size_t>(j)] - shift(j, 0));
  for (int i = 0; i < q; ++i) out.multipliers.push_back(lambda(i, 0));
  for (int t = 0; t < d.rows; ++t) {
    double fitted = 0;
    for (int j = 0; j < p; ++j) fitted += d.At(t, j) * out.b[static_cast<std::size_t>(j)];
    const double e = d.y[static_cast<std::size_t>(t)] - fitted;
    out.sse += e * e;
  }
  out.error_df = d.rows - p + q;
  out.mse = out.sse / out.error_df;
  const Matrix correction = Multiply(Multiply(Multiply(inverse, rt), m_inverse), Multiply(r_matrix, inverse));
  out.covariance = inverse;
  for (std::size_t k = 0; k < out.covariance.v.size(); ++k) out.covariance.v[k] -= correction.v[k];
  for (int j = 0; j < p; ++j)
    out.std_errors.push_back(std::sqrt(std::max(0.0, out.mse * out.covariance(j, j))));
  for (int i = 0; i < q; ++i) out.multiplier_se.push_back(std::sqrt(out.mse * m_inverse(i, i)));
  return out;
}

// The rows transformed by Prais-Winsten with an AR(1) coefficient in the
// module's sign convention (e(t) + ar1 e(t-1) = u(t)): the first row times
// sqrt(1 - ar1^2), every later row plus ar1 times the row before.
inline Design PraisWinsten(const Design& d, double ar1) {
  Design out = d;
  const int p = d.columns;
  const double first = std::sqrt(1 - ar1 * ar1);
  for (int c = 0; c < p; ++c) out.x[static_cast<std::size_t>(c)] *= first;
  out.y[0] *= first;
  for (int t = 1; t < d.rows; ++t) {
    for (int c = 0; c < p; ++c) out.x[static_cast<std::size_t>(t * p + c)] += ar1 * d.At(t - 1, c);
    out.y[static_cast<std::size_t>(t)] += ar1 * d.y[static_cast<std::size_t>(t - 1)];
  }
  return out;
}

// Restricted generalised least squares given an AR(1) coefficient: the
// closed form above on the Prais-Winsten rows, with the error variance on
// n - p + q - 1 degrees of freedom (the AR parameter takes one) and every
// standard error scaled to it.
inline RestrictedAnswer SolveRestrictedGivenAr1(const Design& d, const Matrix& r_matrix,
                                                const std::vector<double>& r, double ar1) {
  RestrictedAnswer out = SolveRestricted(PraisWinsten(d, ar1), r_matrix, r);
  out.error_df -= 1;
  const double s2 = out.sse / out.error_df;
  const double scale = std::sqrt(s2 / out.mse);
  for (double& se : out.std_errors) se *= scale;
  for (double& se : out.multiplier_se) se *= scale;
  out.mse = s2;
  return out;
}

// The Gauss-Newton problem of unconditional least squares with AR(1)
// errors at the regression coefficients b and ar1: the Prais-Winsten
// residuals r of y - X b and J = [X~, -dr/d ar1] (the whitened regressors,
// then minus the residuals' derivative: e(t-1) for t > 0, and
// -ar1 / sqrt(1 - ar1^2) e(0) for the first row).
struct UlsAr1Problem {
  Matrix jacobian;  // rows x (columns + 1)
  std::vector<double> residuals;
  double sse = 0;
};

inline UlsAr1Problem UlsAr1ProblemAt(const Design& d, const std::vector<double>& b, double ar1) {
  const int n = d.rows;
  const int p = d.columns;
  const Design whitened = PraisWinsten(d, ar1);
  const double first = std::sqrt(1 - ar1 * ar1);
  std::vector<double> e(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    double fitted = 0;
    for (int j = 0; j < p; ++j) fitted += d.At(t, j) * b[static_cast<std::size_t>(j)];
    e[static_cast<std::size_t>(t)] = d.y[static_cast<std::size_t>(t)] - fitted;
  }
  UlsAr1Problem out{Zeros(n, p + 1), std::vector<double>(static_cast<std::size_t>(n)), 0.0};
  for (int t = 0; t < n; ++t) {
    const auto at = static_cast<std::size_t>(t);
    for (int j = 0; j < p; ++j) out.jacobian(t, j) = whitened.At(t, j);
    out.residuals[at] = t == 0 ? first * e[at] : e[at] + ar1 * e[at - 1];
    out.jacobian(t, p) = -(t == 0 ? -ar1 / first * e[at] : e[at - 1]);
    out.sse += out.residuals[at] * out.residuals[at];
  }
  return out;
}

// (L b - c)' (L V L')^-1 (L b - c) for V the covariance over s2.
inline double QuadraticFormOf(const Matrix& l, const std::vector<double>& c, const std::vector<double>& b,
                              const Matrix& v) {
  Matrix d = Multiply(l, ColumnOf(b));
  for (int i = 0; i < l.rows; ++i) d(i, 0) -= c[static_cast<std::size_t>(i)];
  const Matrix middle = Inverse(Multiply(Multiply(l, v), Transpose(l)));
  return Multiply(Multiply(Transpose(d), middle), d)(0, 0);
}

}  // namespace estimation_test
