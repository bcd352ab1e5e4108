#pragma once
// A directory of the test's own under the system's temporary directory,
// made by mkdtemp and removed with everything in it at the end. A fixed name
// in /tmp is shared with every other copy of the test executable running at
// the same time (two ctest runs, tools/report_fixtures.sh beside a build's
// ctest): one copy truncates or removes the file the other is reading. A
// name made of the process number alone is unique only while that process
// runs, and meets what a killed process left behind once the number comes
// round again.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

// Makes the directory; `tag` names the test in its name, for whoever finds
// one a crashed test left behind. Throws when it cannot be made, so that the
// test fails with the reason (GoogleTest reports an exception from a test or
// its fixture) and writes nothing elsewhere.
inline std::filesystem::path MakePrivateDirectory(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("nuv-" + tag + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a directory from " + pattern);
  }
  return pattern;
}

// The directory, removed with everything in it at the end.
class PrivateDirectory {
 public:
  explicit PrivateDirectory(const std::string& tag) : path_(MakePrivateDirectory(tag)) {}
  ~PrivateDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
