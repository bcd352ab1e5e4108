#include "host/extensions/nuvnlobr/dense_quasi_newton.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace nuvhost::nuvnlobr {

namespace {

// In order, one product after another. OpenBLAS's ddot sums a vector of 16
// or more in SIMD lanes, another order: with it the quasi-Newton matrix of
// 16 and more parameters moved in its last bits, and with it iterates and
// printed statistics (3,000 rows: the Lagrangian gradient of a GARCH(1,1)
// fit on 12 regressors; SSE, MAPE and estimates of an EGARCH fit on 33;
// bench/results/garch_engines_module.txt). The vectors are the parameters,
// short, and these sums a small part of an iteration.
double Dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

DenseQuasiNewton::DenseQuasiNewton(std::size_t parameters, std::size_t memory, std::vector<bool> fixed)
    : n_(parameters),
      memory_(memory),
      fixed_(std::move(fixed)),
      last_x_(parameters),
      last_gradient_(parameters),
      s_(parameters * memory),
      y_(parameters * memory),
      new_s_(parameters),
      new_y_(parameters),
      matrix_(parameters * parameters),
      work_(parameters) {
  assert(fixed_.size() == parameters);
  Rebuild();
}

void DenseQuasiNewton::Observe(std::span<const double> x, std::span<const double> gradient) {
  assert(x.size() == n_ && gradient.size() == n_);
  if (!have_last_) {
    std::copy(x.begin(), x.end(), last_x_.begin());
    std::copy(gradient.begin(), gradient.end(), last_gradient_.begin());
    have_last_ = true;
    return;
  }
  // After kMostSkippedInARow skips in a row the memory starts afresh from
  // this iterate, as on the first: no pair, the first scale.
  if (skipped_in_a_row_ >= kMostSkippedInARow) {
    count_ = 0;
    first_ = 0;
    skipped_in_a_row_ = 0;
    sigma_ = kFirstScale;
    std::copy(x.begin(), x.end(), last_x_.begin());
    std::copy(gradient.begin(), gradient.end(), last_gradient_.begin());
    Rebuild();
    return;
  }
  std::span<double> s = new_s_;
  std::span<double> y = new_y_;
  for (std::size_t j = 0; j < n_; ++j) {
    s[j] = fixed_[j] ? 0.0 : x[j] - last_x_[j];
    y[j] = fixed_[j] ? 0.0 : gradient[j] - last_gradient_[j];
  }
  std::copy(x.begin(), x.end(), last_x_.begin());
  std::copy(gradient.begin(), gradient.end(), last_gradient_.begin());
  const double sy = Dot(s, y);
  const double s_norm = std::sqrt(Dot(s, s));
  const double y_norm = std::sqrt(Dot(y, y));
  // Curvature too small against the pair's sizes: the update would lose
  // positive definiteness (or be noise).
  if (!(sy > std::sqrt(std::numeric_limits<double>::epsilon()) * s_norm * y_norm)) {
    ++skipped_total_;
    ++skipped_in_a_row_;
    return;
  }
  skipped_in_a_row_ = 0;
  // Into the slot after the newest pair: the oldest's when the memory is full.
  const std::size_t slot = (first_ + count_) % memory_;
  std::copy(s.begin(), s.end(), S(slot).begin());
  std::copy(y.begin(), y.end(), Y(slot).begin());
  if (count_ == memory_) {
    first_ = (first_ + 1) % memory_;
  } else {
    ++count_;
  }
  sigma_ = std::clamp(sy / Dot(s, s), kSmallestScale, kLargestScale);
  Rebuild();
}

void DenseQuasiNewton::Rebuild() {
  std::fill(matrix_.begin(), matrix_.end(), 0.0);
  for (std::size_t i = 0; i < n_; ++i) matrix_[i * n_ + i] = sigma_;
  // B <- B - (B s)(B s)' / s'Bs + y y' / s'y, oldest pair first.
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t slot = (first_ + k) % memory_;
    std::span<const double> s = S(slot);
    std::span<const double> y = Y(slot);
    for (std::size_t i = 0; i < n_; ++i) {
      work_[i] = Dot({matrix_.data() + i * n_, n_}, s);
    }
    const double sbs = Dot(s, work_);
    const double sy = Dot(s, y);
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < n_; ++j) {
        matrix_[i * n_ + j] += y[i] * y[j] / sy - work_[i] * work_[j] / sbs;
      }
    }
  }
}

void DenseQuasiNewton::Packed(std::span<double> packed) const {
  assert(packed.size() == n_ * (n_ + 1) / 2);
  std::size_t k = 0;
  for (std::size_t i = 0; i < n_; ++i) {
    // The update keeps the matrix symmetric up to rounding; the mean of
    // the two triangles is the symmetric matrix the engine factors.
    for (std::size_t j = 0; j <= i; ++j) packed[k++] = 0.5 * (matrix_[i * n_ + j] + matrix_[j * n_ + i]);
  }
}

}  // namespace nuvhost::nuvnlobr
