#pragma once
// Test support for the decomposition kernels: LAPACK (test-only) as the
// independent oracle for eigenvalues, singular values and random orthogonal
// matrices, plus small dense helpers. Matrices here are row-major.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

extern "C" {
// The trailing size_t arguments are the hidden lengths of the character
// arguments of the Fortran interface.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobzLength, std::size_t uploLength);
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s, double* u,
             const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* iwork,
             int* info, std::size_t jobzLength);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info);
}

namespace kestrel::decomposition_test {

using Matrix = std::vector<double>;

inline std::size_t Index(int i, int j, int columns) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j);
}

// Eigenvalues of a symmetric n x n matrix, largest first.
inline std::vector<double> OracleEigenvalues(Matrix a, int n) {
  std::vector<double> w(static_cast<std::size_t>(n));
  int info = 0;
  int lwork = -1;
  double query = 0.0;
  dsyev_("N", "U", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  std::reverse(w.begin(), w.end());
  return w;
}

// Singular values of an m x n matrix, largest first.
inline std::vector<double> OracleSingularValues(Matrix a, int m, int n) {
  // Row-major m x n is column-major n x m: the same singular values.
  int rows = n;
  int columns = m;
  const int count = std::min(m, n);
  std::vector<double> s(static_cast<std::size_t>(std::max(count, 1)));
  if (count == 0) return {};
  int info = 0;
  int lwork = -1;
  double query = 0.0;
  int one = 1;
  std::vector<int> iwork(static_cast<std::size_t>(8 * count));
  dgesdd_("N", &rows, &columns, a.data(), &rows, s.data(), nullptr, &one, nullptr, &one, &query, &lwork,
          iwork.data(), &info, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesdd_("N", &rows, &columns, a.data(), &rows, s.data(), nullptr, &one, nullptr, &one, work.data(), &lwork,
          iwork.data(), &info, 1);
  return s;
}

// Numerical rank from the singular values.
inline int OracleRank(const Matrix& a, int m, int n, double relativeTolerance = 1e-10) {
  const std::vector<double> s = OracleSingularValues(a, m, n);
  if (s.empty()) return 0;
  int rank = 0;
  for (const double value : s) {
    if (value > relativeTolerance * s[0]) ++rank;
  }
  return rank;
}

inline Matrix RandomMatrix(std::mt19937_64& rng, int rows, int columns) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Matrix a(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  for (double& x : a) x = normal(rng);
  return a;
}

// A random n x n orthogonal matrix from LAPACK's QR of a Gaussian matrix.
inline Matrix RandomOrthogonal(std::mt19937_64& rng, int n) {
  Matrix a = RandomMatrix(rng, n, n);
  std::vector<double> tau(static_cast<std::size_t>(n));
  int info = 0;
  int lwork = 64 * n;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgeqrf_(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
  dorgqr_(&n, &n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
  return a;  // column-major Q is row-major Q', also orthogonal
}

// Q diag(values) Q' for a random orthogonal Q: a symmetric matrix with the
// given eigenvalues.
inline Matrix SymmetricWithEigenvalues(std::mt19937_64& rng, const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  const Matrix q = RandomOrthogonal(rng, n);
  Matrix a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k)
        sum += q[Index(i, k, n)] * values[static_cast<std::size_t>(k)] * q[Index(j, k, n)];
      a[Index(i, j, n)] = sum;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) a[Index(j, i, n)] = a[Index(i, j, n)];  // exactly symmetric
  }
  return a;
}

// U diag(values) V' for random orthogonal U (m x m) and V (n x n).
inline Matrix MatrixWithSingularValues(std::mt19937_64& rng, int m, int n,
                                       const std::vector<double>& values) {
  const Matrix u = RandomOrthogonal(rng, m);
  const Matrix v = RandomOrthogonal(rng, n);
  Matrix a(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < values.size(); ++k) {
        sum += u[Index(i, static_cast<int>(k), m)] * values[k] * v[Index(j, static_cast<int>(k), n)];
      }
      a[Index(i, j, n)] = sum;
    }
  }
  return a;
}

inline Matrix MatMul(const Matrix& a, const Matrix& b, int m, int k, int n) {
  Matrix c(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < m; ++i) {
    for (int t = 0; t < k; ++t) {
      const double ait = a[Index(i, t, k)];
      for (int j = 0; j < n; ++j) c[Index(i, j, n)] += ait * b[Index(t, j, n)];
    }
  }
  return c;
}

inline Matrix Transpose(const Matrix& a, int m, int n) {
  Matrix t(a.size());
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) t[Index(j, i, m)] = a[Index(i, j, n)];
  }
  return t;
}

inline Matrix Identity(int n) {
  Matrix a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) a[Index(i, i, n)] = 1.0;
  return a;
}

inline double MaxAbsDifference(const Matrix& a, const Matrix& b) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

inline double MaxAbs(const Matrix& a) {
  double largest = 0.0;
  for (const double x : a) largest = std::max(largest, std::fabs(x));
  return largest;
}

inline Matrix PackLower(const Matrix& full, int n) {
  Matrix packed;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) packed.push_back(full[Index(i, j, n)]);
  }
  return packed;
}

inline Matrix UnpackSymmetric(const Matrix& packed, int n) {
  Matrix full(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double value = packed[static_cast<std::size_t>(i) * static_cast<std::size_t>(i + 1) / 2 +
                                  static_cast<std::size_t>(j)];
      full[Index(i, j, n)] = value;
      full[Index(j, i, n)] = value;
    }
  }
  return full;
}

inline double PackedAt(const Matrix& packed, int i, int j) {
  if (j > i) std::swap(i, j);
  return packed[static_cast<std::size_t>(i) * static_cast<std::size_t>(i + 1) / 2 +
                static_cast<std::size_t>(j)];
}

}  // namespace kestrel::decomposition_test
