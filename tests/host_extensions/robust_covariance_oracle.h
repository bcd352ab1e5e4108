#pragma once
// Independent answers for the covariance extension's tests, written from
// the textbook definitions with LAPACK doing the linear algebra:
//   White (1980), MacKinnon and White (1985): HC0-HC3 as (X'X)^-1 X' diag(w) X (X'X)^-1;
//   Cribari-Neto (2004): HC4's exponent min(4, n h / k);
//   Newey and West (1987), Andrews (1991): the HAC middle as the double sum
//     sum_t sum_s k((t - s) / b) v_t v_s' over every pair of rows (no lag
//     bookkeeping, no Fourier transform);
//   Andrews (1991) AR(1) plug-in and Newey and West (1994) pilot bandwidths;
//   Andrews and Monahan (1992) VAR(1) prewhitening, with the singular values
//     of the coefficient capped at 0.97 through LAPACK's SVD.
// The restricted estimator's bread is the leading block of the inverse of
// the bordered matrix [X'X R'; R 0] (LAPACK dgesv), not the Schur-complement
// formula the extension uses.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info);
}

namespace covariance_oracle {

inline std::size_t Z(int i) { return static_cast<std::size_t>(i); }

// Row-major dense matrix.
struct Dense {
  int rows = 0, cols = 0;
  std::vector<double> v;
  Dense() = default;
  Dense(int r, int c) : rows(r), cols(c), v(Z(r) * Z(c), 0.0) {}
  double& operator()(int i, int j) { return v[Z(i) * Z(cols) + Z(j)]; }
  double operator()(int i, int j) const { return v[Z(i) * Z(cols) + Z(j)]; }
};

inline Dense Product(const Dense& a, const Dense& b) {
  Dense c(a.rows, b.cols);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < b.cols; ++j)
      for (int k = 0; k < a.cols; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

inline Dense Transposed(const Dense& a) {
  Dense t(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}

// General inverse by LAPACK dgesv.
inline Dense Inverse(const Dense& a) {
  const int n = a.rows;
  std::vector<double> m(Z(n) * Z(n)), b(Z(n) * Z(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[Z(j) * Z(n) + Z(i)] = a(i, j);  // column-major
  for (int i = 0; i < n; ++i) b[Z(i) * Z(n) + Z(i)] = 1.0;
  std::vector<int> pivots(Z(n));
  int info = 0;
  dgesv_(&n, &n, m.data(), &n, pivots.data(), b.data(), &n, &info);
  Dense inv(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) inv(i, j) = b[Z(j) * Z(n) + Z(i)];
  return inv;
}

// Singular values of a square matrix (LAPACK dgesvd), with U and V'.
inline void Svd(const Dense& a, std::vector<double>& s, Dense& u, Dense& vt) {
  const int n = a.rows;
  std::vector<double> m(Z(n) * Z(n)), uu(Z(n) * Z(n)), vv(Z(n) * Z(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[Z(j) * Z(n) + Z(i)] = a(i, j);
  s.assign(Z(n), 0.0);
  int lwork = -1, info = 0;
  double query = 0;
  dgesvd_("A", "A", &n, &n, m.data(), &n, s.data(), uu.data(), &n, vv.data(), &n, &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(Z(lwork));
  dgesvd_("A", "A", &n, &n, m.data(), &n, s.data(), uu.data(), &n, vv.data(), &n, work.data(), &lwork, &info);
  u = Dense(n, n);
  vt = Dense(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      u(i, j) = uu[Z(j) * Z(n) + Z(i)];
      vt(i, j) = vv[Z(j) * Z(n) + Z(i)];
    }
}

// Kernels of Andrews (1991), section 2.
inline double Kernel(int code, double x) {
  const double a = std::fabs(x), pi = std::numbers::pi;
  switch (code) {
    case 0:
      return a <= 1 ? 1.0 : 0.0;
    case 1:
      return a <= 1 ? 1.0 - a : 0.0;
    case 2:
      return a <= 0.5 ? 1 - 6 * a * a + 6 * a * a * a : (a <= 1 ? 2 * std::pow(1 - a, 3) : 0.0);
    case 3:
      return a <= 1 ? (1 + std::cos(pi * a)) / 2 : 0.0;
    default: {
      if (a == 0) return 1.0;
      const double z = 6 * pi * a / 5;
      return 25 / (12 * pi * pi * a * a) * (std::sin(z) / z - std::cos(z));
    }
  }
}

// A fit's score rows: x (n x p) and residuals e.
struct Scores {
  Dense x;
  std::vector<double> e;
  int n() const { return x.rows; }
  int p() const { return x.cols; }
  // The request's layout: the p regressors, then the residual.
  std::vector<double> Rows() const {
    std::vector<double> rows;
    for (int i = 0; i < n(); ++i) {
      for (int j = 0; j < p(); ++j) rows.push_back(x(i, j));
      rows.push_back(e[Z(i)]);
    }
    return rows;
  }
  Dense V() const {
    Dense v(n(), p());
    for (int i = 0; i < n(); ++i)
      for (int j = 0; j < p(); ++j) v(i, j) = x(i, j) * e[Z(i)];
    return v;
  }
};

inline Dense CrossProducts(const Dense& x) { return Product(Transposed(x), x); }

// Least squares, optionally under R b = r: the estimate, residuals and the
// bread P (the leading block of the bordered inverse).
struct Fit {
  std::vector<double> b;
  Scores scores;
  Dense bread;
};

inline Fit LeastSquares(const Dense& x, const std::vector<double>& y, const Dense& r = Dense(),
                        const std::vector<double>& rhs = {}) {
  const int p = x.cols, q = r.rows, m = p + q;
  Dense bordered(m, m);
  const Dense xtx = CrossProducts(x);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) bordered(i, j) = xtx(i, j);
  for (int k = 0; k < q; ++k)
    for (int j = 0; j < p; ++j) {
      bordered(p + k, j) = r(k, j);
      bordered(j, p + k) = r(k, j);
    }
  const Dense inverse = Inverse(bordered);
  std::vector<double> top(Z(m), 0.0);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < x.rows; ++i) top[Z(j)] += x(i, j) * y[Z(i)];
  for (int k = 0; k < q; ++k) top[Z(p + k)] = rhs[Z(k)];
  Fit fit;
  fit.b.assign(Z(p), 0.0);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < m; ++j) fit.b[Z(i)] += inverse(i, j) * top[Z(j)];
  fit.bread = Dense(p, p);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) fit.bread(i, j) = inverse(i, j);
  fit.scores.x = x;
  for (int i = 0; i < x.rows; ++i) {
    double fitted = 0;
    for (int j = 0; j < p; ++j) fitted += x(i, j) * fit.b[Z(j)];
    fit.scores.e.push_back(y[Z(i)] - fitted);
  }
  return fit;
}

inline Dense SandwichOf(const Dense& bread, const Dense& middle) {
  return Product(Product(bread, middle), bread);
}

// HC0..HC4 (kind 0..4) with k free parameters.
inline Dense Hc(const Fit& fit, int kind, int k) {
  const Scores& s = fit.scores;
  const int n = s.n(), p = s.p();
  Dense middle(p, p);
  for (int i = 0; i < n; ++i) {
    double h = 0;
    for (int a = 0; a < p; ++a)
      for (int c = 0; c < p; ++c) h += s.x(i, a) * fit.bread(a, c) * s.x(i, c);
    const double e2 = s.e[Z(i)] * s.e[Z(i)];
    double w = e2;
    if (kind == 1) w = e2 * n / (n - k);
    if (kind == 2) w = e2 / (1 - h);
    if (kind == 3) w = e2 / ((1 - h) * (1 - h));
    if (kind == 4) w = e2 / std::pow(1 - h, std::min(4.0, n * h / k));
    for (int a = 0; a < p; ++a)
      for (int c = 0; c < p; ++c) middle(a, c) += w * s.x(i, a) * s.x(i, c);
  }
  return SandwichOf(fit.bread, middle);
}

// sum_t sum_s k((t - s) / b) v_t v_s', lags with |t - s| > last left out.
inline Dense PairSum(const Dense& v, int kernel, double b, int last) {
  Dense s(v.cols, v.cols);
  for (int t = 0; t < v.rows; ++t)
    for (int u = 0; u < v.rows; ++u) {
      const int lag = std::abs(t - u);
      if (lag > last) continue;
      const double w = lag == 0 ? 1.0 : (b > 0 ? Kernel(kernel, lag / b) : 0.0);
      if (w == 0) continue;
      for (int a = 0; a < v.cols; ++a)
        for (int c = 0; c < v.cols; ++c) s(a, c) += w * v(t, a) * v(u, c);
    }
  return s;
}

// Andrews (1991) (6.4) with univariate AR(1) fits; weights per column.
inline double AndrewsBandwidth(const Dense& v, const std::vector<double>& weight, int kernel) {
  double top1 = 0, top2 = 0, bottom = 0;
  for (int a = 0; a < v.cols; ++a) {
    if (weight[Z(a)] == 0) continue;
    double sxy = 0, sxx = 0;
    for (int t = 1; t < v.rows; ++t) {
      sxy += v(t, a) * v(t - 1, a);
      sxx += v(t - 1, a) * v(t - 1, a);
    }
    const double rho = sxy / sxx;
    double ss = 0;
    for (int t = 1; t < v.rows; ++t) ss += std::pow(v(t, a) - rho * v(t - 1, a), 2);
    const double s4 = std::pow(ss / (v.rows - 1), 2);
    top1 += weight[Z(a)] * 4 * rho * rho * s4 / (std::pow(1 - rho, 6) * std::pow(1 + rho, 2));
    top2 += weight[Z(a)] * 4 * rho * rho * s4 / std::pow(1 - rho, 8);
    bottom += weight[Z(a)] * s4 / std::pow(1 - rho, 4);
  }
  const double n = v.rows;
  const double constant[] = {0.6611, 1.1447, 2.6614, 1.7462, 1.3221};
  if (kernel == 1) return constant[1] * std::pow(top1 / bottom * n, 1.0 / 3);
  return constant[kernel] * std::pow(top2 / bottom * n, 0.2);
}

// Newey and West (1994), with the pilot lag int(c (n/100)^e).
inline double NeweyWestBandwidth(const Dense& v, const std::vector<double>& weight, int kernel, double c) {
  const double n = v.rows;
  const int q = kernel == 1 ? 1 : 2;
  const double e = kernel == 1 ? 2.0 / 9 : (kernel == 4 ? 2.0 / 25 : 4.0 / 25);
  const int m = static_cast<int>(std::floor(c * std::pow(n / 100, e)));
  std::vector<double> s(Z(v.rows), 0.0);
  for (int t = 0; t < v.rows; ++t)
    for (int a = 0; a < v.cols; ++a) s[Z(t)] += weight[Z(a)] * v(t, a);
  double s0 = 0, sq = 0;
  for (int j = -m; j <= m; ++j) {
    double sigma = 0;
    const int lag = std::abs(j);
    for (int t = lag; t < v.rows; ++t) sigma += s[Z(t)] * s[Z(t - lag)] / n;
    s0 += sigma;
    sq += std::pow(lag, q) * sigma;
  }
  const double constant[] = {0.6611, 1.1447, 2.6614, 1.7462, 1.3221};
  const double gamma = constant[kernel] * std::pow(sq / s0 * (sq / s0), 1.0 / (2 * q + 1));
  return gamma * std::pow(n, 1.0 / (2 * q + 1));
}

// Andrews-Monahan prewhitening of v; the HAC middle of the residuals with
// the given kernel and bandwidth, recoloured and scaled by n / (n - 1).
// `largest_singular_value` receives the coefficient's before any cap.
inline Dense PrewhitenedMiddle(const Dense& v, int kernel, double b, double& largest_singular_value) {
  const int n = v.rows, p = v.cols;
  Dense y(n - 1, p), x(n - 1, p);
  for (int t = 1; t < n; ++t)
    for (int a = 0; a < p; ++a) {
      y(t - 1, a) = v(t, a);
      x(t - 1, a) = v(t - 1, a);
    }
  // A' = (X'X)^-1 X'Y, the multivariate least-squares coefficient.
  const Dense at = Product(Inverse(CrossProducts(x)), Product(Transposed(x), y));
  Dense a = Transposed(at);
  std::vector<double> sv;
  Dense u, vt;
  Svd(a, sv, u, vt);
  largest_singular_value = sv[0];
  Dense capped(p, p);
  for (int k = 0; k < p; ++k) capped(k, k) = std::min(sv[Z(k)], 0.97);
  a = Product(Product(u, capped), vt);
  Dense resid(n - 1, p);
  for (int t = 0; t < n - 1; ++t)
    for (int i = 0; i < p; ++i) {
      double s = y(t, i);
      for (int j = 0; j < p; ++j) s -= a(i, j) * x(t, j);
      resid(t, i) = s;
    }
  const Dense middle = PairSum(resid, kernel, b, n);
  Dense i_minus(p, p);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) i_minus(i, j) = (i == j ? 1.0 : 0.0) - a(i, j);
  const Dense d = Inverse(i_minus);
  Dense out = Product(Product(d, middle), Transposed(d));
  for (double& value : out.v) value *= static_cast<double>(n) / (n - 1);
  return out;
}

// A simulated heteroscedastic AR(1) regression: intercept, x1 (normal),
// x2 (a slow AR(1)); errors e_t = phi e_{t-1} + (0.5 + |x1|) u_t.
struct Simulated {
  Dense x;
  std::vector<double> y;
};
inline Simulated SimulateRegression(int n, double phi, unsigned seed, double regressor_persistence = 0.7) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Simulated s;
  s.x = Dense(n, 3);
  double e = 0, x2 = 0;
  for (int t = 0; t < n; ++t) {
    const double x1 = normal(generator);
    x2 = regressor_persistence * x2 + normal(generator);
    e = phi * e + (0.5 + std::fabs(x1)) * normal(generator);
    s.x(t, 0) = 1.0;
    s.x(t, 1) = x1;
    s.x(t, 2) = x2;
    s.y.push_back(1.0 + 2.0 * x1 - 0.5 * x2 + e);
  }
  return s;
}

}  // namespace covariance_oracle
