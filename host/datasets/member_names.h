#pragma once
// Data-set names and where their files live. A library is a directory; the
// member lib.name is the file <directory>/<name>.csv. A one-level name is in
// WORK, which is the current directory unless the session defines WORK.
// Member names cannot carry a path, so a data set never lies outside its
// library's directory (a symbolic link that leads out is refused too).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/datasets/folder_names.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

inline constexpr std::size_t kMaxLibraryNameLength = 8;
inline constexpr std::size_t kMaxMemberNameLength = 32;
inline constexpr char kWorkLibrary[] = "WORK";
inline constexpr char kDataSetFileExtension[] = ".csv";

struct DataSetName {
  std::string library;          // upper case
  std::string member;           // as written; lookups ignore case
  std::string Display() const;  // "LIB.MEMBER"
};

// Why `name` cannot name a library (1 to 8 letters, digits and underscores,
// not starting with a digit), or nullopt when it can. LIBNAME, --lib and
// data set names share this one check.
std::optional<std::string> LibraryNameProblem(std::string_view name);

// Why `directory` cannot be a library's folder, as the end of a sentence
// that names it ("does not exist", "is a file, not a folder"), or nullopt
// when it is a folder. LIBNAME, --lib and --work share this one check.
std::optional<std::string> LibraryDirectoryProblem(const std::string& directory);

// Checks a library name and a member name (blanks around them ignored).
Outcome MakeDataSetName(std::string_view library, std::string_view member, DataSetName* name);
// "lib.member" or "member" (library WORK).
Outcome ParseDataSetName(std::string_view text, DataSetName* name);

// The directory of a library: the session's definition, or for WORK the
// current directory when the session defines none. It must be a directory.
Outcome LibraryDirectory(const std::string& library, std::filesystem::path* directory);

struct MemberFile {
  std::filesystem::path directory;
  std::filesystem::path path;  // the existing file, or where a new one goes
  bool exists = false;
};

// Finds the member's file: <member>.csv exactly, else the one file whose
// name differs from it only in case (two or more such files are an error;
// the folder's names are listed once per run, folder_names.h).
Outcome LocateMember(const DataSetName& name, MemberFile* file,
                     FolderLookup lookup = FolderLookup::kForReading);

}  // namespace nuvhost
