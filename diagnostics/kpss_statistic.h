#pragma once
// The KPSS stationarity statistic of a residual series: the sum of squared
// partial sums over n^2 times a kernel estimate of the long-run variance
// (Bartlett or quadratic spectral), with a given bandwidth or the
// Newey-West automatic one.
#include <span>

namespace kestrel {

enum class KpssKernel { kBartlett, kQuadraticSpectral };

struct KpssStatistic {
  double eta = 0;     // not finite when the long-run variance is 0
  int bandwidth = 0;  // the bandwidth used
};

// Newey-West automatic bandwidth: preliminary lag trunc(n^(2/9)) (Bartlett)
// or trunc(n^(2/25)) (quadratic spectral), then trunc(c (n (Sq/S0)^2)^(1/p))
// with (c, p) = (1.1447, 3) or (1.3221, 5), at most n; 0 when S0 <= 0.
int KpssAutomaticBandwidth(std::span<const double> residuals, KpssKernel kernel);

// Kernel weight of lag j for bandwidth b (j <= b).
double KpssKernelWeight(KpssKernel kernel, int j, int bandwidth);

// The largest bandwidth the test allows on n residuals: n - 2. From n - 1
// on, the Bartlett estimate of the long-run variance is a fixed multiple of
// the sum of squared partial sums (least-squares residuals with a mean sum
// to zero), so eta would be the same number whatever the series.
int KpssLargestBandwidth(int n);
// What replaces a bandwidth beyond that: Schwert's trunc(12 (n/100)^(1/4)),
// at most n - 2.
int KpssReplacementBandwidth(int n);

// eta for a bandwidth >= 0, or the automatic one when bandwidth < 0.
KpssStatistic ComputeKpssStatistic(std::span<const double> residuals, KpssKernel kernel, int bandwidth);

}  // namespace kestrel
