#pragma once
// Independent answers for unconditional least squares and maximum
// likelihood with AR errors: for given AR coefficients the regression is
// fitted by GLS on rows whitened with the Cholesky factor of the exact
// covariance of the observed times (LAPACK dpotrf), which gives the
// whitened SSE and the log-determinant; the AR coefficients are then found
// by minimising the profile objective directly (golden section on a bracket
// from a fine grid for one coefficient, Nelder-Mead for more), without any
// derivative. Stationarity is judged by the eigenvalues of the companion
// matrix (LAPACK dgeev).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "ar_oracle.h"

extern "C" {
// OpenBLAS, when it is the BLAS, would spread these small matrices over
// threads that spend the time yielding; the oracle runs on one.
void openblas_set_num_threads(int threads) __attribute__((weak));
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* wr,
            double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr, double* work,
            const int* lwork, int* info);
}

namespace kestrel::ar_likelihood_oracle {

inline std::size_t At(int i) { return static_cast<std::size_t>(i); }

inline void UseOneBlasThread() {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

// Regression rows observed at `times`: x row-major (p columns), y.
struct Observations {
  std::vector<int> times;
  std::vector<double> x;
  std::vector<double> y;
  int p = 0;
};

struct ProfileFit {
  std::vector<double> beta;
  double sse = 0;
  double log_det = 0;
};

// v_t + sum phi_j v_(t-l_j) = e_t is stationary when every root of the
// companion matrix lies inside the unit circle.
inline bool Stationary(const std::vector<int>& lags, const std::vector<double>& phi) {
  const int n = lags.back();
  std::vector<double> c(At(n * n), 0.0);  // column-major companion matrix
  for (std::size_t j = 0; j < lags.size(); ++j) c[At((lags[j] - 1) * n)] = -phi[j];
  for (int i = 1; i < n; ++i) c[At((i - 1) * n + i)] = 1.0;
  std::vector<double> wr(At(n)), wi(At(n)), work(At(8 * n + 8));
  int info = 0, one = 1, lwork = 8 * n + 8;
  dgeev_("N", "N", &n, c.data(), &n, wr.data(), wi.data(), nullptr, &one, nullptr, &one, work.data(), &lwork,
         &info);
  if (info != 0) return false;
  for (int i = 0; i < n; ++i) {
    if (std::hypot(wr[At(i)], wi[At(i)]) >= 0.9999) return false;
  }
  return true;
}

inline ProfileFit Gls(const Observations& o, const std::vector<int>& lags, const std::vector<double>& phi) {
  ProfileFit fit;
  const auto l = ar_oracle::CovarianceCholesky(lags, phi, o.times, fit.log_det);
  const std::size_t rows = o.y.size();
  std::vector<double> wx(rows * At(o.p), 0.0);
  for (int c = 0; c < o.p; ++c) {
    std::vector<double> column(rows);
    for (std::size_t r = 0; r < rows; ++r) column[r] = o.x[r * At(o.p) + At(c)];
    const auto w = ar_oracle::ForwardSolve(l, column);
    for (std::size_t r = 0; r < rows; ++r) wx[r * At(o.p) + At(c)] = w[r];
  }
  const auto wy = ar_oracle::ForwardSolve(l, o.y);
  fit.beta = ar_oracle::LeastSquares(wx, wy, o.p, fit.sse);
  return fit;
}

// The profile objectives: ULS the whitened SSE; ML the concentrated
// -2/n log-likelihood without its constant, ln det / n + ln(SSE / n).
inline double Objective(const Observations& o, const std::vector<int>& lags, const std::vector<double>& phi,
                        bool likelihood) {
  if (!Stationary(lags, phi)) return std::numeric_limits<double>::infinity();
  const ProfileFit fit = Gls(o, lags, phi);
  const double n = static_cast<double>(o.y.size());
  return likelihood ? fit.log_det / n + std::log(fit.sse / n) : fit.sse;
}

// The exact Gaussian log-likelihood at phi with the variance concentrated out.
inline double LogLikelihood(const Observations& o, const std::vector<int>& lags,
                            const std::vector<double>& phi) {
  const ProfileFit fit = Gls(o, lags, phi);
  const double n = static_cast<double>(o.y.size());
  return -0.5 * (fit.log_det + n * (std::log(fit.sse / n) + 1.0 + std::log(2.0 * M_PI)));
}

// One coefficient: the best point of a fine grid over (-0.995, 0.995),
// then golden section on its neighbours.
inline double MinimiseOne(const std::function<double(double)>& f) {
  constexpr int kGrid = 400;
  double best = 0, best_value = std::numeric_limits<double>::infinity();
  const double step = 1.99 / kGrid;
  for (int i = 0; i <= kGrid; ++i) {
    const double x = -0.995 + i * step;
    const double v = f(x);
    if (v < best_value) best_value = v, best = x;
  }
  double a = best - step, b = best + step;
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - ratio * (b - a), d = a + ratio * (b - a);
  double fc = f(c), fd = f(d);
  while (b - a > 1e-12) {
    if (fc < fd) {
      b = d, d = c, fd = fc;
      c = b - ratio * (b - a), fc = f(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + ratio * (b - a), fd = f(d);
    }
  }
  return 0.5 * (a + b);
}

// Nelder-Mead from `start` with an initial simplex of size `size`.
inline std::vector<double> MinimiseMany(const std::function<double(const std::vector<double>&)>& f,
                                        std::vector<double> start, double size) {
  const std::size_t n = start.size();
  std::vector<std::vector<double>> simplex(n + 1, start);
  for (std::size_t i = 0; i < n; ++i) simplex[i + 1][i] += size;
  std::vector<double> values(n + 1);
  for (std::size_t i = 0; i <= n; ++i) values[i] = f(simplex[i]);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::vector<std::size_t> order(n + 1);
    for (std::size_t i = 0; i <= n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    const std::size_t best = order[0], worst = order[n], second = order[n - 1];
    double spread = 0;
    for (std::size_t i = 0; i <= n; ++i)
      for (std::size_t k = 0; k < n; ++k)
        spread = std::max(spread, std::fabs(simplex[i][k] - simplex[best][k]));
    if (spread < 1e-11) break;
    std::vector<double> centroid(n, 0.0);
    for (std::size_t i = 0; i <= n; ++i) {
      if (i == worst) continue;
      for (std::size_t k = 0; k < n; ++k) centroid[k] += simplex[i][k] / static_cast<double>(n);
    }
    auto along = [&](double t) {
      std::vector<double> point(n);
      for (std::size_t k = 0; k < n; ++k) point[k] = centroid[k] + t * (simplex[worst][k] - centroid[k]);
      return point;
    };
    const auto reflected = along(-1.0);
    const double fr = f(reflected);
    if (fr < values[best]) {
      const auto expanded = along(-2.0);
      const double fe = f(expanded);
      if (fe < fr) {
        simplex[worst] = expanded, values[worst] = fe;
      } else {
        simplex[worst] = reflected, values[worst] = fr;
      }
    } else if (fr < values[second]) {
      simplex[worst] = reflected, values[worst] = fr;
    } else {
      const auto contracted = along(0.5);
      const double fc = f(contracted);
      if (fc < values[worst]) {
        simplex[worst] = contracted, values[worst] = fc;
      } else {
        for (std::size_t i = 0; i <= n; ++i) {
          if (i == best) continue;
          for (std::size_t k = 0; k < n; ++k)
            simplex[i][k] = simplex[best][k] + 0.5 * (simplex[i][k] - simplex[best][k]);
          values[i] = f(simplex[i]);
        }
      }
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    if (values[i] < values[best]) best = i;
  }
  return simplex[best];
}

// The minimiser of the profile objective over the AR coefficients.
inline std::vector<double> Minimise(const Observations& o, const std::vector<int>& lags, bool likelihood,
                                    const std::vector<double>& start) {
  UseOneBlasThread();
  if (lags.size() == 1) {
    return {MinimiseOne([&](double phi) { return Objective(o, lags, {phi}, likelihood); })};
  }
  auto f = [&](const std::vector<double>& phi) { return Objective(o, lags, phi, likelihood); };
  std::vector<double> best = MinimiseMany(f, start, 0.1);
  return MinimiseMany(f, best, 0.01);  // restart: Nelder-Mead can stall
}

}  // namespace kestrel::ar_likelihood_oracle
