#pragma once
// The open files a step's output data sets hold. A data set's temporary
// file is written in bursts (its header, a block of rows, the rest at the
// step's end), and a step may name 10,000 data sets: kept open from the
// OUTPUT statement to the step's end, their files alone would pass the
// process's limit of open files (often 1,024). So only the first data sets,
// up to about half that limit, keep their file open (and locked against
// being taken for a stale file by another run) through the step; the file
// of any other is parked: closed between its bursts and reopened for each,
// kept from other runs' sweeps by the run's lock in its folder
// (host/core/run_lock.h).
// The number of files open at once does not grow with the number of data
// sets.
#include <filesystem>

namespace nuvhost {

// A place among the files kept open; empty when the share is taken. The
// place is given back when the slot goes.
class OpenFileSlot {
 public:
  OpenFileSlot() = default;
  ~OpenFileSlot();
  OpenFileSlot(OpenFileSlot&& other) noexcept;
  OpenFileSlot& operator=(OpenFileSlot&& other) noexcept;
  OpenFileSlot(const OpenFileSlot&) = delete;
  OpenFileSlot& operator=(const OpenFileSlot&) = delete;

  // A place when one is free, else an empty slot.
  static OpenFileSlot Take();
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Opens the parked file `path` again to write at its end (or, with
// `read_too`, to read and write anywhere); -1 with errno set when it cannot
// be opened (EMFILE: too many open files).
int ReopenParkedFile(const std::filesystem::path& path, bool read_too = false);

}  // namespace nuvhost
