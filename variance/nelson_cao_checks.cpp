/*
 * Tests whether the ARCH(infinity) weights implied by the ARCH and GARCH coefficients are
 * nonnegative, by looking at a finite number of them. Cheap refusals and exemptions come first;
 * then the weights are built by a formula chosen by the largest GARCH lag, and those from the
 * first relevant lag on are checked. The caller's buffer receives the weights, but an early return
 * leaves it unwritten. Conditions are written so that NaN fails.
 */
#include "variance/nelson_cao_checks.h"

#include <algorithm>
#include <cmath>

#include "distributions/safe_exp_pow.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

namespace {

using sizes::Index;

constexpr double kLargestGarchCoefficient = 1e8;
constexpr double kUnitSumLow = 0.9999999999888978;
constexpr double kUnitSumHigh = 1.0000000000111022;

double CoefficientAtLag(std::span<const std::int32_t> lags, std::span<const double> values,
                        std::int32_t lag) {
  for (std::size_t i = 0; i < lags.size(); ++i) {
    if (lags[i] == lag) return values[i];
  }
  return 0;
}

// The root of z^2 - b1 z - b2 with the larger modulus (the positive one
// when both moduli are equal), from discriminant d >= 0, computed without
// cancellation.
double DominantRoot(double b1, double b2, double d) {
  if (d == 0) return b1 / 2;
  const double sq = std::sqrt(d);
  double r1 = 0, r2 = 0;
  // The larger root adds two terms of one sign; the other follows from the product of the roots,
  // -b2. For b1 = 0.5, b2 = 0.06: d = 0.49, so r1 = 0.6 and r2 = -0.12 / 1.2 = -0.1.
  if (b1 > 0) {
    r1 = (b1 + sq) / 2;
    r2 = -2 * b2 / (b1 + sq);
  } else if (b1 < 0) {
    r1 = (b1 - sq) / 2;
    r2 = -2 * b2 / (b1 - sq);
  } else {
    r1 = sq / 2;
    r2 = -sq / 2;
  }
  if (std::abs(r1) == std::abs(r2)) return std::max(r1, r2);
  return std::abs(r1) > std::abs(r2) ? r1 : r2;
}

// Sum beta so close to 1 that 1 - sum beta cannot divide.
bool InRangeForUnitSum(double sum_beta) { return sum_beta >= kUnitSumLow && sum_beta <= kUnitSumHigh; }

}  // namespace

bool PassesNelsonCaoChecks(const VarianceModelSettings& s, const VarianceParameters& p,
                           std::span<double> weights) {
  if (p.beta.empty()) return true;
  double sum_beta = 0;
  for (double b : p.beta) {
    if (!(std::abs(b) <= kLargestGarchCoefficient)) return false;
    sum_beta += b;
  }
  // This comes before the exemption below, so even a model with one GARCH lag is refused at a sum
  // of 1.
  if (InRangeForUnitSum(sum_beta)) return false;
  const std::int32_t A = s.LargestArchLag();
  const std::int32_t G = s.LargestGarchLag();
  if (!s.trust_region && G < 2) return true;
  const std::int32_t first = s.arch_lags.front() + s.garch_lags.front() - 1;
  const std::int32_t N = G == 1 ? A - 1 : (G == 2 ? A : std::max(A - 1, G));
  if (N == 0 || N < first) return true;
  KESTREL_ASSERT(weights.size() >= sizes::Count(N + 2));
  const auto alpha = [&](std::int32_t lag) { return CoefficientAtLag(s.arch_lags, p.alpha, lag); };
  const auto beta = [&](std::int32_t lag) { return CoefficientAtLag(s.garch_lags, p.beta, lag); };
  // weights[i] = c_(i+1)
  if (G == 1) {
    const double b1 = beta(1);
    for (std::int32_t i = 0; i <= A - 1; ++i) {
      double c = 0;
      for (std::int32_t j = 0; j <= i; ++j) {
        // The power 0 is taken as 1 even when b1 is 0, so alpha(i + 1) always enters its own
        // weight. With b1 = 0.5 and alpha = (0.1, -0.04) the second weight is 0.05 - 0.04 = 0.01:
        // a negative ARCH coefficient can pass.
        const double power = i - j == 0 ? 1.0 : (b1 == 0 ? 0.0 : SafePow(b1, static_cast<double>(i - j)));
        c += alpha(j + 1) * power;
      }
      weights[Index(i)] = c;
    }
  } else if (G == 2) {
    const double b1 = beta(1), b2 = beta(2);
    const double d = b1 * b1 + 4 * b2;
    // Complex roots would make the weights oscillate in sign.
    if (!(d >= 0)) return false;
    const double r = DominantRoot(b1, b2, d);
    if (!(r > 0)) return false;
    double weighted = 0;
    for (std::int32_t k = 1; k <= A; ++k) weighted += alpha(k) * std::pow(r, -(k - 1));
    // The dominant root governs the distant weights, and this sum gives their sign, so the loop
    // below needs to reach only c_(A+1).
    if (!(weighted > 0)) return false;
    double previous = 0, older = 0;  // c_i, c_(i-1)
    for (std::int32_t i = 0; i <= A; ++i) {
      const double c = b1 * previous + b2 * older + alpha(i + 1);
      weights[Index(i)] = c;
      older = previous;
      previous = c;
    }
  } else {
    weights[0] = alpha(1);
    for (std::int32_t i = 1; i <= N; ++i) {
      double c = alpha(i + 1);
      // The bound min(i, G) stops the recursion at weights[0]; earlier weights count as zero.
      for (std::int32_t j = 1; j <= std::min(i, G); ++j) c += beta(j) * weights[Index(i - j)];
      weights[Index(i)] = c;
    }
  }
  // Entries before `first` are written but not tested.
  for (std::int32_t i = first; i <= N; ++i) {
    if (!(weights[Index(i)] >= 0)) return false;
  }
  return true;
}

}  // namespace kestrel::variance
