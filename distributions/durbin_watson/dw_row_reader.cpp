/*
 * Feeds a pass over the data one row at a time, as a view straight into memory or into a block
 * buffer refilled from the host file. Each pass starts with Rewind, which seeks the file and drops
 * buffered rows. An empty span ends the loop both at the last row and on a failed read, so callers
 * test failed() afterwards.
 */
#include "distributions/durbin_watson/dw_row_reader.h"

#include <algorithm>
#include <cmath>

#include "module/host/data_sets.h"

namespace kestrel {

namespace {
bool RowHasNaN(std::span<const double> row) {
  return std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); });
}
}  // namespace

namespace {
// Rows read from the utility file per host call.
constexpr std::int32_t kRowsPerRead = 512;
}  // namespace

DwRowReader::DwRowReader(const DwPValueRequest& request)
    : request_(request),
      buffer_(static_cast<std::size_t>(std::max(request.RowLength(), 1)) *
              static_cast<std::size_t>(request.rows_in_file ? kRowsPerRead : 1)) {}

bool DwRowReader::Rewind() {
  next_ = 0;
  buffered_ = 0;
  buffered_next_ = 0;
  failed_ = false;
  if (!request_.rows_in_file) return true;
  const int status = HostFileSeek(request_.row_file, 0);
  if (status < 0) {
    host_status_ = status;
    failed_ = true;
    return false;
  }
  return true;
}

// The file's next row from the block buffer, reading the next block when
// the buffer is used up; empty after a failed read.
std::span<const double> DwRowReader::NextFromFile(std::size_t length) {
  if (buffered_next_ >= buffered_) {
    // next_ does not yet count the row being fetched, so the difference is what the file still
    // holds and the last block is short: 1000 rows are read as 512, then 488.
    const std::int32_t rows = std::min(kRowsPerRead, request_.row_count - next_);
    const int status = HostFileRead(
        request_.row_file, buffer_.data(),
        static_cast<std::int64_t>(static_cast<std::size_t>(rows) * length * sizeof(double)));
    if (status < 0) {
      host_status_ = status;
      failed_ = true;
      return {};
    }
    buffered_ = rows;
    buffered_next_ = 0;
  }
  return std::span<const double>(buffer_.data() + static_cast<std::size_t>(buffered_next_++) * length,
                                 length);
}

std::span<const double> DwRowReader::NextUsable() {
  const auto length = static_cast<std::size_t>(request_.RowLength());
  while (!failed_ && next_ < request_.row_count) {
    std::span<const double> row;
    if (request_.rows_in_file) {
      row = NextFromFile(length);
      if (row.empty()) return {};
    } else {
      row = std::span<const double>(request_.rows + static_cast<std::ptrdiff_t>(next_) * request_.row_stride,
                                    length);
    }
    // Rejected rows count too, which keeps next_ in step with the buffer and ends the pass after
    // row_count rows, usable or not.
    ++next_;
    if (!RowHasNaN(row)) return row;
  }
  return {};
}

}  // namespace kestrel
