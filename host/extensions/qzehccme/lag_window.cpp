/*
 * Chooses a bandwidth for a kernel lag window and turns it into the weights w_0 .. w_J that the
 * lag-window sum takes. The bandwidth comes either from the score rows, by the two plug-in rules,
 * or from the row count alone; LagWeights then divides each lag by it and evaluates KernelWeight.
 * The plug-in rules are templates over the row source, so a formed series and score products go
 * through the same arithmetic. They return NaN when the data determine no bandwidth, and
 * LagWeights answers NaN with lag 0 alone. Nothing is kept between calls.
 */
#include "host/extensions/qzehccme/lag_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "interface/covariance_request.h"

namespace nuvhost::qzehccme {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Andrews (1991), bandwidth constants of (6.2).
constexpr double kBartlettConstant = 1.1447;
constexpr double kParzenConstant = 2.6614;
constexpr double kTukeyHanningConstant = 1.7462;
constexpr double kQuadraticSpectralConstant = 1.3221;
constexpr double kTruncatedConstant = 0.6611;

// The default branch serves the truncated kernel and also any unknown code, so callers must check
// the code beforehand.
double AndrewsConstant(int kernel) {
  switch (kernel) {
    case nuv::kHacKernelBartlett:
      return kBartlettConstant;
    case nuv::kHacKernelParzen:
      return kParzenConstant;
    case nuv::kHacKernelTukeyHanning:
      return kTukeyHanningConstant;
    case nuv::kHacKernelQuadraticSpectral:
      return kQuadraticSpectralConstant;
    default:
      return kTruncatedConstant;
  }
}

// Characteristic exponent q of the kernel as the plug-in formulas use it.
int Exponent(int kernel) { return kernel == nuv::kHacKernelBartlett ? 1 : 2; }

// Growth rate of the pilot lag count in NeweyWest94Of, applied to n / 100.
double PilotExponent(int kernel) {
  if (kernel == nuv::kHacKernelBartlett) return 2.0 / 9.0;
  if (kernel == nuv::kHacKernelQuadraticSpectral) return 2.0 / 25.0;
  return 4.0 / 25.0;
}

// Bounds the absolute quadratic spectral weight: |sin z / z - cos z| is at most 1 / z + 1. Unlike
// the weight, which oscillates, it falls steadily in |x|, which the bisection in LagWeights relies
// on. x must not be zero.
double QuadraticSpectralEnvelope(double x) {
  const double z = 6.0 * kPi * std::fabs(x) / 5.0;
  return 25.0 / (12.0 * kPi * kPi * x * x) * (1.0 / z + 1.0);
}

// The sizes of a series or of score products.
std::int64_t SeriesRows(const Series& v) { return v.rows; }
std::int64_t SeriesRows(const ScoreProducts& v) { return v.count; }
int SeriesColumns(const Series& v) { return v.cols; }
int SeriesColumns(const ScoreProducts& v) { return v.p; }

// Fits an AR(1) without intercept to each column of nonzero weight, then pools the fits into one
// ratio. Two passes are needed because the residuals require the finished rho.
template <class Source>
double Andrews91Of(const Source& v, std::span<const double> column_weights, int kernel) {
  const std::span<const double> w = column_weights;
  const int p = SeriesColumns(v);
  const std::int64_t n_rows = SeriesRows(v);
  // Every weighted column's AR(1) sums in one pass over the rows (row by
  // row, so streamed score rows are read once a pass); each column's sums
  // still take their terms in row order.
  std::vector<int> counted;
  for (int a = 0; a < p; ++a) {
    if (w[static_cast<std::size_t>(a)] != 0.0) counted.push_back(a);
  }
  std::vector<double> lagged(counted.size(), 0.0), cross(counted.size(), 0.0), sse(counted.size(), 0.0);
  for (std::int64_t t = 1; t < n_rows; ++t) {
    for (std::size_t k = 0; k < counted.size(); ++k) {
      const double x0 = v.Value(t - 1, counted[k]), x1 = v.Value(t, counted[k]);
      lagged[k] += x0 * x0;
      cross[k] += x1 * x0;
    }
  }
  std::vector<double> rho(counted.size(), 0.0);
  for (std::size_t k = 0; k < counted.size(); ++k) {
    if (lagged[k] > 0.0) rho[k] = cross[k] / lagged[k];
  }
  for (std::int64_t t = 1; t < n_rows; ++t) {
    for (std::size_t k = 0; k < counted.size(); ++k) {
      // A column whose lagged squares sum to zero has no slope; it is left out here and in the
      // pooling below. With fewer than two rows that holds for every column, and the result is
      // NaN.
      if (!(lagged[k] > 0.0)) continue;
      const double x0 = v.Value(t - 1, counted[k]);
      const double u = v.Value(t, counted[k]) - rho[k] * x0;
      sse[k] += u * u;
    }
  }
  double alpha1_top = 0.0, alpha2_top = 0.0, bottom = 0.0;
  for (std::size_t k = 0; k < counted.size(); ++k) {
    if (!(lagged[k] > 0.0)) continue;
    const double s2 = sse[k] / static_cast<double>(n_rows - 1);
    const double s4 = s2 * s2;
    const double one_minus = 1.0 - rho[k];
    const double weight = w[static_cast<std::size_t>(counted[k])];
    // With a single column, weight and s4 cancel: rho = 0.5 gives alpha1 / bottom = 1 / (0.25 *
    // 2.25) = 1.78, so Bartlett at n = 100 yields 1.1447 * cbrt(177.8), about 6.44.
    alpha1_top += weight * 4.0 * rho[k] * rho[k] * s4 /
                  (std::pow(one_minus, 6) * (1.0 + rho[k]) * (1.0 + rho[k]));
    alpha2_top += weight * 4.0 * rho[k] * rho[k] * s4 / std::pow(one_minus, 8);
    bottom += weight * s4 / std::pow(one_minus, 4);
  }
  // A rho of exactly 1 makes the divisions above infinite or NaN, and both are caught here.
  if (!(bottom > 0.0) || !std::isfinite(bottom)) return kNan;
  const double n = static_cast<double>(SeriesRows(v));
  const double b = kernel == nuv::kHacKernelBartlett
                       ? AndrewsConstant(kernel) * std::cbrt(alpha1_top / bottom * n)
                       : AndrewsConstant(kernel) * std::pow(alpha2_top / bottom * n, 0.2);
  return std::isfinite(b) ? b : kNan;
}

// Collapses each row to the scalar w'v_t, then estimates the bandwidth from that series'
// autocovariances up to a pilot lag.
template <class Source>
double NeweyWest94Of(const Source& v, std::span<const double> column_weights, int kernel, double c) {
  const std::span<const double> w = column_weights;
  const double n = static_cast<double>(SeriesRows(v));
  // For Bartlett with c = 4 and n = 400, 4 * 4^(2/9) = 5.44 gives 5 pilot lags. The upper clamp
  // keeps every pilot lag inside the series.
  const std::int64_t pilot = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor(c * std::pow(n / 100.0, PilotExponent(kernel)))), 0,
      SeriesRows(v) - 1);
  std::vector<double> s(static_cast<std::size_t>(SeriesRows(v)), 0.0);
  for (std::int64_t t = 0; t < SeriesRows(v); ++t) {
    double sum = 0.0;
    for (int a = 0; a < SeriesColumns(v); ++a) sum += w[static_cast<std::size_t>(a)] * v.Value(t, a);
    s[static_cast<std::size_t>(t)] = sum;
  }
  const int q = Exponent(kernel);
  double s0 = 0.0, sq = 0.0;
  for (std::int64_t j = 0; j <= pilot; ++j) {
    double sigma = 0.0;
    for (std::int64_t t = j; t < SeriesRows(v); ++t)
      sigma += s[static_cast<std::size_t>(t)] * s[static_cast<std::size_t>(t - j)];
    // The divisor is n at every lag, not the n - j terms actually summed.
    sigma /= n;
    if (j == 0) {
      s0 += sigma;
    } else {
      s0 += 2.0 * sigma;
      // The factor 2 counts lags j and -j together. With no pilot lags sq stays 0, so the
      // bandwidth is 0 rather than NaN.
      sq += 2.0 * std::pow(static_cast<double>(j), q) * sigma;
    }
  }
  // The paper squares the ratio, so a negative truncated pilot s0 (possible
  // in a finite sample) still gives a bandwidth; a zero one gives none.
  if (s0 == 0.0 || !std::isfinite(s0)) return kNan;
  // One third for Bartlett, one fifth otherwise. For Bartlett with sq / s0 = 2 and n = 1000, b =
  // 1.1447 * cbrt(4) * 10, about 18.2.
  const double exponent = 1.0 / (2.0 * q + 1.0);
  const double gamma = AndrewsConstant(kernel) * std::pow((sq / s0) * (sq / s0), exponent);
  const double b = gamma * std::pow(n, exponent);
  return std::isfinite(b) ? b : kNan;
}

}  // namespace

// A range test, so it depends on the kernel codes being contiguous between these two ends.
bool IsKnownKernel(int kernel) {
  return kernel >= nuv::kHacKernelTruncated && kernel <= nuv::kHacKernelQuadraticSpectral;
}

double KernelWeight(int kernel, double x) {
  const double a = std::fabs(x);
  switch (kernel) {
    case nuv::kHacKernelTruncated:
      return a <= 1.0 ? 1.0 : 0.0;
    case nuv::kHacKernelBartlett:
      return a <= 1.0 ? 1.0 - a : 0.0;
    case nuv::kHacKernelParzen:
      // The two Parzen pieces meet at a = 0.5, where both give 0.25.
      if (a <= 0.5) return 1.0 - 6.0 * a * a + 6.0 * a * a * a;
      return a <= 1.0 ? 2.0 * (1.0 - a) * (1.0 - a) * (1.0 - a) : 0.0;
    case nuv::kHacKernelTukeyHanning:
      return a <= 1.0 ? 0.5 * (1.0 + std::cos(kPi * a)) : 0.0;
    case nuv::kHacKernelQuadraticSpectral: {
      // The formula below would divide zero by zero here; 1 is its limit. Infinity also needs its
      // own answer, since its sine is NaN.
      if (a == 0.0) return 1.0;
      if (std::isinf(a)) return 0.0;
      const double z = 6.0 * kPi * a / 5.0;
      return 25.0 / (12.0 * kPi * kPi * a * a) * (std::sin(z) / z - std::cos(z));
    }
    default:
      return 0.0;
  }
}

// Element j is the weight of lag j, so the size less one is the largest lag used. A Bartlett
// bandwidth of 4 with no lower bound gives 1, 0.75, 0.5, 0.25, 0; a bound of 0.3 stops after 0.5.
std::vector<double> LagWeights(int kernel, double bandwidth, double lower_bound, std::int64_t rows) {
  std::vector<double> weights{1.0};
  // Written as a negation so that a NaN bandwidth also leaves lag 0 alone.
  if (!(bandwidth > 0.0) || rows <= 1) return weights;
  std::int64_t last = rows - 1;
  // The other kernels vanish beyond the bandwidth. The quadratic spectral one does not, so without
  // a positive bound it keeps every lag up to rows - 1.
  if (kernel != nuv::kHacKernelQuadraticSpectral) {
    last = std::min<std::int64_t>(last, static_cast<std::int64_t>(std::floor(bandwidth)));
  } else if (lower_bound > 0.0) {
    // The envelope falls with the lag: find the last lag where it reaches
    // the bound.
    std::int64_t low = 0, high = last;
    while (low < high) {
      // Rounds up so that low = mid always advances: low 4 and high 5 try 5, where rounding down
      // would retry 4 forever. It also keeps mid at 1 or more, away from the envelope's division
      // by zero.
      const std::int64_t mid = low + (high - low + 1) / 2;
      if (QuadraticSpectralEnvelope(static_cast<double>(mid) / bandwidth) >= lower_bound) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    last = low;
  }
  for (std::int64_t j = 1; j <= last; ++j) {
    const double w = KernelWeight(kernel, static_cast<double>(j) / bandwidth);
    // Stopping at the first small weight is valid only for kernels that never rise again with the
    // lag. Quadratic spectral weights change sign, so small ones inside the envelope's range are
    // kept.
    if (kernel != nuv::kHacKernelQuadraticSpectral && w < lower_bound) break;
    weights.push_back(w);
  }
  return weights;
}

double Andrews91Bandwidth(const Series& v, std::span<const double> column_weights, int kernel) {
  return Andrews91Of(v, column_weights, kernel);
}
double Andrews91Bandwidth(const ScoreProducts& v, std::span<const double> column_weights, int kernel) {
  return Andrews91Of(v, column_weights, kernel);
}
double NeweyWest94Bandwidth(const Series& v, std::span<const double> column_weights, int kernel, double c) {
  return NeweyWest94Of(v, column_weights, kernel, c);
}
double NeweyWest94Bandwidth(const ScoreProducts& v, std::span<const double> column_weights, int kernel,
                            double c) {
  return NeweyWest94Of(v, column_weights, kernel, c);
}

// With gamma 0.75, rate 1/3, constant 0 and 1000 rows this is 7.5, or 7 with integer_part. The
// result is not clamped; zero or less makes LagWeights keep lag 0 only.
double SampleSizeBandwidth(std::int64_t rows, double gamma, double rate, double constant, bool integer_part) {
  const double b = gamma * std::pow(static_cast<double>(rows), rate) + constant;
  return integer_part ? std::floor(b) : b;
}

}  // namespace nuvhost::qzehccme
