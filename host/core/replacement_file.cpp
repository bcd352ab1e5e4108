#include "host/core/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <unordered_map>

#include "host/core/live_temporaries.h"
#include "host/core/process_number.h"
#include "host/core/replacement_batch.h"
#include "host/core/run_lock.h"
#include "host/core/stale_temporaries.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The mode asked of the system; the umask takes its bits off.
constexpr mode_t kOutputFileMode = 0666;
constexpr int kCreateAttempts = 100;

std::string Reason(int error_number) { return std::strerror(error_number); }

std::string RandomSuffix() {
  thread_local std::mt19937_64 engine{std::random_device{}() ^
                                      static_cast<std::uint64_t>(ThisProcessNumber())};
  std::uniform_int_distribution<std::size_t> pick(0, kTemporarySuffixCharacters.size() - 1);
  std::string suffix(kTemporarySuffixLength, ' ');
  for (char& ch : suffix) ch = kTemporarySuffixCharacters[pick(engine)];
  return suffix;
}

// Makes the file and takes its lock; -1 (errno set) when it cannot be made,
// -2 when another process took it first (and removed it as stale). The
// file is still ours when it still has a name: nobody renames another's
// temporary file, so a sweep that took it for stale has unlinked it.
// `folder`: the folder's descriptor, through which the file is made by its
// name, or -1 (made by its whole path).
int OpenNewFile(int folder, const fs::path& path) {
  return folder >= 0
             ? ::openat(folder, NameInFolder(path), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOutputFileMode)
             : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOutputFileMode);
}

int MakeLockedFile(int folder, const fs::path& path, std::uint64_t* device) {
  const int descriptor = OpenNewFile(folder, path);
  if (descriptor < 0) return -1;
  // A file system without locks (ENOLCK) leaves the file unlocked; it is
  // still written, and only a signal's handler removes it.
  const bool locked = LockWholeFile(descriptor) || errno == ENOLCK || errno == EINVAL;
  struct stat made {};
  if (locked && ::fstat(descriptor, &made) == 0 && made.st_nlink > 0) {
    *device = static_cast<std::uint64_t>(made.st_dev);
    return descriptor;
  }
  ::close(descriptor);
  return -2;
}

// Makes the file under the run lock of its folder, held since before the
// file existed: no other run's sweep takes it for stale, so it needs no
// lock of its own and cannot have been taken first. -1 (errno set) when it
// cannot be made.
int MakeFileUnderRunLock(int folder, const fs::path& path) { return OpenNewFile(folder, path); }

// A folder's files made under their own locks before its run lock is
// taken: a run that writes a few files there leaves the folder as it was
// (no lock file shows in it); a step that writes many takes one lock
// instead of one a file.
constexpr std::size_t kOwnLocksBeforeRunLock = 64;

// The run lock for a new file in `directory`, when it is to be taken: the
// device number of the folder's file system; else nullopt (the file takes
// its own lock, as also where the run lock cannot be taken).
std::optional<std::uint64_t> RunLockForNewFile(const fs::path& directory) {
  struct FolderCounts {
    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> made;
  };
  static FolderCounts* const counts = new FolderCounts();  // kept to the end, for any thread
  {
    std::lock_guard lock(counts->mutex);
    std::size_t& made = counts->made[directory.native()];
    if (made < kOwnLocksBeforeRunLock) {
      ++made;
      return std::nullopt;
    }
  }
  return HoldRunLockForFilesIn(directory);
}

// The order in which this process made its temporary files (from 1).
std::uint64_t NextSequence() {
  static std::atomic<std::uint64_t> made{0};
  return ++made;
}

PlacementCalls& SingleFileCalls() {
  static PlacementCalls calls;
  return calls;
}

}  // namespace

const char* NameInFolder(const fs::path& path) {
  const std::string& text = path.native();
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1;
}

std::optional<TemporaryFile> CreateTemporaryFor(const fs::path& target, std::string* error,
                                                TemporaryLock lock, int folder) {
  RemoveStaleTemporariesOf(target);
  const fs::path directory = target.parent_path();
  const std::optional<std::uint64_t> run_lock_device = lock == TemporaryLock::kRunLock
                                                           ? RunLockForNewFile(directory)
                                                           : std::nullopt;
  const std::string stem = "." + target.filename().string() + "." + std::to_string(ThisProcessNumber()) + ".";
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path path = directory / (stem + RandomSuffix());
    // Listed for the signal handler before the file exists: a signal that
    // comes as soon as the file shows in the folder finds it listed (listed
    // after the open, a stop in between left the file behind). The name
    // carries this process's id and a random suffix, so a name listed but
    // not made is nobody else's file.
    RememberLiveTemporary(path);
    std::uint64_t device = run_lock_device.value_or(0);
    const int descriptor = run_lock_device ? MakeFileUnderRunLock(folder, path)
                                           : MakeLockedFile(folder, path, &device);
    if (descriptor >= 0) {
      // Numbered after it was opened: see TemporaryOrigin.
      return TemporaryFile{descriptor, std::move(path), TemporaryOrigin{NextSequence(), device, folder}};
    }
    const int reason = errno;
    ForgetLiveTemporary(path);
    errno = reason;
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

void ForgetTemporaryFile(const fs::path& path) { ForgetLiveTemporary(path); }

void DiscardTemporaryFile(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  ForgetTemporaryFile(path);
}

bool PutInPlace(int descriptor, const fs::path& temporary, const fs::path& target, std::string* error) {
  // The file's data reach the disk before the rename, and the folder's new
  // entry after it: otherwise a power loss soon after the rename could leave
  // an empty file where the previous one was.
  if (const int failure = SingleFileCalls().SyncFile(descriptor); failure != 0) {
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
  SingleFileCalls().SyncFolder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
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

}  // namespace nuvhost
