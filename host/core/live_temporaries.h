#pragma once
// The temporary files being written, for the handler of the signals that
// end a run: the handler removes them, writes a line to the log and ends
// the process by the same signal. Any number of files may be listed at once
// (a step with hundreds of OUTPUT data sets); the list needs no lock, as a
// handler may take none.
#include <filesystem>

namespace nuvhost {

// Lists the file (its path is copied). Throws std::bad_alloc when no node
// can be made for it.
void RememberLiveTemporary(const std::filesystem::path& path);

// The file has been renamed or removed: no handler removes it now.
void ForgetLiveTemporary(const std::filesystem::path& path);

// Installs the handler of the signals that end a run (SIGTERM, SIGINT,
// SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ): it removes the
// temporary files still being written, writes a line to the log (standard
// error), then ends the process by the same signal. A signal the parent
// ignores stays ignored.
void RemoveTemporaryFilesOnSignal();

}  // namespace nuvhost
