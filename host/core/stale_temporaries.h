#pragma once
// Temporary files of replacement writes (replacement_file.h): their names,
// the lock a writer holds on its file, and the removal of those a process
// killed outright left behind.
//
// A temporary file is named `.NAME.PID.XXXXXX` (NAME the final file's name,
// PID the writing process, XXXXXX random). Its writer holds a lock on the
// whole file (fcntl, of its open file description) until the file is
// renamed or removed. Such a lock is released by the system when its holder
// ends however it ends (SIGKILL, a crash), and it is seen by processes in
// other PID namespaces and, on a network folder, by other hosts: a file
// whose lock nobody holds is stale, unless its writer closed it between
// writes and holds the run lock of its folder (run_lock.h). A process number in a name is none of
// these (another namespace's live writer may have a number no process here
// has, or one that a process here has).
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace nuvhost {

inline constexpr std::size_t kTemporarySuffixLength = 6;
inline constexpr std::string_view kTemporarySuffixCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The NAME of a temporary file name, or empty when the name is not one.
std::string_view TargetOfTemporaryName(std::string_view name);

// Takes the lock on the whole file open as `descriptor` (read-write); false
// (errno set) when another holds it or the file system has no locks.
bool LockWholeFile(int descriptor);

// Whether the file open as `descriptor` is the one `path` names now.
bool SameFileAsPath(int descriptor, const std::filesystem::path& path);

// Removes the stale temporary files of `target`. The folder is listed once
// per run, when the first file in it is written; each write then takes the
// stale files of its own name, so that 10,000 writes in a folder do not
// list it 10,000 times.
void RemoveStaleTemporariesOf(const std::filesystem::path& target);

}  // namespace nuvhost
