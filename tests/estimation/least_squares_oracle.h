#pragma once
// Independent least-squares answers from LAPACK for the estimation tests:
// QR least squares (dgels), the inverse of X'X (dgesv) and symmetric
// eigen decompositions (dsyev).
#include <cmath>
#include <cstddef>
#include <vector>

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info);
}

namespace estimation_test {

// A design held row-major: rows x columns.
struct Design {
  int rows = 0;
  int columns = 0;
  std::vector<double> x;  // row-major
  std::vector<double> y;
  double At(int r, int c) const { return x[static_cast<std::size_t>(r * columns + c)]; }
};

struct LeastSquaresAnswer {
  std::vector<double> b;
  std::vector<double> residuals;
  std::vector<double> standard_errors;
  std::vector<double> inverse;  // (X'X)^-1, row-major
  double sse = 0;
  double mse = 0;
};

// Solves a full-rank least-squares problem by QR and forms the standard
// errors from (X'X)^-1.
inline LeastSquaresAnswer SolveLeastSquares(const Design& d) {
  const int m = d.rows, n = d.columns, one = 1;
  std::vector<double> a(static_cast<std::size_t>(m * n));
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) a[static_cast<std::size_t>(c * m + r)] = d.At(r, c);
  std::vector<double> rhs = d.y;
  int lwork = -1, info = 0;
  double query = 0;
  dgels_("N", &m, &n, &one, a.data(), &m, rhs.data(), &m, &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgels_("N", &m, &n, &one, a.data(), &m, rhs.data(), &m, work.data(), &lwork, &info);
  LeastSquaresAnswer out;
  out.b.assign(rhs.begin(), rhs.begin() + n);
  for (int r = 0; r < m; ++r) {
    double fitted = 0;
    for (int c = 0; c < n; ++c) fitted += d.At(r, c) * out.b[static_cast<std::size_t>(c)];
    out.residuals.push_back(d.y[static_cast<std::size_t>(r)] - fitted);
    out.sse += out.residuals.back() * out.residuals.back();
  }
  out.mse = out.sse / (m - n);
  std::vector<double> xtx(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int r = 0; r < m; ++r) xtx[static_cast<std::size_t>(i * n + j)] += d.At(r, i) * d.At(r, j);
  std::vector<double> identity(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) identity[static_cast<std::size_t>(i * n + i)] = 1.0;
  std::vector<int> pivots(static_cast<std::size_t>(n));
  dgesv_(&n, &n, xtx.data(), &n, pivots.data(), identity.data(), &n, &info);
  out.inverse = identity;  // symmetric, so the column-major answer reads the same
  for (int i = 0; i < n; ++i)
    out.standard_errors.push_back(std::sqrt(out.mse * out.inverse[static_cast<std::size_t>(i * n + i)]));
  return out;
}

// Eigenvalues (ascending) and eigenvectors (column k at [k n .. k n + n-1]).
inline void SymmetricEigenOracle(int n, std::vector<double> full, std::vector<double>& values,
                                 std::vector<double>& vectors) {
  values.assign(static_cast<std::size_t>(n), 0.0);
  int lwork = -1, info = 0;
  double query = 0;
  dsyev_("V", "U", &n, full.data(), &n, values.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("V", "U", &n, full.data(), &n, values.data(), work.data(), &lwork, &info);
  vectors = full;
}

// The inverse of a symmetric positive definite matrix given packed by rows
// of its lower triangle (row i holds columns 0..i), as a full n x n matrix,
// from its eigen decomposition: sum over e of v_e v_e' / w_e.
inline std::vector<double> InverseOfPackedOracle(const std::vector<double>& packed, int n) {
  const auto at = [n](int i, int j) { return static_cast<std::size_t>(i * n + j); };
  std::vector<double> full(static_cast<std::size_t>(n * n));
  std::size_t p = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) full[at(i, j)] = full[at(j, i)] = packed[p++];
  std::vector<double> values, vectors;
  SymmetricEigenOracle(n, full, values, vectors);
  std::vector<double> inverse(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int e = 0; e < n; ++e)
        inverse[at(i, j)] += vectors[at(e, i)] * vectors[at(e, j)] / values[static_cast<std::size_t>(e)];
  return inverse;
}

}  // namespace estimation_test
