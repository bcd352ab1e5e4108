#include "host/extensions/qzescbp/segment_ssr.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

namespace nuvhost::qzescbp {

namespace {

// Upper-triangular factor [R | r] of rows [z', y], q rows of q + 1 values.
class RowFactor {
 public:
  explicit RowFactor(int q) : q_(q), factor_(static_cast<std::size_t>(q) * (q + 1), 0.0), row_(q + 1) {}

  void Clear() { std::fill(factor_.begin(), factor_.end(), 0.0); }

  // Rotates the row of t into the factor; returns the squared part of y
  // that no column explains (the squared recursive residual scaled by its
  // variance factor).
  double Add(const SegmentData& data, int t) {
    const int width = q_ + 1;
    for (int k = 0; k < q_; ++k) row_[static_cast<std::size_t>(k)] = data.z(t, k);
    row_[static_cast<std::size_t>(q_)] = data.y(t);
    for (int k = 0; k < q_; ++k) {
      const double xk = row_[static_cast<std::size_t>(k)];
      if (xk == 0.0) continue;
      double* r = factor_.data() + static_cast<std::size_t>(k) * width;
      const double rkk = r[k];
      const double h = std::sqrt(rkk * rkk + xk * xk);
      const double c = rkk / h;
      const double s = xk / h;
      r[k] = h;
      for (int j = k + 1; j < width; ++j) {
        const double a = r[j];
        const double b = row_[static_cast<std::size_t>(j)];
        r[j] = c * a + s * b;
        row_[static_cast<std::size_t>(j)] = c * b - s * a;
      }
    }
    const double e = row_[static_cast<std::size_t>(q_)];
    return e * e;
  }

 private:
  int q_;
  std::vector<double> factor_;
  std::vector<double> row_;
};

}  // namespace

SsrTriangle::SsrTriangle(int rows, int min_length)
    : rows_(rows), min_length_(std::max(1, min_length)), row_offset_(static_cast<std::size_t>(rows) + 1, 0) {
  for (int i = 0; i < rows_; ++i) {
    const int count = std::max(0, rows_ - i - (min_length_ - 1));
    row_offset_[static_cast<std::size_t>(i) + 1] = row_offset_[static_cast<std::size_t>(i)] +
                                                   static_cast<std::size_t>(count);
  }
  values_.assign(row_offset_.back(), 0.0);
}

std::size_t SsrTriangle::Offset(int i) const {
  assert(i >= 0 && i < rows_);
  return row_offset_[static_cast<std::size_t>(i)];
}

void ForEachIndex(int count, int threads, const std::function<void(int)>& work) {
  const int workers = std::clamp(threads, 1, std::max(1, count));
  if (workers == 1) {
    for (int i = 0; i < count; ++i) work(i);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(static_cast<std::size_t>(workers) - 1);
  auto run = [&](int first) {
    for (int i = first; i < count; i += workers) work(i);
  };
  for (int w = 1; w < workers; ++w) pool.emplace_back(run, w);
  run(0);
}

SsrTriangle ComputeSsrTriangle(const SegmentData& data, int min_length, int threads) {
  SsrTriangle triangle(data.rows, min_length);
  const int q = data.width - 1;
  const int n = data.rows;
  const int h = triangle.min_length();
  const int starts = std::max(0, n - h + 1);
  // Start i costs n - i rows: pairing i with the rows from the far end in
  // the interleaved order keeps the threads' shares close.
  ForEachIndex(starts, threads, [&](int i) {
    RowFactor factor(q);
    double ssr = 0.0;
    for (int t = i; t < n; ++t) {
      ssr += factor.Add(data, t);
      if (t - i + 1 >= h) triangle.at(i, t) = ssr;
    }
  });
  return triangle;
}

double SegmentSsr(const SegmentData& data, int first, int last) {
  RowFactor factor(data.width - 1);
  double ssr = 0.0;
  for (int t = first; t <= last; ++t) ssr += factor.Add(data, t);
  return ssr;
}

}  // namespace nuvhost::qzescbp
