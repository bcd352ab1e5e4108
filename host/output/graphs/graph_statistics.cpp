/*
 * Computes the numbers behind fit-diagnostics graphs from plain spans of doubles, with no state
 * kept between calls. What cannot be computed becomes NaN instead of an error, so results stay
 * aligned with their rows or lags. The row statistics build on one another, and the Q-Q and
 * histogram functions first drop missing values through Present. The lag functions form a chain:
 * Autocorrelations yields a vector starting at lag 0, and the partial, inverse and white-noise
 * functions take that vector as input.
 */
#include "host/output/graphs/graph_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

namespace nuvhost::graphs {

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
constexpr int kFewestBins = 5;
constexpr int kMostBins = 50;
constexpr double kBlomOffset = 0.375;
constexpr double kBlomSpread = 0.25;

// A graph is drawn, never aborted: an argument outside a distribution's
// domain gives NaN (not drawn) and an overflow the infinity, where Boost's
// default would throw.
using DrawingPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

double GraphMean(std::span<const double> values) {
  double sum = 0;
  for (double v : values) sum += v;
  // The sum is not filtered, so a single NaN among the values makes the mean NaN.
  return values.empty() ? kNoValue : sum / static_cast<double>(values.size());
}

double SampleSd(std::span<const double> values, double mean) {
  // The n - 1 divisor needs at least two values.
  if (values.size() < 2) return kNoValue;
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

}  // namespace

RowStatistic StudentizedResiduals(std::span<const double> residual, std::span<const double> leverage,
                                  double mse) {
  RowStatistic out(residual.size(), kNoValue);
  // Rows beyond the shorter span keep the NaN they were filled with.
  for (std::size_t i = 0; i < residual.size() && i < leverage.size(); ++i) {
    const double e = residual[i], h = leverage[i];
    // Written as !(mse > 0) so that a NaN mse is skipped as well. With e = 2, h = 0.75 and mse = 4
    // the row gives 2 / sqrt(4 * 0.25) = 2.
    if (IsAbsent(e) || IsAbsent(h) || h >= 1 || !(mse > 0)) continue;
    out[i] = e / std::sqrt(mse * (1 - h));
  }
  return out;
}

RowStatistic CooksDistance(std::span<const double> residual, std::span<const double> leverage, double mse,
                           double parameters) {
  RowStatistic r = StudentizedResiduals(residual, leverage, mse);
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (IsAbsent(r[i]) || !(parameters > 0)) {
      r[i] = kNoValue;
      continue;
    }
    // A residual that is present proves that row i has a leverage and that it is below 1, so
    // neither the index nor the division needs its own check. With r = 2, h = 0.75 and 3
    // parameters, D = 4 * 0.75 / (3 * 0.25) = 4.
    const double h = leverage[i];
    r[i] = r[i] * r[i] * h / (parameters * (1 - h));
  }
  return r;
}

RowStatistic StandardizedResiduals(std::span<const double> residual, std::span<const double> error_variance,
                                   double mse) {
  RowStatistic out(residual.size(), kNoValue);
  const bool per_row = !error_variance.empty();
  for (std::size_t i = 0; i < residual.size(); ++i) {
    // mse stands in only when there are no variances at all; a row past the end of a shorter span
    // gets NaN, not mse.
    const double v = per_row ? (i < error_variance.size() ? error_variance[i] : kNoValue) : mse;
    if (!IsAbsent(residual[i]) && !IsAbsent(v) && v > 0) out[i] = residual[i] / std::sqrt(v);
  }
  return out;
}

double NormalDensity(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi); }

double NormalQuantile(double p) {
  // The ends are answered here, before Boost is asked; a NaN p fails every comparison and comes
  // out as NaN.
  if (!(p > 0 && p < 1)) return p == 0 ? -HUGE_VAL : p == 1 ? HUGE_VAL : kNoValue;
  return boost::math::quantile(boost::math::normal_distribution<double, DrawingPolicy>(), p);
}

double ChiSquareUpperTail(double x, double df) {
  if (!(df > 0) || IsAbsent(x)) return kNoValue;
  if (x <= 0) return 1;
  return boost::math::cdf(
      boost::math::complement(boost::math::chi_squared_distribution<double, DrawingPolicy>(df), x));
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
  // Sorting needs the NaNs gone, because they have no consistent order under operator<.
  std::sort(pairs.sorted.begin(), pairs.sorted.end());
  const double n = static_cast<double>(pairs.sorted.size());
  pairs.normal.resize(pairs.sorted.size());
  for (std::size_t i = 0; i < pairs.sorted.size(); ++i) {
    // The offsets keep each position strictly between 0 and 1, so the quantiles are finite. Three
    // values get 0.625 / 3.25 = 0.19, 0.5 and 0.81, and the middle one maps to 0.
    pairs.normal[i] = NormalQuantile((static_cast<double>(i + 1) - kBlomOffset) / (n + kBlomSpread));
  }
  pairs.mean = GraphMean(pairs.sorted);
  pairs.sd = SampleSd(pairs.sorted, pairs.mean);
  return pairs;
}

int HistogramBinCount(std::size_t n) {
  // Also keeps log2 away from 0, whose infinite result could not be converted to int.
  if (n < 2) return kFewestBins;
  // For n = 100, log2 is 6.64, rounded up to 7, which gives 8 bins.
  const int sturges = static_cast<int>(std::ceil(std::log2(static_cast<double>(n)))) + 1;
  return std::clamp(sturges, kFewestBins, kMostBins);
}

Histogram BinValues(std::span<const double> values) {
  Histogram histogram;
  const std::vector<double> present = Present(values);
  // Nothing to bin: the counts stay empty and the width 0. The dereferences below need at least
  // one value.
  if (present.empty()) return histogram;
  const auto [low, high] = std::minmax_element(present.begin(), present.end());
  const int bins = HistogramBinCount(present.size());
  histogram.start = *low;
  // Equal values would give width 0 and a division by zero below; with width 1 they all fall in
  // the first bin.
  histogram.width = *high > *low ? (*high - *low) / bins : 1.0;
  histogram.counts.assign(static_cast<std::size_t>(bins), 0);
  for (double v : present) {
    const auto k = static_cast<std::ptrdiff_t>(std::floor((v - histogram.start) / histogram.width));
    // The largest value lands one past the end and is clamped into the last bin. Eleven values
    // from 0 to 10 give 5 bins of width 2, and 10 yields index 5, stored in bin 4.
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
  // Dividing by sd turns the standard density into that of x, and the width turns it into a bin's
  // share. At the mean, with width 0.5 and sd 2, this is 100 * 0.5 * 0.3989 / 2 = 9.97 percent.
  return 100.0 * histogram.width * NormalDensity((x - histogram.mean) / histogram.sd) / histogram.sd;
}

std::vector<double> Autocorrelations(std::span<const double> series, int lags) {
  const std::size_t n = series.size();
  std::vector<double> r;
  if (n == 0 || lags < 0) return r;
  // Missing values are not removed, since that would shift the lags; one of them makes every
  // result NaN.
  const double mean = GraphMean(series);
  double c0 = 0;
  for (double v : series) c0 += (v - mean) * (v - mean);
  // A lag of n or more has no pairs, so the result can be shorter than lags + 1.
  const std::size_t last_lag = std::min(static_cast<std::size_t>(lags), n - 1);
  // Several lags in one pass over the series: each lag's sum still adds its
  // products in row order (the same value to the last bit), but the sums no
  // longer wait on one another, and the series is read once per group of
  // lags instead of once per lag.
  constexpr std::size_t kLagsPerPass = 4;
  for (std::size_t first = 0; first <= last_lag; first += kLagsPerPass) {
    const std::size_t count = std::min(kLagsPerPass, last_lag - first + 1);
    std::array<double, kLagsPerPass> c{};
    // Rows that every lag of the group reaches, then each lag's own tail.
    const std::size_t shared_end = n - (first + count - 1);
    for (std::size_t t = 0; t < shared_end; ++t) {
      const double centred = series[t] - mean;
      for (std::size_t j = 0; j < kLagsPerPass; ++j) {
        // The test on count keeps a short last group from reading past the end of the series.
        if (j < count) c[j] += centred * (series[t + first + j] - mean);
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t t = shared_end; t + first + j < n; ++t) {
        c[j] += (series[t] - mean) * (series[t + first + j] - mean);
      }
      // The divisor n of both sums cancels, so it is left out. A constant series has c0 = 0 and no
      // correlation to show.
      r.push_back(c0 > 0 ? c[j] / c0 : kNoValue);
    }
  }
  return r;
}

namespace {
// Yule-Walker coefficients of every order up to p by Durbin-Levinson;
// returns the last order's coefficients and fills the partials.
std::vector<double> DurbinLevinson(std::span<const double> r, std::vector<double>& partials) {
  // Element 0 is lag 0, so the order is one less than the size; an empty input gives -1 and skips
  // the loop.
  const int p = static_cast<int>(r.size()) - 1;
  std::vector<double> phi, next;
  partials.clear();
  // v is the prediction variance left after the current order, relative to r[0].
  double v = r.empty() ? kNoValue : r[0];
  for (int k = 1; k <= p; ++k) {
    double numerator = r[static_cast<std::size_t>(k)];
    for (int j = 1; j < k; ++j)
      numerator -= phi[static_cast<std::size_t>(j - 1)] * r[static_cast<std::size_t>(k - j)];
    // Once v is no longer positive, this NaN spreads to v and to all higher orders.
    const double kk = v > 0 ? numerator / v : kNoValue;
    next.assign(static_cast<std::size_t>(k), 0.0);
    for (int j = 1; j < k; ++j) {
      // Each new coefficient mixes the old ones from both ends, so phi must stay intact until the
      // swap. For r = 1, 0.5, 0.4, order 1 gives 0.5 and v = 0.75; order 2 gives 0.15 / 0.75 = 0.2
      // and changes the first coefficient to 0.5 - 0.2 * 0.5 = 0.4.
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
  // The leading 1 also keeps the denominator at 1 or more. Coefficients 0.4 and 0.2 make a = 1,
  // -0.4, -0.2, with denominator 1.2 and a lag 1 value of (-0.4 + 0.08) / 1.2 = -0.27.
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
    // Added before the check below, because lags without a probability of their own still count in
    // the sums of later lags.
    q += r * r / (count - static_cast<double>(k));
    const double df = static_cast<double>(k) - ar_lags;
    // With ar_lags = 2, lags 1 and 2 give NaN and lag 3 is the first with a degree of freedom.
    if (df < 1 || count <= static_cast<double>(k)) {
      out.push_back(kNoValue);
      continue;
    }
    const double p = ChiSquareUpperTail(count * (count + 2) * q, df);
    // A probability of 0 has no finite logarithm and is set to the floor; 1e-20 is raised from -20
    // to -16.
    out.push_back(p > 0 ? std::max(std::log10(p), kSmallestLogProbability) : kSmallestLogProbability);
  }
  return out;
}

}  // namespace nuvhost::graphs
