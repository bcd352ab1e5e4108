#pragma once
// A report's items written out as they are delivered, so that a step with
// many BY groups does not hold every item until the reports are made. The
// text of each item goes to a temporary file beside the report (the same
// directory, so the same disk and the same clean-up on a signal); each step
// remembers only where its items lie, and the report copies them from there
// when it is assembled.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/replacement_file.h"

namespace nuvhost {

// Why a report cannot be made from items whose spill is gone.
inline constexpr const char* kSpillGone = "the items written for the report are no longer kept";

// Bytes [begin, end) of a spill.
struct SpillRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

class ReportSpill {
 public:
  // Makes the spill beside `report`; a spill that cannot be made is failed
  // (its reason in error()), and the report is not written.
  explicit ReportSpill(const std::filesystem::path& report);
  ~ReportSpill();
  ReportSpill(const ReportSpill&) = delete;
  ReportSpill& operator=(const ReportSpill&) = delete;

  // Appends `text`, adding its bytes to `ranges` (the last range grows when
  // the text follows it). Nothing is written once the spill has failed.
  void Append(std::string_view text, std::vector<SpillRange>& ranges);
  // Copies the ranges to `out`; false (the reason in error()) when the
  // spill failed or cannot be read back.
  bool CopyTo(std::span<const SpillRange> ranges, std::ostream& out);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes held in memory before they are written (bounded, for tests).
  std::size_t buffered_bytes() const { return buffer_.size(); }

 private:
  void Flush();
  void Fail(int error_number);

  std::optional<TemporaryFile> file_;
  std::string buffer_;
  std::uint64_t written_ = 0;  // bytes in the file
  std::string error_;
};

// Copies a step's spilled ranges into its report; false, with the reason
// in `error` (when given), when the spill is gone or cannot be read back.
bool CopySpilledItems(ReportSpill* spill, std::span<const SpillRange> ranges, std::ostream& out,
                      std::string* error);

}  // namespace nuvhost
