#include "host/core/replacement_batch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/core/replacement_file.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// Flushes wait for the disk, not the processor: several at once let the
// device take them together. Each thread opens the file it flushes (the
// batch holds none open), so this is also the most files the batch opens
// at once.
constexpr std::size_t kSyncThreads = 16;
constexpr std::size_t kFilesPerSyncThread = 8;
// Fewer files are flushed one by one: a flush of the whole file system
// also waits for whatever else is being written to it.
constexpr std::size_t kFilesForFileSystemSync = 64;
// syncfs reports write-back errors from Linux 5.8 on.
constexpr int kSyncfsReportsFromMajor = 5;
constexpr int kSyncfsReportsFromMinor = 8;

bool KernelReportsSyncfsErrors() {
  static const bool reports = [] {
    struct utsname name {};
    if (::uname(&name) != 0) return false;
    int major = 0;
    int minor = 0;
    if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > kSyncfsReportsFromMajor ||
           (major == kSyncfsReportsFromMajor && minor >= kSyncfsReportsFromMinor);
  }();
  return reports;
}

// Local disk file systems whose sync writes every dirty file and commits
// the journal (a network or user-space one may keep data the syncfs call
// does not reach).
bool SyncsWholeFileSystem(decltype(statfs::f_type) type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

PlacementCalls& SystemCalls() {
  static PlacementCalls calls;
  return calls;
}

}  // namespace

// A file system that cannot sync at all (EINVAL, ENOSYS: some special and
// user-space file systems) keeps the write as it can; any other failure
// (EIO, ENOSPC: the data did not reach the disk) is the write's.
int PlacementCalls::SyncFile(int descriptor) {
  while (::fsync(descriptor) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == ENOSYS ? 0 : errno;
  }
  return 0;
}

int PlacementCalls::SyncClosedFile(const fs::path& file) {
  int descriptor = -1;
  do {
    descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return errno;
  const int failure = SyncFile(descriptor);
  ::close(descriptor);
  return failure;
}

int PlacementCalls::Rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PlacementCalls::RenameInFolder(int folder, const fs::path& from, const fs::path& to) {
  return ::renameat(folder, NameInFolder(from), folder, NameInFolder(to)) == 0 ? 0 : errno;
}

// A folder that cannot be opened or synced is not a failure of the write.
void PlacementCalls::SyncFolder(const fs::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

bool PlacementCalls::FileSystemSyncCovers(int descriptor) {
  struct statfs file_system {};
  return KernelReportsSyncfsErrors() && ::fstatfs(descriptor, &file_system) == 0 &&
         SyncsWholeFileSystem(file_system.f_type);
}

int PlacementCalls::SyncFileSystem(int descriptor) {
  while (::syncfs(descriptor) != 0) {
    if (errno == EINTR) continue;
    return errno;
  }
  return 0;
}

ReplacementBatch::ReplacementBatch(PlacementCalls* calls)
    : calls_(calls != nullptr ? calls : &SystemCalls()) {}

ReplacementBatch::~ReplacementBatch() {
  for (Entry& entry : entries_) {
    DiscardTemporaryFile(entry.temporary);
    Close(entry);
  }
}

void ReplacementBatch::Add(int descriptor, fs::path temporary, fs::path target, TemporaryOrigin origin) {
  entries_.push_back(Entry{descriptor, std::move(temporary), std::move(target), origin});
}

void ReplacementBatch::Close(Entry& entry) {
  if (entry.descriptor >= 0) ::close(entry.descriptor);
  entry.descriptor = -1;
}

void ReplacementBatch::SyncByFileSystem(const std::vector<std::size_t>& indices, std::vector<bool>& flushed) {
  // On each file system, the earliest-made file the batch holds open: its
  // descriptor was opened before any data of the files made after it were
  // written.
  std::unordered_map<std::uint64_t, std::size_t> earliest_open;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.descriptor < 0 || entry.origin.sequence == 0) continue;
    const auto [found, added] = earliest_open.try_emplace(entry.origin.device, i);
    if (!added && entries_[found->second].origin.sequence > entry.origin.sequence) found->second = i;
  }
  for (const auto& [device, anchor_index] : earliest_open) {
    const Entry& anchor = entries_[anchor_index];
    std::vector<std::size_t> covered;
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const TemporaryOrigin& origin = entries_[indices[k]].origin;
      if (origin.sequence >= anchor.origin.sequence && origin.device == device) covered.push_back(k);
    }
    if (covered.size() < kFilesForFileSystemSync || !calls_->FileSystemSyncCovers(anchor.descriptor))
      continue;
    if (calls_->SyncFileSystem(anchor.descriptor) != 0) continue;  // each file alone tells whose write failed
    for (std::size_t k : covered) flushed[k] = true;
  }
}

std::vector<int> ReplacementBatch::SyncFiles(const std::vector<std::size_t>& indices) {
  std::vector<bool> flushed(indices.size(), false);
  SyncByFileSystem(indices, flushed);
  std::vector<std::size_t> alone;
  std::vector<std::size_t> alone_at;  // their places in `indices`
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (flushed[k]) continue;
    alone.push_back(indices[k]);
    alone_at.push_back(k);
  }
  std::vector<int> outcomes(indices.size(), 0);
  const std::vector<int> alone_outcomes = SyncAll(alone);
  for (std::size_t j = 0; j < alone.size(); ++j) outcomes[alone_at[j]] = alone_outcomes[j];
  return outcomes;
}

std::vector<int> ReplacementBatch::SyncAll(const std::vector<std::size_t>& indices) {
  std::vector<int> outcomes(indices.size(), 0);
  std::atomic<std::size_t> next{0};
  auto sync_some = [&] {
    for (std::size_t i = next++; i < indices.size(); i = next++) {
      outcomes[i] = calls_->SyncClosedFile(entries_[indices[i]].temporary);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(kSyncThreads, indices.size() / kFilesPerSyncThread);
  // Room first: no thread is left unjoined by a failure to grow the list.
  helpers.reserve(wanted);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(sync_some);
    } catch (const std::system_error&) {
      break;  // no thread to spare: fewer flushes at once
    }
  }
  sync_some();
  for (std::thread& helper : helpers) helper.join();
  // A file the threads could not open for want of a free descriptor (a
  // low limit of open files) is flushed again alone, when none is open.
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (outcomes[i] == EMFILE || outcomes[i] == ENFILE) {
      outcomes[i] = calls_->SyncClosedFile(entries_[indices[i]].temporary);
    }
  }
  return outcomes;
}

std::vector<ReplacementBatch::Placement> ReplacementBatch::PutAllInPlace() {
  std::vector<Placement> placements(entries_.size());
  // The files of each target, in the order added; the targets in the order
  // of their first file.
  std::vector<std::vector<std::size_t>> by_target;
  std::unordered_map<std::string, std::size_t> target_numbers;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    placements[i].target = entries_[i].target;
    const auto [found, added] = target_numbers.try_emplace(entries_[i].target.native(), by_target.size());
    if (added) by_target.emplace_back();
    by_target[found->second].push_back(i);
  }
  // The last file of every target is flushed first, all together.
  std::vector<std::size_t> last_files;
  for (const std::vector<std::size_t>& files : by_target) last_files.push_back(files.back());
  const std::vector<int> last_synced = SyncFiles(last_files);

  std::unordered_set<std::string> folders_renamed;
  std::vector<fs::path> folders;
  for (std::size_t t = 0; t < by_target.size(); ++t) {
    const std::vector<std::size_t>& files = by_target[t];
    // From the last file back: the first that is flushed and renamed is
    // in place; those after it failed, those before it are replaced by it.
    bool placed = false;
    for (std::size_t k = files.size(); k-- > 0;) {
      const std::size_t index = files[k];
      Entry& entry = entries_[index];
      if (placed) {
        placements[index].result = Result::kReplacedInBatch;
        DiscardTemporaryFile(entry.temporary);
        Close(entry);
        continue;
      }
      int failure = k + 1 == files.size() ? last_synced[t] : SyncAll({index}).front();
      if (failure == 0) {
        failure = entry.origin.folder >= 0
                      ? calls_->RenameInFolder(entry.origin.folder, entry.temporary, entry.target)
                      : calls_->Rename(entry.temporary, entry.target);
      }
      if (failure == 0) {
        ForgetTemporaryFile(entry.temporary);
        placements[index].result = Result::kPlaced;
        placed = true;
        const fs::path folder = entry.target.parent_path().empty() ? fs::path(".")
                                                                   : entry.target.parent_path();
        if (folders_renamed.insert(folder.native()).second) folders.push_back(folder);
      } else {
        placements[index].result = Result::kFailed;
        placements[index].error = std::strerror(failure);
        DiscardTemporaryFile(entry.temporary);
      }
      Close(entry);  // in place or removed: its lock may go
    }
  }
  // Each folder's new entries reach the disk once, after its last rename.
  for (const fs::path& folder : folders) calls_->SyncFolder(folder);
  entries_.clear();
  return placements;
}

}  // namespace nuvhost
