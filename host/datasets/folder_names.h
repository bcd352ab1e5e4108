#pragma once
// The names of the files in each library folder by their name key (case
// ignored), for finding a data set whose file's name differs only in case
// from the member's. A folder is listed once per run, when a member is
// first looked up by a name that has no file of exactly that name; the
// files this run puts in place or deletes are entered as it does so. A
// name taken from the list is checked against the folder before it is
// used (gone: the folder is listed again), and a member to be read that the
// list does not have is looked for in a fresh listing, so that a file
// another program made meanwhile is still found. Only a member about to be
// made trusts the list when it has no such name: 10,000 data sets made in
// one folder do not list it 10,000 times.
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace nuvhost {

enum class FolderLookup {
  kForReading,  // a member not listed is looked for in a fresh listing
  kForMaking,   // the run's own listing is trusted for a member not listed
};

// The files in `directory` whose names equal `name` but for case (NameKey);
// on a folder that cannot be listed, `error` is set.
std::vector<std::filesystem::path> FilesNamedLike(const std::filesystem::path& directory,
                                                  std::string_view name, FolderLookup lookup,
                                                  std::error_code& error);

// Whether the run has a listing of `directory` (it was a folder when
// listed).
bool FolderListed(const std::filesystem::path& directory);

// The run put the file `path` in place, or removed it.
void NoteFilePlaced(const std::filesystem::path& path);
void NoteFileRemoved(const std::filesystem::path& path);

}  // namespace nuvhost
