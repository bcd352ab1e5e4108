#pragma once
// Test support for the packed and dense kernels: LAPACK as an independent
// oracle, random matrices with a fixed seed, and conversions between packed
// and full storage.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

extern "C" {
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork,
             int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
}

namespace kestrel::test {

// Full n x n symmetric matrix (row-major) from packed storage.
inline std::vector<double> Unpack(const std::vector<double>& packed, int n) {
  std::vector<double> full(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double value = packed[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
      full[static_cast<std::size_t>(i) * n + j] = value;
      full[static_cast<std::size_t>(j) * n + i] = value;
    }
  }
  return full;
}

// Packed lower triangle of a full n x n matrix.
inline std::vector<double> Pack(const std::vector<double>& full, int n) {
  std::vector<double> packed;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) packed.push_back(full[static_cast<std::size_t>(i) * n + j]);
  }
  return packed;
}

inline double At(const std::vector<double>& packed, int i, int j) {
  if (j > i) std::swap(i, j);
  return packed[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
}

inline std::vector<double> RandomVector(std::mt19937_64& rng, std::size_t n, double low = -1.0,
                                        double high = 1.0) {
  std::uniform_real_distribution<double> dist(low, high);
  std::vector<double> v(n);
  for (double& x : v) x = dist(rng);
  return v;
}

// Row-major (rows x cols) product of the transposed first with the second:
// the cross-product matrix X'X in full storage.
inline std::vector<double> CrossProduct(const std::vector<double>& x, int rows, int cols) {
  std::vector<double> xtx(static_cast<std::size_t>(cols) * cols, 0.0);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < cols; ++i) {
      for (int j = 0; j < cols; ++j) {
        xtx[static_cast<std::size_t>(i) * cols + j] += x[static_cast<std::size_t>(r) * cols + i] *
                                                       x[static_cast<std::size_t>(r) * cols + j];
      }
    }
  }
  return xtx;
}

// Full row-major product (m x k) (k x n).
inline std::vector<double> Multiply(const std::vector<double>& a, const std::vector<double>& b, int m, int k,
                                    int n) {
  std::vector<double> c(static_cast<std::size_t>(m) * n, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int t = 0; t < k; ++t) {
      for (int j = 0; j < n; ++j) {
        c[static_cast<std::size_t>(i) * n + j] += a[static_cast<std::size_t>(i) * k + t] *
                                                  b[static_cast<std::size_t>(t) * n + j];
      }
    }
  }
  return c;
}

// Inverse of a full n x n matrix by LAPACK's LU (dgetrf + dgetri). The matrix
// is symmetric here, so row-major and column-major views agree.
inline std::vector<double> LapackInverse(std::vector<double> a, int n) {
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, a.data(), &n, pivots.data(), &info);
  const int lwork = 64 * n;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgetri_(&n, a.data(), &n, pivots.data(), work.data(), &lwork, &info);
  return a;
}

// Solves the symmetric system A x = b by LAPACK (dgesv).
inline std::vector<double> LapackSolve(std::vector<double> a, std::vector<double> b, int n) {
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  const int nrhs = 1;
  dgesv_(&n, &nrhs, a.data(), &n, pivots.data(), b.data(), &n, &info);
  return b;
}

// Singular values (descending) and, optionally, U and V' of a row-major
// m x n matrix, by LAPACK's dgesvd. LAPACK is column-major, so it is handed
// the transpose (n x m) and the roles of U and V' swap.
struct LapackSvd {
  std::vector<double> s;
};
inline LapackSvd LapackSingularValues(const std::vector<double>& a_row_major, int m, int n) {
  std::vector<double> a = a_row_major;  // column-major n x m = A'
  const int rows = n, cols = m;
  const int k = std::min(rows, cols);
  LapackSvd out;
  out.s.resize(static_cast<std::size_t>(k));
  int info = 0;
  int lwork = -1;
  double query = 0.0;
  const char none = 'N';
  const int one = 1;
  double dummy = 0.0;
  dgesvd_(&none, &none, &rows, &cols, a.data(), &rows, out.s.data(), &dummy, &one, &dummy, &one, &query,
          &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesvd_(&none, &none, &rows, &cols, a.data(), &rows, out.s.data(), &dummy, &one, &dummy, &one, work.data(),
          &lwork, &info);
  return out;
}

// Moore-Penrose inverse of a symmetric n x n matrix by LAPACK's SVD, with
// singular values at or below `threshold` dropped.
inline std::vector<double> LapackPseudoInverse(const std::vector<double>& a_in, int n, double threshold) {
  std::vector<double> a = a_in;
  std::vector<double> s(static_cast<std::size_t>(n)), u(static_cast<std::size_t>(n) * n),
      vt(static_cast<std::size_t>(n) * n);
  int info = 0;
  int lwork = -1;
  double query = 0.0;
  const char all = 'A';
  dgesvd_(&all, &all, &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesvd_(&all, &all, &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork,
          &info);
  // Column-major: A = U S VT, so A+ = VT' S+ U'; element (i, j) of A+ is
  // sum_k VT(k, i) / s_k U(j, k).
  std::vector<double> pinv(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    if (s[static_cast<std::size_t>(k)] <= threshold) continue;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        pinv[static_cast<std::size_t>(i) * n + j] += vt[static_cast<std::size_t>(i) * n + k] /
                                                     s[static_cast<std::size_t>(k)] *
                                                     u[static_cast<std::size_t>(k) * n + j];
      }
    }
  }
  return pinv;
}

inline double MaxAbsDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

inline double MaxAbs(const std::vector<double>& a) {
  double worst = 0.0;
  for (double x : a) worst = std::max(worst, std::fabs(x));
  return worst;
}

}  // namespace kestrel::test
