// Files put in place together at a step's end: every file's data are
// flushed before the rename that publishes it, each folder once after its
// last rename; files of one target leave the last one written in place
// (the one before it when the last cannot be flushed), and no temporary
// file is left behind.
#include "host/core/replacement_batch.h"
#include "host/core/stale_temporaries.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/replacement_file.h"

namespace {

namespace fs = std::filesystem;
using nuvhost::ReplacementBatch;

// The system's calls, recorded in the order made; a flush of a file named
// in `failing` fails with EIO.
class RecordedCalls : public nuvhost::PlacementCalls {
 public:
  struct Call {
    std::string kind;  // "sync", "rename", "folder"
    std::string path;  // the temporary file (sync, rename) or the folder
  };

  void FailSyncOf(const fs::path& temporary) { failing_.push_back(temporary.string()); }
  // How a flush of the whole file system goes: whether it answers for the
  // files, and its outcome.
  void FileSystemSyncIs(bool covers, int failure) {
    covers_ = covers;
    file_system_failure_ = failure;
  }

  int SyncClosedFile(const fs::path& file) override {
    const std::string path = file.string();
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({"sync", path});
      if (std::find(failing_.begin(), failing_.end(), path) != failing_.end()) return EIO;
    }
    return PlacementCalls::SyncClosedFile(file);
  }
  int Rename(const fs::path& from, const fs::path& to) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"rename", from.string()});
    return PlacementCalls::Rename(from, to);
  }
  int RenameInFolder(int folder, const fs::path& from, const fs::path& to) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"rename in folder", from.string()});
    return PlacementCalls::RenameInFolder(folder, from, to);
  }
  bool FileSystemSyncCovers(int /*descriptor*/) override { return covers_; }
  int SyncFileSystem(int descriptor) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"filesystem", ""});
    if (file_system_failure_ != 0) return file_system_failure_;
    return PlacementCalls::SyncFileSystem(descriptor);
  }
  void SyncFolder(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"folder", folder.string()});
    PlacementCalls::SyncFolder(folder);
  }

  std::vector<Call> calls() const { return calls_; }
  std::size_t Count(const std::string& kind) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) { return call.kind == kind; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> failing_;
  bool covers_ = true;
  int file_system_failure_ = 0;
  std::vector<Call> calls_;
};

class ReplacementBatchFiles : public ::testing::Test {
 protected:
  ReplacementBatchFiles() {
    std::string pattern = (fs::temp_directory_path() / "nuv-batch-XXXXXX").string();
    directory_ = fs::path(::mkdtemp(pattern.data()));
    fs::create_directory(directory_ / "a");
    fs::create_directory(directory_ / "b");
  }
  ~ReplacementBatchFiles() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // Writes `text` to a new temporary file of `target` and adds it, open
  // or (`parked`) closed; made through the descriptor `folder` of its
  // folder when one is given.
  fs::path Add(ReplacementBatch& batch, const fs::path& target, const std::string& text, bool parked = false,
               nuvhost::TemporaryLock lock = nuvhost::TemporaryLock::kOwn, int folder = -1) {
    std::string error;
    auto file = nuvhost::CreateTemporaryFor(target, &error, lock, folder);
    EXPECT_TRUE(file.has_value()) << error;
    if (!file) return {};
    EXPECT_EQ(::write(file->descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (parked) {
      ::close(file->descriptor);
      file->descriptor = -1;
    }
    batch.Add(file->descriptor, file->path, target, file->origin);
    return file->path;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // Every file under the test's folder whose name starts with a dot.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
      if (entry.path().filename().string().front() == '.') left.push_back(entry.path().string());
    }
    return left;
  }

  fs::path directory_;
  RecordedCalls calls_;
};

TEST_F(ReplacementBatchFiles, EachFileIsFlushedBeforeItsRenameAndEachFolderOnceAfterItsLastRename) {
  ReplacementBatch batch(&calls_);
  std::vector<fs::path> targets;
  // Enough files for the flushes to run on several threads.
  for (int i = 0; i < 40; ++i) {
    targets.push_back(directory_ / (i % 2 == 0 ? "a" : "b") / ("out" + std::to_string(i) + ".csv"));
    Add(batch, targets.back(), "x\n" + std::to_string(i) + "\n");
  }
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  ASSERT_EQ(placements.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(placements[i].result, ReplacementBatch::Result::kPlaced) << placements[i].error;
    EXPECT_EQ(Read(targets[i]), "x\n" + std::to_string(i) + "\n");
  }
  const std::vector<RecordedCalls::Call> calls = calls_.calls();
  std::map<std::string, std::size_t> synced_at;
  std::map<std::string, std::size_t> last_rename_into;
  std::map<std::string, int> folder_syncs;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const RecordedCalls::Call& call = calls[k];
    if (call.kind == "sync") synced_at[call.path] = k;
    if (call.kind == "rename") {
      ASSERT_TRUE(synced_at.count(call.path)) << call.path << " renamed before its data were flushed";
      last_rename_into[fs::path(call.path).parent_path().string()] = k;
    }
    if (call.kind == "folder") {
      ++folder_syncs[call.path];
      ASSERT_TRUE(last_rename_into.count(call.path)) << call.path;
    }
  }
  EXPECT_EQ(calls_.Count("sync"), targets.size());
  EXPECT_EQ(calls_.Count("rename"), targets.size());
  // One flush of each folder, after the last rename into it.
  EXPECT_EQ(folder_syncs,
            (std::map<std::string, int>{{(directory_ / "a").string(), 1}, {(directory_ / "b").string(), 1}}));
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].kind == "folder") {
      EXPECT_GT(k, last_rename_into[calls[k].path]);
    }
  }
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(ReplacementBatchFiles, FilesOfOneTargetLeaveTheLastInPlaceAndOnlyItIsFlushedAndRenamed) {
  const fs::path target = directory_ / "a" / "o.csv";
  std::ofstream(target) << "old\n";
  ReplacementBatch batch(&calls_);
  for (int i = 1; i <= 3; ++i) Add(batch, target, "o\n" + std::to_string(i) + "\n");
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  ASSERT_EQ(placements.size(), 3u);
  EXPECT_EQ(placements[0].result, ReplacementBatch::Result::kReplacedInBatch);
  EXPECT_EQ(placements[1].result, ReplacementBatch::Result::kReplacedInBatch);
  EXPECT_EQ(placements[2].result, ReplacementBatch::Result::kPlaced);
  EXPECT_EQ(Read(target), "o\n3\n");
  EXPECT_EQ(calls_.Count("sync"), 1u);
  EXPECT_EQ(calls_.Count("rename"), 1u);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(ReplacementBatchFiles, WhenTheLastFileOfATargetCannotBeFlushedTheOneBeforeItIsPutInPlace) {
  const fs::path target = directory_ / "a" / "o.csv";
  std::ofstream(target) << "old\n";
  ReplacementBatch batch(&calls_);
  const fs::path first = Add(batch, target, "o\n1\n");
  const fs::path unflushed = Add(batch, target, "o\n2\n");
  calls_.FailSyncOf(unflushed);
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  ASSERT_EQ(placements.size(), 2u);
  EXPECT_EQ(placements[0].result, ReplacementBatch::Result::kPlaced);
  EXPECT_EQ(placements[1].result, ReplacementBatch::Result::kFailed);
  EXPECT_EQ(placements[1].error, std::strerror(EIO));
  // No rename of a file whose data did not reach the disk.
  for (const RecordedCalls::Call& call : calls_.calls()) {
    if (call.kind == "rename") {
      EXPECT_EQ(call.path, first.string());
    }
  }
  EXPECT_EQ(calls_.Count("rename"), 1u);
  EXPECT_EQ(Read(target), "o\n1\n");
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// A temporary file waiting in the batch is a live write: another run that
// finds it must see its lock and leave it, until it is in place.
TEST_F(ReplacementBatchFiles, AFileWaitingInTheBatchKeepsItsLockUntilItIsInPlace) {
  ReplacementBatch batch(&calls_);
  const fs::path target = directory_ / "o.csv";
  const fs::path temporary = Add(batch, target, "o\n1\n");
  const auto locked_by_another = [&] {
    const int other = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(other, 0);
    const bool taken = nuvhost::LockWholeFile(other);
    ::close(other);
    return !taken;
  };
  EXPECT_TRUE(locked_by_another());
  const auto placements = batch.PutAllInPlace();
  ASSERT_EQ(placements.size(), 1u);
  EXPECT_EQ(placements[0].result, ReplacementBatch::Result::kPlaced);
  EXPECT_EQ(Read(target), "o\n1\n");
}

TEST_F(ReplacementBatchFiles, ABatchLetGoBeforeItsFilesArePutInPlaceRemovesThem) {
  const fs::path target = directory_ / "a" / "o.csv";
  {
    ReplacementBatch batch(&calls_);
    Add(batch, target, "o\n1\n");
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(calls_.Count("rename"), 0u);
}

// Many files on one file system: one flush of the file system answers for
// those made after the earliest file still open; the others, and all of
// them when that flush fails or cannot answer for them, are flushed one by
// one. No rename comes before a flush that covers its file.
struct FileSystemSyncCase {
  const char* name;
  int files;
  int parked_first;  // made first and closed: older than every open file
  bool covers;       // the file system's flush answers for its files
  int failure;       // errno of the file system's flush, or 0
  std::size_t file_syncs;
  std::size_t file_system_syncs;
};

void PrintTo(const FileSystemSyncCase& c, std::ostream* out) { *out << c.name; }

class FileSystemSyncs : public ReplacementBatchFiles,
                        public ::testing::WithParamInterface<FileSystemSyncCase> {};

TEST_P(FileSystemSyncs, EveryFileIsDurableBeforeItsRename) {
  const FileSystemSyncCase& c = GetParam();
  calls_.FileSystemSyncIs(c.covers, c.failure);
  ReplacementBatch batch(&calls_);
  std::vector<fs::path> targets;
  std::vector<fs::path> parked;
  for (int i = 0; i < c.files; ++i) {
    targets.push_back(directory_ / "a" / ("out" + std::to_string(i) + ".csv"));
    const fs::path made = Add(batch, targets.back(), "x\n" + std::to_string(i) + "\n", i < c.parked_first);
    if (i < c.parked_first) parked.push_back(made);
  }
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  ASSERT_EQ(placements.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(placements[i].result, ReplacementBatch::Result::kPlaced) << placements[i].error;
    EXPECT_EQ(Read(targets[i]), "x\n" + std::to_string(i) + "\n");
  }
  EXPECT_EQ(calls_.Count("sync"), c.file_syncs);
  EXPECT_EQ(calls_.Count("filesystem"), c.file_system_syncs);
  std::map<std::string, bool> synced;
  bool file_system_synced = false;
  std::size_t renames = 0;
  for (const RecordedCalls::Call& call : calls_.calls()) {
    if (call.kind == "sync") synced[call.path] = true;
    if (call.kind == "filesystem") file_system_synced = c.failure == 0;
    if (call.kind == "rename") {
      ++renames;
      const bool was_parked = std::find(parked.begin(), parked.end(), fs::path(call.path)) != parked.end();
      EXPECT_TRUE(synced.count(call.path) || (file_system_synced && !was_parked))
          << call.path << " renamed before a flush answered for it";
    }
    if (call.kind == "folder") {
      EXPECT_EQ(renames, targets.size()) << "folder flushed before its last rename";
    }
  }
  EXPECT_EQ(calls_.Count("folder"), 1u);
  // Parked files, older than every open one, are each flushed alone.
  for (const fs::path& path : parked) EXPECT_TRUE(synced.count(path.string())) << path;
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ReplacementBatchFiles, FileSystemSyncs,
    ::testing::Values(
        FileSystemSyncCase{"ManyFilesTakeOneFlushOfTheirFileSystem", 100, 0, true, 0, 0, 1},
        FileSystemSyncCase{"FilesOlderThanEveryOpenOneAreFlushedAlone", 100, 10, true, 0, 10, 1},
        FileSystemSyncCase{"AFailedFileSystemFlushFlushesEachFileAlone", 100, 0, true, EIO, 100, 1},
        FileSystemSyncCase{"AFileSystemThatCannotAnswerIsNotFlushedWhole", 100, 0, false, 0, 100, 0},
        FileSystemSyncCase{"FewFilesAreFlushedAlone", 20, 0, true, 0, 20, 0}),
    [](const ::testing::TestParamInfo<FileSystemSyncCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The system's own calls: many files flushed by one flush of the file
// system (where it answers for them) are all in place, with their data.
TEST_F(ReplacementBatchFiles, ManyFilesPutInPlaceByTheSystemsOwnCallsHoldTheirData) {
  ReplacementBatch batch;
  std::vector<fs::path> targets;
  for (int i = 0; i < 150; ++i) {
    targets.push_back(directory_ / "b" / ("out" + std::to_string(i) + ".csv"));
    Add(batch, targets.back(), "y\n" + std::to_string(i) + "\n", i % 3 == 0);
  }
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  ASSERT_EQ(placements.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(placements[i].result, ReplacementBatch::Result::kPlaced) << placements[i].error;
    EXPECT_EQ(Read(targets[i]), "y\n" + std::to_string(i) + "\n");
  }
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// Files made through a descriptor of their folder (a step's data sets,
// host/datasets/folder_descriptors.h) are renamed through it, by their
// names: the system copies in and looks up the names alone.
TEST_F(ReplacementBatchFiles, FilesMadeThroughTheirFoldersDescriptorAreRenamedThroughIt) {
  const fs::path folder = directory_ / "a";
  const int descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ReplacementBatch batch(&calls_);
  std::vector<fs::path> targets;
  for (int i = 0; i < 5; ++i) {
    targets.push_back(folder / ("out" + std::to_string(i) + ".csv"));
    Add(batch, targets.back(), "y\n" + std::to_string(i) + "\n", i == 4, nuvhost::TemporaryLock::kRunLock,
        descriptor);
  }
  // One made by its whole path is renamed by it.
  targets.push_back(folder / "whole.csv");
  Add(batch, targets.back(), "y\nwhole\n");
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  ::close(descriptor);
  ASSERT_EQ(placements.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(placements[i].result, ReplacementBatch::Result::kPlaced) << placements[i].error;
    EXPECT_EQ(Read(targets[i]), i < 5 ? "y\n" + std::to_string(i) + "\n" : "y\nwhole\n");
  }
  EXPECT_EQ(calls_.Count("rename in folder"), 5U);
  EXPECT_EQ(calls_.Count("rename"), 1U);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

}  // namespace
