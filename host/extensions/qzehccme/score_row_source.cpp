#include "host/extensions/qzehccme/score_row_source.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "host/extensions/qzehccme/row_counts.h"

namespace nuvhost::qzehccme {

namespace {

// Rows read ahead per call of the reader: a few hundred kilobytes of rows,
// which stay in the caches while the passes work through them.
constexpr std::int64_t kReadAheadRows = 4096;
// Rows kept before the block asked for when the window moves on: a pass
// that reads row t - 1 after row t (row by row) finds it still there.
constexpr std::int64_t kLookBehindRows = 8;

}  // namespace

const double* ScoreRowSource::WindowRows(std::int64_t begin, std::int64_t end) {
  assert(begin >= 0 && begin < end && end <= count_);
  const std::size_t width = Size(width_);
  if (begin >= window_begin_ && end <= window_end_)
    return window_.data() + Size(begin - window_begin_) * width;
  if (begin < window_begin_ || begin > window_end_) {
    // A block before the window, or past its end: start over at `begin`.
    window_begin_ = begin;
    window_end_ = begin;
  } else {
    // Keep the rows from a few before `begin` on, at the front.
    const std::int64_t keep_from = std::max(window_begin_, begin - kLookBehindRows);
    if (keep_from > window_begin_) {
      std::memmove(window_.data(), window_.data() + Size(keep_from - window_begin_) * width,
                   Size(window_end_ - keep_from) * width * sizeof(double));
      window_begin_ = keep_from;
    }
  }
  const std::int64_t target = std::min(count_, std::max(end, begin + kReadAheadRows));
  if (window_.size() < Size(target - window_begin_) * width)
    window_.resize(Size(target - window_begin_) * width);
  while (window_end_ < target) {
    const std::int64_t rows = target - window_end_;
    double* out = window_.data() + Size(window_end_ - window_begin_) * width;
    if (failed_ || reader_ == nullptr ||
        reader_(context_, window_end_, static_cast<std::int32_t>(rows), out) != 0) {
      failed_ = true;
      std::fill_n(out, Size(rows) * width, 0.0);
    }
    window_end_ = target;
  }
  return window_.data() + Size(begin - window_begin_) * width;
}

}  // namespace nuvhost::qzehccme
