// The list of temporary files the signal handler removes: what it holds per
// file while a step writes 10,000 data sets at once, and that a freed entry
// serves the later files, so that the list does not grow with the files a
// run writes one after another. The heap in use is read from the C
// library's own count (mallinfo2), which sees every allocation.
#include "host/core/live_temporaries.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/heap_in_use.h"

namespace {

namespace fs = std::filesystem;

using testing_support::HeapInUse;
using testing_support::kHeapCountedByLibrary;

// Temporary names as a step's OUTPUT data sets get them: a folder, the
// member's name behind a dot, the process number and a random tail.
std::vector<fs::path> TemporaryPaths(const std::string& folder, int count, const std::string& tag) {
  std::vector<fs::path> paths;
  paths.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    paths.emplace_back(folder + "/.o" + std::to_string(i) + ".csv.123456." + tag);
  }
  return paths;
}

struct HeldCase {
  const char* name;
  std::string folder;
  long long most_bytes_per_file;
};

// A file listed costs its node and its index entry. The bounds are about
// half of what a fixed 256-byte path buffer and a second copy of the path
// as the index's key cost (470 bytes for the short folder).
const HeldCase kHeldCases[] = {
    {"short_folder", "/tmp/nuv-many-Ab3dE9", 240},
    {"folder_of_100_characters",
     "/home/analyst/projects/quarterly-forecasts-2026/runs/december/" + std::string(38, 'w'), 330},
};

TEST(LiveTemporaries, HoldsLittleMoreThanItsPathPerFile) {
  if (!kHeapCountedByLibrary) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
  constexpr int kFiles = 10000;
  int round = 0;
  for (const HeldCase& held : kHeldCases) {
    SCOPED_TRACE(held.name);
    const std::vector<fs::path> paths = TemporaryPaths(held.folder, kFiles, "held" + std::to_string(round++));
    const long long before = HeapInUse();
    for (const fs::path& path : paths) nuvhost::RememberLiveTemporary(path);
    const long long per_file = (HeapInUse() - before) / kFiles;
    for (const fs::path& path : paths) nuvhost::ForgetLiveTemporary(path);
    EXPECT_GT(per_file, 0);  // the count does see the list
    EXPECT_LE(per_file, held.most_bytes_per_file);
  }
}

// One file at a time, its path alternately of two sizes: every file after
// the first two takes a freed node, so the list stops growing.
TEST(LiveTemporaries, FreedNodesServeLaterFilesOfEitherSize) {
  if (!kHeapCountedByLibrary) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
  const fs::path short_path = "/tmp/nuv-alt/.o.csv.1.a";
  const fs::path long_path = "/tmp/nuv-alt/" + std::string(150, 'l') + "/.o.csv.1.b";
  for (int i = 0; i < 4; ++i) {  // the nodes of both sizes exist after this
    nuvhost::RememberLiveTemporary(i % 2 == 0 ? short_path : long_path);
    nuvhost::ForgetLiveTemporary(i % 2 == 0 ? short_path : long_path);
  }
  const long long before = HeapInUse();
  for (int i = 0; i < 10000; ++i) {
    const fs::path& path = i % 2 == 0 ? short_path : long_path;
    nuvhost::RememberLiveTemporary(path);
    nuvhost::ForgetLiveTemporary(path);
  }
  EXPECT_LE(HeapInUse() - before, 4096);
}

}  // namespace
