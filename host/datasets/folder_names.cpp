/*
 * Answers which files of a folder match a name apart from case, from listings held in one
 * process-wide table behind a mutex. Find fills a folder's listing at the first lookup and reads
 * it again when the listing proves out of date, while Placed and Removed change a listing that
 * already exists and do nothing for a folder not yet listed. All of them reach a folder through
 * FolderKey, which works on the path's text, so two spellings of one folder have separate
 * listings.
 */
#include "host/datasets/folder_names.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/datasets/value_text.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The folder of a member's file as LocateMember names it.
std::string FolderKey(const fs::path& path) {
  return path.parent_path().empty() ? std::string(".") : path.parent_path().native();
}

class FolderNames {
 public:
  std::vector<fs::path> Find(const fs::path& directory, std::string_view name, FolderLookup lookup,
                             std::error_code& error) {
    error.clear();
    std::lock_guard lock(mutex_);
    // The name is joined on first so that the key comes out as it does in Placed and Removed,
    // which only have the file's path: an empty directory gives "." in both cases.
    const std::string folder_key = FolderKey(directory / std::string(name));
    auto [folder, unlisted] = folders_.try_emplace(folder_key);
    bool fresh = unlisted;
    if (fresh && !List(directory, folder->second, error)) {
      // Without this, the empty entry just made would count as a listing in Listed and Placed.
      folders_.erase(folder);
      return {};
    }
    const std::string key = NameKey(name);
    std::vector<fs::path> found = Named(directory, folder->second, key);
    const bool none_to_read = found.empty() && lookup == FolderLookup::kForReading;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // there.
    const bool gone = std::any_of(found.begin(), found.end(), [](const fs::path& path) {
      std::error_code ignored;
      return !fs::exists(fs::symlink_status(path, ignored));
    });
    // A listing made in this very call is not repeated, so a lookup reads the folder at most once.
    if (!fresh && (none_to_read || gone)) {
      if (!List(directory, folder->second, error)) {
        folders_.erase(folder);
        return {};
      }
      found = Named(directory, folder->second, key);
    }
    return found;
  }

  bool Listed(const fs::path& directory) {
    std::lock_guard lock(mutex_);
    // "-" only stands for some file name, which FolderKey drops again.
    return folders_.contains(FolderKey(directory / "-"));
  }

  void Placed(const fs::path& path) {
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(FolderKey(path));
    if (folder == folders_.end()) return;  // listed when first looked in
    std::vector<std::string>& names = folder->second[NameKey(path.filename().native())];
    const std::string file = path.filename().native();
    if (std::find(names.begin(), names.end(), file) == names.end()) names.push_back(file);
  }

  void Removed(const fs::path& path) {
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(FolderKey(path));
    if (folder == folders_.end()) return;
    const auto names = folder->second.find(NameKey(path.filename().native()));
    // The key may stay with an empty vector, which Named treats as no match.
    if (names != folder->second.end()) std::erase(names->second, path.filename().native());
  }

 private:
  // The file names of a folder by NameKey.
  using ByKey = std::unordered_map<std::string, std::vector<std::string>>;

  static bool List(const fs::path& directory, ByKey& names, std::error_code& error) {
    names.clear();
    for (fs::directory_iterator entries(directory, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
      const std::string file = entries->path().filename().native();
      names[NameKey(file)].push_back(file);
    }
    return !error;
  }

  static std::vector<fs::path> Named(const fs::path& directory, const ByKey& names, const std::string& key) {
    std::vector<fs::path> found;
    const auto entry = names.find(key);
    if (entry != names.end()) {
      for (const std::string& file : entry->second) found.push_back(directory / file);
    }
    return found;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, ByKey> folders_;
};

FolderNames& Folders() {
  static FolderNames* const folders = new FolderNames();  // kept to the end, for any thread
  return *folders;
}

}  // namespace

std::vector<fs::path> FilesNamedLike(const fs::path& directory, std::string_view name, FolderLookup lookup,
                                     std::error_code& error) {
  return Folders().Find(directory, name, lookup, error);
}

bool FolderListed(const fs::path& directory) { return Folders().Listed(directory); }

void NoteFilePlaced(const fs::path& path) { Folders().Placed(path); }

void NoteFileRemoved(const fs::path& path) { Folders().Removed(path); }

}  // namespace nuvhost
