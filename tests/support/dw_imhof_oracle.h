#pragma once
// An independent oracle of the exact Durbin-Watson distribution for the
// tests: the residual maker M of the regressors (LAPACK dgels on the
// identity's columns would do, but an explicit orthonormal basis from dgeqrf
// and dorgqr is cheaper), the eigenvalues of M A_c M by LAPACK dsyev, and
// Imhof's (1961) integral
//   Pr(sum_k l_k chi2(1) < 0) = 1/2 - (1/pi) int_0^inf sin(theta(u)) / (u rho(u)) du,
//   theta(u) = 1/2 sum_k atan(l_k u),  rho(u) = prod_k (1 + l_k^2 u^2)^(1/4),
// over l_k = nu_k - d for the n - p eigenvalues nu_k of the residual form,
// integrated by adaptive Gauss-Kronrod (Boost.Math). Nothing here is shared
// with the module's routines.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <boost/math/quadrature/gauss_kronrod.hpp>

extern "C" {
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info);
}

namespace kestrel::testing {

// Column-major n x p regressor matrix of the usable rows.
struct Regressors {
  int n = 0;
  int p = 0;
  std::vector<double> values;  // values[i + j * n]
  double At(int i, int j) const { return values[static_cast<std::size_t>(i + j * n)]; }
};

// Orthonormal basis Q1 (n x p, column-major) of the regressors' span.
inline std::vector<double> RegressorBasis(const Regressors& x) {
  std::vector<double> a = x.values;
  if (x.p == 0) return a;
  std::vector<double> tau(static_cast<std::size_t>(x.p));
  int info = 0, lwork = -1;
  double query = 0;
  dgeqrf_(&x.n, &x.p, a.data(), &x.n, tau.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
  dgeqrf_(&x.n, &x.p, a.data(), &x.n, tau.data(), work.data(), &lwork, &info);
  lwork = -1;
  dorgqr_(&x.n, &x.p, &x.p, a.data(), &x.n, tau.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  work.resize(static_cast<std::size_t>(std::max(lwork, 1)));
  dorgqr_(&x.n, &x.p, &x.p, a.data(), &x.n, tau.data(), work.data(), &lwork, &info);
  return a;
}

// The n - p nonzero-space eigenvalues of M A_c M (ascending): the n
// eigenvalues of M A_c M less p of those closest to zero that belong to the
// regressor space. Computed as eigenvalues of M A_c M + (big) Q1 Q1' so that
// the regressor space is pushed out of the way.
inline std::vector<double> ResidualFormEigenvalues(const Regressors& x, int order) {
  const int n = x.n;
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> a(nn * nn, 0.0);
  // A_c = D'D with rows u(t) - u(t - c).
  for (int t = order; t < n; ++t) {
    const int s = t - order;
    a[nn * static_cast<std::size_t>(t) + static_cast<std::size_t>(t)] += 1;
    a[nn * static_cast<std::size_t>(s) + static_cast<std::size_t>(s)] += 1;
    a[nn * static_cast<std::size_t>(t) + static_cast<std::size_t>(s)] -= 1;
    a[nn * static_cast<std::size_t>(s) + static_cast<std::size_t>(t)] -= 1;
  }
  const std::vector<double> q = RegressorBasis(x);
  // B = M A M with M = I - Q1 Q1': B = A - Q1 (Q1'A) - (A Q1) Q1' + Q1 (Q1'A Q1) Q1'.
  std::vector<double> aq(nn * static_cast<std::size_t>(x.p), 0.0);  // A Q1, column-major n x p
  for (int j = 0; j < x.p; ++j) {
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = std::max(0, i - order); k <= std::min(n - 1, i + order); ++k) {
        sum += a[nn * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] *
               q[static_cast<std::size_t>(k) + nn * j];
      }
      aq[static_cast<std::size_t>(i) + nn * j] = sum;
    }
  }
  std::vector<double> qaq(static_cast<std::size_t>(x.p * x.p), 0.0);
  for (int i = 0; i < x.p; ++i) {
    for (int j = 0; j < x.p; ++j) {
      double sum = 0;
      for (int k = 0; k < n; ++k)
        sum += q[static_cast<std::size_t>(k) + nn * i] * aq[static_cast<std::size_t>(k) + nn * j];
      qaq[static_cast<std::size_t>(i * x.p + j)] = sum;
    }
  }
  const double push = 100.0;  // far above the largest eigenvalue of A_c (4)
  std::vector<double> qc(nn * static_cast<std::size_t>(x.p), 0.0);  // Q1 (Q1'AQ1) column-major
  for (int j = 0; j < x.p; ++j) {
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < x.p; ++k)
        sum += q[static_cast<std::size_t>(i) + nn * k] * qaq[static_cast<std::size_t>(k * x.p + j)];
      qc[static_cast<std::size_t>(i) + nn * j] = sum;
    }
  }
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) {
      double v = a[nn * static_cast<std::size_t>(c) + static_cast<std::size_t>(r)];
      for (int k = 0; k < x.p; ++k) {
        const double qr = q[static_cast<std::size_t>(r) + nn * k],
                     qcol = q[static_cast<std::size_t>(c) + nn * k];
        v += -qr * aq[static_cast<std::size_t>(c) + nn * k] -
             aq[static_cast<std::size_t>(r) + nn * k] * qcol +
             qc[static_cast<std::size_t>(r) + nn * k] * qcol + push * qr * qcol;
      }
      a[nn * static_cast<std::size_t>(c) + static_cast<std::size_t>(r)] = v;
    }
  }
  std::vector<double> w(nn);
  int info = 0, lwork = -1;
  double query = 0;
  dsyev_("N", "U", &n, a.data(), &n, w.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
  dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info);
  w.resize(nn - static_cast<std::size_t>(x.p));  // the p pushed eigenvalues are the largest
  return w;
}

// Imhof's Pr(DW < d) over the residual-form eigenvalues.
inline double ImhofProbability(const std::vector<double>& nu, double d) {
  std::vector<double> l;
  for (double v : nu) l.push_back(v - d);
  const auto integrand = [&](double u) {
    if (u <= 0) {
      double sum = 0;
      for (double x : l) sum += x;
      return 0.5 * sum;  // the limit of sin(theta)/(u rho) as u -> 0
    }
    double theta = 0, log_rho = 0;
    for (double x : l) {
      theta += 0.5 * std::atan(x * u);
      log_rho += 0.25 * std::log1p(x * x * u * u);
    }
    return std::sin(theta) / (u * std::exp(log_rho));
  };
  // Upper end: where the integrand's envelope 1/(u rho(u)) is below 1e-12.
  double upper = 1;
  for (int k = 0; k < 200; ++k) {
    double log_rho = 0;
    for (double x : l) log_rho += 0.25 * std::log1p(x * x * upper * upper);
    if (-std::log(upper) - log_rho < std::log(1e-12)) break;
    upper *= 1.5;
  }
  // Segments short enough that each holds a few oscillations at most.
  const int segments = 200;
  double integral = 0;
  for (int k = 0; k < segments; ++k) {
    const double a = upper * k / segments, b = upper * (k + 1) / segments;
    integral += boost::math::quadrature::gauss_kronrod<double, 61>::integrate(integrand, a, b, 0, 0);
  }
  return 0.5 - integral / std::numbers::pi;
}

}  // namespace kestrel::testing
