/*
 * Computes the KPSS statistic of a residual series and the bandwidths that go with it.
 * ComputeKpssStatistic takes a given bandwidth or asks KpssAutomaticBandwidth, then divides the
 * squared partial sums by a kernel-weighted sum of autocovariances. It applies neither
 * KpssLargestBandwidth nor KpssReplacementBandwidth, so a caller that wants that limit must
 * enforce it first.
 */
#include "diagnostics/kpss_statistic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "distributions/safe_exp_pow.h"

namespace kestrel {

namespace {

constexpr double kTwelvePiSquared = 118.4352528130723;
constexpr double kSixPi = 18.84955592153876;
constexpr double kSchwertScale = 12.0;
constexpr double kSchwertBaseRows = 100.0;
constexpr double kSchwertPower = 0.25;

// sum over t of e_t e_(t+j), pairs with t + j <= n.
double Autocovariance(std::span<const double> e, int j) {
  double sum = 0.0;
  // Adding j to t, rather than taking it from the size, avoids unsigned wraparound; a lag of n or
  // more gives 0.
  for (std::size_t t = 0; t + static_cast<std::size_t>(j) < e.size(); ++t)
    sum += e[t] * e[t + static_cast<std::size_t>(j)];
  return sum;
}

}  // namespace

// Bartlett with bandwidth 4 gives lag 1 the weight 0.8 and lag 4 the weight 0.2. The quadratic
// spectral form divides by j and by the bandwidth, so both must be at least 1.
double KpssKernelWeight(KpssKernel kernel, int j, int bandwidth) {
  if (kernel == KpssKernel::kBartlett) return 1.0 - static_cast<double>(j) / (bandwidth + 1.0);
  const double x = static_cast<double>(j) / bandwidth;
  const double y = kSixPi * x / 5.0;
  return 25.0 * (std::sin(y) / y - std::cos(y)) / (kTwelvePiSquared * x * x);
}

int KpssAutomaticBandwidth(std::span<const double> residuals, KpssKernel kernel) {
  const bool bartlett = kernel == KpssKernel::kBartlett;
  const int n = static_cast<int>(residuals.size());
  const double f = bartlett ? 9.0 : 25.0;
  const double q = bartlett ? 1.0 : 2.0;
  const int preliminary = static_cast<int>(SafePow(n, 2.0 / f));
  double s0 = Autocovariance(residuals, 0);
  double sq = 0.0;
  for (int j = 1; j <= preliminary; ++j) {
    const double g = Autocovariance(residuals, j);
    s0 += 2.0 * g;
    sq += 2.0 * SafePow(j, q) * g;
  }
  // Written as a negation so that a NaN also gives bandwidth 0.
  if (!(s0 > 0.0)) return 0;
  const double c = bartlett ? 1.1447 : 1.3221;
  const double p = bartlett ? 3.0 : 5.0;
  const double ratio = sq / s0;
  // For Bartlett with n = 100 and ratio 0.5, this is 1.1447 * 25^(1/3), about 3.35, so the
  // bandwidth is 3.
  const double b = c * SafePow(n * ratio * ratio, 1.0 / p);
  // Beyond n (and beyond the range of an int) the bandwidth is n.
  return b >= n ? n : static_cast<int>(b);
}

int KpssLargestBandwidth(int n) { return std::max(0, n - 2); }

int KpssReplacementBandwidth(int n) {
  const auto schwert = static_cast<int>(kSchwertScale * SafePow(n / kSchwertBaseRows, kSchwertPower));
  // For n = 5 Schwert's rule gives 5, which is cut to 3.
  return std::clamp(schwert, 0, KpssLargestBandwidth(n));
}

KpssStatistic ComputeKpssStatistic(std::span<const double> residuals, KpssKernel kernel, int bandwidth) {
  KpssStatistic result;
  const int n = static_cast<int>(residuals.size());
  result.bandwidth = bandwidth >= 0 ? bandwidth : KpssAutomaticBandwidth(residuals, kernel);
  const int b = result.bandwidth;
  double w = Autocovariance(residuals, 0);
  // Lags past n - 1 have no pairs. With b = 0 the loop does not run, which keeps the kernel from
  // dividing by zero.
  for (int j = 1; j <= std::min(b, n - 1); ++j) {
    w += 2.0 * KpssKernelWeight(kernel, j, b) * Autocovariance(residuals, j);
  }
  double partial = 0.0;
  double sum_squares = 0.0;
  for (double e : residuals) {
    partial += e;
    sum_squares += partial * partial;
  }
  // w is a sum not yet divided by n, so one more division gives the n^2. Residuals 1, -1, 1, -1
  // with bandwidth 0 give 2 / 4 / 4 = 0.125.
  result.eta = sum_squares / w / n;
  return result;
}

}  // namespace kestrel
