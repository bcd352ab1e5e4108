#pragma once
// Files that replace a file of the same name whole: data sets and reports
// are written under a temporary name beside their final one and renamed into
// place only when complete, so a failed or interrupted write never leaves a
// truncated file where the previous one was.
//
// The temporary name is `.NAME.PID.XXXXXX` (NAME the final file's name, PID
// the writing process). The file is made with mode 0666 less the umask, the
// mode any program's output file gets, and it survives the rename. While it
// exists its name is held in a list that a SIGTERM or SIGINT handler removes
// before the process ends. What a process killed outright (SIGKILL) leaves
// behind is removed by the next write of the same name: a temporary file of
// that name whose PID is no running process on this machine is stale; one
// whose PID runs (another writer, or an unrelated process that took the
// number) is left alone.
#include <filesystem>
#include <optional>
#include <string>

namespace nuvhost {

struct TemporaryFile {
  int descriptor = -1;
  std::filesystem::path path;
};

// Removes the stale temporary files of `target`, then makes a new one in
// its directory. On failure, nullopt and the system's reason in `error`.
std::optional<TemporaryFile> CreateTemporaryFor(const std::filesystem::path& target, std::string* error);

// The temporary file has been renamed or removed: no handler removes it now.
void ForgetTemporaryFile(const std::filesystem::path& path);

// Removes the temporary file and forgets it (a write that did not complete).
void DiscardTemporaryFile(const std::filesystem::path& path);

// Renames the temporary file to `target` and forgets it; on failure removes
// it and gives the system's reason in `error`.
bool PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                std::string* error);

// Writes `text` whole to `target` through a temporary file. On failure the
// previous file of that name is untouched and `error` has the reason.
bool ReplaceFileWith(const std::filesystem::path& target, std::string_view text, std::string* error);

// Installs the SIGTERM and SIGINT handler that removes the temporary files
// still being written, then ends the process by the same signal.
void RemoveTemporaryFilesOnSignal();

}  // namespace nuvhost
