#pragma once
// Files that replace a file of the same name whole: data sets and reports
// are written under a temporary name beside their final one and renamed into
// place only when complete, so a failed or interrupted write never leaves a
// truncated file where the previous one was.
//
// The temporary name is `.NAME.PID.XXXXXX` (NAME the final file's name, PID
// the writing process). The file is made with mode 0666 less the umask, the
// mode any program's output file gets, and it survives the rename. The
// writer holds a lock on the whole file (fcntl, of its open file
// description) while it keeps the file open, until the file is renamed or
// removed; a step's many data sets are kept instead by the run's lock in
// their folder (run_lock.h), taken before the file is made, and their
// files may be closed between writes (open_file_slots.h and
// replacement_batch.h); and its name is held in
// a list that the handler of the signals that end a run (SIGTERM, SIGINT,
// SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ) removes before the
// process ends. What a process killed outright (SIGKILL) leaves behind is
// removed by the next write of the same name: a temporary file of that name
// whose lock nobody holds is stale. The lock is released by the system when
// its holder ends, whatever the PID namespace or host of the holder; a
// process number alone would take a live writer elsewhere for a dead one.
// The folder is listed for stale files once per run.
//
// A file is flushed to the disk (fsync) before its rename and the folder
// after it, as storage software does for a replacement that must survive a
// power loss; files completed together are put in place together
// (replacement_batch.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/core/live_temporaries.h"  // RemoveTemporaryFilesOnSignal

namespace nuvhost {

// When and where a temporary file was made. A file made after another on
// the same file system had all its data written after that one was opened,
// so that one flush of the file system through the earlier file's
// descriptor reports any failure to write the later one
// (replacement_batch.h).
struct TemporaryOrigin {
  std::uint64_t sequence = 0;  // in the order made in this process; 0: not known
  std::uint64_t device = 0;    // the file system's device number
  // The descriptor of the file's folder it was made through (held until
  // the file is in place); -1: made by its whole path.
  int folder = -1;
};

struct TemporaryFile {
  int descriptor = -1;
  std::filesystem::path path;
  TemporaryOrigin origin;
};

// How a temporary file is kept from other runs' sweeps while written: by a
// lock of its own (a report: one file), or, once the run has made many
// files in its folder, by the run's lock there (run_lock.h), taken before
// the file is made and held to the run's end (a step's data sets: one lock
// for thousands of files instead of one each). Where the run lock cannot
// be taken, the file takes its own.
enum class TemporaryLock { kOwn, kRunLock };

// Removes the stale temporary files of `target`, then makes a new one in
// its directory. On failure, nullopt and the system's reason in `error`.
// `folder`: a descriptor of the target's folder to make the file through
// (by its name; the caller keeps it open until the file is in place), or
// -1 (by its whole path).
std::optional<TemporaryFile> CreateTemporaryFor(const std::filesystem::path& target, std::string* error,
                                                TemporaryLock lock = TemporaryLock::kOwn, int folder = -1);

// The name of `path` within its folder, as a C string inside `path` (valid
// while `path` lives and is unchanged).
const char* NameInFolder(const std::filesystem::path& path);

// The temporary file has been renamed or removed: no handler removes it now.
void ForgetTemporaryFile(const std::filesystem::path& path);

// Removes the temporary file and forgets it (a write that did not complete).
void DiscardTemporaryFile(const std::filesystem::path& path);

// Flushes the temporary file (open as `descriptor`, which the caller closes
// after this returns: the lock stays held until the file is in place),
// renames it to `target`, flushes the folder and forgets the file; on
// failure removes it and gives the system's reason in `error`.
bool PutInPlace(int descriptor, const std::filesystem::path& temporary, const std::filesystem::path& target,
                std::string* error);

// Writes `text` whole to `target` through a temporary file. On failure the
// previous file of that name is untouched and `error` has the reason.
bool ReplaceFileWith(const std::filesystem::path& target, std::string_view text, std::string* error);

}  // namespace nuvhost
