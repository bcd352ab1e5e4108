#include "host/core/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The mode asked of the system; the umask takes its bits off.
constexpr mode_t kOutputFileMode = 0666;
constexpr std::size_t kSuffixLength = 6;
constexpr int kCreateAttempts = 100;
constexpr std::string_view kSuffixCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The temporary files being written, for the signal handler. A handler may
// only read memory that needs no lock, so the list is a chain of nodes that
// are never freed: a node is pushed on the chain's head with a
// compare-and-swap, and its state is an atomic. A node is taken (Filling),
// its path copied, and only then marked Live; a node whose file is renamed
// or removed is Free again and taken by a later file whose path fits. The
// chain is as long as the most files ever written at once.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct LiveNode {
  std::atomic<int> state{kFree};
  LiveNode* next = nullptr;  // set before the node is published
  std::size_t capacity = 0;
  std::unique_ptr<char[]> path;
};
std::atomic<LiveNode*> g_live_head{nullptr};
// Paths are copied into nodes of at least this many bytes, so that a freed
// node serves most later paths.
constexpr std::size_t kNodeBytes = 256;

void Remember(const fs::path& path) {
  const std::string& text = path.native();
  for (LiveNode* node = g_live_head.load(); node != nullptr; node = node->next) {
    if (node->capacity < text.size() + 1) continue;
    int expected = kFree;
    if (!node->state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(node->path.get(), text.c_str(), text.size() + 1);
    node->state.store(kLive);
    return;
  }
  auto node = std::make_unique<LiveNode>();
  node->capacity = std::max(kNodeBytes, text.size() + 1);
  node->path = std::make_unique<char[]>(node->capacity);
  std::memcpy(node->path.get(), text.c_str(), text.size() + 1);
  node->state.store(kLive);
  LiveNode* published = node.release();
  published->next = g_live_head.load();
  while (!g_live_head.compare_exchange_weak(published->next, published)) {
  }
}

// The log line of a run stopped by a signal: a constant text, as a handler
// may not format.
std::string_view StopMessage(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "ERROR: The run was stopped by SIGTERM; the files it was writing were removed.\n";
    case SIGINT:
      return "ERROR: The run was stopped by SIGINT; the files it was writing were removed.\n";
    case SIGHUP:
      return "ERROR: The run was stopped by SIGHUP (its terminal closed); the files it was writing were "
             "removed.\n";
    case SIGPIPE:
      return "ERROR: The run was stopped by SIGPIPE (the reader of its output went away); the files it was "
             "writing were removed.\n";
    case SIGALRM:
      return "ERROR: The run was stopped by SIGALRM; the files it was writing were removed.\n";
    case SIGUSR1:
      return "ERROR: The run was stopped by SIGUSR1; the files it was writing were removed.\n";
    case SIGUSR2:
      return "ERROR: The run was stopped by SIGUSR2; the files it was writing were removed.\n";
    case SIGXFSZ:
      return "ERROR: The run was stopped by SIGXFSZ: a file grew beyond the size limit (ulimit -f); the "
             "files it was writing were removed.\n";
    default:
      return "ERROR: The run was stopped by a signal; the files it was writing were removed.\n";
  }
}

// The signals that end a run, each of which the handler catches to remove
// the temporary files first.
constexpr std::array<int, 8> kEndingSignals = {SIGTERM, SIGINT,  SIGHUP,  SIGPIPE,
                                               SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ};

extern "C" void RemoveLiveFilesAndEnd(int signal_number) {
  for (LiveNode* node = g_live_head.load(); node != nullptr; node = node->next) {
    if (node->state.load() == kLive) ::unlink(node->path.get());
  }
  // Where the log itself is the closed pipe, the line is lost; SIGPIPE is
  // blocked while the handler runs, so the write fails quietly.
  const std::string_view message = StopMessage(signal_number);
  if (::write(STDERR_FILENO, message.data(), message.size()) < 0) errno = 0;
  // Ended by the same signal, so that the parent sees how the run ended.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::string Reason(int error_number) { return std::strerror(error_number); }

// A temporary file name ".NAME.PID.XXXXXX" taken apart: the NAME of the
// file it replaces, or empty when the name is not one of this form.
std::string_view TargetOfTemporaryName(std::string_view name) {
  if (name.size() < 2 + 1 + 1 + 1 + kSuffixLength || name[0] != '.') return {};
  const std::size_t suffix_dot = name.size() - kSuffixLength - 1;
  if (name[suffix_dot] != '.') return {};
  for (char ch : name.substr(suffix_dot + 1)) {
    if (kSuffixCharacters.find(ch) == std::string_view::npos) return {};
  }
  std::size_t pid_begin = suffix_dot;
  while (pid_begin > 0 && name[pid_begin - 1] >= '0' && name[pid_begin - 1] <= '9') --pid_begin;
  if (pid_begin == suffix_dot || pid_begin < 3 || name[pid_begin - 1] != '.') return {};
  return name.substr(1, pid_begin - 2);
}

// A lock on the whole file, held by its open file description: a writer
// holds one on its temporary file for as long as the file may be written
// or renamed. Such a lock is the system's to release when the holder ends
// however it ends (SIGKILL, a crash), it is seen by processes in other PID
// namespaces, and on a network folder by other hosts; a process number in
// a name is none of these.
bool LockWholeFile(int descriptor) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

bool SameFileAsPath(int descriptor, const fs::path& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(descriptor, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Removes the temporary file `path` when no writer holds it: its lock is
// taken first, so that a writer that has just made it (and not yet locked
// it) finds its file gone and makes another. A file that cannot be opened
// or locked (another user's, a file system without locks) is left alone.
void RemoveIfStale(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  if (LockWholeFile(descriptor) && SameFileAsPath(descriptor, path)) ::unlink(path.c_str());
  ::close(descriptor);
}

// The temporary files found in each folder, by the name they replace. A
// folder is listed once per run, when the first file in it is written;
// each write then takes the stale files of its own name, so that 10,000
// writes in a folder do not list it 10,000 times.
class StaleTemporaries {
 public:
  void RemoveFor(const fs::path& target) {
    const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::vector<std::string> names;
    {
      std::lock_guard lock(mutex_);
      auto [folder, listed_now] = folders_.try_emplace(directory.native());
      if (listed_now) folder->second = ListFolder(directory);
      const auto found = folder->second.find(target.filename().native());
      if (found == folder->second.end()) return;
      names = std::move(found->second);
      folder->second.erase(found);
    }
    for (const std::string& name : names) RemoveIfStale(directory / name);
  }

 private:
  using ByTarget = std::unordered_map<std::string, std::vector<std::string>>;

  static ByTarget ListFolder(const fs::path& directory) {
    ByTarget found;
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    // Making the new file reports what is wrong with the directory.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const std::string name = entries->path().filename().native();
      const std::string_view target = TargetOfTemporaryName(name);
      if (!target.empty()) found[std::string(target)].push_back(name);
    }
    return found;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, ByTarget> folders_;
};

StaleTemporaries& Stale() {
  static StaleTemporaries* const stale = new StaleTemporaries();  // kept to the end, for any thread
  return *stale;
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 engine{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixCharacters.size() - 1);
  std::string suffix(kSuffixLength, ' ');
  for (char& ch : suffix) ch = kSuffixCharacters[pick(engine)];
  return suffix;
}

// Makes the file and takes its lock; -1 (errno set) when it cannot be made,
// -2 when another process took it first (and removed it as stale).
int MakeLockedFile(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOutputFileMode);
  if (descriptor < 0) return -1;
  // A file system without locks (ENOLCK) leaves the file unlocked; it is
  // still written, and only a signal's handler removes it.
  const bool locked = LockWholeFile(descriptor) || errno == ENOLCK || errno == EINVAL;
  if (locked && SameFileAsPath(descriptor, path)) return descriptor;
  ::close(descriptor);
  return -2;
}

// Flushes what is written to the file (or the folder's entries) to the
// disk. A file system that cannot sync at all (EINVAL, ENOSYS: some special
// and user-space file systems) keeps the write as it can; any other failure
// of a file (EIO, ENOSPC: the data did not reach the disk) is the write's.
// A folder that cannot be opened or synced is not a failure of the write.
int SyncFile(int descriptor) {
  while (::fsync(descriptor) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == ENOSYS ? 0 : errno;
  }
  return 0;
}

void SyncFolderOf(const fs::path& target) {
  const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

std::optional<TemporaryFile> CreateTemporaryFor(const fs::path& target, std::string* error) {
  Stale().RemoveFor(target);
  const fs::path directory = target.parent_path();
  const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path path = directory / (stem + RandomSuffix());
    const int descriptor = MakeLockedFile(path);
    if (descriptor >= 0) {
      try {
        Remember(path);
      } catch (const std::bad_alloc&) {
        ::unlink(path.c_str());
        ::close(descriptor);
        throw;
      }
      return TemporaryFile{descriptor, std::move(path)};
    }
    if (descriptor == -2) continue;
    if (errno != EEXIST) {
      if (error != nullptr) {
        *error = "cannot create a file in " + (directory.empty() ? std::string(".") : directory.string()) +
                 ": " + Reason(errno);
      }
      return std::nullopt;
    }
  }
  if (error != nullptr) *error = "cannot find a free temporary name in " + directory.string();
  return std::nullopt;
}

void ForgetTemporaryFile(const fs::path& path) {
  for (LiveNode* node = g_live_head.load(); node != nullptr; node = node->next) {
    if (node->state.load() == kLive && path.native() == node->path.get()) {
      node->state.store(kFree);
      return;
    }
  }
}

void DiscardTemporaryFile(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  ForgetTemporaryFile(path);
}

bool PutInPlace(int descriptor, const fs::path& temporary, const fs::path& target, std::string* error) {
  // The file's data reach the disk before the rename, and the folder's new
  // entry after it: otherwise a power loss soon after the rename could leave
  // an empty file where the previous one was.
  if (const int failure = SyncFile(descriptor); failure != 0) {
    DiscardTemporaryFile(temporary);
    if (error != nullptr) *error = Reason(failure);
    return false;
  }
  std::error_code renamed;
  fs::rename(temporary, target, renamed);
  if (renamed) {
    DiscardTemporaryFile(temporary);
    if (error != nullptr) *error = renamed.message();
    return false;
  }
  ForgetTemporaryFile(temporary);
  SyncFolderOf(target);
  return true;
}

bool ReplaceFileWith(const fs::path& target, std::string_view text, std::string* error) {
  std::optional<TemporaryFile> file = CreateTemporaryFor(target, error);
  if (!file) return false;
  int failure = 0;
  while (!text.empty()) {
    const ssize_t written = ::write(file->descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (failure != 0) {
    DiscardTemporaryFile(file->path);
    ::close(file->descriptor);
    if (error != nullptr) *error = Reason(failure);
    return false;
  }
  // The lock is held until the file is in place.
  const bool placed = PutInPlace(file->descriptor, file->path, target, error);
  ::close(file->descriptor);  // its data are on the disk already
  return placed;
}

void RemoveTemporaryFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = &RemoveLiveFilesAndEnd;
  ::sigemptyset(&action.sa_mask);
  // Whatever the handler was interrupted in (a write of its own), it is not
  // entered again for a second signal.
  for (int signal_number : kEndingSignals) ::sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kEndingSignals) {
    // A signal the parent chose to ignore (nohup, a shell's background job)
    // stays ignored.
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace nuvhost
