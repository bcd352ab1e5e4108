/*
 * Computes Dickey-Fuller, GLS-detrended and KPSS statistics from one series at a time, keeping no
 * state between calls. The regression-based statistics accumulate the upper triangle of a
 * cross-product matrix whose last column is the dependent variable, then read coefficients and the
 * sum of squared errors off its Cholesky factor, so no design matrix is stored. KpssEta needs the
 * residuals themselves and orthogonalises whole columns in the caller's work buffer instead. A
 * singular moment matrix shows up as NaN or a cleared ok flag, not as an exception.
 */
#include "tools/unit_root/null_statistics.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

namespace unitroot {

namespace {

// Four covers the widest case, the Dickey-Fuller trend regression: constant, trend, lagged level
// and difference.
constexpr int kLargestMoments = 4;
constexpr double kErsMeanC = -7.0;
constexpr double kErsTrendC = -13.5;

// Upper Cholesky factor of a small symmetric moment matrix, in place
// (row-major, order m). False when a pivot is not positive.
bool CholeskyInPlace(std::array<double, kLargestMoments * kLargestMoments>& a, int m) {
  // Row j of the factor R (R'R = a) overwrites row j of a, using the finished rows above it. Only
  // the upper triangle is read or written, so callers need not fill the lower one.
  for (int j = 0; j < m; ++j) {
    double pivot = a[j * m + j];
    for (int k = 0; k < j; ++k) pivot -= a[k * m + j] * a[k * m + j];
    // Written as a negation so that a NaN pivot is refused as well.
    if (!(pivot > 0.0)) return false;
    const double r = std::sqrt(pivot);
    a[j * m + j] = r;
    for (int i = j + 1; i < m; ++i) {
      double v = a[j * m + i];
      for (int k = 0; k < j; ++k) v -= a[k * m + j] * a[k * m + i];
      a[j * m + i] = v / r;
    }
  }
  return true;
}

// Regression of the last column of a moment matrix on the others (the last
// of which is the lagged level): its coefficient, t statistic and the SSE.
struct LastRegressorFit {
  double coefficient = std::numeric_limits<double>::quiet_NaN();
  double t_statistic = std::numeric_limits<double>::quiet_NaN();
  double sse = std::numeric_limits<double>::quiet_NaN();
};

// Takes the moments by value because the factorisation overwrites them. If it fails, the fit keeps
// its NaN defaults.
LastRegressorFit FitLastRegressor(std::array<double, kLargestMoments * kLargestMoments> moments, int m,
                                  int observations) {
  LastRegressorFit fit;
  if (!CholeskyInPlace(moments, m)) return fit;
  const int p = m - 1;
  const double r_level = moments[(p - 1) * m + (p - 1)];
  const double r_cross = moments[(p - 1) * m + p];
  // The dependent column's own diagonal entry is what the regressors leave unexplained, so its
  // square is the SSE.
  fit.sse = moments[p * m + p] * moments[p * m + p];
  fit.coefficient = r_cross / r_level;
  const double s = std::sqrt(fit.sse / (observations - p));
  // The coefficient's standard error is s / r_level, so r_level cancels from the ratio.
  fit.t_statistic = r_cross / s;
  return fit;
}

struct GlsFit {
  double sse = 0.0;
  double beta[2] = {0.0, 0.0};
  bool ok = false;
};

// GLS regression of y on Z = (1) or (1, t) after quasi-differencing with
// alpha: yq(1) = y(1), yq(t) = y(t) - alpha y(t-1), the same for Z.
GlsFit QuasiDifferencedFit(std::span<const double> y, int terms, double alpha) {
  const int m = terms + 1;
  std::array<double, kLargestMoments * kLargestMoments> a{};
  double row[3];
  for (std::size_t t = 0; t < y.size(); ++t) {
    const double time = static_cast<double>(t + 1);
    const bool first = t == 0;
    // The first row is not differenced. With alpha = 1 it is the only row where the constant is
    // nonzero, and without it the matrix would be singular.
    row[0] = first ? 1.0 : 1.0 - alpha;
    if (terms == 2) row[1] = first ? 1.0 : time - alpha * (time - 1.0);
    row[terms] = first ? y[0] : y[t] - alpha * y[t - 1];
    for (int i = 0; i < m; ++i)
      for (int j = i; j < m; ++j) a[i * m + j] += row[i] * row[j];
  }
  GlsFit fit;
  if (!CholeskyInPlace(a, m)) return fit;
  fit.sse = a[terms * m + terms] * a[terms * m + terms];
  // Back substitution from the last term up, since beta[0] depends on beta[1] when there is a
  // trend.
  for (int i = terms - 1; i >= 0; --i) {
    double v = a[i * m + terms];
    for (int k = i + 1; k < terms; ++k) v -= a[i * m + k] * fit.beta[k];
    fit.beta[i] = v / a[i * m + i];
  }
  fit.ok = true;
  return fit;
}

}  // namespace

DfStatistics DickeyFuller(std::span<const double> levels, DfCase df_case) {
  assert(levels.size() >= 3);
  const std::size_t n = levels.size() - 1;
  const int terms = static_cast<int>(df_case);
  std::array<double, kLargestMoments * kLargestMoments> a{};
  const int m = terms + 2;
  // Centring makes the trend sum to zero (n = 5 gives -2 to 2), which keeps it orthogonal to the
  // constant. As the constant is in the regression too, the level's coefficient is unaffected.
  const double centre = 0.5 * (static_cast<double>(n) + 1.0);
  double row[kLargestMoments];
  for (std::size_t t = 1; t <= n; ++t) {
    int c = 0;
    if (terms >= 1) row[c++] = 1.0;
    if (terms >= 2) row[c++] = static_cast<double>(t) - centre;
    row[c++] = levels[t - 1];
    row[c++] = levels[t] - levels[t - 1];
    for (int i = 0; i < m; ++i)
      for (int j = i; j < m; ++j) a[i * m + j] += row[i] * row[j];
  }
  // A singular matrix makes both statistics NaN, and QuantilesOf leaves non-finite draws out of
  // its count.
  const LastRegressorFit fit = FitLastRegressor(a, m, static_cast<int>(n));
  return {static_cast<double>(n) * fit.coefficient, fit.t_statistic};
}

GlsStatistics GlsDetrendedStatistics(std::span<const double> series, GlsCase gls_case,
                                     std::span<double> work) {
  const std::size_t big_t = series.size();
  assert(big_t >= 5 && work.size() >= big_t);
  const int terms = static_cast<int>(gls_case);
  const double c_bar = gls_case == GlsCase::kSingleMean ? kErsMeanC : kErsTrendC;
  // For T = 100, alpha is 0.93 with a single mean and 0.865 with a trend.
  const double alpha = 1.0 + c_bar / static_cast<double>(big_t);
  const GlsFit at_alpha = QuasiDifferencedFit(series, terms, alpha);
  const GlsFit at_one = QuasiDifferencedFit(series, terms, 1.0);

  std::span<double> detrended = work.first(big_t);
  for (std::size_t t = 0; t < big_t; ++t) {
    double fitted = at_alpha.beta[0];
    // The time index must start at 1, as in QuasiDifferencedFit, for beta to apply to the
    // undifferenced series.
    if (terms == 2) fitted += at_alpha.beta[1] * static_cast<double>(t + 1);
    detrended[t] = series[t] - fitted;
  }

  // DF regression of the detrended series, no deterministic terms, lag 0.
  std::array<double, kLargestMoments * kLargestMoments> a{};
  double sum_lag_squares = 0.0;
  for (std::size_t t = 1; t < big_t; ++t) {
    const double x = detrended[t - 1];
    const double d = detrended[t] - detrended[t - 1];
    // Row-major entries of a 2 by 2 matrix; index 2 is the lower triangle, which the factorisation
    // does not read.
    a[0] += x * x;
    a[1] += x * d;
    a[3] += d * d;
    sum_lag_squares += x * x;
  }
  const int observations = static_cast<int>(big_t) - 1;
  const LastRegressorFit df_gls = FitLastRegressor(a, 2, observations);

  // The intercept-ADF regression of the raw series (lag 0): ERS's variance.
  std::array<double, kLargestMoments * kLargestMoments> b{};
  for (std::size_t t = 1; t < big_t; ++t) {
    const double row[3] = {1.0, series[t - 1], series[t] - series[t - 1]};
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) b[i * 3 + j] += row[i] * row[j];
  }
  const LastRegressorFit ers_adf = FitLastRegressor(b, 3, observations);
  // The constant and the lagged level cost two degrees of freedom here, whereas s2_ar below
  // divides by the full number of differences.
  const double ers_variance = ers_adf.sse / (observations - 2);

  GlsStatistics out;
  const double s2_ar = df_gls.sse / observations;
  const double t1 = static_cast<double>(observations);
  const double y_last = detrended[big_t - 1];
  // Both P_T variants share this numerator and differ only in the variance that scales it.
  const double point_optimal_numerator = at_alpha.sse - alpha * at_one.sse;
  out.df_gls = df_gls.t_statistic;
  out.pt_ers = point_optimal_numerator / ers_variance;
  out.pt_ng_perron = point_optimal_numerator / s2_ar;
  out.msb = std::sqrt(sum_lag_squares / s2_ar) / t1;
  out.mza = (y_last * y_last / t1 - s2_ar) / (2.0 * sum_lag_squares / (t1 * t1));
  out.mzt = out.msb * out.mza;
  const double level_term = c_bar * c_bar * sum_lag_squares / (t1 * t1);
  const double end_term = y_last * y_last / t1;
  // The sum of squares and the squared end value are weighted 49 and 7 with a single mean, 182.25
  // and 14.5 with a trend.
  out.mpt = gls_case == GlsCase::kSingleMean ? (level_term - c_bar * end_term) / s2_ar
                                             : (level_term + (1.0 - c_bar) * end_term) / s2_ar;
  // A failed fit leaves its beta and SSE at zero, so everything derived from them is replaced as a
  // whole.
  if (!at_alpha.ok || !at_one.ok) out = GlsStatistics{};
  return out;
}

double KpssEta(std::span<const double> errors, std::span<const std::span<const double>> regressors,
               KpssCase kpss_case, std::span<double> work) {
  const std::size_t n = errors.size();
  // The enum starts at 1, so this gives 0, 1 or 2 deterministic columns.
  const std::size_t terms = static_cast<std::size_t>(kpss_case) - 1;
  const std::size_t columns = terms + regressors.size();
  assert(work.size() >= (columns + 1) * n);
  // The buffer holds consecutive columns of n values: deterministic terms, regressors, then the
  // residual. Copying the inputs there leaves the caller's data unchanged.
  auto column = [&](std::size_t j) { return work.subspan(j * n, n); };
  for (std::size_t t = 0; t < n; ++t) {
    if (terms >= 1) column(0)[t] = 1.0;
    if (terms >= 2) column(1)[t] = static_cast<double>(t + 1);
  }
  for (std::size_t j = 0; j < regressors.size(); ++j) {
    std::span<double> target = column(terms + j);
    for (std::size_t t = 0; t < n; ++t) target[t] = regressors[j][t];
  }
  std::span<double> residual = column(columns);
  for (std::size_t t = 0; t < n; ++t) residual[t] = errors[t];
  // Modified Gram-Schmidt: each column made orthonormal to the ones before,
  // then removed from the residual.
  for (std::size_t j = 0; j < columns; ++j) {
    std::span<double> q = column(j);
    double norm2 = 0.0;
    for (double v : q) norm2 += v * v;
    const double inv = 1.0 / std::sqrt(norm2);
    for (double& v : q) v *= inv;
    // The bound includes the residual's slot. Each dot product uses the already reduced column,
    // which limits rounding error when columns are nearly collinear.
    for (std::size_t k = j + 1; k <= columns; ++k) {
      std::span<double> other = column(k);
      double dot = 0.0;
      for (std::size_t t = 0; t < n; ++t) dot += q[t] * other[t];
      for (std::size_t t = 0; t < n; ++t) other[t] -= dot * q[t];
    }
  }
  double partial = 0.0, sum_partial_squares = 0.0, sum_squares = 0.0;
  for (double e : residual) {
    partial += e;
    sum_partial_squares += partial * partial;
    sum_squares += e * e;
  }
  // The mean square is sum_squares / n, so one n of the usual n squared cancels. Errors 1, -1
  // without regressors give partial sums 1, 0 and eta = 1 / (2 * 2) = 0.25.
  return sum_partial_squares / (static_cast<double>(n) * sum_squares);
}

}  // namespace unitroot
