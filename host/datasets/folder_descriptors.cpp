/*
 * Keeps an open descriptor for each folder path asked for in one table behind a mutex, so that
 * later calls with the same path get the same number back without opening again. The table owns
 * the descriptors: once ReleaseStepFolderDescriptors has run, a number handed out earlier must not
 * be used, since the system may give it to another file.
 */
#include "host/datasets/folder_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/datasets/open_file_slots.h"

namespace nuvhost {

namespace {

struct HeldFolder {
  int descriptor = -1;
  OpenFileSlot slot;
};

struct StepFolderTable {
  std::mutex mutex;
  std::unordered_map<std::string, HeldFolder> held;  // by the folder's path as given
};

StepFolderTable& HeldStepFolderTable() {
  static StepFolderTable* const folders = new StepFolderTable();  // kept to the end, for any thread
  return *folders;
}

}  // namespace

int StepFolderDescriptor(const std::filesystem::path& folder) {
  StepFolderTable& folders = HeldStepFolderTable();
  std::lock_guard lock(folders.mutex);
  const auto found = folders.held.find(folder.native());
  if (found != folders.held.end()) return found->second.descriptor;
  // Not kept when it cannot be had: the next file asks again.
  OpenFileSlot slot = OpenFileSlot::Take();
  if (!slot.held()) return -1;
  const char* const opened = folder.empty() ? "." : folder.c_str();
  int descriptor = -1;
  do {
    descriptor = ::open(opened, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor >= 0) folders.held.emplace(folder.native(), HeldFolder{descriptor, std::move(slot)});
  return descriptor;
}

void ReleaseStepFolderDescriptors() {
  StepFolderTable& folders = HeldStepFolderTable();
  std::lock_guard lock(folders.mutex);
  // HeldFolder does not close its descriptor itself, so this must come before the clear, which
  // loses the numbers.
  for (const auto& [folder, held] : folders.held) ::close(held.descriptor);
  folders.held.clear();
}

}  // namespace nuvhost
