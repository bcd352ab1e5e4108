#include "distributions/durbin_watson/dw_row_reader.h"

#include <algorithm>
#include <cmath>

#include "module/host/data_sets.h"

namespace kestrel {

namespace {
bool AnyNaN(std::span<const double> row) {
  return std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); });
}
}  // namespace

DwRowReader::DwRowReader(const DwPValueRequest& request)
    : request_(request), buffer_(static_cast<std::size_t>(std::max(request.RowLength(), 1))) {}

bool DwRowReader::Rewind() {
  next_ = 0;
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

std::span<const double> DwRowReader::NextUsable() {
  const auto length = static_cast<std::size_t>(request_.RowLength());
  while (!failed_ && next_ < request_.row_count) {
    std::span<const double> row;
    if (request_.rows_in_file) {
      const int status = HostFileRead(request_.row_file, buffer_.data(),
                                      static_cast<std::int64_t>(length * sizeof(double)));
      if (status < 0) {
        host_status_ = status;
        failed_ = true;
        return {};
      }
      row = std::span<const double>(buffer_.data(), length);
    } else {
      row = std::span<const double>(request_.rows + static_cast<std::ptrdiff_t>(next_) * request_.row_stride, length);
    }
    ++next_;
    if (!AnyNaN(row)) return row;
  }
  return {};
}

}  // namespace kestrel
