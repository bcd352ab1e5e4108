#include "host/datasets/member_names.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "host/core/session.h"
#include "host/core/shown_text.h"
#include "host/datasets/folder_names.h"
#include "host/datasets/table.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

bool LooksLikePath(std::string_view text) {
  return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos ||
         text.find("..") != std::string_view::npos || text.find(':') != std::string_view::npos;
}

const char* const kNameRule = "letters, digits and underscores, not starting with a digit";

// A path that leaves the directory (through a symbolic link) is refused.
Outcome CheckInside(const fs::path& directory, const fs::path& path, const std::string& display) {
  std::error_code error;
  const fs::path real_directory = fs::weakly_canonical(directory, error);
  if (error) return Outcome::Fail(ds_status::kFileReadFailed, "cannot resolve " + directory.string());
  const fs::path real_file = fs::weakly_canonical(path, error);
  if (error) return Outcome::Fail(ds_status::kFileReadFailed, "cannot resolve " + path.string());
  if (real_file.parent_path() != real_directory) {
    return Outcome::Fail(ds_status::kOutsideLibrary,
                         "the data set " + display + " is refused: its file " + path.string() +
                             " leads outside the library's directory " + directory.string());
  }
  return Outcome::Ok();
}

}  // namespace

std::optional<std::string> LibraryNameProblem(std::string_view name) {
  if (IsValidName(name, kMaxLibraryNameLength)) return std::nullopt;
  return "'" + Excerpt(name) + "' is not a valid library name (" + kNameRule + ", at most 8 characters)";
}

std::optional<std::string> LibraryDirectoryProblem(const std::string& directory) {
  std::error_code ec;
  const fs::file_status status = fs::status(directory, ec);
  if (fs::is_directory(status)) return std::nullopt;
  if (fs::exists(status)) return std::string("is a file, not a folder");
  return std::string("does not exist");
}

std::string DataSetName::Display() const { return library + "." + ToUpper(member); }

Outcome MakeDataSetName(std::string_view library, std::string_view member, DataSetName* name) {
  library = TrimBlanks(library);
  member = TrimBlanks(member);
  if (library.empty()) library = kWorkLibrary;
  if (LooksLikePath(member) || LooksLikePath(library)) {
    const std::string_view offending = LooksLikePath(member) ? member : library;
    return Outcome::Fail(ds_status::kOutsideLibrary,
                         "the name '" + Excerpt(offending) +
                             "' is refused: a data set name cannot hold a path; every data set "
                             "stays inside its library's directory");
  }
  if (std::optional<std::string> problem = LibraryNameProblem(library)) {
    return Outcome::Fail(ds_status::kInvalidName, *problem);
  }
  if (!IsValidName(member, kMaxMemberNameLength)) {
    return Outcome::Fail(ds_status::kInvalidName, "'" + Excerpt(member) + "' is not a valid data set name (" +
                                                      kNameRule + ", at most 32 characters)");
  }
  name->library = ToUpper(std::string(library));
  name->member = std::string(member);
  return Outcome::Ok();
}

Outcome ParseDataSetName(std::string_view text, DataSetName* name) {
  text = TrimBlanks(text);
  if (text.empty()) return Outcome::Fail(ds_status::kInvalidName, "the data set name is empty");
  if (LooksLikePath(text) || text.front() == '.' || text.front() == '~') {
    return Outcome::Fail(ds_status::kOutsideLibrary,
                         "the data set name '" + Excerpt(text) +
                             "' is refused: a data set name cannot hold a path; every data set "
                             "stays inside its library's directory");
  }
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return MakeDataSetName(kWorkLibrary, text, name);
  const std::string_view library = text.substr(0, dot);
  const std::string_view member = text.substr(dot + 1);
  if (library.empty() || member.empty() || member.find('.') != std::string_view::npos) {
    return Outcome::Fail(ds_status::kInvalidName,
                         "'" + Excerpt(text) + "' is not a valid data set name (write name or library.name)");
  }
  return MakeDataSetName(library, member, name);
}

namespace {

// The library's folder. With `trust_listing`, a folder the run has listed
// is not asked of the system again (a step making 10,000 data sets there
// would ask 10,000 times); one gone since is told by the failure to make a
// file in it, after which the caller asks again (MakeOutputDataSet).
Outcome LibraryFolder(const std::string& library, fs::path* directory, bool trust_listing) {
  std::optional<std::string> defined;
  if (Session::HasCurrent()) defined = Session::Current().LibraryDirectory(library);
  if (!defined) {
    if (library != kWorkLibrary) {
      return Outcome::Fail(
          ds_status::kUnknownLibrary,
          "the library " + library + " is not defined (define it with LIBNAME or --lib " + library + "=DIR)");
    }
    defined = ".";
  }
  *directory = fs::path(*defined);
  if (trust_listing && FolderListed(*directory)) return Outcome::Ok();
  std::error_code error;
  if (!fs::is_directory(*defined, error)) {
    return Outcome::Fail(ds_status::kUnknownLibrary, "the directory '" + *defined + "' of library " +
                                                         library + " does not exist or is not a directory");
  }
  return Outcome::Ok();
}

// The files the folder's listing has for `wanted` (any case); for a member
// to be made, the file of exactly that name alone when it is among them, as
// when the member is looked up by its name.
Outcome ListedMatches(const DataSetName& name, const MemberFile& file, const std::string& wanted,
                      FolderLookup lookup, std::vector<fs::path>* matches) {
  std::error_code error;
  *matches = FilesNamedLike(file.directory, wanted, lookup, error);
  if (error) {
    return Outcome::Fail(ds_status::kFileReadFailed, "cannot list the directory " + file.directory.string() +
                                                         " of library " + name.library + ": " +
                                                         error.message());
  }
  if (lookup == FolderLookup::kForMaking && matches->size() > 1) {
    const auto exact = std::find(matches->begin(), matches->end(), file.path);
    if (exact != matches->end()) *matches = {*exact};
  }
  return Outcome::Ok();
}

}  // namespace

Outcome LibraryDirectory(const std::string& library, fs::path* directory) {
  return LibraryFolder(library, directory, /*trust_listing=*/false);
}

Outcome LocateMember(const DataSetName& name, MemberFile* file, FolderLookup lookup) {
  // A member to be made is looked for in the run's listing alone (it is
  // trusted for such a member already, folder_names.h): no question to the
  // system for each of a step's data sets. A folder that cannot be listed
  // still has the file of exactly the member's name when there is one.
  const bool making = lookup == FolderLookup::kForMaking;
  if (Outcome library = LibraryFolder(name.library, &file->directory, making); !library.ok()) {
    return library;
  }
  const std::string wanted = name.member + kDataSetFileExtension;
  file->path = file->directory / wanted;
  file->exists = false;
  const auto named = [&] {
    std::error_code error;
    return fs::exists(fs::symlink_status(file->path, error));
  };
  if (!making && named()) {
    file->exists = true;
  } else {
    std::vector<fs::path> matches;
    if (Outcome listed = ListedMatches(name, *file, wanted, lookup, &matches); !listed.ok()) {
      if (!making || !named()) return listed;
      matches = {file->path};
    }
    if (matches.size() > 1) {
      return Outcome::Fail(ds_status::kAmbiguousMember,
                           "the data set " + name.Display() +
                               " is ambiguous: " + std::to_string(matches.size()) + " files in " +
                               file->directory.string() + " differ from " + wanted + " only in case");
    }
    if (matches.size() == 1) file->path = matches.front();
    file->exists = matches.size() == 1;
  }
  if (file->exists) return CheckInside(file->directory, file->path, name.Display());
  return Outcome::Ok();
}

}  // namespace nuvhost
