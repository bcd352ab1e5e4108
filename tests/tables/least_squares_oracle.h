/*
 * Computes reference values for the table tests apart from the code under test. FitOls copies the
 * row-major design into column-major order for LAPACK, solves for the coefficients, and derives
 * residuals and the error sum of squares from the untouched input. It then inverts the
 * cross-product matrix, which OlsFit hands out by element or as a packed triangle. The design
 * needs full column rank and at least k rows, or the factorisations have no valid result.
 */
#pragma once
// An independent least-squares fit for the table tests: coefficients by
// LAPACK's dgels, the inverse cross-product matrix by dpotrf/dpotri.
#include <cmath>
#include <cstddef>
#include <vector>

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace kestrel::tables_test {

struct OlsFit {
  std::vector<double> coefficients;
  std::vector<double> residuals;
  std::vector<double> inverse_xpx;  // full k x k, column-major
  std::vector<double> xpx_diagonal;
  double sse = 0;
  int n = 0, k = 0;
  double Inverse(int i, int j) const { return inverse_xpx[static_cast<std::size_t>(j * k + i)]; }
  // The lower triangle of the inverse, row by row (the swept block).
  std::vector<double> PackedInverse() const {
    // For k = 3 the order is (0,0), (1,0), (1,1), (2,0), (2,1), (2,2), so the diagonal of row i
    // sits at i(i+1)/2 + i.
    std::vector<double> packed;
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j <= i; ++j) packed.push_back(Inverse(i, j));
    }
    return packed;
  }
};

// x: n rows of k regressors, row-major.
inline OlsFit FitOls(const std::vector<double>& x, const std::vector<double>& y, int k) {
  OlsFit fit;
  fit.n = static_cast<int>(y.size());
  fit.k = k;
  const int n = fit.n;
  std::vector<double> a(static_cast<std::size_t>(n * k));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j)
      a[static_cast<std::size_t>(j * n + i)] = x[static_cast<std::size_t>(i * k + j)];
  }
  std::vector<double> b = y;
  const int one = 1;
  int info = 0;
  int lwork = 64 * (n + k);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  // dgels overwrites its matrix with the factorisation and b with the solution, so a is kept for
  // the cross-products and y for the residuals.
  std::vector<double> a_copy = a;
  dgels_("N", &n, &k, &one, a_copy.data(), &n, b.data(), &n, work.data(), &lwork, &info);
  fit.coefficients.assign(b.begin(), b.begin() + k);
  for (int i = 0; i < n; ++i) {
    double fitted = 0;
    for (int j = 0; j < k; ++j)
      fitted += x[static_cast<std::size_t>(i * k + j)] * fit.coefficients[static_cast<std::size_t>(j)];
    fit.residuals.push_back(y[static_cast<std::size_t>(i)] - fitted);
    fit.sse += fit.residuals.back() * fit.residuals.back();
  }
  std::vector<double> xpx(static_cast<std::size_t>(k * k), 0.0);
  for (int r = 0; r < k; ++r) {
    for (int c = 0; c < k; ++c) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        s += a[static_cast<std::size_t>(r * n + i)] * a[static_cast<std::size_t>(c * n + i)];
      xpx[static_cast<std::size_t>(c * k + r)] = s;
    }
  }
  // Has to be read before dpotrf replaces the matrix by its factor.
  for (int r = 0; r < k; ++r) fit.xpx_diagonal.push_back(xpx[static_cast<std::size_t>(r * k + r)]);
  dpotrf_("L", &k, xpx.data(), &k, &info);
  // Works from the Cholesky factor left by dpotrf, so the two calls cannot be swapped.
  dpotri_("L", &k, xpx.data(), &k, &info);
  // LAPACK filled the lower triangle only; the upper one still holds cross-products and is
  // overwritten by reflection.
  for (int c = 0; c < k; ++c) {
    for (int r = 0; r < c; ++r)
      xpx[static_cast<std::size_t>(c * k + r)] = xpx[static_cast<std::size_t>(r * k + c)];
  }
  fit.inverse_xpx = xpx;
  return fit;
}

}  // namespace kestrel::tables_test
