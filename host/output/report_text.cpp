/*
 * Writes a report through a stream over the descriptor of a temporary file, and puts that file in
 * place of the old report only after everything has been written. DescriptorBuffer collects 64 KiB
 * at a time and keeps the errno of the first failed write, which an ostream alone would reduce to
 * a state bit. WriteReportFile combines the callback's result, the stream's state and that errno
 * to decide whether to discard the temporary file or place it.
 */
#include "host/output/report_text.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <streambuf>

#include "host/core/replacement_file.h"

namespace nuvhost {

namespace {

// An output buffer that writes to a file descriptor and remembers the
// first failure of the system.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int failure() const { return failure_; }

 protected:
  // Called when the buffer is full. Draining makes the whole buffer free again, so there is room
  // for `ch`. Returning eof on failure makes the stream set its bad bit, and that stops further
  // output.
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  // Writes out all pending bytes, going on after partial writes and interruptions. After a failure
  // the loop no longer runs: pending bytes are dropped, and each later call returns false with the
  // first errno kept.
  bool Drain() {
    const char* next = pbase();
    while (next < pptr() && failure_ == 0) {
      const ssize_t done = ::write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
      if (done < 0) {
        if (errno != EINTR) failure_ = errno;
        continue;
      }
      next += done;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return failure_ == 0;
  }

  static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
  int descriptor_;
  int failure_ = 0;
  std::array<char, kBufferBytes> buffer_{};
};

}  // namespace

bool WriteReportFile(const std::string& path, const std::function<bool(std::ostream&, std::string*)>& write,
                     std::string* error) {
  std::optional<TemporaryFile> file = CreateTemporaryFor(path, error);
  if (!file) return false;
  std::string reason;
  bool made = false;
  int failure = 0;
  {
    DescriptorBuffer buffer(file->descriptor);
    std::ostream out(&buffer);
    // An exception from the callback must not leave the temporary file behind, so it is closed and
    // removed before the exception goes on to the caller.
    try {
      made = write(out, &reason);
    } catch (...) {
      ::close(file->descriptor);
      DiscardTemporaryFile(file->path);
      throw;
    }
    // The buffer has no destructor that drains it, so without this flush the last bytes, up to 64
    // KiB, would be lost. The failure is read afterwards because this write can fail too.
    out.flush();
    failure = buffer.failure();
    // Catches a callback that returned true although its stream had failed.
    if (made && !out) {
      made = false;
      reason = "the report could not be written out";
    }
  }
  if (failure != 0 || !made) {
    DiscardTemporaryFile(file->path);
    ::close(file->descriptor);
    // The system's reason, such as a full disk, replaces the callback's, which may only describe
    // the consequence.
    if (failure != 0) reason = std::strerror(failure);
    if (reason.empty()) reason = "the report could not be made";
    if (error != nullptr) *error = reason;
    return false;
  }
  // The file stays open (and locked) until it is in place.
  const bool placed = PutInPlace(file->descriptor, file->path, path, error);
  ::close(file->descriptor);
  return placed;
}

}  // namespace nuvhost
