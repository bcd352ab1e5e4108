#include "host/output/graphs/graph_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace nuvhost::graphs {

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
constexpr int kFewestBins = 5;
constexpr int kMostBins = 50;
constexpr double kBlomOffset = 0.375;
constexpr double kBlomSpread = 0.25;
constexpr int kGammaIterations = 500;
constexpr double kGammaTolerance = 1e-15;

double GraphMean(std::span<const double> values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? kNoValue : sum / static_cast<double>(values.size());
}

double SampleSd(std::span<const double> values, double mean) {
  if (values.size() < 2) return kNoValue;
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

// P(a, x) by its series, for x < a + 1.
double LowerGammaSeries(double a, double x) {
  double term = 1 / a, sum = term;
  for (int n = 1; n < kGammaIterations; ++n) {
    term *= x / (a + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * kGammaTolerance) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Q(a, x) by its continued fraction (modified Lentz), for x >= a + 1.
double UpperGammaFraction(double a, double x) {
  const double tiny = std::numeric_limits<double>::min() / kGammaTolerance;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < kGammaIterations; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < kGammaTolerance) break;
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

}  // namespace

bool IsAbsent(double value) { return std::isnan(value) || std::isinf(value); }

std::vector<double> StudentizedResiduals(std::span<const double> residual, std::span<const double> leverage,
                                         double mse) {
  std::vector<double> out(residual.size(), kNoValue);
  for (std::size_t i = 0; i < residual.size() && i < leverage.size(); ++i) {
    const double e = residual[i], h = leverage[i];
    if (IsAbsent(e) || IsAbsent(h) || h >= 1 || !(mse > 0)) continue;
    out[i] = e / std::sqrt(mse * (1 - h));
  }
  return out;
}

std::vector<double> CooksDistance(std::span<const double> residual, std::span<const double> leverage,
                                  double mse, double parameters) {
  std::vector<double> r = StudentizedResiduals(residual, leverage, mse);
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (IsAbsent(r[i]) || !(parameters > 0)) {
      r[i] = kNoValue;
      continue;
    }
    const double h = leverage[i];
    r[i] = r[i] * r[i] * h / (parameters * (1 - h));
  }
  return r;
}

std::vector<double> StandardizedResiduals(std::span<const double> residual, double mse) {
  std::vector<double> out(residual.size(), kNoValue);
  if (!(mse > 0)) return out;
  const double s = std::sqrt(mse);
  for (std::size_t i = 0; i < residual.size(); ++i) {
    if (!IsAbsent(residual[i])) out[i] = residual[i] / s;
  }
  return out;
}

double NormalDensity(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi); }

// Acklam's rational approximation, then one Halley step on the
// distribution function (erfc keeps the tails exact).
double NormalQuantile(double p) {
  if (!(p > 0 && p < 1)) return p == 0 ? -HUGE_VAL : p == 1 ? HUGE_VAL : kNoValue;
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  constexpr double low = 0.02425;
  double x;
  if (p < low) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= 1 - low) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    const double q = std::sqrt(-2 * std::log1p(-p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  // The error of the distribution function, from the nearer tail.
  const double e = p < 0.5 ? NormalCdf(x) - p : (1 - p) - 0.5 * std::erfc(x / std::numbers::sqrt2);
  const double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(0.5 * x * x);
  return x - u / (1 + 0.5 * x * u);
}

double ChiSquareUpperTail(double x, double df) {
  if (!(df > 0) || IsAbsent(x)) return kNoValue;
  if (x <= 0) return 1;
  const double a = 0.5 * df, z = 0.5 * x;
  return z < a + 1 ? 1 - LowerGammaSeries(a, z) : UpperGammaFraction(a, z);
}

std::vector<double> Present(std::span<const double> values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) {
    if (!IsAbsent(v)) out.push_back(v);
  }
  return out;
}

QuantilePairs NormalQuantilePairs(std::span<const double> values) {
  QuantilePairs pairs;
  pairs.sorted = Present(values);
  std::sort(pairs.sorted.begin(), pairs.sorted.end());
  const double n = static_cast<double>(pairs.sorted.size());
  pairs.normal.resize(pairs.sorted.size());
  for (std::size_t i = 0; i < pairs.sorted.size(); ++i) {
    pairs.normal[i] = NormalQuantile((static_cast<double>(i + 1) - kBlomOffset) / (n + kBlomSpread));
  }
  pairs.mean = GraphMean(pairs.sorted);
  pairs.sd = SampleSd(pairs.sorted, pairs.mean);
  return pairs;
}

int HistogramBinCount(std::size_t n) {
  if (n < 2) return kFewestBins;
  const int sturges = static_cast<int>(std::ceil(std::log2(static_cast<double>(n)))) + 1;
  return std::clamp(sturges, kFewestBins, kMostBins);
}

Histogram BinValues(std::span<const double> values) {
  Histogram histogram;
  const std::vector<double> present = Present(values);
  if (present.empty()) return histogram;
  const auto [low, high] = std::minmax_element(present.begin(), present.end());
  const int bins = HistogramBinCount(present.size());
  histogram.start = *low;
  histogram.width = *high > *low ? (*high - *low) / bins : 1.0;
  histogram.counts.assign(static_cast<std::size_t>(bins), 0);
  for (double v : present) {
    const auto k = static_cast<std::ptrdiff_t>(std::floor((v - histogram.start) / histogram.width));
    ++histogram.counts[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, bins - 1))];
  }
  const double n = static_cast<double>(present.size());
  for (std::int64_t count : histogram.counts)
    histogram.percents.push_back(100.0 * static_cast<double>(count) / n);
  histogram.mean = GraphMean(present);
  histogram.sd = SampleSd(present, histogram.mean);
  return histogram;
}

double NormalPercentCurve(const Histogram& histogram, double x) {
  if (!(histogram.sd > 0)) return kNoValue;
  return 100.0 * histogram.width * NormalDensity((x - histogram.mean) / histogram.sd) / histogram.sd;
}

std::vector<double> Autocorrelations(std::span<const double> series, int lags) {
  const std::size_t n = series.size();
  std::vector<double> r;
  if (n == 0 || lags < 0) return r;
  const double mean = GraphMean(series);
  double c0 = 0;
  for (double v : series) c0 += (v - mean) * (v - mean);
  for (int k = 0; k <= lags && static_cast<std::size_t>(k) < n; ++k) {
    double c = 0;
    for (std::size_t t = 0; t + static_cast<std::size_t>(k) < n; ++t) {
      c += (series[t] - mean) * (series[t + static_cast<std::size_t>(k)] - mean);
    }
    r.push_back(c0 > 0 ? c / c0 : kNoValue);
  }
  return r;
}

namespace {
// Yule-Walker coefficients of every order up to p by Durbin-Levinson;
// returns the last order's coefficients and fills the partials.
std::vector<double> DurbinLevinson(std::span<const double> r, std::vector<double>& partials) {
  const int p = static_cast<int>(r.size()) - 1;
  std::vector<double> phi, next;
  partials.clear();
  double v = r.empty() ? kNoValue : r[0];
  for (int k = 1; k <= p; ++k) {
    double numerator = r[static_cast<std::size_t>(k)];
    for (int j = 1; j < k; ++j)
      numerator -= phi[static_cast<std::size_t>(j - 1)] * r[static_cast<std::size_t>(k - j)];
    const double kk = v > 0 ? numerator / v : kNoValue;
    next.assign(static_cast<std::size_t>(k), 0.0);
    for (int j = 1; j < k; ++j) {
      next[static_cast<std::size_t>(j - 1)] = phi[static_cast<std::size_t>(j - 1)] -
                                              kk * phi[static_cast<std::size_t>(k - j - 1)];
    }
    next[static_cast<std::size_t>(k - 1)] = kk;
    phi.swap(next);
    partials.push_back(kk);
    v *= 1 - kk * kk;
  }
  return phi;
}
}  // namespace

std::vector<double> PartialAutocorrelations(std::span<const double> autocorrelations) {
  std::vector<double> partials;
  DurbinLevinson(autocorrelations, partials);
  return partials;
}

std::vector<double> InverseAutocorrelations(std::span<const double> autocorrelations) {
  std::vector<double> partials;
  const std::vector<double> phi = DurbinLevinson(autocorrelations, partials);
  const std::size_t p = phi.size();
  std::vector<double> a(p + 1);
  a[0] = 1;
  for (std::size_t j = 1; j <= p; ++j) a[j] = -phi[j - 1];
  double denominator = 0;
  for (double v : a) denominator += v * v;
  std::vector<double> out;
  for (std::size_t k = 1; k <= p; ++k) {
    double numerator = 0;
    for (std::size_t j = 0; j + k <= p; ++j) numerator += a[j] * a[j + k];
    out.push_back(numerator / denominator);
  }
  return out;
}

std::vector<double> WhiteNoiseLogProbabilities(std::span<const double> autocorrelations, std::size_t n,
                                               int ar_lags) {
  std::vector<double> out;
  double q = 0;
  const double count = static_cast<double>(n);
  for (std::size_t k = 1; k < autocorrelations.size(); ++k) {
    const double r = autocorrelations[k];
    q += r * r / (count - static_cast<double>(k));
    const double df = static_cast<double>(k) - ar_lags;
    if (df < 1 || count <= static_cast<double>(k)) {
      out.push_back(kNoValue);
      continue;
    }
    const double p = ChiSquareUpperTail(count * (count + 2) * q, df);
    out.push_back(p > 0 ? std::max(std::log10(p), kSmallestLogProbability) : kSmallestLogProbability);
  }
  return out;
}

}  // namespace nuvhost::graphs
