#include "estimation/ar_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/ar_step_down.h"
#include "kernels/packed_storage.h"

namespace kestrel {
namespace {

// The filter counts as settled when the prediction covariance is within
// these of diag(1, 0, .., 0).
constexpr double kSteadyLeadLimit = 1.000001;
constexpr double kSteadyTailLimit = 1e-6;

std::size_t Count(int n) { return static_cast<std::size_t>(n); }

}  // namespace

void ArRowTransform::Configure(std::span<const int> lags, std::span<const double> coefficients,
                               int row_length) {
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
  steady_ = false;
  non_stationary_ = false;
  determinant_scale_ = 1.0;
  overflow_count_ = 0;
}

void ArRowTransform::SetCoefficients(std::span<const double> coefficients) {
  std::copy_n(coefficients.begin(), coefficients_.size(), coefficients_.begin());
}

double& ArRowTransform::P(int i, int j) { return covariance_[Count(PackedIndex(i, j))]; }

double ArRowTransform::PredictionVariance() const {
  return lags_.empty() ? 1.0 : covariance_[0];
}

double ArRowTransform::LogDeterminant() const {
  return std::log(determinant_scale_) + overflow_count_ * kDeterminantOverflowLog;
}

int ArRowTransform::Start() {
  if (lags_.empty()) {
    non_stationary_ = false;
    return 0;
  }
  const int n = largest_lag_;
  if (ArStepDown(lags_, coefficients_, covariance_, {}, 0, work_) != 0) {
    non_stationary_ = true;
    return 1;
  }
  // g(0..n-1) sit in the first n places: spread them into the Toeplitz
  // matrix from the last row back so that none is overwritten before read.
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i; j >= 0; --j) covariance_[Count(PackedIndex(i, j))] = covariance_[Count(i - j)];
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
  PackedRankOneUpdate(gain_, -1.0 / h, covariance_);
}

void ArRowTransform::TransformRow(std::span<const double> in, std::span<double> out) {
  const int n = largest_lag_;
  if (lags_.empty() || n == 0) {
    std::copy_n(in.begin(), row_length_, out.begin());
    return;
  }
  if (!steady_) {
    bool settled = P(0, 0) <= kSteadyLeadLimit;
    for (int i = 1; settled && i < n; ++i) settled = std::fabs(P(i, i)) <= kSteadyTailLimit;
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
  Advance();
}

void ArRowTransform::SkipMissingRow() {
  if (lags_.empty() || largest_lag_ == 0) return;
  KalmanStep({}, {}, true);
}

}  // namespace kestrel
