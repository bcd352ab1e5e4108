#pragma once
// The lock a run holds in a folder for its parked temporary files.
//
// A temporary file is judged stale by its own lock (stale_temporaries.h),
// which its writer holds only while the file is open. A step's data sets
// past about half the limit of open files are closed between writes
// (host/datasets/open_file_slots.h): while closed, such a file has no lock
// of its own. So before it closes one, the run takes a shared lock on
// `.nuv-run.PID.lock` in the file's folder (PID as in the temporary file's
// name) and holds it until the run ends: one descriptor a folder, whatever
// the number of parked files. A run that makes many data sets in a folder
// takes it before it makes their files, which then take no lock of their
// own (replacement_file.h). A temporary file whose own lock is free is
// stale only when no process holds the run lock of the number in its name.
//
// Like the file's own lock, the run lock is released by the system when its
// holder ends however it ends, and it is seen from other PID namespaces and
// other hosts sharing the folder. Two live runs with the same number (in
// two namespaces) share the lock file, each holding its own shared lock:
// the temporary files of both are kept while either lives, never removed
// while their writer lives. The file is removed by its last holder (at the
// run's end, or by the signal handler), or, left by a run killed outright,
// by the next run that lists the folder for stale files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace nuvhost {

// Whether `name` is a run lock's file name (`.nuv-run.DIGITS.lock`).
bool IsRunLockName(std::string_view name);

// The run lock file of process number `pid` (digits) in `directory`.
std::filesystem::path RunLockPath(const std::filesystem::path& directory, std::string_view pid);

// Takes this run's lock in `directory`, once a folder, and holds it to the
// run's end. False (errno set) when it cannot be taken: a parked file is
// then as unprotected as without it.
bool HoldRunLockIn(const std::filesystem::path& directory);

// The same, giving the device number of the folder's file system (that of
// every file made in the folder) when the lock is held; nullopt (errno
// set) when it cannot be taken.
std::optional<std::uint64_t> HoldRunLockForFilesIn(const std::filesystem::path& directory);

// Whether a live process holds the run lock of process number `pid` in
// `directory`. True also when that cannot be told (the file cannot be read
// or the file system has no locks): a file is removed only when surely stale.
bool RunLockHeld(const std::filesystem::path& directory, std::string_view pid);

// Removes the run lock file `path` when no process holds it (a run killed
// outright left it).
void RemoveStaleRunLock(const std::filesystem::path& path);

// Lets go of this run's locks, removing each file no other run holds.
// Registered with atexit when the first lock is taken; tests call it too.
void ReleaseRunLocks();

// The same from a signal handler: only calls safe there, no lock taken.
void ReleaseRunLocksOnSignal();

}  // namespace nuvhost
