#pragma once
// Independent computations for the AR-error tests: the autocovariances of an
// AR process from its defining linear equations, the GLS whitening of a
// series by the Cholesky factor of its covariance matrix, and plain least
// squares, all through LAPACK.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace kestrel::ar_oracle {

// `count` values of an AR process in the usual sign convention,
// v_t = e_t + sum ar_j v_(t - lags_j) with unit innovations, drawn from
// `generator`; start-up rows are the caller's to discard.
inline std::vector<double> SimulateArNoise(std::mt19937& generator, std::normal_distribution<double>& normal,
                                           std::size_t count, const std::vector<int>& lags,
                                           const std::vector<double>& ar) {
  std::vector<double> v(count, 0.0);
  for (std::size_t t = 0; t < v.size(); ++t) {
    double s = normal(generator);
    for (std::size_t j = 0; j < lags.size(); ++j) {
      const int back = static_cast<int>(t) - lags[j];
      if (back >= 0) s += ar[j] * v[static_cast<std::size_t>(back)];
    }
    v[t] = s;
  }
  return v;
}

// g(0..count-1) of v_t + sum phi_j v_(t-l_j) = e_t, unit innovation
// variance: solves sum_k a_k g(|t-k|) = delta_t0 for t = 0..n and extends
// by the recursion.
inline std::vector<double> Autocovariances(const std::vector<int>& lags, const std::vector<double>& phi,
                                           int count) {
  const int n = lags.back();
  std::vector<double> a(static_cast<std::size_t>(n + 1), 0.0);
  a[0] = 1.0;
  for (std::size_t j = 0; j < lags.size(); ++j) a[static_cast<std::size_t>(lags[j])] = phi[j];
  const int size = n + 1;
  std::vector<double> m(static_cast<std::size_t>(size * size), 0.0);  // column-major
  std::vector<double> rhs(static_cast<std::size_t>(size), 0.0);
  rhs[0] = 1.0;
  for (int t = 0; t <= n; ++t) {
    for (int k = 0; k <= n; ++k) {
      m[static_cast<std::size_t>(std::abs(t - k) * size + t)] += a[static_cast<std::size_t>(k)];
    }
  }
  std::vector<int> pivots(static_cast<std::size_t>(size));
  int info = 0, one = 1;
  dgesv_(&size, &one, m.data(), &size, pivots.data(), rhs.data(), &size, &info);
  std::vector<double> g(static_cast<std::size_t>(std::max(count, size)), 0.0);
  for (int k = 0; k <= n; ++k) g[static_cast<std::size_t>(k)] = rhs[static_cast<std::size_t>(k)];
  for (int k = n + 1; k < count; ++k) {
    double s = 0.0;
    for (int j = 1; j <= n; ++j) s += a[static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(k - j)];
    g[static_cast<std::size_t>(k)] = -s;
  }
  g.resize(static_cast<std::size_t>(count));
  return g;
}

// Lower Cholesky factor (column-major, n x n) of the AR covariance of the
// observed times `times`.
inline std::vector<double> CovarianceCholesky(const std::vector<int>& lags, const std::vector<double>& phi,
                                              const std::vector<int>& times, double& log_det) {
  const int n = static_cast<int>(times.size());
  const auto g = Autocovariances(lags, phi, times.back() - times.front() + 1);
  std::vector<double> s(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      s[static_cast<std::size_t>(j * n + i)] = g[static_cast<std::size_t>(std::abs(times[i] - times[j]))];
    }
  }
  int info = 0;
  dpotrf_("L", &n, s.data(), &n, &info);
  log_det = 0.0;
  for (int i = 0; i < n; ++i) log_det += 2.0 * std::log(s[static_cast<std::size_t>(i * n + i)]);
  return s;
}

// Solves L y = x for the lower factor (column-major).
inline std::vector<double> ForwardSolve(const std::vector<double>& l, const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> y(x);
  for (int i = 0; i < n; ++i) {
    double s = y[static_cast<std::size_t>(i)];
    for (int k = 0; k < i; ++k) s -= l[static_cast<std::size_t>(k * n + i)] * y[static_cast<std::size_t>(k)];
    y[static_cast<std::size_t>(i)] = s / l[static_cast<std::size_t>(i * n + i)];
  }
  return y;
}

// Least squares of y on the columns of x (row-major, rows x p) by the normal
// equations; returns the coefficients and sets the residual sum of squares.
inline std::vector<double> LeastSquares(const std::vector<double>& x, const std::vector<double>& y, int p,
                                        double& sse) {
  const int rows = static_cast<int>(y.size());
  std::vector<double> m(static_cast<std::size_t>(p * p), 0.0), b(static_cast<std::size_t>(p), 0.0);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < p; ++i) {
      b[static_cast<std::size_t>(i)] += x[static_cast<std::size_t>(r * p + i)] *
                                        y[static_cast<std::size_t>(r)];
      for (int j = 0; j < p; ++j) {
        m[static_cast<std::size_t>(j * p + i)] += x[static_cast<std::size_t>(r * p + i)] *
                                                  x[static_cast<std::size_t>(r * p + j)];
      }
    }
  }
  std::vector<int> pivots(static_cast<std::size_t>(p));
  int info = 0, one = 1;
  dgesv_(&p, &one, m.data(), &p, pivots.data(), b.data(), &p, &info);
  sse = 0.0;
  for (int r = 0; r < rows; ++r) {
    double e = y[static_cast<std::size_t>(r)];
    for (int i = 0; i < p; ++i) e -= x[static_cast<std::size_t>(r * p + i)] * b[static_cast<std::size_t>(i)];
    sse += e * e;
  }
  return b;
}

}  // namespace kestrel::ar_oracle
