// The folders a step writes its data sets in are held open for the step,
// one descriptor a folder (the data sets' files are made and renamed
// through it, by their names), and let go at the step's end.
#include "host/datasets/folder_descriptors.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace nuvhost {
namespace {

namespace fs = std::filesystem;

// The descriptors of this process open on `folder`.
int DescriptorsOf(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    const fs::path names = fs::read_symlink(entry.path(), unreadable);
    if (!unreadable && names == folder) ++count;
  }
  return count;
}

class StepFolders : public ::testing::Test {
 protected:
  StepFolders() {
    std::string pattern = (fs::temp_directory_path() / "nuv-folders-XXXXXX").string();
    directory_ = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    fs::create_directory(directory_ / "a");
    fs::create_directory(directory_ / "b");
  }
  ~StepFolders() override {
    ReleaseStepFolderDescriptors();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  fs::path directory_;
};

TEST_F(StepFolders, EachFolderIsHeldOnceForTheStepAndLetGoAtItsEnd) {
  const fs::path a = directory_ / "a";
  const fs::path b = directory_ / "b";
  const int first = StepFolderDescriptor(a);
  ASSERT_GE(first, 0);
  EXPECT_EQ(StepFolderDescriptor(a), first);  // the same one, not a second
  EXPECT_GE(StepFolderDescriptor(b), 0);
  EXPECT_EQ(DescriptorsOf(a), 1);
  EXPECT_EQ(DescriptorsOf(b), 1);
  // A file is made through it by its name.
  const int file = ::openat(first, "made.csv", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  EXPECT_TRUE(fs::exists(a / "made.csv"));
  ReleaseStepFolderDescriptors();
  EXPECT_EQ(DescriptorsOf(a), 0);
  EXPECT_EQ(DescriptorsOf(b), 0);
}

TEST_F(StepFolders, AFolderThatCannotBeOpenedGivesNone) {
  EXPECT_EQ(StepFolderDescriptor(directory_ / "missing"), -1);
  // Asked again, it is tried again (nothing was kept for it).
  fs::create_directory(directory_ / "missing");
  EXPECT_GE(StepFolderDescriptor(directory_ / "missing"), 0);
}

}  // namespace
}  // namespace nuvhost
