/*
 * Keeps one table from folder path to open descriptor, filled on first request and emptied in one
 * go by the release. Lookup, opening and insertion happen under the same lock, so two threads
 * asking for one folder cannot both open it. The table owns the descriptors: a caller must not
 * close the number it gets, nor use it after the release has run.
 */
#include "host/core/folder_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace nuvhost {

namespace {

struct StepFolders {
  std::mutex mutex;
  std::unordered_map<std::string, int> descriptors;  // by the folder's path as given
};

StepFolders& Folders() {
  static StepFolders* const folders = new StepFolders();  // kept to the end, for any thread
  return *folders;
}

}  // namespace

int StepFolderDescriptor(const std::filesystem::path& folder) {
  StepFolders& folders = Folders();
  std::lock_guard lock(folders.mutex);
  const auto found = folders.descriptors.find(folder.native());
  if (found != folders.descriptors.end()) return found->second;
  // open() rejects an empty path, so the current directory is spelled "." here, though the table
  // still keys it as empty.
  const char* const opened = folder.empty() ? "." : folder.c_str();
  int descriptor = -1;
  do {
    descriptor = ::open(opened, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  // Not kept when it cannot be opened: the next file asks again.
  if (descriptor >= 0) folders.descriptors.emplace(folder.native(), descriptor);
  return descriptor;
}

void ReleaseStepFolderDescriptors() {
  StepFolders& folders = Folders();
  std::lock_guard lock(folders.mutex);
  for (const auto& [folder, descriptor] : folders.descriptors) ::close(descriptor);
  folders.descriptors.clear();
}

// "/data/a.dat" gives "a.dat", a path without a slash gives itself, and one ending in a slash
// gives an empty string.
const char* NameInFolder(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1;
}

}  // namespace nuvhost
