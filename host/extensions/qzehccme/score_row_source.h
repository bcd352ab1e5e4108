#pragma once
// The score rows of a request as the extension's passes read them: held in
// one array, where they are read in place, or read a block at a time
// through the request's row reader into a window of rows. The window keeps
// the rows from the start of the last block asked for, so a pass that
// looks back a few rows (the lag sums, prewhitening) finds them there; a
// block that starts before the window has the reader deliver the rows
// again from that row. A streamed source is read by one thread, front to
// back: the passes over it run their chunks in order on the caller's thread.
#include <cstdint>
#include <vector>

#include "interface/covariance_request.h"

namespace nuvhost::qzehccme {

class ScoreRowSource {
 public:
  ScoreRowSource() = default;
  // Rows held in one array, `width` values a row.
  ScoreRowSource(const double* rows, std::int64_t count, int width)
      : rows_(rows), count_(count), width_(width) {}
  // Rows delivered by `reader` (see nuv::CovarianceRowReader).
  ScoreRowSource(nuv::CovarianceRowReader reader, void* context, std::int64_t count, int width)
      : reader_(reader), context_(context), count_(count), width_(width) {}

  std::int64_t count() const { return count_; }
  int width() const { return width_; }
  bool streamed() const { return rows_ == nullptr; }
  // A read through the reader failed: the rows it should have given read 0.
  bool failed() const { return failed_; }

  // Rows begin .. end-1 (begin < end <= count), `width` values each:
  // where they stand, or in the window (valid until the next call).
  const double* Rows(std::int64_t begin, std::int64_t end) {
    if (rows_ != nullptr) return rows_ + begin * width_;
    return WindowRows(begin, end);
  }

 private:
  const double* WindowRows(std::int64_t begin, std::int64_t end);

  const double* rows_ = nullptr;
  nuv::CovarianceRowReader reader_ = nullptr;
  void* context_ = nullptr;
  std::int64_t count_ = 0;
  int width_ = 0;
  bool failed_ = false;
  // Rows window_begin_ .. window_end_-1, row-major.
  std::vector<double> window_;
  std::int64_t window_begin_ = 0;
  std::int64_t window_end_ = 0;
};

}  // namespace nuvhost::qzehccme
