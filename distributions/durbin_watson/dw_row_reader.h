#pragma once
// Streams the rows of a DwPValueRequest, from memory or from the utility
// file (read in blocks of rows), and hands back only the usable ones (no
// NaN anywhere in the row).
#include <cstdint>
#include <span>
#include <vector>

#include "distributions/durbin_watson/dw_pvalue_request.h"

namespace kestrel {

class DwRowReader {
 public:
  explicit DwRowReader(const DwPValueRequest& request);

  // Positions the source before the first row; false when the file could
  // not be positioned.
  bool Rewind();
  // The next usable row (RowLength() doubles, valid until the next call),
  // or an empty span at the end. A failed file read sets failed().
  std::span<const double> NextUsable();
  bool failed() const { return failed_; }
  // The host's status of the failed file operation (for the caller's log).
  int host_status() const { return host_status_; }

 private:
  std::span<const double> NextFromFile(std::size_t length);

  const DwPValueRequest& request_;
  std::vector<double> buffer_;
  std::int32_t next_ = 0;           // rows handed on or skipped
  std::int32_t buffered_ = 0;       // file rows in the buffer
  std::int32_t buffered_next_ = 0;  // next of them
  bool failed_ = false;
  int host_status_ = 0;
};

}  // namespace kestrel
