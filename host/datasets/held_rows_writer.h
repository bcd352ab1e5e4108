#pragma once
// The rows of an output data set on their way to its file. The step's pass
// only takes each row's values into a block; a full block is handed to a
// thread that turns it into lines (on a few threads, ObservationBlock) and
// writes them, while the pass fills a second block.
// At most one block is in flight: handing over the next one waits for it
// first. The lines go to the file in row order, the same bytes as when
// every block is written before the pass goes on.
//
// A write that fails is seen when the next block is handed over or when the
// rows are finished, and every hand-over after it fails too: the caller then
// never puts the data set in place (it stays in its temporary file, which
// the data set removes).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/datasets/observation_block.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

class HeldRowsWriter {
 public:
  // `character`: one entry per variable, as for ObservationBlock; the lines
  // are written to the open file `descriptor` (at its current offset) or,
  // when `descriptor` is -1, to the end of the parked file `parked`, opened
  // for each block (open_file_slots.h); `where` names the data set and its
  // file in a failure's message. `first_offset` is where the rows begin in
  // the file, when the caller knows it (it wrote the file from its start);
  // else it is asked of the system.
  HeldRowsWriter(std::vector<bool> character, int descriptor, std::filesystem::path parked, std::string where,
                 std::optional<std::int64_t> first_offset = std::nullopt);
  HeldRowsWriter(std::vector<bool> character, int descriptor, std::string where)
      : HeldRowsWriter(std::move(character), descriptor, std::filesystem::path(), std::move(where)) {}
  // Waits for the block in flight (nothing is written after the writer is
  // gone, so the caller may close the file then).
  ~HeldRowsWriter();
  HeldRowsWriter(const HeldRowsWriter&) = delete;
  HeldRowsWriter& operator=(const HeldRowsWriter&) = delete;

  // The block the pass fills.
  ObservationBlock& Filling() { return *filling_; }
  // The file's first line (its header), written with the first rows: a
  // small data set's file is then one write. Given before any row is
  // written; `first_offset` counts it.
  void HoldHeader(std::string header) { header_ = std::move(header); }
  // A row was taken into the filling block (counted in ValuesHeldByAll).
  // The count is brought up to date once the values taken since it was
  // last pass kValuesPerRecount: a count at every row (an atomic addition)
  // was dear beside the row itself once the process has other threads.
  void NoteRowTaken() {
    if (filling_->ValueCount() >= values_counted_ + kValuesPerRecount) Recount();
  }
  // Hands the filling block over to be written; a failure of an earlier
  // block's write is returned here.
  Outcome HandOver();
  // Writes the rows held now on the process's write queue (write_queue.h;
  // on the caller's thread when it has none) and gives the blocks' memory
  // back; a failure is kept and returned by the next HandOver or Finish,
  // as one of a block in flight.
  void WriteHeldRows();
  // Writes the rows still held (and the header, when no row came) and waits
  // for every write: their outcome.
  Outcome Finish();

  // The values held in the filling blocks of every writer of the process
  // (a budget of the memory that output data sets hold for their files).
  static std::size_t ValuesHeldByAll();
  // This writer's share of it (up to kValuesPerRecount short of what its
  // filling block holds).
  std::size_t ValuesHeld() const { return values_counted_; }
  static constexpr std::size_t kValuesPerRecount = 64;

  // After Finish: the rows whose lines are whole in the file, and the bytes
  // they take from the offset at which the writer began (the rows of a
  // block whose write failed, and those after it, are not counted; their
  // bytes, if any reached the file, lie after these).
  std::int64_t RowsOnFile() const { return rows_on_file_; }
  std::uint64_t BytesOnFile() const { return bytes_on_file_; }
  std::int64_t FirstOffset() const { return first_offset_; }

 private:
  Outcome WaitForBlockInFlight();
  // Waits until the write handed to the write queue, if any, is done.
  void WaitForQueuedWrite();
  // Formats `block` and writes its lines; runs on the writer's thread or,
  // when no thread can be started, on the caller's.
  // `bytes` is given the size of the lines written (the header, written
  // before them when it is still held, not counted).
  Outcome WriteBlock(ObservationBlock& block, std::uint64_t* bytes);
  void CountWritten(std::size_t rows, std::uint64_t bytes);
  // Brings this writer's share of ValuesHeldByAll to what it holds.
  void Recount();

  std::unique_ptr<ObservationBlock> filling_;
  std::unique_ptr<ObservationBlock> in_flight_;
  std::thread worker_;
  // The block in flight was handed to the write queue (in_queue_, read and
  // written by the caller's thread) and its write is not yet done (queued_,
  // cleared by the queue's thread when the write's outcome is in place).
  bool in_queue_ = false;
  std::atomic<bool> queued_{false};
  Outcome in_flight_outcome_;
  Outcome failure_;  // the first failed write; every later write is refused
  std::size_t in_flight_rows_ = 0;
  std::uint64_t in_flight_bytes_ = 0;
  std::int64_t rows_on_file_ = 0;
  std::uint64_t bytes_on_file_ = 0;
  std::int64_t first_offset_ = 0;
  std::string header_;              // not yet written (only the first write takes it)
  std::size_t values_counted_ = 0;  // in ValuesHeldByAll
  int descriptor_;
  std::filesystem::path parked_;
  std::string where_;
};

}  // namespace nuvhost
