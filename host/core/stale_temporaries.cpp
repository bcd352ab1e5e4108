#include "host/core/stale_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/run_lock.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The parts of a temporary file's name: NAME and PID; both empty when the
// name is not one.
struct TemporaryNameParts {
  std::string_view target;
  std::string_view pid;
};

TemporaryNameParts SplitTemporaryName(std::string_view name) {
  if (name.size() < 2 + 1 + 1 + 1 + kTemporarySuffixLength || name[0] != '.') return {};
  const std::size_t suffix_dot = name.size() - kTemporarySuffixLength - 1;
  if (name[suffix_dot] != '.') return {};
  for (char ch : name.substr(suffix_dot + 1)) {
    if (kTemporarySuffixCharacters.find(ch) == std::string_view::npos) return {};
  }
  std::size_t pid_begin = suffix_dot;
  while (pid_begin > 0 && name[pid_begin - 1] >= '0' && name[pid_begin - 1] <= '9') --pid_begin;
  if (pid_begin == suffix_dot || pid_begin < 3 || name[pid_begin - 1] != '.') return {};
  return {name.substr(1, pid_begin - 2), name.substr(pid_begin, suffix_dot - pid_begin)};
}

}  // namespace

std::string_view TargetOfTemporaryName(std::string_view name) { return SplitTemporaryName(name).target; }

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

namespace {

// Removes the temporary file `path` when no writer holds it: its lock is
// taken first, so that a writer that has just made it (and not yet locked
// it) finds its file gone and makes another. A file that cannot be opened
// or locked (another user's, a file system without locks) is left alone,
// and so is one whose writer parked it (closed it between writes) and
// still holds the run lock of the number in its name (run_lock.h): a run
// takes that lock before it closes the file, so a file found unlocked here
// was either parked under it or left by a run that has ended.
void RemoveIfStale(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  if (LockWholeFile(descriptor) && SameFileAsPath(descriptor, path) &&
      !RunLockHeld(path.parent_path(), SplitTemporaryName(path.filename().native()).pid)) {
    ::unlink(path.c_str());
  }
  ::close(descriptor);
}

// The temporary files found in each folder, by the name they replace.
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
      // The run lock of a run killed outright; its temporary files, judged
      // when their names are written, are stale without it.
      if (IsRunLockName(name)) RemoveStaleRunLock(entries->path());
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

}  // namespace

void RemoveStaleTemporariesOf(const fs::path& target) { Stale().RemoveFor(target); }

}  // namespace nuvhost
