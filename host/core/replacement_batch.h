#pragma once
// Replacement files (replacement_file.h) put in place together: the data
// sets a step completes at its end. Each file's data reach the disk before
// the rename that publishes it, and each folder is flushed once after the
// last of its renames, as for a single file; but the files are flushed
// together (on several threads, each opening the closed file it flushes),
// so that a step with 10,000 OUTPUT data sets does not wait
// for 10,000 flushes of a file and of its folder one after another.
//
// Files added for the same target replace one another in the order added:
// only the last is flushed and renamed, and the earlier ones are removed
// unpublished, which leaves the folder as renaming them one by one would.
// When the last cannot be flushed or renamed, the one before it is put in
// place instead, so that no completed write is lost.
//
// Many files on one file system are flushed by one call (syncfs) instead:
// it writes every dirty file of that file system and commits its journal,
// and it fails when any write-back on it failed since the descriptor it is
// given was opened. Given the descriptor of the earliest file of the batch
// still open, it answers for every file made after that one there. When
// it fails, the files are flushed one by one, which tells whose data did
// not reach the disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/replacement_file.h"

namespace nuvhost {

// The system calls that put files in place; a test gives its own to see
// their order.
class PlacementCalls {
 public:
  virtual ~PlacementCalls() = default;
  // Flushes the file's data to the disk: 0, or the errno of a failure.
  virtual int SyncFile(int descriptor);
  // Opens the closed file `file`, flushes it (SyncFile) and closes it: 0,
  // or the errno of a failure (EMFILE when no file can be opened).
  virtual int SyncClosedFile(const std::filesystem::path& file);
  // 0, or the errno of a failure.
  virtual int Rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // The same for two files of the folder open as `folder`, by their names.
  virtual int RenameInFolder(int folder, const std::filesystem::path& from, const std::filesystem::path& to);
  virtual void SyncFolder(const std::filesystem::path& folder);
  // Whether SyncFileSystem on `descriptor` makes every file of its file
  // system durable and reports every failure to write one back since the
  // descriptor was opened: a local disk file system whose sync commits its
  // journal, on a kernel that reports write-back errors to syncfs (5.8 on).
  // Elsewhere (a network or user-space file system) files are flushed one
  // by one.
  virtual bool FileSystemSyncCovers(int descriptor);
  // Flushes the whole file system of `descriptor`'s file: 0, or the errno
  // of a failure.
  virtual int SyncFileSystem(int descriptor);
};

class ReplacementBatch {
 public:
  enum class Result { kPlaced, kReplacedInBatch, kFailed };
  struct Placement {
    std::filesystem::path target;
    Result result = Result::kFailed;
    std::string error;  // the system's reason, for kFailed
  };

  explicit ReplacementBatch(PlacementCalls* calls = nullptr);
  // Removes every temporary file not put in place.
  ~ReplacementBatch();
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  // Takes a complete temporary file (from CreateTemporaryFor) and its open
  // descriptor, or -1 when it is parked (closed). An open descriptor is
  // kept, with its lock, until the file is in place or removed, so that
  // another run never takes a live temporary for a stale one; the step's
  // open files are bounded already (open_file_slots.h). Every file is
  // flushed through a descriptor of its own (a few at a time), so parked
  // and open files take one road.
  // `origin` (CreateTemporaryFor's) lets one flush of the file system
  // answer for the file; without it the file is flushed alone.
  void Add(int descriptor, std::filesystem::path temporary, std::filesystem::path target,
           TemporaryOrigin origin = {});
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Puts the files in place; one placement for each file, in the order
  // added. The batch is empty after.
  std::vector<Placement> PutAllInPlace();

 private:
  struct Entry {
    int descriptor = -1;  // kept open for its lock; -1 when parked
    std::filesystem::path temporary;
    std::filesystem::path target;
    TemporaryOrigin origin;
  };

  // Flushes the files of `indices` (entries_): by one flush of their file
  // system where it answers for enough of them, the others by SyncAll.
  // Their outcomes (0 or errno) in the same order.
  std::vector<int> SyncFiles(const std::vector<std::size_t>& indices);
  // Marks in `flushed` the files of `indices` that one flush of their file
  // system, made now, has made durable.
  void SyncByFileSystem(const std::vector<std::size_t>& indices, std::vector<bool>& flushed);
  // Flushes the files of `indices` (entries_) on a few threads; their
  // outcomes (0 or errno) in the same order.
  std::vector<int> SyncAll(const std::vector<std::size_t>& indices);
  static void Close(Entry& entry);

  PlacementCalls* calls_;
  std::vector<Entry> entries_;
};

}  // namespace nuvhost
