#pragma once
// Independent Dickey-Fuller regressions for the unit-root tests: the design
// is built here from its definition and fitted by LAPACK (dgels, dpotri),
// never by the module's sweep or row updates.
#include <cmath>
#include <cstdint>
#include <vector>

#include "tables/least_squares_oracle.h"

namespace kestrel::unit_root_test {

// A reproducible series: y(t) = phi y(t-1) + drift + slope t + e(t), e from a
// fixed-seed generator (Box-Muller on a 64-bit LCG).
inline std::vector<double> ArSeries(int n, double phi, std::uint64_t seed, double drift = 0.0,
                                    double slope = 0.0) {
  std::uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
  auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  std::vector<double> y(static_cast<std::size_t>(n));
  double previous = 0.0;
  for (int t = 0; t < n; ++t) {
    const double e = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    previous = phi * previous + drift + slope * t + e;
    y[static_cast<std::size_t>(t)] = previous;
  }
  return y;
}

struct DfOracle {
  double rho = NAN, tau = NAN, f = NAN;
  int rows = 0;
  tables_test::OlsFit fit;
};

// dy(t) on [1][, row number][, y(t-1)], dy(t-1..t-L) over t = max(L,1)..n-1
// with complete rows only; the trend numbers every candidate row.
inline DfOracle DickeyFullerByLapack(const std::vector<double>& y, int deterministic, int lag) {
  const int n = static_cast<int>(y.size());
  auto diff = [&](int t) {
    return t >= 1 ? y[static_cast<std::size_t>(t)] - y[static_cast<std::size_t>(t - 1)] : NAN;
  };
  std::vector<double> x, dep;
  const int p = deterministic + 1 + lag;
  int number = 0;
  for (int t = std::max(lag, 1); t < n; ++t) {
    ++number;
    std::vector<double> row;
    if (deterministic >= 1) row.push_back(1.0);
    if (deterministic == 2) row.push_back(number);
    row.push_back(y[static_cast<std::size_t>(t - 1)]);
    for (int j = 1; j <= lag; ++j) row.push_back(diff(t - j));
    const double d = diff(t);
    bool ok = std::isfinite(d);
    for (double v : row) ok = ok && std::isfinite(v);
    if (!ok) continue;
    x.insert(x.end(), row.begin(), row.end());
    dep.push_back(d);
  }
  DfOracle o;
  o.fit = tables_test::FitOls(x, dep, p);
  o.rows = static_cast<int>(dep.size());
  const double s2 = o.fit.sse / (o.rows - p);
  const double c = o.fit.coefficients[static_cast<std::size_t>(deterministic)];
  double sum_lags = 0;
  for (int j = 1; j <= lag; ++j) sum_lags += o.fit.coefficients[static_cast<std::size_t>(deterministic + j)];
  o.rho = o.rows * c / (1.0 - sum_lags);
  o.tau = c / std::sqrt(s2 * o.fit.Inverse(deterministic, deterministic));
  if (deterministic >= 1) {
    // F by the restricted regression without the level and the last
    // deterministic column: ((SSE_r - SSE_u) / 2) / s2.
    std::vector<double> xr;
    for (int i = 0; i < o.rows; ++i) {
      for (int j = 0; j < p; ++j) {
        if (j == deterministic || j == deterministic - 1) continue;
        xr.push_back(x[static_cast<std::size_t>(i * p + j)]);
      }
    }
    double sse_r = 0;
    if (p - 2 > 0) {
      sse_r = tables_test::FitOls(xr, dep, p - 2).sse;
    } else {
      for (double d : dep) sse_r += d * d;
    }
    o.f = (sse_r - o.fit.sse) / 2.0 / s2;
  }
  return o;
}

// sum over t of e_t e_(t-j).
inline double Autocovariance(const std::vector<double>& e, int j) {
  double s = 0;
  for (std::size_t t = static_cast<std::size_t>(j); t < e.size(); ++t)
    s += e[t] * e[t - static_cast<std::size_t>(j)];
  return s;
}

// Phillips-Perron by hand: y(t) on y(t-1)[, 1[, t]] by LAPACK, Bartlett
// long-run variance, Z(rho) and Z(tau).
struct PpOracle {
  double z_rho, z_tau;
};

inline PpOracle PhillipsPerronByHand(const std::vector<double>& y, int d, int lag) {
  const int big_t = static_cast<int>(y.size()) - 1;
  std::vector<double> x, dep;
  const int p = d + 1;
  for (int t = 1; t <= big_t; ++t) {
    x.push_back(y[static_cast<std::size_t>(t - 1)]);
    if (d >= 1) x.push_back(1.0);
    if (d == 2) x.push_back(t);
    dep.push_back(y[static_cast<std::size_t>(t)]);
  }
  const auto fit = tables_test::FitOls(x, dep, p);
  const double s2 = fit.sse / (big_t - p);
  const double se = std::sqrt(s2 * fit.Inverse(0, 0));
  const double rho = fit.coefficients[0];
  const double gamma0 = fit.sse / big_t;
  double lrv = gamma0;
  for (int j = 1; j <= lag; ++j)
    lrv += 2.0 * (1.0 - j / (lag + 1.0)) * Autocovariance(fit.residuals, j) / big_t;
  // Phillips and Perron (1988): Z(alpha) = T(rho - 1) - (T^2 se^2 / s^2)(lrv - gamma0) / 2,
  // Z(t) = sqrt(gamma0 / lrv) t - (lrv - gamma0) T se / (2 sqrt(lrv) s).
  PpOracle o{};
  o.z_rho = big_t * (rho - 1.0) - 0.5 * (big_t * big_t * se * se / s2) * (lrv - gamma0);
  o.z_tau = std::sqrt(gamma0 / lrv) * (rho - 1.0) / se -
            0.5 * (lrv - gamma0) * big_t * se / (std::sqrt(lrv) * std::sqrt(s2));
  return o;
}

}  // namespace kestrel::unit_root_test
