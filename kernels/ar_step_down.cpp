#include "kernels/ar_step_down.h"

#include <cmath>
#include <cstddef>

#include "distributions/safe_exp_pow.h"

namespace kestrel {
namespace {

// Offset of the order-k coefficient vector in the step-down store, whose
// vectors of orders n, n-1, .., 1 follow each other.
std::size_t OrderOffset(int n, int k) { return static_cast<std::size_t>(n * (n + 1) / 2 - k * (k + 1) / 2); }

double& At(std::span<double> v, int i) { return v[static_cast<std::size_t>(i)]; }

}  // namespace

int ArStepDown(std::span<const int> lags, std::span<const double> phi, std::span<double> autocovariances,
               std::span<double> derivatives, int mode, std::span<double> work) {
  const int m = static_cast<int>(lags.size());
  if (m == 0) {
    autocovariances[0] = 1.0;
    return 0;
  }
  const int n = lags[static_cast<std::size_t>(m - 1)];
  for (int i = 0; i < n; ++i) At(work, i) = 0.0;
  for (int i = 0; i < m; ++i)
    At(work, lags[static_cast<std::size_t>(i)] - 1) = phi[static_cast<std::size_t>(i)];
  double g0 = 1.0;
  for (int k = n; k >= 1; --k) {
    const std::size_t from = OrderOffset(n, k);
    const double c = work[from + static_cast<std::size_t>(k - 1)];
    if (!(std::fabs(c) <= kStationaryPartialLimit)) return 1;
    const double b = 1.0 / (1.0 - c * c);
    g0 *= b;
    const std::size_t to = OrderOffset(n, k - 1);
    for (int i = 1; i <= k - 1; ++i) {
      work[to + static_cast<std::size_t>(i - 1)] = b * (work[from + static_cast<std::size_t>(i - 1)] -
                                                        c * work[from + static_cast<std::size_t>(k - i - 1)]);
    }
  }
  At(autocovariances, 0) = g0;
  // g(j) from the order-j vector: the AR recursion of the order-j fit.
  for (int j = 1; j < n; ++j) {
    const std::size_t order = OrderOffset(n, j);
    double s = 0.0;
    for (int i = 1; i <= j; ++i)
      s += work[order + static_cast<std::size_t>(i - 1)] * At(autocovariances, j - i);
    At(autocovariances, j) = -s;
  }
  if (mode == 0) return 0;

  // g(n) closes the relation at t = n.
  double gn = 0.0;
  for (int i = 0; i < m; ++i) {
    const int l = lags[static_cast<std::size_t>(i)];
    gn += phi[static_cast<std::size_t>(i)] * At(autocovariances, n - l);
  }
  gn = -gn;
  auto g_at = [&](int k) { return k == n ? gn : At(autocovariances, k); };
  std::span<double> v = work.subspan(static_cast<std::size_t>(n * (n + 1) / 2),
                                     static_cast<std::size_t>(n + 1));
  for (int i = 0; i < m; ++i) {
    const int l = lags[static_cast<std::size_t>(i)];
    std::span<double> w = derivatives.subspan(static_cast<std::size_t>(i) * static_cast<std::size_t>(n),
                                              static_cast<std::size_t>(n));
    for (int t = 0; t <= n; ++t) At(v, t) = -g_at(std::abs(t - l));
    // Step the right-hand side down with the same partials as the
    // coefficients; the last value of each order is that order's unknown.
    for (int k = n; k >= 1; --k) {
      const double c = work[OrderOffset(n, k) + static_cast<std::size_t>(k - 1)];
      const double b = 1.0 / (1.0 - c * c);
      // Pairs (t, k - t) are replaced together so that no value is read after
      // it changed.
      for (int t = 0, u = k; t <= u; ++t, --u) {
        const double vt = At(v, t);
        const double vu = At(v, u);
        At(v, t) = b * (vt - c * vu);
        if (u != t) At(v, u) = b * (vu - c * vt);
      }
      At(w, k - 1) = At(v, k - 1);
    }
    for (int j = 1; j < n; ++j) {
      const std::size_t order = OrderOffset(n, j);
      double s = 0.0;
      for (int q = 1; q <= j; ++q) s += work[order + static_cast<std::size_t>(q - 1)] * At(w, j - q);
      At(w, j) -= s;
    }
  }
  return 0;
}

double SubsetArStationaryFactor(std::span<const int> lags, std::span<const double> phi,
                                std::span<double> work) {
  const int m = static_cast<int>(lags.size());
  if (m <= 0) return 1.0;
  const int n = lags[static_cast<std::size_t>(m - 1)];
  if (n <= 0) return 0.0;
  if (m == 1) {
    const double magnitude = std::fabs(phi[0]);
    if (magnitude >= 1.0 || std::isnan(magnitude))
      return kStationaryPartialLimit / SafePow(magnitude, 1.0 / n);
    return 1.0;
  }
  std::span<double> current = work.subspan(0, static_cast<std::size_t>(n));
  std::span<double> next = work.subspan(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  double a = 1.0;
  for (;;) {
    for (int i = 0; i < n; ++i) At(current, i) = 0.0;
    for (int i = 0; i < m; ++i) {
      const int l = lags[static_cast<std::size_t>(i)];
      At(current, l - 1) = phi[static_cast<std::size_t>(i)] * SafePow(a, l);
    }
    bool restarted = false;
    for (int k = n; k >= 1; --k) {
      const double c = At(current, k - 1);
      const double d = 1.0 - c * c;
      if (!(d > 1e-9)) {
        // Shrink so that this partial would come out near 0.9 of the unit
        // circle, then test the whole polynomial again.
        a *= 0.9 * SafeExp(-std::log(std::fabs(c)) / k - 1e-6);
        restarted = true;
        break;
      }
      for (int i = 1; i <= k - 1; ++i)
        At(next, i - 1) = (At(current, i - 1) - c * At(current, k - i - 1)) / d;
      for (int i = 0; i < k - 1; ++i) At(current, i) = At(next, i);
    }
    if (!restarted) return a;
  }
}

namespace {

// Durbin-Levinson on (1, s_1, .., s_p); false at the first partial of
// magnitude 1 or more.
bool PassesDurbinLevinson(std::span<const double> s, int p, std::span<double> b, std::span<double> previous) {
  double v = 1.0;
  for (int k = 1; k <= p; ++k) {
    double num = s[static_cast<std::size_t>(k)];
    for (int i = 1; i <= k - 1; ++i) num += At(b, i) * s[static_cast<std::size_t>(k - i)];
    const double q = -num / v;
    if (!(std::fabs(q) < 1.0)) return false;
    for (int i = 1; i <= k - 1; ++i) At(previous, i) = At(b, i);
    for (int i = 1; i <= k - 1; ++i) At(b, i) = At(previous, i) + q * At(previous, k - i);
    At(b, k) = q;
    v += q * num;
  }
  return true;
}

}  // namespace

double ArStationaryShrink(std::span<const double> c, int p, std::span<double> work) {
  if (p <= 0) return 1.0;
  // Autocorrelations that are not numbers (from residuals that overflowed)
  // fail the test at every factor, 0 included: the halving would not end.
  for (int k = 1; k <= p; ++k) {
    if (!std::isfinite(c[static_cast<std::size_t>(k)])) return 0.0;
  }
  const std::size_t size = static_cast<std::size_t>(p) + 1;
  std::span<double> s = work.subspan(0, size);
  std::span<double> b = work.subspan(size, size);
  std::span<double> previous = work.subspan(2 * size, size);
  double r = 1.0, lower = 0.0, upper = 1.0;
  for (;;) {
    double power = 1.0;
    for (int k = 1; k <= p; ++k) {
      power *= r;
      At(s, k) = c[static_cast<std::size_t>(k)] * power;
    }
    if (!PassesDurbinLevinson(s, p, b, previous)) {
      upper = r;
      r = (r + lower) / 2;
    } else if (std::fabs(r - upper) > 0.05) {
      lower = r;
      r = (r + upper) / 2;
    } else {
      return r;
    }
  }
}

}  // namespace kestrel
