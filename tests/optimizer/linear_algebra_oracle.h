#pragma once
// LAPACK as an independent oracle for the optimiser's factorisations and
// solves, with small helpers between packed and full storage.
#include <cstddef>
#include <random>
#include <vector>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork,
             int* info);
}

namespace kestrel::optimizer::test {

inline std::size_t Pos(int i, int j) {
  if (j > i) std::swap(i, j);
  return static_cast<std::size_t>(i) * (i + 1) / 2 + j;
}

// Full symmetric n x n (row-major) from packed storage.
inline std::vector<double> Unpack(const std::vector<double>& packed, int n) {
  std::vector<double> full(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) full[static_cast<std::size_t>(i) * n + j] = packed[Pos(i, j)];
  }
  return full;
}

inline std::vector<double> Pack(const std::vector<double>& full, int n) {
  std::vector<double> packed;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) packed.push_back(full[static_cast<std::size_t>(i) * n + j]);
  }
  return packed;
}

// A random symmetric positive definite matrix B'B + n I, packed.
inline std::vector<double> RandomSpdPacked(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> b(static_cast<std::size_t>(n) * n);
  for (double& v : b) v = dist(rng);
  std::vector<double> full(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k)
        s += b[static_cast<std::size_t>(k) * n + i] * b[static_cast<std::size_t>(k) * n + j];
      full[static_cast<std::size_t>(i) * n + j] = s;
    }
  }
  return Pack(full, n);
}

inline std::vector<double> RandomVector(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = dist(rng);
  return v;
}

// Lower Cholesky factor by LAPACK (column-major 'U' of the row-major
// symmetric matrix is its row-major lower triangle), packed.
inline std::vector<double> LapackCholeskyPacked(const std::vector<double>& packed, int n, int* info) {
  std::vector<double> full = Unpack(packed, n);
  dpotrf_("U", &n, full.data(), &n, info);
  std::vector<double> lower;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) lower.push_back(full[static_cast<std::size_t>(i) * n + j]);
  }
  return lower;
}

// Solution of A x = b by LAPACK's general solver.
inline std::vector<double> LapackSolve(const std::vector<double>& packed, int n, std::vector<double> b) {
  std::vector<double> full = Unpack(packed, n);
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int nrhs = 1;
  int info = 0;
  dgesv_(&n, &nrhs, full.data(), &n, ipiv.data(), b.data(), &n, &info);
  return b;
}

// Packed inverse by LAPACK's LU inverse.
inline std::vector<double> LapackInversePacked(const std::vector<double>& packed, int n) {
  std::vector<double> full = Unpack(packed, n);
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, full.data(), &n, ipiv.data(), &info);
  int lwork = 64 * n;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgetri_(&n, full.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  return Pack(full, n);
}

inline std::vector<double> Multiply(const std::vector<double>& packed, int n, const std::vector<double>& x) {
  std::vector<double> y(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      y[static_cast<std::size_t>(i)] += packed[Pos(i, j)] * x[static_cast<std::size_t>(j)];
  }
  return y;
}

}  // namespace kestrel::optimizer::test
