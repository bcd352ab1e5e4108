/*
 * Reference values for serial independence and ARCH statistics, computed straight from a series in
 * time order so that an expected value owes nothing to faster production code. Functions share no
 * state and can be called in any order; the common steps are Mean and Ranks, the latter feeding
 * both rank-based statistics. The ARCH functions square their input first, so the sign of a
 * residual never matters. Inputs are not validated: a series that is too short or has no variation
 * ends in a zero divisor and gives NaN or infinity.
 */
#pragma once
// Independent evaluations of the independence and ARCH test statistics
// from their textbook definitions, for the end-to-end tests: every sum is
// formed directly (O(n^2 m) pair counts for BDS), ranks by a stable sort of
// positions, regressions by LAPACK (dgels).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

extern "C" {
// Fortran calling convention: each argument goes by address and matrices are stored column by
// column.
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
}

namespace independence_oracle {

inline double Mean(const std::vector<double>& x) {
  return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// Turning points: z of the count of strict local extremes.
inline double TurningPointZ(const std::vector<double>& x) {
  const double n = static_cast<double>(x.size());
  double count = 0;
  for (std::size_t i = 1; i + 1 < x.size(); ++i) {
    // Strict comparisons mean a flat step is no turning point. For 1, 3, 2, 4 both inner points
    // count, so z = (2 - 4/3) / sqrt(35/90), about 1.07.
    if ((x[i] > x[i - 1] && x[i] > x[i + 1]) || (x[i] < x[i - 1] && x[i] < x[i + 1])) count += 1;
  }
  return (count - 2 * (n - 2) / 3) / std::sqrt((16 * n - 29) / 90);
}

// Wald-Wolfowitz runs above and below the mean.
inline double RunsZ(const std::vector<double>& x) {
  const double mean = Mean(x);
  double a = 0, b = 0, runs = 0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    // A value equal to the mean counts as above, so a + b is the full length.
    const bool above = x[t] >= mean;
    (above ? a : b) += 1;
    // The first point opens the first run; testing t == 0 first also keeps x[t - 1] from being
    // read before the start.
    if (t == 0 || above != (x[t - 1] >= mean)) runs += 1;
  }
  const double n = a + b;
  return (runs - (2 * a * b / n + 1)) / std::sqrt(2 * a * b * (2 * a * b - n) / (n * n * (n - 1)));
}

// Ranks 1 .. n, ties in time order.
inline std::vector<double> Ranks(const std::vector<double>& x) {
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<double> ranks(x.size());
  // Inverts the sorted order: for 5, 2, 5 the order is 1, 0, 2 and the ranks are 2, 1, 3.
  for (std::size_t j = 0; j < order.size(); ++j) ranks[order[j]] = static_cast<double>(j + 1);
  return ranks;
}

inline double RankVonNeumannZ(const std::vector<double>& x) {
  const std::vector<double> r = Ranks(x);
  const double n = static_cast<double>(x.size());
  double s = 0;
  for (std::size_t t = 0; t + 1 < r.size(); ++t) s += (r[t + 1] - r[t]) * (r[t + 1] - r[t]);
  // The divisor is the sum of squared deviations of the ranks 1 .. n, so the ratio is near 2 under
  // independence and smaller for a trend. Ranks 1, 2, 3, 4 give 3 / 5 - 2 = -1.4.
  return std::sqrt(n) / 2 * (s / (n * (n * n - 1) / 12) - 2);
}

// BDS W(m), m = 2 .. max_dim, by direct counts of close pairs.
inline std::vector<double> BdsStatistics(const std::vector<double>& x, double epsilon, int max_dim) {
  const int n = static_cast<int>(x.size());
  auto close = [&](int s, int t) {
    return std::fabs(x[static_cast<std::size_t>(s)] - x[static_cast<std::size_t>(t)]) <= epsilon;
  };
  // Without histories only the current points are compared, but still from index m - 1, so both
  // counts cover the same pairs. That start also keeps s - k from going negative.
  auto pairs_of = [&](int m, bool histories) {
    double count = 0;
    for (int s = m - 1; s < n; ++s) {
      for (int t = s + 1; t < n; ++t) {
        bool ok = true;
        for (int k = 0; k < (histories ? m : 1) && ok; ++k) ok = close(s - k, t - k);
        count += ok ? 1 : 0;
      }
    }
    return count;
  };
  const double nd = n;
  const double i1 = pairs_of(1, false) / (nd * (nd - 1) / 2);
  double triples = 0;
  for (int i = 0; i < n; ++i) {
    double degree = 0;
    for (int j = 0; j < n; ++j) degree += j != i && close(i, j) ? 1 : 0;
    // Counts ordered pairs of distinct neighbours around i, which matches the ordered triples n(n
    // - 1)(n - 2) in the divisor of k.
    triples += degree * (degree - 1);
  }
  const double k = triples / (nd * (nd - 1) * (nd - 2));
  std::vector<double> w;
  for (int m = 2; m <= max_dim; ++m) {
    const double histories = n - m + 1;
    const double pairs = histories * (histories - 1) / 2;
    // A quarter of the asymptotic variance, hence the 2 in the final divisor. It uses i1 and k
    // from the whole series, whatever m is. If every pair is close, both are 1 and v is 0: for m =
    // 2, 1 + 1 - 4 + 2.
    double v = std::pow(k, m) + (m - 1.0) * (m - 1.0) * std::pow(i1, 2 * m) -
               m * m * k * std::pow(i1, 2 * m - 2);
    for (int j = 1; j < m; ++j) v += 2 * std::pow(k, m - j) * std::pow(i1, 2 * j);
    w.push_back(std::sqrt(histories) * (pairs_of(m, true) / pairs - std::pow(pairs_of(m, false) / pairs, m)) /
                (2 * std::sqrt(v)));
  }
  return w;
}

// Ljung-Box Q(1 .. m) of the squared residuals (a complete series).
inline std::vector<double> ArchQ(const std::vector<double>& e, int m) {
  std::vector<double> u;
  for (const double v : e) u.push_back(v * v);
  const double mean = Mean(u);
  const double n = static_cast<double>(u.size());
  double total = 0;
  for (const double v : u) total += (v - mean) * (v - mean);
  std::vector<double> q;
  double sum = 0;
  for (int k = 1; k <= m; ++k) {
    double g = 0;
    for (std::size_t t = static_cast<std::size_t>(k); t < u.size(); ++t)
      g += (u[t] - mean) * (u[t - k] - mean);
    // The sum carries over from lag to lag, so m must stay below n: at k = n the term is 0 / 0 and
    // spoils that entry.
    sum += (g / total) * (g / total) / (n - k);
    q.push_back(n * (n + 2) * sum);
  }
  return q;
}

// Engle's LM(k): n R^2 of e^2 on a constant and k lagged squares (0 before
// the series), by dgels.
inline double ArchLm(const std::vector<double>& e, int k) {
  const int n = static_cast<int>(e.size()), p = k + 1, one = 1;
  std::vector<double> a(static_cast<std::size_t>(n * p)), y(e.size());
  for (int t = 0; t < n; ++t) {
    y[static_cast<std::size_t>(t)] = e[static_cast<std::size_t>(t)] * e[static_cast<std::size_t>(t)];
    a[static_cast<std::size_t>(t)] = 1;
    for (int j = 1; j <= k; ++j) {
      const double lag = t >= j ? e[static_cast<std::size_t>(t - j)] : 0.0;
      a[static_cast<std::size_t>(j * n + t)] = lag * lag;
    }
  }
  // dgels overwrites the matrix with its factorization and the right-hand side with the
  // coefficients, so the fit below needs untouched copies of both. The series must have at least k
  // + 1 values, since b has room for only n.
  const std::vector<double> design = a;
  std::vector<double> b = y;
  int lwork = 64 * (n + p), info = 0;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgels_("N", &n, &p, &one, a.data(), &n, b.data(), &n, work.data(), &lwork, &info);
  const double mean = Mean(y);
  double sse = 0, sst = 0;
  for (int t = 0; t < n; ++t) {
    double fitted = 0;
    for (int j = 0; j < p; ++j)
      fitted += design[static_cast<std::size_t>(j * n + t)] * b[static_cast<std::size_t>(j)];
    sse += std::pow(y[static_cast<std::size_t>(t)] - fitted, 2);
    sst += std::pow(y[static_cast<std::size_t>(t)] - mean, 2);
  }
  return n * (1 - sse / sst);
}

// Lee-King LK(1 .. m) of a complete series.
inline std::vector<double> LeeKing(const std::vector<double>& e, int m) {
  std::vector<double> u;
  for (const double v : e) u.push_back(v * v);
  const double s2 = Mean(u);
  std::vector<double> lk;
  for (int q = 1; q <= m; ++q) {
    std::vector<double> z;
    double numerator = 0;
    // Starts at q so that all q lags exist, leaving n - q sums. For squares 1, 3, 2 and q = 1 the
    // sums are 1 and 3, the numerator is 0.5 and the statistic 0.5 / sqrt(4) = 0.25.
    for (std::size_t t = static_cast<std::size_t>(q); t < u.size(); ++t) {
      double sum = 0;
      for (int j = 1; j <= q; ++j) sum += u[t - static_cast<std::size_t>(j)];
      z.push_back(sum);
      numerator += sum * (u[t] / s2 - 1);
    }
    const double mean = Mean(z);
    double deviations = 0;
    for (const double v : z) deviations += (v - mean) * (v - mean);
    lk.push_back(numerator / std::sqrt(2 * deviations));
  }
  return lk;
}

// Wong-Li WL(1 .. m) of a complete series.
inline std::vector<double> WongLi(const std::vector<double>& e, int m) {
  std::vector<double> u;
  for (const double v : e) u.push_back(v * v);
  const std::vector<double> r = Ranks(u);
  const double n = static_cast<double>(u.size()), w = (n + 1) / 2;
  std::vector<double> wl;
  double sum = 0;
  for (int k = 1; k <= m; ++k) {
    double rho = 0;
    for (std::size_t t = static_cast<std::size_t>(k); t < r.size(); ++t) rho += (r[t] - w) * (r[t - k] - w);
    rho /= n * (n * n - 1) / 12;
    // Rank autocorrelations are centred slightly below zero: n = 10, k = 1 gives -0.1. Mean and
    // variance both depend on k, so each lag is standardized before it joins the running sum.
    const double mu = -(n - k) / (n * (n - 1));
    const double v = (5 * std::pow(n, 4) - (5.0 * k + 9) * std::pow(n, 3) + 9.0 * (k - 2) * n * n +
                      2.0 * k * (5.0 * k + 8) * n + 16.0 * k * k) /
                     (5 * (n - 1) * (n - 1) * n * n * (n + 1));
    sum += (rho - mu) * (rho - mu) / v;
    wl.push_back(sum);
  }
  return wl;
}

}  // namespace independence_oracle
