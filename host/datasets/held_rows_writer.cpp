#include "host/datasets/held_rows_writer.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/core/step_failure_cause.h"
#include "host/datasets/open_file_slots.h"
#include "host/datasets/write_queue.h"

namespace nuvhost {

namespace {

// The most pieces one writev takes (IOV_MAX on Linux).
constexpr std::size_t kPiecesPerWrite = 1024;

// Writes every byte of `pieces` to `descriptor`, in order, as few writes as
// the system allows (the text is written from where it was formatted,
// without a copy into a stream buffer); false (errno set) when a write
// fails.
bool WriteAllPieces(int descriptor, std::span<const std::string_view> pieces) {
  std::array<iovec, kPiecesPerWrite> vector{};
  std::size_t next = 0;  // the first piece not wholly written
  std::size_t done = 0;  // its bytes already written
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < vector.size(); ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(done) : pieces[i];
      if (piece.empty()) continue;
      vector[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) return true;
    const ssize_t result = ::writev(descriptor, vector.data(), static_cast<int>(count));
    if (result < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (result == 0) {
      errno = EIO;
      return false;
    }
    // Steps past what was written, whole pieces first.
    auto left = static_cast<std::size_t>(result);
    while (next < pieces.size() && left >= pieces[next].size() - done) {
      left -= pieces[next].size() - done;
      ++next;
      done = 0;
    }
    done += left;
  }
  return true;
}

std::atomic<std::size_t>& ValuesHeldInProcess() {
  static std::atomic<std::size_t> held{0};
  return held;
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
  WaitForQueuedWrite();
  ValuesHeldInProcess().fetch_sub(values_counted_, std::memory_order_relaxed);
}

std::size_t HeldRowsWriter::ValuesHeldByAll() {
  return ValuesHeldInProcess().load(std::memory_order_relaxed);
}

void HeldRowsWriter::Recount() {
  const std::size_t now = filling_->ValueCount();
  ValuesHeldInProcess().fetch_add(now - values_counted_, std::memory_order_relaxed);  // modulo: a fall too
  values_counted_ = now;
}

void HeldRowsWriter::CountWritten(std::size_t rows, std::uint64_t bytes) {
  rows_on_file_ += static_cast<std::int64_t>(rows);
  bytes_on_file_ += bytes;
}

Outcome HeldRowsWriter::WriteBlock(ObservationBlock& block, std::uint64_t* bytes) {
  *bytes = 0;
  try {
    const std::span<const std::string_view> lines = block.FormatLines();
    for (std::string_view text : lines) *bytes += text.size();
    std::vector<std::string_view> pieces;
    pieces.reserve(lines.size() + 1);
    if (!header_.empty()) pieces.push_back(header_);
    pieces.insert(pieces.end(), lines.begin(), lines.end());
    const int descriptor = descriptor_ >= 0 ? descriptor_ : ReopenParkedFile(parked_);
    const bool written = descriptor >= 0 && WriteAllPieces(descriptor, pieces);
    // Tried once: after a failure nothing more is written.
    header_.clear();
    header_.shrink_to_fit();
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

void HeldRowsWriter::WaitForQueuedWrite() {
  if (!queued_.load(std::memory_order_acquire)) return;
  WaitForWriteQueue([this] { return !queued_.load(); });
}

Outcome HeldRowsWriter::WaitForBlockInFlight() {
  if (worker_.joinable() || in_queue_) {
    if (worker_.joinable()) worker_.join();
    WaitForQueuedWrite();
    in_queue_ = false;
    if (!in_flight_outcome_.ok() && failure_.ok()) failure_ = std::move(in_flight_outcome_);
    if (in_flight_outcome_.ok() && failure_.ok()) CountWritten(in_flight_rows_, in_flight_bytes_);
    in_flight_outcome_ = Outcome::Ok();
  }
  return failure_;
}

Outcome HeldRowsWriter::HandOver() {
  if (Outcome earlier = WaitForBlockInFlight(); !earlier.ok()) return earlier;
  std::swap(filling_, in_flight_);
  Recount();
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

void HeldRowsWriter::WriteHeldRows() {
  if (!WaitForBlockInFlight().ok() || filling_->RowCount() == 0) return;
  // The rows go to the queue's thread as a block in flight; the empty
  // block left to fill gives its room back now, the written one once its
  // write is done.
  std::swap(filling_, in_flight_);
  filling_->ReleaseMemory();
  Recount();
  in_flight_rows_ = in_flight_->RowCount();
  queued_.store(true, std::memory_order_relaxed);
  const bool queued = HandToWriteQueue([this] {
    in_flight_outcome_ = WriteBlock(*in_flight_, &in_flight_bytes_);
    if (in_flight_outcome_.ok()) in_flight_->ReleaseMemory();
    queued_.store(false);  // in sequential order with the queue's count of waiters
  });
  if (queued) {
    in_queue_ = true;
    return;
  }
  // No thread for it: written before the pass goes on.
  queued_.store(false, std::memory_order_relaxed);
  failure_ = WriteBlock(*in_flight_, &in_flight_bytes_);
  if (failure_.ok()) {
    CountWritten(in_flight_rows_, in_flight_bytes_);
    in_flight_->ReleaseMemory();
  }
}

Outcome HeldRowsWriter::Finish() {
  if (Outcome earlier = WaitForBlockInFlight(); !earlier.ok()) return earlier;
  if (filling_->RowCount() > 0 || !header_.empty()) {
    const std::size_t rows = filling_->RowCount();
    std::uint64_t bytes = 0;
    failure_ = WriteBlock(*filling_, &bytes);
    if (failure_.ok()) CountWritten(rows, bytes);
  }
  Recount();
  return failure_;
}

}  // namespace nuvhost
