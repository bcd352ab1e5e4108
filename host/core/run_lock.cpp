#include "host/core/run_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/core/process_number.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunLockPrefix = ".nuv-run.";
constexpr std::string_view kRunLockSuffix = ".lock";
constexpr mode_t kRunLockMode = 0666;
// A run that finds the file being removed (by a run that took it for
// stale, or by its last holder) makes it again; the removal is brief.
constexpr int kTakeAttempts = 100;

bool SetLock(int descriptor, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

// Whether `descriptor` is the file `path` names now (its device number in
// `device` when asked); by calls safe in a signal handler.
bool NamesOpenFile(int descriptor, const char* path, std::uint64_t* device = nullptr) {
  struct stat open_file {};
  struct stat named {};
  const bool same = ::fstat(descriptor, &open_file) == 0 && ::lstat(path, &named) == 0 &&
                    open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
  if (same && device != nullptr) *device = static_cast<std::uint64_t>(open_file.st_dev);
  return same;
}

// One folder's run lock. Nodes are never freed, and the chain of them is
// read by the signal handler without a lock: a node is complete before it
// is published, and its descriptor is an atomic that whoever releases it
// first takes.
struct RunLockNode {
  std::atomic<int> descriptor{-1};
  std::unique_ptr<char[]> path;
  RunLockNode* next = nullptr;
  std::uint64_t device = 0;  // of the folder's file system; read and set under the index's mutex
};

std::atomic<RunLockNode*> g_run_locks{nullptr};

struct RunLockIndex {
  std::mutex mutex;
  std::unordered_map<std::string, RunLockNode*> by_folder;
};

RunLockIndex& Index() {
  static RunLockIndex* const index = new RunLockIndex();  // kept to the end, for any thread
  return *index;
}

// Opens (making it when missing) and share-locks the run lock file `path`;
// -1 with errno set when it cannot. The file is ours only while it still
// has its name: a run that removes it takes the exclusive lock first, so a
// shared lock taken after that is on a file without a name, and taken again.
int TakeSharedLock(const char* path, std::uint64_t* device) {
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    const int descriptor = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kRunLockMode);
    if (descriptor < 0) return -1;
    if (SetLock(descriptor, F_RDLCK)) {
      if (NamesOpenFile(descriptor, path, device)) return descriptor;
    } else if (errno != EAGAIN && errno != EACCES) {
      const int reason = errno;
      ::close(descriptor);
      errno = reason;
      return -1;
    }
    ::close(descriptor);
    ::sched_yield();
  }
  errno = EAGAIN;
  return -1;
}

// Lets go of one lock: the file is removed when no other run holds it
// (the exclusive lock is granted only then). Calls safe in a signal handler.
void Release(RunLockNode* node) {
  const int descriptor = node->descriptor.exchange(-1);
  if (descriptor < 0) return;
  if (SetLock(descriptor, F_WRLCK) && NamesOpenFile(descriptor, node->path.get())) ::unlink(node->path.get());
  ::close(descriptor);
}

void ReleaseAtExit() { ReleaseRunLocks(); }

}  // namespace

bool IsRunLockName(std::string_view name) {
  if (name.size() <= kRunLockPrefix.size() + kRunLockSuffix.size() || !name.starts_with(kRunLockPrefix) ||
      !name.ends_with(kRunLockSuffix)) {
    return false;
  }
  name.remove_prefix(kRunLockPrefix.size());
  name.remove_suffix(kRunLockSuffix.size());
  for (char ch : name) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

fs::path RunLockPath(const fs::path& directory, std::string_view pid) {
  std::string name(kRunLockPrefix);
  name += pid;
  name += kRunLockSuffix;
  return directory / name;
}

bool HoldRunLockIn(const fs::path& directory) { return HoldRunLockForFilesIn(directory).has_value(); }

std::optional<std::uint64_t> HoldRunLockForFilesIn(const fs::path& directory) {
  const fs::path folder = directory.empty() ? fs::path(".") : directory;
  RunLockIndex& index = Index();
  std::lock_guard lock(index.mutex);
  auto [entry, added] = index.by_folder.try_emplace(folder.native(), nullptr);
  if (!added && entry->second->descriptor.load() >= 0) return entry->second->device;
  RunLockNode* node = entry->second;
  if (added) {
    try {
      const std::string path = RunLockPath(folder, std::to_string(ThisProcessNumber())).native();
      auto made = std::make_unique<RunLockNode>();
      made->path = std::make_unique<char[]>(path.size() + 1);
      std::memcpy(made->path.get(), path.c_str(), path.size() + 1);
      node = made.release();
    } catch (...) {
      index.by_folder.erase(entry);
      throw;
    }
    entry->second = node;
    node->next = g_run_locks.load();
    while (!g_run_locks.compare_exchange_weak(node->next, node)) {
    }
    static const bool registered = std::atexit(&ReleaseAtExit) == 0;
    static_cast<void>(registered);
  }
  std::uint64_t device = 0;
  const int descriptor = TakeSharedLock(node->path.get(), &device);
  if (descriptor < 0) return std::nullopt;
  node->device = device;
  node->descriptor.store(descriptor);
  return device;
}

bool RunLockHeld(const fs::path& directory, std::string_view pid) {
  const fs::path path = RunLockPath(directory.empty() ? fs::path(".") : directory, pid);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return errno != ENOENT;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(descriptor, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
  ::close(descriptor);
  return held;
}

void RemoveStaleRunLock(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  if (SetLock(descriptor, F_WRLCK) && NamesOpenFile(descriptor, path.c_str())) ::unlink(path.c_str());
  ::close(descriptor);
}

void ReleaseRunLocks() {
  for (RunLockNode* node = g_run_locks.load(); node != nullptr; node = node->next) Release(node);
}

void ReleaseRunLocksOnSignal() { ReleaseRunLocks(); }

}  // namespace nuvhost
