/*
 * Keeps delivered report text in a temporary file behind a 64 KiB memory buffer, and copies chosen
 * byte ranges back into a stream. Append gives each text its place by adding the bytes already in
 * the file to those still buffered, so a range is known before its bytes reach the disk. CopyTo
 * flushes first and then reads each range at its own offset. The first error stays in error_;
 * after it, appends do nothing and copies are refused.
 */
#include "host/output/report_spill.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace nuvhost {

namespace {

// Items are small next to this: the spill writes in blocks of it, and
// copies back through a buffer of the same size.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

}  // namespace

ReportSpill::ReportSpill(const std::filesystem::path& report) {
  std::string reason;
  file_ = CreateTemporaryFor(report, &reason);
  // An error text is set even when no reason came back: failed() looks only at error_, and that
  // check keeps Append, Flush and CopyTo from using an empty file_.
  if (!file_) error_ = reason.empty() ? std::string("cannot create a file beside the report") : reason;
  buffer_.reserve(kBlockBytes);
}

ReportSpill::~ReportSpill() {
  if (!file_) return;
  ::close(file_->descriptor);
  DiscardTemporaryFile(file_->path);
}

// Keeps the first error and drops the buffered bytes, since nothing more is written once the spill
// has failed. Flush holds a view into buffer_ when it calls this, so its loop must end on failed()
// without reading that view again.
void ReportSpill::Fail(int error_number) {
  if (error_.empty()) error_ = std::strerror(error_number);
  buffer_.clear();
  buffer_.shrink_to_fit();
}

void ReportSpill::Append(std::string_view text, std::vector<SpillRange>& ranges) {
  if (failed() || text.empty()) return;
  const std::uint64_t begin = written_ + buffer_.size();
  const std::uint64_t end = begin + text.size();
  // With 100 bytes in the file and 20 buffered, a text of 30 gets [120, 150). If the step's last
  // range ends at 120 it grows to 150; if another step wrote in between, a new range is started.
  // Consecutive items of one step thus cost a single range.
  if (!ranges.empty() && ranges.back().end == begin) {
    ranges.back().end = end;
  } else {
    ranges.push_back(SpillRange{begin, end});
  }
  // Flushing before a text that does not fit keeps the file in range order. With 65000 bytes
  // buffered, a text of 1000 flushes first and is then buffered alone. A text of a whole block or
  // more finds the buffer empty below, so its direct write cannot overtake earlier bytes.
  if (buffer_.size() + text.size() > kBlockBytes) Flush();
  if (text.size() >= kBlockBytes) {
    // A large item (a long table, a graph) goes straight to the file.
    while (!text.empty() && !failed()) {
      // A write may take only part of the text, so the loop goes on with the rest; an interrupted
      // call is simply repeated.
      const ssize_t done = ::write(file_->descriptor, text.data(), text.size());
      if (done < 0) {
        if (errno != EINTR) Fail(errno);
        continue;
      }
      written_ += static_cast<std::uint64_t>(done);
      text.remove_prefix(static_cast<std::size_t>(done));
    }
    return;
  }
  buffer_.append(text);
}

void ReportSpill::Flush() {
  std::string_view pending = buffer_;
  while (!pending.empty() && !failed()) {
    const ssize_t done = ::write(file_->descriptor, pending.data(), pending.size());
    if (done < 0) {
      if (errno != EINTR) Fail(errno);
      continue;
    }
    written_ += static_cast<std::uint64_t>(done);
    pending.remove_prefix(static_cast<std::size_t>(done));
  }
  buffer_.clear();
}

bool ReportSpill::CopyTo(std::span<const SpillRange> ranges, std::ostream& out) {
  // Ranges may cover bytes that are still in the buffer, and the reads below see only the file.
  Flush();
  if (failed()) return false;
  std::array<char, kBlockBytes> block;
  for (const SpillRange& range : ranges) {
    std::uint64_t at = range.begin;
    while (at < range.end) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(block.size(), range.end - at));
      // Reading at an explicit offset leaves the descriptor's write position at the end, so items
      // can still be appended after a copy.
      const ssize_t got = ::pread(file_->descriptor, block.data(), want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A spill that ends early was cut short under the step's feet.
        Fail(got < 0 ? errno : EIO);
        return false;
      }
      out.write(block.data(), got);
      at += static_cast<std::uint64_t>(got);
    }
  }
  // A failure of `out` shows only in this result; the spill itself has not failed and can be
  // copied again.
  return static_cast<bool>(out);
}

bool CopySpilledItems(ReportSpill* spill, std::span<const SpillRange> ranges, std::ostream& out,
                      std::string* error) {
  if (spill == nullptr) {
    if (error != nullptr) *error = kSpillGone;
    return false;
  }
  if (!spill->CopyTo(ranges, out)) {
    if (error != nullptr) *error = spill->error();
    return false;
  }
  return true;
}

}  // namespace nuvhost
