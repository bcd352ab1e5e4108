/*
 * Fits the model with given break dates by least squares and derives from that fit the covariance
 * of its estimates and the F statistic. FitBreakModel comes first, because EstimateCovariance and
 * BreakFStatistic read its inverse, residuals and regime sums and must get the same data and break
 * dates. RegimeStarts turns the dates into row ranges, and DesignRow expands a data row to the
 * full width, so the design matrix is never stored whole. BreakFStatistic builds a covariance
 * itself in the simplest case and otherwise calls EstimateCovariance.
 */
#include "host/extensions/qzescbp/break_regression.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace nuvhost::qzescbp {

namespace {

constexpr double kCollinearityTolerance = 1e-10;
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// Design row of t (in regime r) of the model with `regimes` regimes.
void DesignRow(const BreakData& data, int t, int r, int regimes, std::vector<double>& row) {
  // Zeroing the whole row lets callers reuse one buffer across regimes. With p = 1, q = 2 and r =
  // 1 the changing values go to columns 3 and 4, and regime 0's columns 1 and 2 stay zero.
  row.assign(static_cast<std::size_t>(data.p + data.q * regimes), 0.0);
  for (int k = 0; k < data.p; ++k) row[static_cast<std::size_t>(k)] = data.x(t, k);
  const int base = data.p + r * data.q;
  for (int k = 0; k < data.q; ++k) row[static_cast<std::size_t>(base + k)] = data.z(t, k);
}

void AddOuter(Matrix& sum, const std::vector<double>& row, double weight) {
  const int w = sum.rows();
  for (int i = 0; i < w; ++i) {
    const double a = weight * row[static_cast<std::size_t>(i)];
    // A design row is zero in the blocks of all other regimes, so this skips most of the work when
    // there are many breaks.
    if (a == 0.0) continue;
    double* target = sum.row(i);
    for (int j = 0; j < w; ++j) target[j] += a * row[static_cast<std::size_t>(j)];
  }
}

Matrix MomentOfChanging(const BreakData& data, int first, int past_last) {
  Matrix m(data.q, data.q);
  for (int t = first; t < past_last; ++t)
    for (int i = 0; i < data.q; ++i)
      for (int j = 0; j < data.q; ++j) m(i, j) += data.z(t, i) * data.z(t, j);
  return m;
}

}  // namespace

// Each end is the last row of its regime, hence the + 1. Ends 9 and 19 with n = 30 give 0, 10, 20,
// 30, so regime r covers starts[r] up to but not including starts[r + 1]. The ends must be
// ascending.
std::vector<int> RegimeStarts(std::span<const int> ends, int n) {
  std::vector<int> starts;
  starts.reserve(ends.size() + 2);
  starts.push_back(0);
  for (int end : ends) starts.push_back(end + 1);
  starts.push_back(n);
  return starts;
}

// Solves the normal equations: X'X and X'y are summed row by row, X'X is inverted, and the
// estimates are the inverse times X'y. With no ends there is one regime, which gives the model
// without breaks.
BreakFit FitBreakModel(const BreakData& data, std::span<const int> ends) {
  const int regimes = static_cast<int>(ends.size()) + 1;
  const int w = data.p + data.q * regimes;
  const std::vector<int> starts = RegimeStarts(ends, data.n);
  BreakFit fit;
  fit.parameters = w;
  Matrix xtx(w, w);
  std::vector<double> xty(static_cast<std::size_t>(w), 0.0);
  std::vector<double> row;
  for (int r = 0; r < regimes; ++r) {
    for (int t = starts[static_cast<std::size_t>(r)]; t < starts[static_cast<std::size_t>(r) + 1]; ++t) {
      DesignRow(data, t, r, regimes, row);
      AddOuter(xtx, row, 1.0);
      for (int i = 0; i < w; ++i)
        xty[static_cast<std::size_t>(i)] += row[static_cast<std::size_t>(i)] * data.y(t);
    }
  }
  // Every column starts as a candidate. The inversion's result for kept is stored in the fit
  // because the HAC estimator needs the same selection.
  fit.kept.assign(static_cast<std::size_t>(w), 1);
  fit.rank = qzehccme::InvertSemiDefinite(xtx, fit.kept, kCollinearityTolerance, fit.inverse);
  fit.estimates.assign(static_cast<std::size_t>(w), 0.0);
  for (int i = 0; i < w; ++i) {
    double s = 0.0;
    for (int j = 0; j < w; ++j) s += fit.inverse(i, j) * xty[static_cast<std::size_t>(j)];
    fit.estimates[static_cast<std::size_t>(i)] = s;
  }
  // Residuals are taken from the data rows rather than from the cross products, which also yields
  // the sum of squares of each regime that the het_errors forms need.
  fit.residuals.assign(static_cast<std::size_t>(data.n), 0.0);
  fit.regime_ssr.assign(static_cast<std::size_t>(regimes), 0.0);
  for (int r = 0; r < regimes; ++r) {
    for (int t = starts[static_cast<std::size_t>(r)]; t < starts[static_cast<std::size_t>(r) + 1]; ++t) {
      double fitted = 0.0;
      for (int k = 0; k < data.p; ++k) fitted += data.x(t, k) * fit.estimates[static_cast<std::size_t>(k)];
      const int base = data.p + r * data.q;
      for (int k = 0; k < data.q; ++k)
        fitted += data.z(t, k) * fit.estimates[static_cast<std::size_t>(base + k)];
      const double e = data.y(t) - fitted;
      fit.residuals[static_cast<std::size_t>(t)] = e;
      fit.regime_ssr[static_cast<std::size_t>(r)] += e * e;
    }
    fit.ssr += fit.regime_ssr[static_cast<std::size_t>(r)];
  }
  return fit;
}

// Picks one of three forms: HAC first, then classical, then the sandwich with one variance per
// regime. The HAC branch does not use divisor_df. In the other two a divisor_df of zero or less
// gives NaN entries and a false return.
bool EstimateCovariance(const BreakData& data, std::span<const int> ends, const BreakFit& fit,
                        const ErrorOptions& options, double divisor_df, Matrix& covariance) {
  const int regimes = static_cast<int>(ends.size()) + 1;
  const int w = fit.parameters;
  const std::vector<int> starts = RegimeStarts(ends, data.n);
  std::vector<double> row;
  if (options.hac) {
    // Each score row is the w design values followed by the residual, hence the width w + 1.
    std::vector<double> scores(static_cast<std::size_t>(data.n) * static_cast<std::size_t>(w + 1));
    for (int r = 0; r < regimes; ++r) {
      for (int t = starts[static_cast<std::size_t>(r)]; t < starts[static_cast<std::size_t>(r) + 1]; ++t) {
        DesignRow(data, t, r, regimes, row);
        double* out = scores.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(w + 1);
        for (int i = 0; i < w; ++i) out[i] = row[static_cast<std::size_t>(i)];
        out[w] = fit.residuals[static_cast<std::size_t>(t)];
      }
    }
    qzehccme::RobustCovarianceInput input;
    input.score_rows = scores;
    input.row_count = data.n;
    input.row_width = w + 1;
    input.in_fit = fit.kept;
    input.kind = qzehccme::CovarianceKind::Hac;
    input.hac = options.hac_options;
    // The regime blocks make no column the intercept of the whole sample:
    // every column counts in the data-driven bandwidth.
    input.hac.first_column_is_intercept = false;
    input.threads.threads = std::max(1, options.threads);
    const qzehccme::RobustCovariance result = qzehccme::ComputeRobustCovariance(input);
    if (result.status != qzehccme::CovarianceStatus::kOk) return false;
    covariance = result.covariance;
    return true;
  }
  covariance = Matrix(w, w);
  if (!options.het_errors) {
    const double sigma2 = divisor_df > 0 ? fit.ssr / divisor_df : kNotANumber;
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < w; ++j) covariance(i, j) = sigma2 * fit.inverse(i, j);
    return std::isfinite(sigma2);
  }
  Matrix middle(w, w);
  for (int r = 0; r < regimes; ++r) {
    const int first = starts[static_cast<std::size_t>(r)];
    const int past = starts[static_cast<std::size_t>(r) + 1];
    // The divisor is at least 1, so an empty regime gives variance 0 instead of 0 / 0.
    const double sigma2 = fit.regime_ssr[static_cast<std::size_t>(r)] / std::max(1, past - first);
    for (int t = first; t < past; ++t) {
      DesignRow(data, t, r, regimes, row);
      AddOuter(middle, row, sigma2);
    }
  }
  // The regime sizes stand for divisor n; the reported covariance scales
  // them to the error degrees of freedom as the classical one does.
  const double scale = divisor_df > 0 ? static_cast<double>(data.n) / divisor_df : kNotANumber;
  covariance = qzehccme::Multiply(qzehccme::Multiply(fit.inverse, middle), fit.inverse);
  for (double& v : covariance.values()) v *= scale;
  return std::isfinite(scale);
}

// Tests whether neighbouring regimes share their changing coefficients: it takes their covariance
// V, forms the differences and the covariance of those differences, and scales the resulting Wald
// statistic. Without a break or a changing regressor there is nothing to compare, and the result
// is NaN.
double BreakFStatistic(const BreakData& data, std::span<const int> ends, const BreakFit& fit,
                       const ErrorOptions& options) {
  const int l = static_cast<int>(ends.size());
  const int q = data.q;
  const int n = data.n;
  if (l < 1 || q < 1) return kNotANumber;
  const int regimes = l + 1;
  const int changing = q * regimes;
  // Covariance of the changing coefficients (divisor n).
  Matrix v(changing, changing);
  // The shortcut needs p = 0 because shared fixed coefficients would correlate the estimates of
  // different regimes, while here V is filled only in its diagonal blocks.
  const bool homogeneous_regressors = !options.het_regressors && data.p == 0 && !options.hac;
  if (homogeneous_regressors) {
    const std::vector<int> starts = RegimeStarts(ends, n);
    Matrix zz = MomentOfChanging(data, 0, n);
    std::vector<char> kept(static_cast<std::size_t>(q), 1);
    Matrix zz_inverse;
    qzehccme::InvertSemiDefinite(zz, kept, kCollinearityTolerance, zz_inverse);
    for (int r = 0; r < regimes; ++r) {
      const int size = starts[static_cast<std::size_t>(r) + 1] - starts[static_cast<std::size_t>(r)];
      const double sigma2 = options.het_errors ? fit.regime_ssr[static_cast<std::size_t>(r)] / size
                                               : fit.ssr / n;
      // (n_r / n Z'Z)^-1 = (n / n_r) (Z'Z)^-1
      const double factor = sigma2 * static_cast<double>(n) / size;
      for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j) v(r * q + i, r * q + j) = factor * zz_inverse(i, j);
    }
  } else {
    Matrix all;
    if (!EstimateCovariance(data, ends, fit, options, static_cast<double>(n), all)) return kNotANumber;
    // The fixed coefficients come first in the full covariance, so skipping p rows and columns
    // leaves the changing block.
    for (int i = 0; i < changing; ++i)
      for (int j = 0; j < changing; ++j) v(i, j) = all(data.p + i, data.p + j);
  }
  // R delta: the differences of neighbouring regimes' coefficients.
  const int rows = l * q;
  std::vector<double> difference(static_cast<std::size_t>(rows));
  for (int r = 0; r < l; ++r)
    for (int k = 0; k < q; ++k)
      difference[static_cast<std::size_t>(r * q + k)] =
          fit.estimates[static_cast<std::size_t>(data.p + (r + 1) * q + k)] -
          fit.estimates[static_cast<std::size_t>(data.p + r * q + k)];
  // R V R'
  Matrix rvr(rows, rows);
  // Row a of R holds +1 at a1 and -1 at a0, so each entry of R V R' needs just four entries of V.
  // With q = 2, a = 3 means ra = 1 and ka = 1, hence a1 = 5 and a0 = 3: the second coefficient in
  // the third regime less that in the second.
  for (int a = 0; a < rows; ++a) {
    const int ra = a / q, ka = a % q;
    for (int b = 0; b < rows; ++b) {
      const int rb = b / q, kb = b % q;
      const int a1 = (ra + 1) * q + ka, a0 = ra * q + ka, b1 = (rb + 1) * q + kb, b0 = rb * q + kb;
      rvr(a, b) = v(a1, b1) - v(a1, b0) - v(a0, b1) + v(a0, b0);
    }
  }
  std::vector<char> kept(static_cast<std::size_t>(rows), 1);
  Matrix rvr_inverse;
  // Rank 0 means no difference has a usable variance, so no statistic exists.
  if (qzehccme::InvertSemiDefinite(rvr, kept, kCollinearityTolerance, rvr_inverse) == 0) return kNotANumber;
  double wald = 0.0;
  for (int a = 0; a < rows; ++a)
    for (int b = 0; b < rows; ++b)
      wald += difference[static_cast<std::size_t>(a)] * rvr_inverse(a, b) *
              difference[static_cast<std::size_t>(b)];
  // For n = 100, l = 2, q = 1 and p = 0, df is 97 and the scale 97 / 200 = 0.485, so a Wald value
  // of 20 gives F = 9.7. The factor df / n replaces divisor n by the error degrees of freedom, and
  // l q is the number of restrictions.
  const double df = static_cast<double>(n - regimes * q - data.p);
  if (df <= 0) return kNotANumber;
  return df / (static_cast<double>(n) * l * q) * wald;
}

}  // namespace nuvhost::qzescbp
