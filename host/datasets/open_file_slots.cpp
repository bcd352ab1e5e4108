#include "host/datasets/open_file_slots.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

namespace nuvhost {

namespace {

// Half the limit less a few: the rest is for the step's inputs, reports,
// the standard streams, and the files reopened for a write or a flush. A
// file kept open costs nothing more; a parked one is opened for each write.
constexpr rlim_t kShareDivisor = 2;
constexpr rlim_t kKeptFree = 16;
constexpr std::size_t kLeastShare = 1;
constexpr std::size_t kMostShare = 65536;
// The last place of the share is the run's lock, taken in the folder when
// a first file is parked (host/core/run_lock.h): a step that parks files
// holds no more open files than the share, however low the limit.
constexpr std::size_t kRunLockPlaces = 1;

std::size_t Share() {
  static const std::size_t share = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostShare;
    const rlim_t half = limit.rlim_cur / kShareDivisor;
    const rlim_t kept = half > kKeptFree ? half - kKeptFree : 0;
    return std::clamp(static_cast<std::size_t>(std::min<rlim_t>(kept, kMostShare)), kLeastShare, kMostShare);
  }();
  return share;
}

std::atomic<std::size_t>& Taken() {
  static std::atomic<std::size_t> taken{0};
  return taken;
}

}  // namespace

OpenFileSlot OpenFileSlot::Take() {
  OpenFileSlot slot;
  std::size_t now = Taken().load();
  while (now + kRunLockPlaces < Share()) {
    if (Taken().compare_exchange_weak(now, now + 1)) {
      slot.held_ = true;
      break;
    }
  }
  return slot;
}

OpenFileSlot::~OpenFileSlot() {
  if (held_) --Taken();
}

OpenFileSlot::OpenFileSlot(OpenFileSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}

OpenFileSlot& OpenFileSlot::operator=(OpenFileSlot&& other) noexcept {
  if (this != &other) {
    if (held_) --Taken();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

int ReopenParkedFile(const std::filesystem::path& path, bool read_too) {
  const int flags = read_too ? O_RDWR : (O_WRONLY | O_APPEND);
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

}  // namespace nuvhost
