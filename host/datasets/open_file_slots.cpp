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

// A quarter of the limit: the rest is for the step's inputs, reports,
// helper threads' files and the files reopened for a burst.
constexpr rlim_t kShareDivisor = 4;
constexpr std::size_t kLeastShare = 1;
constexpr std::size_t kMostShare = 4096;

std::size_t Share() {
  static const std::size_t share = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostShare;
    return std::clamp(static_cast<std::size_t>(limit.rlim_cur / kShareDivisor), kLeastShare, kMostShare);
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
  while (now < Share()) {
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
