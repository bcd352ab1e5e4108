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

class PrivateDirectory {
 public:
  // `tag` names the test in the directory's name, for whoever finds one a
  // crashed test left behind.
  explicit PrivateDirectory(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("nuv-" + tag + "-XXXXXX")).string();
    // Thrown, the test fails with the reason (GoogleTest reports an
    // exception from a test or its fixture) and writes nothing elsewhere.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a directory from " + pattern);
    }
    path_ = pattern;
  }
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
