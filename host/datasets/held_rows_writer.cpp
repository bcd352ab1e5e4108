#include "host/datasets/held_rows_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/core/step_failure_cause.h"
#include "host/datasets/open_file_slots.h"

namespace nuvhost {

namespace {

// Writes every byte of `lines` to `descriptor`, in order, one write a
// chunk's text (about half a megabyte; the text is written from where it
// was formatted, without a copy into a stream buffer); false (errno set)
// when a write fails.
bool WriteAllLines(int descriptor, std::span<const std::string_view> lines) {
  for (std::string_view text : lines) {
    while (!text.empty()) {
      const ssize_t result = ::write(descriptor, text.data(), text.size());
      if (result < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (result == 0) {
        errno = EIO;
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(result));
    }
  }
  return true;
}

// The size of a parked file, where its rows begin (-1 when it cannot be
// told; its first write then fails with the reason).
std::int64_t FileSize(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

}  // namespace

HeldRowsWriter::HeldRowsWriter(std::vector<bool> character, int descriptor, std::filesystem::path parked,
                               std::string where, std::optional<std::int64_t> first_offset)
    : filling_(std::make_unique<ObservationBlock>(character)),
      in_flight_(std::make_unique<ObservationBlock>(std::move(character))),
      first_offset_(first_offset      ? *first_offset
                    : descriptor >= 0 ? ::lseek(descriptor, 0, SEEK_CUR)
                                      : FileSize(parked)),
      descriptor_(descriptor),
      parked_(std::move(parked)),
      where_(std::move(where)) {}

HeldRowsWriter::~HeldRowsWriter() {
  if (worker_.joinable()) worker_.join();
}

void HeldRowsWriter::CountWritten(std::size_t rows, std::uint64_t bytes) {
  rows_on_file_ += static_cast<std::int64_t>(rows);
  bytes_on_file_ += bytes;
}

Outcome HeldRowsWriter::WriteBlock(ObservationBlock& block, std::uint64_t* bytes) const {
  *bytes = 0;
  try {
    const std::span<const std::string_view> lines = block.FormatLines();
    for (std::string_view text : lines) *bytes += text.size();
    const int descriptor = descriptor_ >= 0 ? descriptor_ : ReopenParkedFile(parked_);
    const bool written = descriptor >= 0 && WriteAllLines(descriptor, lines);
    if (descriptor >= 0 && descriptor_ < 0) {
      const int failure = errno;
      ::close(descriptor);
      errno = failure;
    }
    if (written) return Outcome::Ok();
    NoteStepFailureCause(StepFailureCause::kHostOperation);
    return Outcome::Fail(ds_status::kFileWriteFailed, "cannot write " + where_ + ": " + std::strerror(errno));
  } catch (const std::bad_alloc&) {
    NoteMemoryShortage();
    return Outcome::Fail(ds_status::kFileWriteFailed,
                         "cannot write " + where_ + ": no memory for the text of its observations");
  }
}

Outcome HeldRowsWriter::WaitForBlockInFlight() {
  if (worker_.joinable()) {
    worker_.join();
    if (!in_flight_outcome_.ok() && failure_.ok()) failure_ = std::move(in_flight_outcome_);
    if (in_flight_outcome_.ok() && failure_.ok()) CountWritten(in_flight_rows_, in_flight_bytes_);
    in_flight_outcome_ = Outcome::Ok();
  }
  return failure_;
}

Outcome HeldRowsWriter::HandOver() {
  if (Outcome earlier = WaitForBlockInFlight(); !earlier.ok()) return earlier;
  std::swap(filling_, in_flight_);
  in_flight_rows_ = in_flight_->RowCount();
  try {
    worker_ = std::thread([this] { in_flight_outcome_ = WriteBlock(*in_flight_, &in_flight_bytes_); });
    return Outcome::Ok();
  } catch (const std::system_error&) {
    // No thread to spare: the block is written before the pass goes on.
    failure_ = WriteBlock(*in_flight_, &in_flight_bytes_);
    if (failure_.ok()) CountWritten(in_flight_rows_, in_flight_bytes_);
    return failure_;
  }
}

Outcome HeldRowsWriter::Finish() {
  if (Outcome earlier = WaitForBlockInFlight(); !earlier.ok()) return earlier;
  if (filling_->RowCount() > 0) {
    const std::size_t rows = filling_->RowCount();
    std::uint64_t bytes = 0;
    failure_ = WriteBlock(*filling_, &bytes);
    if (failure_.ok()) CountWritten(rows, bytes);
  }
  return failure_;
}

}  // namespace nuvhost
