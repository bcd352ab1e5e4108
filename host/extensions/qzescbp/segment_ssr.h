#pragma once
// Sums of squared residuals of the regression of y on z over every segment
// of consecutive rows that is long enough to hold a regime.
//
// Segment [i, j] (0-based, inclusive) of length j - i + 1 >= min_length gets
// SSR(i, j) = min_b sum_{t=i}^{j} (y_t - z_t' b)^2. For each start i the
// rows i, i + 1, ... are added one at a time to an upper-triangular factor
// [R | r] of the rows [z_t', y_t] by Givens rotations (Gentleman's row
// update); the part of y_t that the rotations leave over is the scaled
// recursive residual, and SSR(i, j) is the running sum of their squares.
// One start costs O((n - i) q^2), the whole triangle O(n^2 q^2), not the
// O(n^3 q^2) of fitting every segment afresh.
//
// Rows of the triangle are independent: they are spread over worker
// threads, and the result does not depend on the thread count.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace nuvhost::qzescbp {

// Row-major design: rows of `width` values, the regressors z then y.
struct SegmentData {
  const double* values = nullptr;
  int rows = 0;
  int width = 0;  // q + 1
  double z(int t, int k) const { return values[static_cast<std::int64_t>(t) * width + k]; }
  double y(int t) const { return values[static_cast<std::int64_t>(t) * width + width - 1]; }
};

class SsrTriangle {
 public:
  SsrTriangle() = default;
  SsrTriangle(int rows, int min_length);
  int rows() const { return rows_; }
  int min_length() const { return min_length_; }
  // SSR of [i, j]; requires j - i + 1 >= min_length.
  double at(int i, int j) const {
    return values_[Offset(i) + static_cast<std::size_t>(j - i - (min_length_ - 1))];
  }
  double& at(int i, int j) {
    return values_[Offset(i) + static_cast<std::size_t>(j - i - (min_length_ - 1))];
  }

 private:
  std::size_t Offset(int i) const;
  int rows_ = 0;
  int min_length_ = 1;
  std::vector<std::size_t> row_offset_;
  std::vector<double> values_;
};

// The triangle for segments of at least min_length rows (min_length >= 1),
// on up to `threads` threads.
SsrTriangle ComputeSsrTriangle(const SegmentData& data, int min_length, int threads);

// SSR of one segment from scratch by the same row update (the oracle the
// triangle is built from, and the fit of a single segment).
double SegmentSsr(const SegmentData& data, int first, int last);

// Runs work(task) for task = 0 .. count - 1 on up to `threads` threads
// (the caller's among them); tasks are taken in interleaved order.
void ForEachIndex(int count, int threads, const std::function<void(int)>& work);

}  // namespace nuvhost::qzescbp
