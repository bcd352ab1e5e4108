#include "host/datasets/held_rows_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

namespace nuvhost {

namespace {

// Pieces of one gathered write (the system's limit on them).
constexpr std::size_t kPiecesPerWrite = IOV_MAX;

// Writes every byte of `lines` to `descriptor`, in order, a gathered write
// at a time; false (errno set) when a write fails.
bool WriteAllLines(int descriptor, std::span<const std::string_view> lines) {
  std::vector<iovec> pieces;
  pieces.reserve(std::min(lines.size(), kPiecesPerWrite));
  std::size_t next = 0;        // the first line not yet (fully) written
  std::size_t written_in = 0;  // bytes of lines[next] already written
  while (next < lines.size()) {
    pieces.clear();
    for (std::size_t i = next; i < lines.size() && pieces.size() < kPiecesPerWrite; ++i) {
      const std::size_t skip = i == next ? written_in : 0;
      if (lines[i].size() == skip) continue;
      pieces.push_back(iovec{const_cast<char*>(lines[i].data() + skip), lines[i].size() - skip});
    }
    if (pieces.empty()) return true;
    const ssize_t result = ::writev(descriptor, pieces.data(), static_cast<int>(pieces.size()));
    if (result < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write: go on after the last byte written.
    auto left = static_cast<std::size_t>(result);
    while (next < lines.size()) {
      const std::size_t rest = lines[next].size() - written_in;
      if (left < rest) {
        written_in += left;
        break;
      }
      left -= rest;
      written_in = 0;
      ++next;
    }
    if (result == 0 && next < lines.size()) {
      errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace

HeldRowsWriter::HeldRowsWriter(std::vector<bool> character, int descriptor, std::string where)
    : filling_(std::make_unique<ObservationBlock>(character)),
      in_flight_(std::make_unique<ObservationBlock>(std::move(character))),
      descriptor_(descriptor),
      where_(std::move(where)) {}

HeldRowsWriter::~HeldRowsWriter() {
  if (worker_.joinable()) worker_.join();
}

Outcome HeldRowsWriter::WriteBlock(ObservationBlock& block) const {
  try {
    if (WriteAllLines(descriptor_, block.FormatLines())) return Outcome::Ok();
    return Outcome::Fail(ds_status::kFileWriteFailed, "cannot write " + where_ + ": " + std::strerror(errno));
  } catch (const std::bad_alloc&) {
    return Outcome::Fail(ds_status::kFileWriteFailed,
                         "cannot write " + where_ + ": no memory for the text of its observations");
  }
}

Outcome HeldRowsWriter::WaitForBlockInFlight() {
  if (worker_.joinable()) {
    worker_.join();
    if (!in_flight_outcome_.ok() && failure_.ok()) failure_ = std::move(in_flight_outcome_);
    in_flight_outcome_ = Outcome::Ok();
  }
  return failure_;
}

Outcome HeldRowsWriter::HandOver() {
  if (Outcome earlier = WaitForBlockInFlight(); !earlier.ok()) return earlier;
  std::swap(filling_, in_flight_);
  try {
    worker_ = std::thread([this] { in_flight_outcome_ = WriteBlock(*in_flight_); });
    return Outcome::Ok();
  } catch (const std::system_error&) {
    // No thread to spare: the block is written before the pass goes on.
    failure_ = WriteBlock(*in_flight_);
    return failure_;
  }
}

Outcome HeldRowsWriter::Finish() {
  if (Outcome earlier = WaitForBlockInFlight(); !earlier.ok()) return earlier;
  if (filling_->RowCount() > 0) failure_ = WriteBlock(*filling_);
  return failure_;
}

}  // namespace nuvhost
