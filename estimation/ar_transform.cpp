#include "estimation/ar_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/ar_step_down.h"
#include "kernels/packed_storage.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

// The filter counts as settled when the prediction covariance is within
// rounding of diag(1, 0, .., 0): this much times the process variance g(0),
// the size of the numbers the Kalman steps work with. A looser limit (such
// as 1e-6) switches to the plain filter while the prediction variance still
// exceeds 1 by a real amount (for AR(2), 1 + phi_2^2 at the second row), and
// the rows so transformed are no longer the exact whitening: ULS and ML then
// settle on the optimum of a slightly different objective.
constexpr double kSteadyRelativeLimit = 1e-12;

using sizes::Count;

}  // namespace

void ArRowTransform::Configure(std::span<const int> lags, std::span<const double> coefficients,
                               int row_length, bool derivatives) {
  lags_.assign(lags.begin(), lags.end());
  coefficients_.assign(coefficients.begin(), coefficients.end());
  largest_lag_ = lags_.empty() ? 0 : lags_.back();
  row_length_ = row_length;
  const int n = largest_lag_;
  window_.assign(Count(row_length) * Count(n), 0.0);
  covariance_.assign(PackedSize(n), 0.0);
  f_.assign(Count(n), 0.0);
  gain_.assign(Count(n), 0.0);
  work_.assign(Count(std::max(ArStepDownWorkSize(n), 4 * n)), 0.0);
  derivatives_ = derivatives;
  const std::size_t m = lags_.size();
  const std::size_t per_lag = derivatives ? m : 0;
  d_state_.assign(per_lag * Count(n), 0.0);
  d_covariance_.assign(per_lag * PackedSize(n), 0.0);
  d_f_.assign(per_lag * Count(n), 0.0);
  d_gain_.assign(per_lag * Count(n), 0.0);
  log_det_derivatives_.assign(per_lag, 0.0);
  d_h_.assign(per_lag, 0.0);
  d_r_.assign(per_lag, 0.0);
  steady_ = false;
  non_stationary_ = false;
  determinant_scale_ = 1.0;
  overflow_count_ = 0;
}

void ArRowTransform::SetCoefficients(std::span<const double> coefficients) {
  std::copy_n(coefficients.begin(), coefficients_.size(), coefficients_.begin());
}

double& ArRowTransform::P(int i, int j) { return covariance_[Count(PackedIndex(i, j))]; }

double ArRowTransform::PredictionVariance() const { return lags_.empty() ? 1.0 : covariance_[0]; }

double ArRowTransform::LogDeterminant() const {
  return std::log(determinant_scale_) + overflow_count_ * kDeterminantOverflowLog;
}

int ArRowTransform::Start() {
  if (lags_.empty()) {
    non_stationary_ = false;
    return 0;
  }
  const int n = largest_lag_;
  const int m = lag_count();
  if (derivatives_) d_f_.assign(Count(m) * Count(n), 0.0);
  // The derivatives of g(0..n-1), n per lag, go to the scratch d_f_ first.
  if (ArStepDown(lags_, coefficients_, covariance_, d_f_, derivatives_ ? 1 : 0, work_) != 0) {
    non_stationary_ = true;
    return 1;
  }
  process_variance_ = covariance_[0];
  // g(0..n-1) sit in the first n places: spread them into the Toeplitz
  // matrix from the last row back so that none is overwritten before read.
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i; j >= 0; --j) covariance_[Count(PackedIndex(i, j))] = covariance_[Count(i - j)];
  }
  if (derivatives_) {
    const std::size_t size = PackedSize(n);
    for (int j = 0; j < m; ++j) {
      const double* dg = d_f_.data() + Count(j) * Count(n);
      double* dp = d_covariance_.data() + Count(j) * size;
      for (int i = 0; i < n; ++i) {
        for (int k = 0; k <= i; ++k) dp[PackedIndex(i, k)] = dg[i - k];
      }
    }
    std::fill(d_state_.begin(), d_state_.end(), 0.0);
    std::fill(log_det_derivatives_.begin(), log_det_derivatives_.end(), 0.0);
  }
  steady_ = false;
  determinant_scale_ = 1.0;
  overflow_count_ = 0;
  std::fill(window_.begin(), window_.end(), 0.0);
  non_stationary_ = false;
  return 0;
}

// Moves every column's state one row on: the new prediction from the AR
// recursion, the older values one place down.
void ArRowTransform::Advance() {
  const int n = largest_lag_;
  const int m = lag_count();
  for (int c = 0; c < row_length_; ++c) {
    double* a = window_.data() + Count(c) * Count(n);
    double next = 0.0;
    for (int j = 0; j < m; ++j) next -= coefficients_[Count(j)] * a[lags_[Count(j)] - 1];
    for (int i = n - 1; i >= 1; --i) a[i] = a[i - 1];
    a[0] = next;
  }
}

void ArRowTransform::KalmanStep(std::span<const double> in, std::span<double> out, bool missing) {
  const int n = largest_lag_;
  const int m = lag_count();
  steady_ = false;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < m; ++j) s += coefficients_[Count(j)] * P(i, lags_[Count(j)] - 1);
    f_[Count(i)] = -s;
  }
  gain_[0] = f_[0];
  for (int i = 1; i < n; ++i) gain_[Count(i)] = P(0, i - 1);
  const double h = P(0, 0);
  const double r0 = missing ? 0.0 : in[0] - window_[0];
  if (derivatives_) DerivativeStepBefore(out, missing, h, r0);
  if (!missing) {
    const double root = std::sqrt(h);
    for (int c = 0; c < row_length_; ++c) {
      out[Count(c)] = (in[Count(c)] - window_[Count(c) * Count(n)]) / root;
    }
    determinant_scale_ *= h;
    if (determinant_scale_ > kDeterminantOverflowStep) {
      ++overflow_count_;
      determinant_scale_ /= kDeterminantOverflowStep;
    }
  }
  Advance();
  // P := T P T' + e0 e0' (the covariance of the next prediction before
  // this row's information is used).
  double b = 0.0;
  for (int j = 0; j < m; ++j) b -= coefficients_[Count(j)] * f_[Count(lags_[Count(j)] - 1)];
  for (int i = n - 1; i >= 1; --i) {
    for (int k = i; k >= 1; --k) P(i, k) = P(i - 1, k - 1);
  }
  P(0, 0) = 1.0 + b;
  for (int i = 1; i < n; ++i) P(i, 0) = f_[Count(i - 1)];
  if (missing) return;
  // Use the observation: gain K / h on the standardized error.
  const double root = std::sqrt(h);
  for (int c = 0; c < row_length_; ++c) {
    double* a = window_.data() + Count(c) * Count(n);
    const double step = out[Count(c)] / root;
    for (int i = 0; i < n; ++i) a[i] += step * gain_[Count(i)];
  }
  if (derivatives_) DerivativeGain(h, r0);
  PackedRankOneUpdate(gain_, -1.0 / h, covariance_);
}

// Before the prediction step: the derivatives of f, the gain, the output and
// the log-determinant, then the derivative states and covariances moved on
// one row (from the values before this row).
void ArRowTransform::DerivativeStepBefore(std::span<double> out, bool missing, double h, double r0) {
  const int n = largest_lag_;
  const int m = lag_count();
  const std::size_t size = PackedSize(n);
  const double root = std::sqrt(h);
  for (int j = 0; j < m; ++j) {
    double* dp = d_covariance_.data() + Count(j) * size;
    double* df = d_f_.data() + Count(j) * Count(n);
    double* dk = d_gain_.data() + Count(j) * Count(n);
    double* da = d_state_.data() + Count(j) * Count(n);
    const int lj = lags_[Count(j)] - 1;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < m; ++k) s += coefficients_[Count(k)] * dp[PackedIndex(i, lags_[Count(k)] - 1)];
      df[i] = -s - P(i, lj);
    }
    dk[0] = df[0];
    for (int i = 1; i < n; ++i) dk[i] = dp[PackedIndex(0, i - 1)];
    const double dh = dp[0];
    const double dr = -da[0];
    d_h_[Count(j)] = dh;
    d_r_[Count(j)] = dr;
    if (!missing) {
      out[Count(row_length_ + j)] = -(dr / root - 0.5 * r0 * dh / (h * root));
      log_det_derivatives_[Count(j)] += dh / h;
    }
    // Derivative of the state's prediction: -sum phi_k da[l_k - 1] minus
    // the column-0 estimate l_j - 1 places back.
    double next = -window_[Count(lj)];
    for (int k = 0; k < m; ++k) next -= coefficients_[Count(k)] * da[lags_[Count(k)] - 1];
    for (int i = n - 1; i >= 1; --i) da[i] = da[i - 1];
    da[0] = next;
    // Derivative of P := T P T' + e0 e0'.
    double db = -f_[Count(lj)];
    for (int k = 0; k < m; ++k) db -= coefficients_[Count(k)] * df[lags_[Count(k)] - 1];
    for (int i = n - 1; i >= 1; --i) {
      for (int k = i; k >= 1; --k) dp[PackedIndex(i, k)] = dp[PackedIndex(i - 1, k - 1)];
    }
    dp[0] = db;
    for (int i = 1; i < n; ++i) dp[PackedIndex(i, 0)] = df[i - 1];
  }
}

// After the prediction: the derivatives of the gain step on column 0's
// state and of P - K K' / h.
void ArRowTransform::DerivativeGain(double h, double r0) {
  const int n = largest_lag_;
  const int m = lag_count();
  const std::size_t size = PackedSize(n);
  const double ratio = r0 / h;
  for (int j = 0; j < m; ++j) {
    double* dp = d_covariance_.data() + Count(j) * size;
    const double* dk = d_gain_.data() + Count(j) * Count(n);
    double* da = d_state_.data() + Count(j) * Count(n);
    const double dh = d_h_[Count(j)];
    const double d_ratio = d_r_[Count(j)] / h - r0 * dh / (h * h);
    for (int i = 0; i < n; ++i) da[i] += d_ratio * gain_[Count(i)] + ratio * dk[i];
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k <= i; ++k) {
        const double ki = gain_[Count(i)], kk = gain_[Count(k)];
        dp[PackedIndex(i, k)] -= (dk[i] * kk + ki * dk[k]) / h - ki * kk * dh / (h * h);
      }
    }
  }
}

void ArRowTransform::TransformRow(std::span<const double> in, std::span<double> out) {
  const int n = largest_lag_;
  if (lags_.empty() || n == 0) {
    std::copy_n(in.begin(), row_length_, out.begin());
    return;
  }
  if (!steady_) {
    const double limit = kSteadyRelativeLimit * std::max(1.0, process_variance_);
    bool settled = P(0, 0) <= 1.0 + limit;
    for (int i = 1; settled && i < n; ++i) settled = std::fabs(P(i, i)) <= limit;
    steady_ = settled;
  }
  if (!steady_) {
    KalmanStep(in, out, false);
    return;
  }
  for (int c = 0; c < row_length_; ++c) {
    double* a = window_.data() + Count(c) * Count(n);
    out[Count(c)] = in[Count(c)] - a[0];
    a[0] = in[Count(c)];
  }
  if (derivatives_) {
    // Settled: the prediction's derivative is minus the value l_j rows back.
    for (int j = 0; j < lag_count(); ++j) {
      double* da = d_state_.data() + Count(j) * Count(n);
      out[Count(row_length_ + j)] = da[0];
      da[0] = -window_[Count(lags_[Count(j)] - 1)];
    }
  }
  Advance();
}

void ArRowTransform::SkipMissingRow() {
  if (lags_.empty() || largest_lag_ == 0) return;
  KalmanStep({}, {}, true);
}

}  // namespace kestrel
