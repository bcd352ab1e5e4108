#pragma once
// The exact whitening of regression rows whose errors follow an AR process
// with possibly gapped lags (module sign convention, see kernels/ar_step_down.h).
// For the first rows of a pass, where earlier values of the process are
// unobserved, each row becomes its standardized one-step prediction error
// given the rows before it (a Kalman filter started from the stationary
// covariance); once the prediction covariance has settled the row becomes
// the plain filter x_t + sum_k phi_k x_(t-l_k). Rows with a missing value
// advance the filter without an observation. The product of the prediction
// variances (the determinant of the covariance of the first observations,
// in units of the innovation variance) is carried as a scale and an
// overflow count so that long series never overflow it.
#include <cstdint>
#include <span>
#include <vector>

#include "module/machine_constants.h"

namespace kestrel {

// The determinant scale is divided by this (the largest double below 2^512)
// whenever it grows past it; each division is worth kDeterminantOverflowLog.
inline constexpr double kDeterminantOverflowStep = machine::kRootLargest;
inline constexpr double kDeterminantOverflowLog = machine::kLogLargest / 2.0;  // 512 ln 2

class ArRowTransform {
 public:
  // The AR lags (ascending, >= 1) and their coefficients; row_length is the
  // number of values of a row. Sizes every buffer once.
  // With `derivatives` (the unconditional least squares and likelihood
  // passes) every transformed row also carries, after its row_length
  // values, minus the derivative of its first value with respect to each
  // coefficient, and the derivatives of the log-determinant are summed.
  void Configure(std::span<const int> lags, std::span<const double> coefficients, int row_length,
                 bool derivatives = false);
  // Replaces the coefficients (same lags).
  void SetCoefficients(std::span<const double> coefficients);

  // Starts a pass. Returns 1 (and marks the set non-stationary, preparing
  // nothing) when the polynomial is not stationary, else 0.
  int Start();
  // Transforms one row of row_length values into `out` (row_length values,
  // plus one per lag in derivative mode).
  void TransformRow(std::span<const double> in, std::span<double> out);
  // Advances the filter over a row with a missing value; writes nothing.
  void SkipMissingRow();

  int lag_count() const { return static_cast<int>(lags_.size()); }
  int largest_lag() const { return largest_lag_; }
  std::span<const int> lags() const { return lags_; }
  std::span<const double> coefficients() const { return coefficients_; }
  bool non_stationary() const { return non_stationary_; }
  bool steady() const { return steady_; }
  // Variance of the next row's prediction error, in units of the innovation
  // variance (1 when there are no lags).
  double PredictionVariance() const;
  // The prediction of the next row's value in `column` from the rows so far
  // (0 when there are no lags).
  double Prediction(int column) const {
    return lags_.empty() ? 0.0
                         : window_[static_cast<std::size_t>(column) * static_cast<std::size_t>(largest_lag_)];
  }
  double determinant_scale() const { return determinant_scale_; }
  std::int32_t overflow_count() const { return overflow_count_; }
  // ln of the product of the prediction variances so far.
  double LogDeterminant() const;
  // Derivative mode: d LogDeterminant / d phi_j.
  std::span<const double> LogDeterminantDerivatives() const { return log_det_derivatives_; }

 private:
  double& P(int i, int j);
  void Advance();
  void KalmanStep(std::span<const double> in, std::span<double> out, bool missing);
  void DerivativeStepBefore(std::span<double> out, bool missing, double h, double r0);
  void DerivativeGain(double h, double r0);

  std::vector<int> lags_;
  std::vector<double> coefficients_;
  int largest_lag_ = 0;
  int row_length_ = 0;
  std::vector<double> window_;      // row_length state vectors of n values
  std::vector<double> covariance_;  // packed n x n prediction covariance
  std::vector<double> f_;           // -P phi
  std::vector<double> gain_;        // first column of T P
  std::vector<double> work_;        // step-down work
  bool derivatives_ = false;
  std::vector<double> d_state_;       // per lag: derivative of column 0's state
  std::vector<double> d_covariance_;  // per lag: packed derivative of P
  std::vector<double> d_f_;           // per lag: derivative of f
  std::vector<double> d_gain_;        // per lag: derivative of the gain
  std::vector<double> log_det_derivatives_;
  std::vector<double> d_h_;  // per lag: derivative of this row's h
  std::vector<double> d_r_;  // per lag: derivative of this row's error
  bool steady_ = false;
  bool non_stationary_ = false;
  double process_variance_ = 1.0;  // g(0) of the last start
  double determinant_scale_ = 1.0;
  std::int32_t overflow_count_ = 0;
};

}  // namespace kestrel
